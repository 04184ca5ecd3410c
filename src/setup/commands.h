// The commands of vesk-setup, one function each. main.cpp parses the command line into these
// arguments; each function returns the process's exit status (see exit_code in session.h).
#pragma once

#include <optional>
#include <string>

#include "setup/requests.h"

namespace vesk::setup {

struct Options {
  std::string interface;  // empty: the one the routing table chooses
  double timeout = 0;     // seconds; 0: the command's own default
  bool json = false;
  bool yes = false;  // no confirmation for destructive operations
  std::string user = "admin";
  std::string password_file;
};

int run_discover(const Options& options);
int run_info(const std::string& target, const Options& options);
int run_watch(const Options& options);
int run_decode(const std::string& hex, const std::string& key_hex, const Options& options);

int run_set_network(const std::string& target, const NetworkSettings& settings,
                    const Options& options);
// `when` is "now" (this PC's local time) or a date and time.
int run_set_time(const std::string& target, const std::string& when,
                 const ServiceSwitches& switches, const Options& options);
int run_create_raid(const std::string& target, const std::string& type, const Options& options);
int run_set_account(const std::string& target, const std::string& first, const std::string& second,
                    const Options& options);

int run_maintenance(const std::string& target, MaintenanceFunction function,
                    const Options& options);
int run_factory_mac(const std::string& target, const std::string& new_mac, const Options& options);

}  // namespace vesk::setup
