// The user's defaults for vesk-setup, from a small TOML file:
//
//   # ~/.config/vesk/setup.toml
//   interface = "eth1"                         # the network interface to use
//   password_file = "~/.config/vesk/password"  # the administrator password's file
//
// The file is $XDG_CONFIG_HOME/vesk/setup.toml, or ~/.config/vesk/setup.toml without that
// variable. A missing file is no error; options on the command line win over it.
#pragma once

#include <optional>
#include <string>

namespace vesk::setup {

struct SetupConfig {
  std::string interface;
  std::string password_file;  // "~/" at its start stands for the home directory
};

// Where the file is looked for; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string config_path();

// Reads the text of a configuration file. Nothing, with `error` naming the place, when it is
// not TOML, holds a key this program does not know, or a value of the wrong kind.
std::optional<SetupConfig> parse_config(const std::string& text, const std::string& source,
                                        std::string& error);

// Reads the file at `path`; an empty configuration when it does not exist.
std::optional<SetupConfig> load_config(const std::string& path, std::string& error);

}  // namespace vesk::setup
