// vesk-setup: the command line wiring only. Every command is a function of commands.h.
#include <CLI/CLI.hpp>

#include "setup/commands.h"
#include "setup/session.h"
#include "setup/web/server.h"

namespace {

using namespace vesk::setup;

constexpr const char* kExitCodes =
    "\nExit status:\n"
    "  0  done (discover: at least one appliance answered)\n"
    "  1  no answer within the time-out\n"
    "  2  bad arguments\n"
    "  3  the appliance reported a failure (decode: damaged datagram)\n"
    "  4  credentials refused\n"
    "  5  network error (no interface, socket)\n"
    "  6  cancelled at the confirmation\n"
    "  7  the target names more than one appliance (nothing was sent)\n"
    "\nThe password of the administrator's operations is read from --password-file, from\n"
    "the environment variable VESK_PASSWORD, or asked for on the terminal.\n";

void add_link_options(CLI::App* command, Options& options, bool with_timeout = true) {
  command->add_option("--interface,-i", options.interface,
                      "network interface to use (default: the routing table's choice)");
  if (with_timeout) {
    command->add_option("--timeout,-t", options.timeout, "seconds to wait for the answer")
        ->check(CLI::PositiveNumber);
  }
}

void add_credential_options(CLI::App* command, Options& options) {
  command->add_option("--user,-u", options.user, "administrator user id")->capture_default_str();
  command->add_option("--password-file", options.password_file,
                      "file whose first line is the password");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"vesk-setup: find and set up the storage appliances of this network"};
  app.footer(kExitCodes);
  app.require_subcommand(1);

  Options options;
  std::string target, text1, text2, hex, key_hex, when = "now", raid_type, new_mac;
  NetworkSettings network;
  std::string address, netmask, gateway;
  std::vector<std::string> dns;
  ServiceSwitches switches;
  std::function<int()> action;

  auto* discover = app.add_subcommand("discover", "list the appliances that answer a discovery");
  add_link_options(discover, options);
  discover->add_flag("--json", options.json, "JSON output");
  discover->callback([&] { action = [&] { return run_discover(options); }; });

  auto* info = app.add_subcommand("info", "disks, RAID, services and version of one appliance");
  info->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  add_link_options(info, options);
  info->add_flag("--json", options.json, "JSON output");
  info->callback([&] { action = [&] { return run_info(target, options); }; });

  auto* watch =
      app.add_subcommand("watch", "print every announcement and reply, until interrupted");
  add_link_options(watch, options, false);
  watch->add_flag("--json", options.json, "one JSON object per line");
  watch->callback([&] { action = [&] { return run_watch(options); }; });

  auto* decode = app.add_subcommand("decode", "decode one datagram given in hexadecimal");
  decode->add_option("HEX", hex, "the datagram")->required();
  decode->add_option("--key", key_hex, "8-byte key in hexadecimal (default: the header's)");
  decode->add_flag("--json", options.json, "JSON output");
  decode->callback([&] { action = [&] { return run_decode(hex, key_hex, options); }; });

  auto* set_network = app.add_subcommand("set-network", "set the address configuration");
  set_network->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  auto* dhcp = set_network->add_flag("--dhcp", network.dhcp, "take the address from DHCP");
  auto* ip = set_network->add_option("--ip", address, "static IPv4 address");
  auto* mask = set_network->add_option("--netmask", netmask, "static netmask");
  auto* gw = set_network->add_option("--gateway", gateway, "default gateway");
  auto* dns_option = set_network->add_option("--dns", dns, "DNS server (repeatable)");
  set_network->add_option("--hostname", network.host_name, "host name");
  set_network->add_flag("--now", network.now, "apply at once without saving");
  ip->excludes(dhcp)->needs(mask);
  mask->excludes(dhcp)->needs(ip);
  gw->excludes(dhcp);
  dns_option->excludes(dhcp);
  add_link_options(set_network, options);
  set_network->callback([&] {
    if (!network.dhcp && address.empty()) {
      throw CLI::ValidationError("set-network", "give --dhcp or --ip with --netmask");
    }
    action = [&]() -> int {
      if (!network.dhcp) {
        const auto a = parse_ipv4(address), m = parse_ipv4(netmask);
        if (!a || !m) {
          return fail(exit_code::kBadArguments, "--ip and --netmask take IPv4 addresses");
        }
        network.address = *a;
        network.netmask = *m;
        if (!gateway.empty()) {
          const auto g = parse_ipv4(gateway);
          if (!g) {
            return fail(exit_code::kBadArguments, "--gateway takes an IPv4 address");
          }
          network.gateway = *g;
        }
        for (const std::string& server : dns) {
          if (!parse_ipv4(server)) {
            return fail(exit_code::kBadArguments, "--dns takes IPv4 addresses: " + server);
          }
        }
        network.dns = dns;
      }
      return run_set_network(target, network, options);
    };
  });

  auto* set_time = app.add_subcommand("set-time", "set the clock (and pass the service switches)");
  set_time->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  set_time->add_option("TIME", when, "\"YYYY-MM-DD HH:MM:SS\" or now (this PC's local time)")
      ->capture_default_str();
  const auto bit = CLI::Range(0, 1);
  set_time->add_option("--ftp", switches.ftp, "FTP switch 0|1")->check(bit);
  set_time->add_option("--itune", switches.itune, "iTune switch 0|1")->check(bit);
  set_time->add_option("--photo", switches.photo, "Photo switch 0|1")->check(bit);
  set_time->add_option("--bt", switches.bt, "BT switch 0|1")->check(bit);
  add_link_options(set_time, options);
  set_time->callback(
      [&] { action = [&] { return run_set_time(target, when, switches, options); }; });

  auto* create_raid = app.add_subcommand("create-raid", "create the data RAID volume");
  create_raid->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  create_raid->add_option("TYPE", raid_type, "linear, 0 or 1")
      ->required()
      ->check(CLI::IsMember({"linear", "0", "1"}));
  add_link_options(create_raid, options);
  create_raid->callback(
      [&] { action = [&] { return run_create_raid(target, raid_type, options); }; });

  auto* set_account = app.add_subcommand("set-account", "send the two account texts");
  set_account->add_option("TARGET", target, "MAC address, IPv4 address or host name")->required();
  set_account->add_option("TEXT1", text1, "first account text")->required();
  set_account->add_option("TEXT2", text2, "second account text")->required();
  add_link_options(set_account, options);
  set_account->callback(
      [&] { action = [&] { return run_set_account(target, text1, text2, options); }; });

  struct Maintenance {
    const char* name;
    const char* help;
    MaintenanceFunction function;
    bool destructive;
  };
  static constexpr Maintenance kMaintenance[] = {
      {"format", "format the disks and build the system volume", MaintenanceFunction::kFormat,
       true},
      {"install-firmware", "install the firmware package (/tmp/firmware) and reboot",
       MaintenanceFunction::kInstall, true},
      {"self-update", "replace the setup daemon with /tmp/vesk", MaintenanceFunction::kSelfUpdate,
       true},
      {"clear-marker", "remove the marker file /etc/vesk (not confirmed by the appliance)",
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return exit_code::kBadArguments;
  }
  return action ? action() : exit_code::kBadArguments;
}
