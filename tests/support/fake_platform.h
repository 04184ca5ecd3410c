// The recording double of the platform seam, linked into every unit test in place of the
// operating system.
//
// - Files: an appliance path "/a/b" is opened as <root>/a/b, where <root> is a fresh temporary
//   directory per test. As on the appliance, "/var/tmp" and "/tmp" are one directory.
// - Commands: every system() and popen() text is recorded in order with the virtual time at which
//   it ran. A test scripts answers by exact text or by prefix: popen output, and an effect (a
//   function run when the command runs, e.g. one that writes a file under the root).
// - Sleeps advance a virtual clock at once; an optional hook runs after each sleep. The monotonic
//   clock reads the virtual one.
// - "End the daemon" throws DaemonExit, which the test catches.
// - Faults: a test can make chosen seam calls fail with an errno (a full disk, an I/O error, a
//   failed open, a shell that cannot be started), to prove that nothing is half-written.
//
// Use the FakePlatformTest fixture (or FakePlatform::reset() by hand) so each test starts clean.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// Command texts in the order they ran.
using Commands = std::vector<std::string>;

struct DaemonExit {
  int status;
};

struct CommandRecord {
  std::string text;
  unsigned long at;  // virtual seconds since reset
  bool piped;        // popen (true) or system (false)
};

struct CommandScript {
  std::string output;            // what a popen of the command reads
  std::function<void()> effect;  // run when the command runs (system or popen)
};

// Seam calls a fault can be injected into.
enum class SeamCall {
  kOpen,         // open_fd, open_file and make_temp_file of a path
  kRead,         // read_fd of a file opened through the seam
  kWrite,        // write_fd to a file opened through the seam
  kSync,         // sync_fd of such a file
  kClose,        // close_fd of such a file
  kRename,       // rename_file, by its source or target path
  kRunCommand,   // run_command: the shell cannot be started (fork fails), nothing runs
  kOpenCommand,  // open_command: likewise for a pipeline
};

// Makes every matching call fail with `error`. `where` is a prefix of the appliance path (for
// file calls; so "/etc/resolv.conf" also matches its temporary file "/etc/resolv.conf.AbC123") or
// of the command text; empty matches all. A write fault first lets `bytes_before` bytes of the
// file through (a short write, as when the disk fills up), then fails; a read fault likewise lets
// the file's first `bytes_before` bytes be read.
struct SeamFault {
  SeamCall call;
  int error;
  std::string where;
  std::size_t bytes_before = 0;
};

class FakePlatform {
 public:
  static FakePlatform& get();

  // Fresh temporary root, no commands, clock at 0, no scripts, no hooks.
  void reset();
  // As reset(), but keeps the current root (emptied) when there is one: for callers that reset
  // thousands of times in one process, such as the fuzz targets.
  void reset_in_place();
  // Removes the temporary root.
  void clear();

  const std::filesystem::path& root() const { return root_; }
  // The host path of an appliance path ("/tmp/x" -> <root>/tmp/x).
  std::filesystem::path host_path(const std::string& appliance_path) const;

  // Writes a file under the root (parents created).
  void write_file(const std::string& appliance_path, const std::string& content);
  // Reads a file under the root; empty when missing.
  std::string read_file(const std::string& appliance_path) const;
  bool exists(const std::string& appliance_path) const;
  void remove(const std::string& appliance_path);
  // Copies a fixture tree (tests/data/NAME) over the root.
  void load_tree(const std::string& data_name);

  // Answers for a command with exactly this text / beginning with this prefix. Exact wins.
  void on_command(const std::string& text, CommandScript script);
  void on_command_prefix(const std::string& prefix, CommandScript script);

  // Injects a fault for the rest of the test.
  void inject(SeamFault fault) { faults_.push_back(std::move(fault)); }
  // The fault matching this call, or null. For file calls `where` is the appliance path.
  const SeamFault* fault_for(SeamCall call, const std::string& where) const;
  // The appliance path of a descriptor opened through the seam ("" when unknown), and the bytes
  // written to it and read from it so far.
  void opened(int fd, const std::string& appliance_path);
  void closed(int fd) { open_files_.erase(fd); }
  std::string path_of(int fd) const;
  std::size_t& written_to(int fd) { return open_files_[fd].written; }
  std::size_t& read_from(int fd) { return open_files_[fd].read; }
  // How many files opened through open_fd or make_temp_file are not closed yet.
  std::size_t files_open() const { return open_files_.size(); }

  // Each read_fd returns at most this many bytes (0: no limit), as a /proc table hands out its
  // text in pieces.
  void limit_reads(std::size_t most) { read_limit_ = most; }
  std::size_t read_limit() const { return read_limit_; }

  // Moves the virtual clock on without a sleep, as time spent inside a command does.
  void pass_time(unsigned seconds) { clock_ += seconds; }

  // Called after every sleep with the new virtual time.
  void on_sleep(std::function<void(unsigned long)> hook) { sleep_hook_ = std::move(hook); }

  const std::vector<CommandRecord>& commands() const { return commands_; }
  Commands command_texts() const;
  unsigned long clock() const { return clock_; }
  const std::vector<unsigned long>& sleeps() const { return sleeps_; }  // virtual time after each

  // Used by the seam functions.
  const CommandScript* find_script(const std::string& text) const;
  void record(const std::string& text, bool piped) { commands_.push_back({text, clock_, piped}); }
  void advance(unsigned seconds);

 private:
  // No commands, clock at 0, no scripts, no hooks.
  void forget();

  std::filesystem::path root_;
  std::vector<CommandRecord> commands_;
  std::vector<std::pair<std::string, CommandScript>> exact_;
  std::vector<std::pair<std::string, CommandScript>> prefix_;
  std::function<void(unsigned long)> sleep_hook_;
  std::vector<unsigned long> sleeps_;
  unsigned long clock_ = 0;
  std::vector<SeamFault> faults_;
  struct OpenFile {
    std::string path;
    std::size_t written = 0;
    std::size_t read = 0;
  };
  std::size_t read_limit_ = 0;
  std::map<int, OpenFile> open_files_;
};

inline FakePlatform& fake() {
  return FakePlatform::get();
}

// Fixture: a clean fake platform per test.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }
  void TearDown() override { fake().clear(); }
};

}  // namespace vesk::test
