// The configuration file, read with toml++.
#include "setup/config.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::setup {

namespace {

// Expands a leading "~/" to the value of HOME, keeping the slash: with HOME=/home/a,
// "~/.config/vesk/password" becomes "/home/a/.config/vesk/password". Any other path, including
// "~user/x" or a bare "~", comes back unchanged, and so does every path when HOME is unset or
// empty.
std::string home_relative(const std::string& path) {
  const char* home = std::getenv("HOME");
  // rfind starting at position 0 can only match at the very start, so this is a prefix test.
  if (path.rfind("~/", 0) == 0 && home != nullptr && *home != '\0') {
    return std::string(home) + path.substr(1);
  }
  return path;
}

}  // namespace

std::string config_path() {
  // XDG_CONFIG_HOME counts only when it is an absolute path. An empty or relative value falls
  // through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    return std::string(xdg) + "/vesk/setup.toml";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/vesk/setup.toml";
  }
  // load_config treats an empty path as "no file", so the program runs on built-in defaults.
  return {};
}

std::optional<SetupConfig> parse_config(const std::string& text, const std::string& source,
                                        std::string& error) {
  // Debian's toml++ reports a parse error by exception.
  toml::table table;
  try {
    table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    // The message names the file and the line where the error begins, so the user can find it.
    error =
        source + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return std::nullopt;
  }
  SetupConfig config;
  // Keys are checked in the table's order. The first unknown or mistyped key ends the parse, so
  // any later faults are not reported.
  for (const auto& [key, value] : table) {
    const std::string name(key.str());
    std::string* field = name == "interface"       ? &config.interface
                         : name == "password_file" ? &config.password_file
                                                   : nullptr;
    const std::string where = source + ":" + std::to_string(key.source().begin.line);
    if (field == nullptr) {
      error = where + ": unknown key " + name + " (known: interface, password_file)";
      return std::nullopt;
    }
    // as_string is null for numbers, booleans, arrays and tables, so interface = 1 is refused.
    const auto* text_value = value.as_string();
    if (text_value == nullptr) {
      error = where + ": " + name + " takes a text in double quotes";
      return std::nullopt;
    }
    *field = text_value->get();
  }
  // Expansion runs once, after all keys are read. An absent password_file stays empty.
  config.password_file = home_relative(config.password_file);
  return config;
}

std::optional<SetupConfig> load_config(const std::string& path, std::string& error) {
  if (path.empty()) {
    return SetupConfig{};
  }
  std::ifstream file(path);
  if (!file) {
    // Only a missing file falls back to defaults. Any other failure to open it, such as no
    // permission, is an error.
    if (errno == ENOENT) {
      return SetupConfig{};
    }
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream content;
  content << file.rdbuf();
  return parse_config(content.str(), path, error);
}

}  // namespace vesk::setup
