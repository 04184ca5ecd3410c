// The configuration file's defaults and the mistakes in it that are reported, not guessed at.
#include "setup/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace vesk::setup {
namespace {

// A leading ~ in password_file is expanded from HOME, which is set first so the expected path is
// fixed. Lines starting with # are skipped.
TEST(Config, ReadsTheInterfaceAndThePasswordFile) {
  ::setenv("HOME", "/home/tester", 1);
  std::string error;
  const auto config = parse_config(
      "# the factory line's PC\ninterface = \"eth1\"\npassword_file = \"~/.config/vesk/pw\"\n",
      "setup.toml", error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->interface, "eth1");
  EXPECT_EQ(config->password_file, "/home/tester/.config/vesk/pw");
}

// An empty text is a valid configuration whose fields all stay empty.
TEST(Config, AnEmptyFileGivesNoDefaults) {
  std::string error;
  const auto config = parse_config("", "setup.toml", error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->interface, "");
  EXPECT_EQ(config->password_file, "");
}

// Each reason names the file and line. A value must be a quoted text, unknown keys are named, and
// a table header is reported as an unknown key instead of opening a section.
TEST(Config, MistakesNameTheirLine) {
  struct Row {
    const char* text;
    const char* said;
  };
  for (const Row& row : {Row{"interface = eth1\n", "setup.toml:1"},
                         Row{"\ninterfce = \"eth1\"\n", "setup.toml:2: unknown key interfce"},
                         Row{"password_file = 5\n", "takes a text"},
                         Row{"[section]\ninterface = \"x\"\n", "unknown key section"}}) {
    std::string error;
    EXPECT_FALSE(parse_config(row.text, "setup.toml", error)) << row.text;
    EXPECT_NE(error.find(row.said), std::string::npos) << row.text << " -> " << error;
  }
}

// A file that does not exist yields an empty configuration, not an error.
TEST(Config, AMissingFileIsNoError) {
  std::string error;
  const auto config = load_config("/nonexistent/vesk/setup.toml", error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->interface, "");
}

// XDG_CONFIG_HOME wins when set. It is unset afterwards so the fallback to HOME/.config is checked
// and later tests do not inherit it.
TEST(Config, PathFollowsXdgConfigHomeThenHome) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(config_path(), "/srv/config/vesk/setup.toml");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_path(), "/home/tester/.config/vesk/setup.toml");
}

}  // namespace
}  // namespace vesk::setup
