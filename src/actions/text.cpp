// The line reader of the status files (/tmp/mds, /tmp/post_create, /tmp/upgrade/message).
#include "actions/text.h"

#include "common/text.h"

namespace vesk::actions {

bool read_cut_line(std::FILE* file, std::span<char> line) {
  // One line reader for the whole daemon: the readers' own, which cuts an over-long line and
  // drops its rest so that it is never taken for a line of its own.
  return file != nullptr && common::read_line(file, line) != common::Line::kEnd;
}

}  // namespace vesk::actions
