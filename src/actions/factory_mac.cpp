// Factory MAC programming: the factory mode as the hardware driver reports it, the boot loader's
// ethaddr variable written and read back, and the delayed power-off after a confirmed write.
#include "actions/factory_mac.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/text.h"
#include "platform/owned.h"
#include "platform/seam.h"

namespace vesk::actions {

namespace {

constexpr std::size_t kMacLength = 17;  // 02:00:00:10:20:30

// Runs a pipeline and reads its output once, up to 99 characters, into `output` (zero-filled
// first). A pipeline that cannot be started reads as empty.
void read_pipeline(const char* command, std::array<char, 100>& output) {
  output.fill('\0');
  const platform::Pipe pipe = platform::open_owned_command(command);
  if (pipe == nullptr) {
    return;
  }
  if (std::fgets(output.data(), static_cast<int>(output.size()), pipe.get()) == nullptr) {
    output.fill('\0');
  }
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Why a well-formed MAC text cannot be an interface's own address, or null when it can. All
// zeros is no address, and an address with the group bit (the lowest bit of the first byte) set,
// broadcast included, names a group of receivers: an interface given one is unreachable.
const char* unusable_reason(const char* mac_text) {
  unsigned ored = 0;
  unsigned anded = 0xFF;
  for (std::size_t i = 0; i < kMacLength; i += 3) {
    const unsigned octet = hex_value(mac_text[i]) * 16 + hex_value(mac_text[i + 1]);
    ored |= octet;
    anded &= octet;
  }
  if (ored == 0) {
    return "all-zero address";
  }
  if (anded == 0xFF) {
    return "broadcast address";
  }
  if ((hex_value(mac_text[1]) & 1) != 0) {
    return "group address";
  }
  return nullptr;
}

}  // namespace

unsigned get_factory_mode() {
  std::array<char, 100> value{};
  read_pipeline("/bin/cat /proc/vantor_io|/usr/bin/awk '/FAC_MODE:/{printf $2}'", value);
  std::printf("popen=%s\n", value.data());
  return std::strncmp(value.data(), "ON", 2) == 0 ? 1 : 0;
}

bool is_mac_text(const char* text) {
  if (text == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < kMacLength; ++i) {
    // A shorter text meets its NUL here, which is neither a colon nor a digit.
    const bool colon_place = i % 3 == 2;
    if (colon_place ? text[i] != ':' : !is_hex_digit(text[i])) {
      return false;
    }
  }
  return text[kMacLength] == '\0';
}

unsigned program_factory_mac(const char* mac_text) {
  // The text goes into a shell command: only a well-formed MAC text is let through.
  if (!is_mac_text(mac_text)) {
    std::puts("Set Factory MAC refused: not a MAC text");
    return 0;
  }
  if (const char* reason = unusable_reason(mac_text); reason != nullptr) {
    std::printf("Set Factory MAC refused: %s\n", reason);
    return 0;
  }
  // A checked MAC text is 17 characters: the command is 40 and always fits.
  FixedText<64> command;
  command.append("/bin/fw_setenv ethaddr ");
  command.append(mac_text);
  std::array<char, kMacLength + 1> compare_value{};
  std::memcpy(compare_value.data(), mac_text, kMacLength);
  std::printf("Set Factory MAC = %s\n", command.c_str());
  platform::run_command(command.c_str());

  std::array<char, 100> value{};
  read_pipeline("/bin/fw_printenv|/bin/grep ethaddr|/usr/bin/awk -F= '/addr/{printf $2}'", value);
  std::printf("popen=%s\n", value.data());
  std::printf("compare value=%s\n", compare_value.data());
  if (std::strncmp(value.data(), compare_value.data(), kMacLength) != 0) {
    return 0;
  }
  std::puts("Set Factory MAC1 Successed!");
  platform::run_command("(sleep 3;/sbin/poweroff -d 2)&");
  return 1;
}

}  // namespace vesk::actions
