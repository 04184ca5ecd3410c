// The line reader of the status files (/tmp/mds, /tmp/post_create, /tmp/upgrade/message).
#include "actions/text.h"

#include <cstring>

namespace vesk::actions {

bool read_cut_line(std::FILE* file, std::span<char> line) {
  if (file == nullptr || line.size() < 2) {
    return false;
  }
  line[0] = '\0';
  if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr) {
    line[0] = '\0';
    return false;
  }
  const std::size_t length = std::strlen(line.data());
  if (length == line.size() - 1 && line[length - 1] != '\n') {
    // The buffer is full and the line goes on: drop the rest of it.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  return true;
}

}  // namespace vesk::actions
