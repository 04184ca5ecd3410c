// Replacing a file whole: temporary file beside the target, write, sync, rename; see
// file_replace.h.
#include "actions/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/write_all.h"
#include "platform/seam.h"

namespace vesk::actions {

namespace {

using PathText = std::array<char, kStagedPathMax>;

constexpr int kMostLinks = 8;  // links followed to a kExisting target before giving up (ELOOP)
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Copies `text` into `out` with its terminating zero; false when it does not fit.
bool put_path(PathText& out, std::string_view text) {
  if (text.size() >= out.size()) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out.data(), text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// The folder part of an appliance path: everything before its last '/', or "/" for a file at the
// root (and "." for a bare name).
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// Follows the links that lead from `path` to a file, in appliance paths, into `out`. A path that
// is no link (or does not exist) is its own result.
bool resolve_links(const char* path, PathText& out) {
  if (!put_path(out, path)) {
    return false;
  }
  for (int hop = 0; hop < kMostLinks; ++hop) {
    PathText target{};
    const int length = platform::read_link(out.data(), target.data(), target.size());
    if (length < 0) {
      return errno == EINVAL || errno == ENOENT;
    }
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link.front() == '/') {
      out = target;
      continue;
    }
    // A relative link is taken from the link's own folder.
    const std::string_view folder = folder_of(out.data());
    PathText joined{};
    const int n =
        std::snprintf(joined.data(), joined.size(), "%.*s/%.*s", static_cast<int>(folder.size()),
                      folder.data(), static_cast<int>(link.size()), link.data());
    if (n < 0 || static_cast<std::size_t>(n) >= joined.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    out = joined;
  }
  errno = ELOOP;
  return false;
}

void print_not_written(const char* path, int error) {
  std::printf("%s not written: %s\n", path, std::strerror(error));
}

}  // namespace

StagedFile::~StagedFile() {
  discard_file(*this);
}

Staged stage_file(const char* path, std::string_view content, Replace how, StagedFile& file) {
  discard_file(file);
  file.descriptor = -1;
  struct stat old {};
  const bool resolved =
      how == Replace::kExisting ? resolve_links(path, file.target) : put_path(file.target, path);
  if (!resolved) {
    print_not_written(path, errno);
    return Staged::kFailed;
  }
  if (how == Replace::kExisting) {
    if (platform::file_status(file.target.data(), &old) != 0) {
      if (errno == ENOENT) {
        return Staged::kMissing;  // never created
      }
      print_not_written(path, errno);
      return Staged::kFailed;
    }
    if (!S_ISREG(old.st_mode)) {
      std::printf("%s not written: not a regular file\n", path);
      return Staged::kFailed;
    }
  }
  const std::string_view target(file.target.data());
  PathText temporary{};
  if (target.size() + kTemporarySuffix.size() >= temporary.size()) {
    print_not_written(path, ENAMETOOLONG);
    return Staged::kFailed;
  }
  std::memcpy(temporary.data(), target.data(), target.size());
  std::memcpy(temporary.data() + target.size(), kTemporarySuffix.data(), kTemporarySuffix.size());
  const int fd = platform::make_temp_file(temporary.data());
  if (fd < 0) {
    print_not_written(path, errno);
    return Staged::kFailed;
  }
  file.descriptor = fd;
  bool ok = how != Replace::kExisting ||
            platform::set_owner_mode(fd, old.st_uid, old.st_gid, old.st_mode & 07777) == 0;
  ok = ok && common::write_all(platform::write_fd, fd, content) && platform::sync_fd(fd) == 0;
  const int error = errno;
  // close(2) may report a failed write-back (an I/O error, a full disk) that came after them.
  const bool closed = platform::close_fd(fd) == 0;
  if (!ok || !closed) {
    print_not_written(path, ok ? errno : error);
    platform::remove_file(temporary.data());
    return Staged::kFailed;
  }
  file.temporary = temporary;
  file.staged = true;
  return Staged::kStaged;
}

bool commit_file(StagedFile& file) {
  if (!file.staged) {
    return false;
  }
  file.staged = false;
  if (platform::rename_file(file.temporary.data(), file.target.data()) != 0) {
    std::printf("%s not replaced: %s\n", file.target.data(), std::strerror(errno));
    platform::remove_file(file.temporary.data());
    return false;
  }
  // The rename itself reaches the disk with the folder. Its failure is not reported: the file at
  // the path is whole either way, old or new.
  PathText folder{};
  if (put_path(folder, folder_of(file.target.data()))) {
    const int fd = platform::open_fd(folder.data(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      platform::sync_fd(fd);
      platform::close_fd(fd);
    }
  }
  return true;
}

void discard_file(StagedFile& file) {
  if (file.staged) {
    platform::remove_file(file.temporary.data());
    file.staged = false;
  }
}

}  // namespace vesk::actions
