// The C++ runtime of the appliance build, which has no exceptions: the global allocation
// functions on top of malloc and free. The daemon allocates only with std::nothrow and checks
// the result (the cell list's heap nodes); these forms report failure by a null pointer without
// pulling the library's exception machinery (its unwinder, terminate handler and demangler) into
// the binary. The throwing forms are deliberately not here: a daemon that used one would show it
// by those parts coming back, and the build refuses such a binary.
//
// Bounds checks that the library's headers compile into the daemon (std::string_view::substr
// past the end of its text) call the library's __throw_ functions. The daemon only takes a
// prefix of a text it holds, which is never out of range; should it ever be, the daemon prints
// one line and stops, as an assert does, instead of linking the exception machinery for it.
//
// Linked into the appliance build of vesk only; every other build keeps the library's own forms.
#include <cstdio>
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* pointer) noexcept {
  std::free(pointer);
}

void operator delete[](void* pointer) noexcept {
  std::free(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept {
  std::free(pointer);
}

void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
  std::free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept {
  std::free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t& /*tag*/) noexcept {
  std::free(pointer);
}

namespace std {

// The message is the library's format text, its numbers left out.
[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) {
  std::printf("vesk: internal error: %s\n", format);
  std::fflush(stdout);
  std::abort();
}

}  // namespace std
