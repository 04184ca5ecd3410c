// The recording double of the platform seam; see fake_platform.h.
#include "support/fake_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/seam.h"

namespace fs = std::filesystem;

namespace vesk::test {

// One instance per process, built on first use; the seam functions and the tests all share it
// through fake(), so each test must reset it.
FakePlatform& FakePlatform::get() {
  static FakePlatform instance;
  return instance;
}

// Removes any previous root, then mkdtemp rewrites the six X's inside the buffer itself, hence
// pattern.data(); on failure it throws with no root set.
void FakePlatform::reset() {
  clear();
  std::string pattern = (fs::temp_directory_path() / "vesk-unit-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = pattern;
  fs::create_directories(root_ / "tmp");
  forget();
}

// Empties the existing root instead of making a new one, and falls back to a full reset when there
// is none; tmp is removed with the rest, so it is made again.
void FakePlatform::reset_in_place() {
  if (root_.empty()) {
    reset();
    return;
  }
  for (const auto& entry : fs::directory_iterator(root_)) {
    fs::remove_all(entry.path());
  }
  fs::create_directories(root_ / "tmp");
  forget();
}

void FakePlatform::forget() {
  commands_.clear();
  exact_.clear();
  prefix_.clear();
  sleep_hook_ = nullptr;
  sleeps_.clear();
  clock_ = 0;
  faults_.clear();
  open_files_.clear();
  read_limit_ = 0;
}

// The error_code overload keeps a root that is already gone from throwing; emptying root_ makes a
// second call do nothing.
void FakePlatform::clear() {
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    root_.clear();
  }
}

// For example "/var/tmp/cmd_sh" becomes "/tmp/cmd_sh" (substr(8) drops "/var/tmp"), then
// "tmp/cmd_sh", then <root>/tmp/cmd_sh; "/var/tmpx" is left as it is. Every leading slash goes
// because joining an absolute path with / would replace root_.
fs::path FakePlatform::host_path(const std::string& appliance_path) const {
  std::string path = appliance_path;
  // On the appliance /var/tmp and /tmp are one directory.
  if (path == "/var/tmp" || path.rfind("/var/tmp/", 0) == 0) {
    path = "/tmp" + path.substr(8);
  }
  while (!path.empty() && path.front() == '/') {
    path.erase(0, 1);
  }
  return root_ / path;
}

void FakePlatform::write_file(const std::string& appliance_path, const std::string& content) {
  fs::path host = host_path(appliance_path);
  fs::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string FakePlatform::read_file(const std::string& appliance_path) const {
  std::ifstream in(host_path(appliance_path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool FakePlatform::exists(const std::string& appliance_path) const {
  return fs::exists(host_path(appliance_path));
}

void FakePlatform::remove(const std::string& appliance_path) {
  std::error_code ignored;
  fs::remove_all(host_path(appliance_path), ignored);
}

// Copies the fixture's contents into the root and replaces files of the same name, so the root
// must already exist.
void FakePlatform::load_tree(const std::string& data_name) {
  fs::path source = fs::path(VESK_TEST_DATA) / data_name;
  if (!fs::is_directory(source)) {
    throw std::runtime_error("no fixture tree " + source.string());
  }
  fs::copy(source, root_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void FakePlatform::on_command(const std::string& text, CommandScript script) {
  exact_.emplace_back(text, std::move(script));
}

void FakePlatform::on_command_prefix(const std::string& prefix, CommandScript script) {
  prefix_.emplace_back(prefix, std::move(script));
}

Commands FakePlatform::command_texts() const {
  std::vector<std::string> texts;
  for (const auto& record : commands_) {
    texts.push_back(record.text);
  }
  return texts;
}

// Every exact key is tried before any prefix, so an exact match wins whatever the order of
// registration; within a table the first one added wins, and an empty prefix matches any command.
const CommandScript* FakePlatform::find_script(const std::string& text) const {
  for (const auto& [key, script] : exact_) {
    if (key == text) {
      return &script;
    }
  }
  for (const auto& [key, script] : prefix_) {
    if (text.rfind(key, 0) == 0) {
      return &script;
    }
  }
  return nullptr;
}

// The first injected fault with this call whose where is a prefix of `where` wins; an empty where
// matches everything.
const SeamFault* FakePlatform::fault_for(SeamCall call, const std::string& where) const {
  for (const SeamFault& fault : faults_) {
    if (fault.call == call && where.rfind(fault.where, 0) == 0) {
      return &fault;
    }
  }
  return nullptr;
}

// Assignment restarts the byte counters, since a descriptor number can come back after close.
void FakePlatform::opened(int fd, const std::string& appliance_path) {
  open_files_[fd] = OpenFile{appliance_path, 0};
}

std::string FakePlatform::path_of(int fd) const {
  const auto found = open_files_.find(fd);
  // An unknown descriptor yields "", which only a fault with an empty where matches.
  return found == open_files_.end() ? std::string() : found->second.path;
}

// The clock moves first, so sleeps of 5 and 5 record 5 and 10, and the hook sees the new time.
void FakePlatform::advance(unsigned seconds) {
  clock_ += seconds;
  sleeps_.push_back(clock_);
  if (sleep_hook_) {
    sleep_hook_(clock_);
  }
}

}  // namespace vesk::test

// The seam itself, as the unit tests see it.
namespace vesk::platform {

using vesk::test::fake;

using vesk::test::SeamCall;

namespace {

// Sets errno from an injected fault and tells the caller to fail.
bool fails(SeamCall call, const std::string& where) {
  if (const auto* fault = fake().fault_for(call, where); fault != nullptr) {
    errno = fault->error;
    return true;
  }
  return false;
}

}  // namespace

std::FILE* open_file(const char* path, const char* mode) {
  if (fails(SeamCall::kOpen, path)) {
    return nullptr;
  }
  return std::fopen(fake().host_path(path).c_str(), mode);
}

int open_fd(const char* path, int flags, mode_t mode) {
  if (fails(SeamCall::kOpen, path)) {
    return -1;
  }
  const int fd = ::open(fake().host_path(path).c_str(), flags, mode);
  // Only successful opens are registered; open_file streams never are.
  if (fd >= 0) {
    fake().opened(fd, path);
  }
  return fd;
}

// Refuses with EINVAL, as mkstemp does, a template that does not end in XXXXXX. mkstemp then runs
// on the host copy and the six characters it chose are copied back, so "/tmp/x.XXXXXX" names the
// same new file, say "/tmp/x.Ab12Cd", in both places.
int make_temp_file(char* path_template) {
  if (fails(SeamCall::kOpen, path_template)) {
    return -1;
  }
  const std::string appliance = path_template;
  constexpr std::size_t kSuffix = 6;
  if (appliance.size() < kSuffix ||
      appliance.compare(appliance.size() - kSuffix, kSuffix, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string host = fake().host_path(appliance).string();
  const int fd = ::mkstemp(host.data());
  if (fd < 0) {
    return -1;
  }
  // The same six characters in the caller's appliance path.
  host.copy(path_template + appliance.size() - kSuffix, kSuffix, host.size() - kSuffix);
  fake().opened(fd, path_template);
  return fd;
}

namespace {

// A write or read fault of the file behind `fd` with `done` bytes already moved: false, with the
// fault's errno, once they reach the fault's allowance; else `length` is cut to what is left of it.
bool within_fault(SeamCall call, int fd, std::size_t done, std::size_t& length) {
  // With bytes_before 10 and 4 bytes done, a request for 100 is cut to 6; the next call finds 10
  // done and fails. With bytes_before 0 the first call fails.
  const auto* fault = fake().fault_for(call, fake().path_of(fd));
  if (fault == nullptr) {
    return true;
  }
  if (done >= fault->bytes_before) {
    errno = fault->error;
    return false;
  }
  length = std::min(length, fault->bytes_before - done);
  return true;
}

}  // namespace

ssize_t write_fd(int fd, const void* data, std::size_t length) {
  // operator[] creates an entry for a descriptor not yet known, and files_open counts it.
  std::size_t& written = fake().written_to(fd);
  if (!within_fault(SeamCall::kWrite, fd, written, length)) {
    return -1;
  }
  const ssize_t n = ::write(fd, data, length);
  if (n > 0) {
    written += static_cast<std::size_t>(n);
  }
  return n;
}

ssize_t read_fd(int fd, void* buffer, std::size_t length) {
  std::size_t& read = fake().read_from(fd);
  if (!within_fault(SeamCall::kRead, fd, read, length)) {
    return -1;
  }
  // Applied after the fault's cut, so the smaller of the two wins; 0 means no limit.
  if (fake().read_limit() != 0) {
    length = std::min(length, fake().read_limit());
  }
  const ssize_t n = ::read(fd, buffer, length);
  if (n > 0) {
    read += static_cast<std::size_t>(n);
  }
  return n;
}

int sync_fd(int fd) {
  if (fails(SeamCall::kSync, fake().path_of(fd))) {
    return -1;
  }
  return ::fsync(fd);
}

int close_fd(int fd) {
  // Taken before closed() forgets the descriptor, so a close fault can still match it; the
  // descriptor is closed either way.
  const std::string path = fake().path_of(fd);
  fake().closed(fd);
  const int result = ::close(fd);
  if (fails(SeamCall::kClose, path)) {
    return -1;  // closed all the same, as close(2) does when it reports an error
  }
  return result;
}

int set_owner_mode(int fd, uid_t owner, gid_t group, mode_t mode) {
  // No fault hook here; fchmod runs only after fchown has succeeded.
  if (::fchown(fd, owner, group) != 0) {
    return -1;
  }
  return ::fchmod(fd, mode);
}

int file_status(const char* path, struct stat* info) {
  return ::stat(fake().host_path(path).c_str(), info);
}

// readlink writes no NUL, so one byte is kept back for it. With size 10 at most 9 bytes are read;
// 9 may mean a cut-off target and gives ENAMETOOLONG, while 8 is terminated at buffer[8].
int read_link(const char* path, char* buffer, std::size_t size) {
  if (size == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const ssize_t length = ::readlink(fake().host_path(path).c_str(), buffer, size - 1);
  if (length < 0) {
    return -1;
  }
  if (static_cast<std::size_t>(length) == size - 1) {
    errno = ENAMETOOLONG;
    return -1;
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

int rename_file(const char* from, const char* to) {
  if (fails(SeamCall::kRename, from) || fails(SeamCall::kRename, to)) {
    return -1;
  }
  return std::rename(fake().host_path(from).c_str(), fake().host_path(to).c_str());
}

bool path_exists(const char* path) {
  return fs::exists(fake().host_path(path));
}

int remove_file(const char* path) {
  return std::remove(fake().host_path(path).c_str());
}

int run_command(const char* command) {
  // Flushed first so earlier output leaves the buffer before the command is recorded or its effect
  // runs.
  std::fflush(stdout);
  if (fails(SeamCall::kRunCommand, command)) {
    return -1;  // the shell never started: nothing is recorded, nothing runs
  }
  // Script output is ignored here, and 0 comes back whether or not a script exists.
  fake().record(command, false);
  if (const auto* script = fake().find_script(command); script != nullptr && script->effect) {
    script->effect();
  }
  return 0;
}

std::FILE* open_command(const char* command) {
  std::fflush(stdout);
  if (fails(SeamCall::kOpenCommand, command)) {
    return nullptr;
  }
  // The effect runs before the output is taken. The output goes into a temporary file rewound to
  // its start, so the caller reads it as from a pipe; without a script it reads nothing.
  fake().record(command, true);
  std::string output;
  if (const auto* script = fake().find_script(command); script != nullptr) {
    if (script->effect) {
      script->effect();
    }
    output = script->output;
  }
  std::FILE* pipe = std::tmpfile();
  if (pipe != nullptr) {
    std::fwrite(output.data(), 1, output.size(), pipe);
    std::rewind(pipe);
  }
  return pipe;
}

int close_command(std::FILE* pipe) {
  return std::fclose(pipe);
}

void sleep_seconds(unsigned seconds) {
  fake().advance(seconds);
}

long monotonic_seconds() {
  return static_cast<long>(fake().clock());
}

void exit_daemon(int status) {
  std::fflush(stdout);
  // Throws rather than exits, so the test can catch DaemonExit and carry on.
  throw vesk::test::DaemonExit{status};
}

}  // namespace vesk::platform
