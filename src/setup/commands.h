// The commands of vesk-setup, one function each. main.cpp parses the command line into these
// arguments; each function returns the process's exit status (see exit_code in session.h).
#pragma once

#include <optional>
#include <string>

#include "setup/checks.h"
#include "setup/requests.h"

namespace vesk::setup {

struct Options {
  std::string interface;  // empty: the one the routing table chooses
  double timeout = 0;     // seconds; 0: the command's own default
  bool json = false;
  bool yes = false;  // no confirmation for destructive operations
  std::string user = "admin";
  std::string password_file;
  std::string secret_file;       // set-account: the account's secret
  bool csv = false;              // discover: CSV output
  std::string sort = "address";  // discover: address, mac, host, serial or arrival
  bool wait_ready = false;       // install-firmware: wait for the announcement after the reboot
};

// Asks the question unless --yes was given, with "%s" standing for the appliance's MAC address.
// An exit status other than ok (printed) when the operation is not to go ahead.
int confirmation(const Options& options, std::string question, const Address& mac);

int run_discover(const Options& options);
int run_info(const std::string& target, const Options& options);
int run_watch(const Options& options);
// Waits for the start-up announcement of the appliance with this MAC or IPv4 address.
int run_wait_ready(const std::string& target, const Options& options);
int run_decode(const std::string& hex, const std::string& key_hex, const Options& options);

// What is not given in `change` stays as the appliance has it now (from its discovery reply).
int run_set_network(const std::string& target, const NetworkChange& change, const Options& options);
// `when` is "now" (this PC's local time) or a date and time.
int run_set_time(const std::string& target, const std::string& when,
                 const ServiceSwitches& switches, const Options& options);
int run_create_raid(const std::string& target, const std::string& type, const Options& options);
// The secret comes from options.secret_file, VESK_ACCOUNT_SECRET or a prompt.
int run_set_account(const std::string& target, const std::string& name, const Options& options);

}  // namespace vesk::setup
