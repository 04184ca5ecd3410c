// A reply's cell list held by the handler that builds it, released when the handler returns. The
// daemon can end inside a reader (a required /proc file missing); in the unit tests that end is
// an exception, and the list is released on that path too.
#pragma once

#include <cstdint>

#include "protocol/cell_list.h"

namespace vesk::handlers {

struct CellOwner {
  protocol::CellList list = nullptr;

  CellOwner() = default;
  CellOwner(const CellOwner&) = delete;
  CellOwner& operator=(const CellOwner&) = delete;
  ~CellOwner() { protocol::cell_list_free(list); }

  void append(protocol::CellTag id, std::uint32_t length, const void* value) {
    list = protocol::cell_append(list, id, length, value);
  }
};

}  // namespace vesk::handlers
