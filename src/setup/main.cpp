// vesk-setup: the command line wiring only. Every command is a function of commands.h.
#include <CLI/CLI.hpp>
#include <cstdlib>

#include "setup/checks.h"
#include "setup/commands.h"
#include "setup/config.h"
#include "setup/maintenance.h"
#include "setup/session.h"
#include "setup/web/server.h"

namespace {

using namespace vesk::setup;

// The help footer, printed after --help. It keeps the exit statuses and the configuration example
// in front of the user.
constexpr const char* kExitCodes =
    "\nExit status:\n"
    "  0  done (discover: at least one appliance answered)\n"
    "  1  no answer within the time-out\n"
    "  2  bad arguments, or settings refused before anything was sent\n"
    "  3  the appliance reported a failure (decode: damaged datagram)\n"
    "  4  refused: the credentials, or a self-update the appliance would not run\n"
    "  5  network error (no interface, socket)\n"
    "  6  cancelled at the confirmation\n"
    "  7  the target names more than one appliance (nothing was sent)\n"
    "\nThe password of the administrator's operations is read from --password-file, from\n"
    "the environment variable VESK_PASSWORD, or asked for on the terminal. It is never\n"
    "given on the command line.\n"
    "\nDefaults for --interface and --password-file may be set in ~/.config/vesk/setup.toml\n"
    "(or $XDG_CONFIG_HOME/vesk/setup.toml):\n"
    "  interface = \"eth1\"\n"
    "  password_file = \"~/.config/vesk/password\"\n";

// Every command that talks to an appliance gets --interface. Commands that run until interrupted,
// like watch, pass false and get no --timeout.
void add_link_options(CLI::App* command, Options& options, bool with_timeout = true) {
  command->add_option("--interface,-i", options.interface,
                      "network interface to use (default: the routing table's choice)");
  if (with_timeout) {
    command->add_option("--timeout,-t", options.timeout, "seconds to wait for the answer")
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
              char* end = nullptr;
              // strtod reports through `end` where it stopped, so partial text can be caught.
              const double value = std::strtod(text.c_str(), &end);
              // This rejects empty text (end is still at the start), trailing characters such as
              // "5s" (end is not at the terminator), zero and negatives, and NaN, since !(NaN > 0)
              // is true. It also rejects anything above 86400. "1.5" passes; "0", "nan" and
              // "90000" fail.
              if (end == text.c_str() || *end != '\0' || !(value > 0) || value > 86400) {
                return "takes a number of seconds above 0 (and at most 86400), not " + text;
              }
              // An empty string is how a CLI11 validator accepts a value.
              return {};
            },
            "SECONDS"));
  }
}

