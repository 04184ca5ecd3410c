// Asking the person at the terminal: the password without echo, and confirmation of a
// destructive operation. The password never comes from a plain command-line argument, where
// every user of the machine could read it in the process list.
#pragma once

#include <optional>
#include <string>

namespace vesk::setup {

// The password from the first line of `password_file` when one is named, else from the
// environment variable VESK_PASSWORD, else from a prompt on the terminal without echo.
// Nothing, with `error` set, when none of them gives one.
std::optional<std::string> read_password(const std::string& password_file, std::string& error);

// The password from the file or the environment only; nothing when neither gives one.
std::optional<std::string> password_without_prompt(const std::string& password_file,
                                                   std::string& error);

// The same for any secret: the first line of `file` when one is named, else the environment
// variable `variable`, else a prompt (`question`) on the terminal without echo.
std::optional<std::string> secret_without_prompt(const std::string& file, const char* variable,
                                                 std::string& error);
std::optional<std::string> read_secret(const std::string& file, const char* variable,
                                       const char* file_option, const char* what,
                                       const std::string& question, std::string& error);

// Asks the question on the terminal; true only for an answer of "yes" or "y". Nothing when there
// is no terminal to ask.
std::optional<bool> confirm(const std::string& question);

// The first line of a text, without its line end.
std::string first_line(const std::string& text);

}  // namespace vesk::setup
