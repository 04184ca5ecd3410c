// Password sources and confirmation prompts.
#include "setup/prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::setup {

namespace {

// Reads one line from the terminal, with echo off when `hidden`. Nothing without a terminal.
std::optional<std::string> ask_terminal(const std::string& question, bool hidden) {
  // The terminal is opened directly, so the prompt works even when standard input and output are
  // redirected. With no controlling terminal the open fails and nothing is returned.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  termios saved{};
  const bool is_terminal = ::tcgetattr(fd, &saved) == 0;
  // Echo is switched off but ECHONL is kept, so Enter still moves the cursor. TCSAFLUSH drops
  // input typed before the prompt, and the saved settings come back after the read.
  if (hidden && is_terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, question.data(), question.size());
  std::string line;
  char c = 0;
  // Reading stops at a newline, at end of input or on an error, so Ctrl-D on an empty line gives
  // an empty string, not nothing.
  while (::read(fd, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  if (hidden && is_terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
  }
  ::close(fd);
  return first_line(line);
}

}  // namespace

// Text without a newline is taken whole, and one CR before the cut is dropped: "pw\r\nrest" gives
// "pw".
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::optional<std::string> secret_without_prompt(const std::string& file, const char* variable,
                                                 std::string& error) {
  // A named file wins over the environment. An unreadable file sets `error`, while an empty file
  // gives an empty secret.
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      error = "cannot read " + file;
      return std::nullopt;
    }
    std::stringstream content;
    content << in.rdbuf();
    return first_line(content.str());
  }
  if (const char* from_environment = std::getenv(variable)) {
    return std::string(from_environment);
  }
  return std::nullopt;
}

std::optional<std::string> read_secret(const std::string& file, const char* variable,
                                       const char* file_option, const char* what,
                                       const std::string& question, std::string& error) {
  if (auto secret = secret_without_prompt(file, variable, error)) {
    return secret;
  }
  // A set error means a named file could not be read, and no prompt then stands in for it.
  if (!error.empty()) {
    return std::nullopt;
  }
  if (auto typed = ask_terminal(question, true)) {
    return typed;
  }
  error =
      std::string("no ") + what + ": no terminal to ask; use " + file_option + " or " + variable;
  return std::nullopt;
}

std::optional<std::string> password_without_prompt(const std::string& password_file,
                                                   std::string& error) {
  return secret_without_prompt(password_file, "VESK_PASSWORD", error);
}

std::optional<std::string> read_password(const std::string& password_file, std::string& error) {
  return read_secret(password_file, "VESK_PASSWORD", "--password-file", "password",
                     "Password: ", error);
}

std::optional<bool> confirm(const std::string& question) {
  const auto answer = ask_terminal(question + " [y/N] ", false);
  if (!answer) {
    return std::nullopt;
  }
  // Only exact answers count: "y", "yes", "Y" and "YES". "Yes" or an empty answer gives false.
  return *answer == "y" || *answer == "yes" || *answer == "Y" || *answer == "YES";
}

}  // namespace vesk::setup