void add_credential_options(CLI::App* command, Options& options) {
  // capture_default_str shows the current value of options.user in the help as its default.
  command->add_option("--user,-u", options.user, "administrator user id")->capture_default_str();
  command->add_option("--password-file", options.password_file,
                      "file whose first line is the password");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vesk-setup: find and set up the storage appliances of this network"};
  app.footer(kExitCodes);
  // Exactly one command must be given. With none, parsing fails and the status is kBadArguments.
  app.require_subcommand(1);

  // All commands share these variables. Only one command is parsed per run, so the shared target,
  // options and texts never clash.
  Options options;
  std::string target, text1, hex, key_hex, when = "now", raid_type, new_mac;
  NetworkChange change;
  bool refused_dhcp = false;
  std::string refused_host_name;
  std::string address, netmask, gateway;
  std::vector<std::string> dns;
  // Set by the callback of the command that was parsed. It runs only after app.parse has returned,
  // so failures inside a command are not taken for parse errors.
  std::function<int()> action;

  auto* discover = app.add_subcommand("discover", "list the appliances that answer a discovery");
  add_link_options(discover, options);
  auto* json = discover->add_flag("--json", options.json, "JSON output");
  // excludes makes --json together with --csv a parse error.
  discover->add_flag("--csv", options.csv, "CSV output with a header line")->excludes(json);
  discover
      ->add_option("--sort", options.sort,
                   "order of the list: address (default), mac, host, serial or arrival")
      ->check(CLI::IsMember({"address", "mac", "host", "serial", "arrival"}));
  // The callback only stores the work. Because the lambdas capture main's locals by reference,
  // they read the values as parsed.
  discover->callback([&] { action = [&] { return run_discover(options); }; });

  auto* info = app.add_subcommand("info", "disks, RAID, services and version of one appliance");
  info->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  add_link_options(info, options);
  info->add_flag("--json", options.json, "JSON output");
  info->callback([&] { action = [&] { return run_info(target, options); }; });

  auto* watch =
      app.add_subcommand("watch", "print every announcement and reply, until interrupted");
  // watch runs until interrupted, so it takes no --timeout.
  add_link_options(watch, options, false);
  watch->add_flag("--json", options.json, "one JSON object per line");
  watch->callback([&] { action = [&] { return run_watch(options); }; });

  auto* wait_ready = app.add_subcommand(
      "wait-ready", "wait for an appliance's start-up announcement, after a reboot or a power-on");
  wait_ready
      ->add_option("TARGET", target,
                   "MAC address or IPv4 address (the announcement carries no host name)")
      ->required();
  add_link_options(wait_ready, options);
  wait_ready->callback([&] { action = [&] { return run_wait_ready(target, options); }; });

  auto* decode = app.add_subcommand("decode", "decode one datagram given in hexadecimal");
  decode->add_option("HEX", hex, "the datagram")->required();
  decode->add_option("--key", key_hex, "8-byte key in hexadecimal (default: the header's)");
  decode->add_flag("--json", options.json, "JSON output");
  decode->callback([&] { action = [&] { return run_decode(hex, key_hex, options); }; });

  auto* set_network = app.add_subcommand(
      "set-network",
      "set the static address configuration; what is not given stays as the appliance has it "
      "now (address, netmask, gateway, DNS servers)");
  set_network->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  set_network->add_option("--ip", address, "static IPv4 address");
  set_network->add_option("--netmask", netmask, "netmask");
  set_network->add_option("--gateway", gateway, "default gateway, or none for no default route");
  set_network->add_option("--dns", dns, "DNS server (repeatable; replaces the current ones)");
  set_network->add_flag("--now", change.now, "apply at once without saving");
  // The appliance answers success to these and changes nothing, so they are not offered.
  set_network->add_flag("--dhcp", refused_dhcp)->group("");
  set_network->add_option("--hostname", refused_host_name)->group("");
  add_link_options(set_network, options);
  set_network->callback([&] {
    action = [&]() -> int {
      if (refused_dhcp) {
        return fail(exit_code::kBadArguments,
                    "the appliance does not switch to DHCP on request (it answers success and "
                    "changes nothing); nothing was sent");
      }
      if (!refused_host_name.empty()) {
        return fail(exit_code::kBadArguments,
                    "the appliance does not apply a host name sent to it (it answers success "
                    "and keeps its name); nothing was sent");
      }
      // An empty text leaves `out` unset and counts as given nothing. A malformed address prints
      // the error through fail and returns false.
      const auto read = [](const std::string& text, const char* option, std::optional<Ipv4>& out) {
        if (text.empty()) {
          return true;
        }
        out = parse_ipv4(text);
        if (!out) {
          fail(exit_code::kBadArguments, std::string(option) + " takes an IPv4 address: " + text);
        }
        return out.has_value();
      };
      // The checks short-circuit: a bad --ip stops before --netmask is looked at. Either way the
      // status is kBadArguments and nothing is sent.
      if (!read(address, "--ip", change.address) || !read(netmask, "--netmask", change.netmask)) {
        return exit_code::kBadArguments;
      }
      // The word "none" sets no_gateway and leaves change.gateway unset. Any other text must be an
      // IPv4 address.
      if (gateway == "none") {
        change.no_gateway = true;
      } else if (!read(gateway, "--gateway", change.gateway)) {
        return exit_code::kBadArguments;
      }
      // Every server is checked before the list is stored, so one bad entry sends nothing. With no
      // --dns, change.dns stays unset and the appliance keeps its current servers.
      if (!dns.empty()) {
        for (const std::string& server : dns) {
          if (!parse_ipv4(server)) {
            return fail(exit_code::kBadArguments, "--dns takes IPv4 addresses: " + server);
          }
        }
        change.dns = dns;
      }
      return run_set_network(target, change, options);
    };
  });

  auto* set_time = app.add_subcommand("set-time", "set the appliance's clock");
  set_time->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  set_time->add_option("TIME", when, "\"YYYY-MM-DD HH:MM:SS\" or now (this PC's local time)")
      ->capture_default_str();
  // The appliance takes the service switches of this request and applies none of them.
  std::string refused_switch;
  // All four hidden switches write into one string, so any of them given with a value trips the
  // check below.
  for (const char* name : {"--ftp", "--itune", "--photo", "--bt"}) {
    set_time->add_option(name, refused_switch)->group("");
  }
  add_link_options(set_time, options);
  set_time->callback([&] {
    action = [&] {
      if (!refused_switch.empty()) {
        return fail(exit_code::kBadArguments,
                    "the appliance does not apply the FTP, iTune, Photo and BT switches (it "
                    "answers success and changes nothing); nothing was sent");
      }
      // The switches always go out empty, since run_set_time is handed a default ServiceSwitches.
      return run_set_time(target, when, ServiceSwitches{}, options);
    };
  });

  auto* create_raid = app.add_subcommand(
      "create-raid", "create the data RAID volume on formatted disks (asks for confirmation)");
  create_raid->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  create_raid->add_option("TYPE", raid_type, "linear, 0 or 1")
      ->required()
      ->check(CLI::IsMember({"linear", "0", "1"}));
  add_link_options(create_raid, options);
  create_raid->add_flag("--yes,-y", options.yes, "do not ask for confirmation");
  create_raid->callback(
      [&] { action = [&] { return run_create_raid(target, raid_type, options); }; });

  auto* set_account = app.add_subcommand(
      "set-account",
      "send an account name and secret; the appliance accepts them and keeps nothing");
  set_account->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  set_account->add_option("NAME", text1, "account name")->required();
  set_account->add_option("--secret-file", options.secret_file,
                          "file whose first line is the secret (else VESK_ACCOUNT_SECRET, or a "
                          "prompt)");
  add_link_options(set_account, options);
  set_account->callback([&] { action = [&] { return run_set_account(target, text1, options); }; });

  struct Maintenance {
    const char* name;
    const char* help;
    MaintenanceFunction function;
    bool destructive;
  };
  // Four subcommands are built from this table. Those marked destructive also get --yes, so their
  // confirmation can be skipped. clear-marker has no --yes.
  static constexpr Maintenance kMaintenance[] = {
      {"format",
       "format the disks and build the system volume (wipes the data volume: a first set-up "
       "formats, then runs create-raid)",
       MaintenanceFunction::kFormat, true},
      {"install-firmware",
       "install the firmware package (/tmp/firmware) and reboot, also after a failed install",
       MaintenanceFunction::kInstall, true},
      {"self-update", "replace the setup daemon with /tmp/vesk", MaintenanceFunction::kSelfUpdate,
       true},
      {"clear-marker",
       "remove the marker file /etc/vesk; the appliance checks no credentials for it and does "
       "not confirm it",
       MaintenanceFunction::kClearMarker, false},
  };
  for (const Maintenance& m : kMaintenance) {
    auto* command = app.add_subcommand(m.name, m.help);
    command->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
    add_link_options(command, options);
    add_credential_options(command, options);
    if (m.destructive) {
      command->add_flag("--yes,-y", options.yes, "do not ask for confirmation");
    }
    // Only install-firmware offers --wait-ready.
    if (m.function == MaintenanceFunction::kInstall) {
      command->add_flag("--wait-ready", options.wait_ready,
                        "after the install, wait until the rebooted appliance announces itself");
    }
    // The function is copied and captured by value so each command's lambda keeps its own.
    // Everything else is captured by reference from main.
    const MaintenanceFunction function = m.function;
    command->callback([&, function] {
      action = [&, function] { return run_maintenance(target, function, options); };
    });
  }

  auto* factory = app.add_subcommand("factory-mac", "program the MAC address (factory mode)");
  factory->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  factory->add_option("NEW_MAC", new_mac, "the new MAC address")->required();
  add_link_options(factory, options);
  add_credential_options(factory, options);
  factory->add_flag("--yes,-y", options.yes, "do not ask for confirmation");
  factory->callback([&] { action = [&] { return run_factory_mac(target, new_mac, options); }; });

  // serve keeps its own options and its own --interface, so it does not use add_link_options.
  vesk::setup::web::ServeOptions serve_options;
  auto* serve = app.add_subcommand(
      "serve", "a web page for setting up the appliances, on 127.0.0.1:8080 by default");
  serve
      ->add_option("--listen", serve_options.listen,
                   "ADDRESS:PORT to listen on (another address than 127.0.0.1 lets other "
                   "machines in)")
      ->capture_default_str();
  serve->add_option("--interface,-i", serve_options.interface,
                    "network interface to use (default: the routing table's choice)");
  serve->callback([&] { action = [&] { return vesk::setup::web::run_serve(serve_options); }; });

  // The user's defaults first; what the command line gives overrides them.
  std::string config_error;
  // The file is read before parsing, so values given on the command line overwrite these defaults.
  // A broken file stops every command, --help included, with kBadArguments.
  const auto config = load_config(config_path(), config_error);
  if (!config) {
    return fail(exit_code::kBadArguments, config_error);
  }
  options.interface = config->interface;
  options.password_file = config->password_file;
  // serve reads its interface from serve_options, so the default is copied there as well. It takes
  // no password file.
  serve_options.interface = config->interface;

  const auto is_command = [&](const std::string& word) {
    // check_name matches a subcommand's name or any of its aliases.
    return !app.get_subcommands([&](CLI::App* sub) { return sub->check_name(word); }).empty();
  };
  // A first word that is not an option and not a command gets its own message here, before CLI11
  // parses. For example, "vesk-setup discovr" prints "unknown command 'discovr'" and returns 2.
  if (argc > 1 && argv[1][0] != '-' && !is_command(argv[1])) {
    return fail(exit_code::kBadArguments, std::string("unknown command '") + argv[1] +
                                              "'; vesk-setup --help lists the commands");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // app.exit prints the help and returns its status for a help request.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parse error. The returned status is replaced by kBadArguments, which is
    // 2 in the footer.
    app.exit(e);
    return exit_code::kBadArguments;
  }
  // Runs the chosen command's work and returns its exit status. If no callback stored an action,
  // this falls back to kBadArguments.
  return action ? action() : exit_code::kBadArguments;
}
