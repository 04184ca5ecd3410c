// Files the daemon rewrites (the saved interface script, the resolver file, the command script)
// are never truncated and written in place: an interrupted or short write would leave a cut file,
// and a cut boot script leaves the appliance unreachable after its next boot. Instead the new
// content goes to a temporary file in the same folder, which is written whole, synced, given the
// old file's mode and owner, and renamed over the old file. Until the rename the old file is
// untouched; after it the new one is complete. A failure at any step removes the temporary file
// and leaves the old one as it was.
//
// Staging and committing are separate steps, so a caller can prepare every file of a request
// before it changes anything, and change nothing when one of them cannot be written.
#pragma once

#include <sys/types.h>

#include <array>
#include <string_view>

namespace vesk::actions {

// Longest appliance path a staged file may have, its terminating zero included.
inline constexpr std::size_t kStagedPathMax = 128;

// A file written beside its target and not yet renamed over it. Removes its temporary file when
// it goes out of scope uncommitted.
struct StagedFile {
  std::array<char, kStagedPathMax> target{};     // the file that will be replaced
  std::array<char, kStagedPathMax> temporary{};  // the complete, synced new content
  bool staged = false;
  int descriptor = -1;  // the descriptor number the temporary file had, for the traces

  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();
};

enum class Replace {
  kExisting,  // only an existing file is replaced, keeping its mode and owner; links to it are
              // followed (the file they lead to is replaced), and a missing file is not created
  kAnyFile,   // the file is created when missing; a link or anything else at the path is
              // replaced by the new file, never followed; mode 0600
};

enum class Staged { kStaged, kMissing, kFailed };

// Writes `content` to a temporary file beside `path` and syncs it. kMissing: a kExisting target
// does not exist (nothing written, no trace). kFailed: one trace line naming the file and the
// error; nothing is left behind.
Staged stage_file(const char* path, std::string_view content, Replace how, StagedFile& file);

// Renames a staged file over its target and syncs the folder. False (one trace line, the
// temporary file removed, the target as it was) when the rename fails.
bool commit_file(StagedFile& file);

// Removes a staged file's temporary file; the target stays as it was.
void discard_file(StagedFile& file);

}  // namespace vesk::actions
