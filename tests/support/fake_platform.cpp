// The recording double of the platform seam; see fake_platform.h.
#include "support/fake_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/seam.h"

namespace fs = std::filesystem;

namespace vesk::test {

FakePlatform& FakePlatform::get() {
  static FakePlatform instance;
  return instance;
}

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
}

void FakePlatform::clear() {
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    root_.clear();
  }
}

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

std::vector<std::string> FakePlatform::command_texts() const {
  std::vector<std::string> texts;
  for (const auto& record : commands_) {
    texts.push_back(record.text);
  }
  return texts;
}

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

std::FILE* open_file(const char* path, const char* mode) {
  return std::fopen(fake().host_path(path).c_str(), mode);
}

int open_fd(const char* path, int flags, mode_t mode) {
  return ::open(fake().host_path(path).c_str(), flags, mode);
}

bool path_exists(const char* path) {
  return fs::exists(fake().host_path(path));
}

int remove_file(const char* path) {
  return std::remove(fake().host_path(path).c_str());
}

int run_command(const char* command) {
  std::fflush(stdout);
  fake().record(command, false);
  if (const auto* script = fake().find_script(command); script != nullptr && script->effect) {
    script->effect();
  }
  return 0;
}

std::FILE* open_command(const char* command) {
  std::fflush(stdout);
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

void exit_daemon(int status) {
  std::fflush(stdout);
  throw vesk::test::DaemonExit{status};
}

}  // namespace vesk::platform
