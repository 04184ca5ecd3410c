// Network reconfiguration: resolver file, DHCP client, address, default route, the saved interface
// script and the address-change hook, all by shell commands whose results are not examined.
//
// Every text that reaches a file or a shell is checked first: addresses must be dotted quads and
// the interface name a plain device name; neither address nor netmask may be 0.0.0.0, the netmask
// must be contiguous and the address neither its subnet's network nor its broadcast address. A
// request that fails the check changes nothing and gets 1, which the setup handler reports as a
// failure. A gateway of 0.0.0.0 means no gateway.
//
// The resolver file and the saved interface script are replaced whole (file_replace.h), and both
// are written before anything changes: when one cannot be written, nothing runs and the request
// fails.
#include "actions/network_config.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "actions/file_replace.h"
#include "actions/text.h"
#include "common/dotted_quad.h"
#include "platform/seam.h"

namespace vesk::actions {

namespace {

constexpr const char* kResolverPath = "/etc/resolv.conf";
constexpr const char* kHookPrefix = "/app/bin/ipchg.sh ";

// White space as the C library's isspace sees it in the "C" locale.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The seven texts after the checks: null texts read as empty, an empty interface name as "eth0".
struct NetworkTexts {
  std::string_view ip;
  std::string_view gateway;
  const char* dns;  // null: leave the resolver file as it is
  std::string_view netmask;
  std::string_view ifname;
  std::string_view broadcast;
};

std::string_view text_or_empty(const char* text) {
  return text == nullptr ? "" : text;
}

std::string_view interface_or_eth0(const char* ifname) {
  // eth0 is the only interface the daemon ever makes active; an empty name means its link speed
  // was unreadable, and the settings are still meant for it.
  return (ifname == nullptr || ifname[0] == '\0') ? "eth0" : ifname;
}

// A device name that is safe inside a command and a file name: 1 to 15 of [A-Za-z0-9._-].
bool is_device_name(std::string_view name) {
  if (name.empty() || name.size() > 15) {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Calls `take` with the first word of each entry of a DNS text. Entries end at a CR LF pair or at
// the end of the text; a lone CR belongs to its entry (and, being white space, ends the word).
// An entry without any word (two CR LF pairs in a row, a trailing CR LF) is skipped.
template <typename Take>
bool for_each_dns_word(std::string_view dns, Take take) {
  std::size_t pos = 0;
  while (pos <= dns.size()) {
    std::size_t end = dns.find("\r\n", pos);
    if (end == std::string_view::npos) {
      end = dns.size();
    }
    std::string_view entry = dns.substr(pos, end - pos);
    std::size_t start = 0;
    while (start < entry.size() && is_blank(entry[start])) {
      ++start;
    }
    std::size_t stop = start;
    while (stop < entry.size() && !is_blank(entry[stop])) {
      ++stop;
    }
    if (stop > start && !take(entry.substr(start, stop - start))) {
      return false;
    }
    pos = end + 2;
  }
  return true;
}

bool texts_are_valid(const NetworkTexts& t) {
  if (!is_device_name(t.ifname) || !is_dotted_quad(t.ip) || !is_dotted_quad(t.netmask)) {
    return false;
  }
  if (!t.gateway.empty() && !is_dotted_quad(t.gateway)) {
    return false;
  }
  if (!t.broadcast.empty() && !is_dotted_quad(t.broadcast)) {
    return false;
  }
  return t.dns == nullptr ||
         for_each_dns_word(t.dns, [](std::string_view word) { return is_dotted_quad(word); });
}

// The 32-bit value of a checked dotted quad, first number in the top byte.
std::uint32_t quad_value(std::string_view text) {
  const auto bytes = common::parse_dotted_quad(text).value_or(std::array<std::uint8_t, 4>{});
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Settings that would strand the appliance are refused: a netmask whose ones are not contiguous,
// and an address that is its subnet's network or broadcast address (on a /31 or /32 the address
// is always one of them). Such an address answers nobody, and once saved it is back after every
// boot.
bool address_fits_netmask(const NetworkTexts& t) {
  const std::uint32_t mask = quad_value(t.netmask);
  const std::uint32_t host_bits = ~mask;
  if ((host_bits & (host_bits + 1)) != 0) {
    std::printf("set ip refused: netmask %.*s is not contiguous\n",
                static_cast<int>(t.netmask.size()), t.netmask.data());
    return false;
  }
  const std::uint32_t ip = quad_value(t.ip);
  const char* which = nullptr;
  if ((ip & host_bits) == 0) {
    which = "network";
  } else if ((ip & host_bits) == host_bits) {
    which = "broadcast";
  }
  if (which != nullptr) {
    std::printf("set ip refused: %.*s is the %s address of netmask %.*s\n",
                static_cast<int>(t.ip.size()), t.ip.data(), which,
                static_cast<int>(t.netmask.size()), t.netmask.data());
    return false;
  }
  return true;
}

// Reads the texts and checks them; prints why a request is refused.
bool prepare(NetworkTexts& t, const NetworkSettings& s) {
  t = {text_or_empty(s.ip),      text_or_empty(s.gateway),    s.dns,
       text_or_empty(s.netmask), interface_or_eth0(s.ifname), text_or_empty(s.broadcast)};
  if (!texts_are_valid(t)) {
    std::puts("set ip refused: malformed address or interface text");
    return false;
  }
  // A request without address cells (any mode but 0) arrives as 0.0.0.0: applied, it would leave
  // the appliance without an address, unreachable and silent to discovery, and saved, after the
  // next boot too. Such a request is refused with nothing run.
  if (t.ip == "0.0.0.0" || t.netmask == "0.0.0.0") {
    std::puts("set ip refused: address or netmask 0.0.0.0");
    return false;
  }
  if (!address_fits_netmask(t)) {
    return false;
  }
  // Zero is what discovery reports for "no gateway", and a route through 0.0.0.0 is no default
  // route at all: the route stays as it is, and nothing with 0.0.0.0 is run or saved.
  if (t.gateway == "0.0.0.0") {
    std::puts("set ip: gateway 0.0.0.0 is no gateway, the default route stays");
    t.gateway = "";
  }
  return true;
}

// Room for every text composed here. The checked inputs are short (addresses up to 15
// characters, interface names up to 15, a DNS text of at most 100 bytes from the setup handler),
// so the longest command is about 130 bytes and the saved script about 400; a text that would
// not fit is refused whole, never cut.
using CommandText = FixedText<256>;
using FileText = FixedText<1024>;

// The resolver file's new content; false when it does not fit.
bool resolver_content(const NetworkTexts& t, FileText& content) {
  bool fits = for_each_dns_word(t.dns, [&content](std::string_view word) {
    return content.append("nameserver ") && content.append(word) && content.append("\n");
  });
  std::array<char, 100> domain{};
  get_dns_search(domain);
  domain.back() = '\0';
  if (domain[0] != '\0') {
    fits =
        fits && content.append("search ") && content.append(domain.data()) && content.append("\n");
  }
  return fits;
}

bool writes_resolver(const NetworkTexts& t) {
  // eth1 never owns the resolver; no DNS text at all leaves the file as it is.
  return t.ifname != "eth1" && t.dns != nullptr;
}

bool address_command(const NetworkTexts& t, CommandText& command) {
  return command.append("/sbin/ifconfig ") && command.append(t.ifname) && command.append(" ") &&
         command.append(t.ip) && command.append(" netmask ") && command.append(t.netmask) &&
         command.append(" broadcast ") &&
         command.append(t.broadcast.empty() ? std::string_view("+") : t.broadcast);
}

bool route_command(const NetworkTexts& t, CommandText& command) {
  return command.append("/sbin/route add default gw ") && command.append(t.gateway);
}

bool hook_command(const NetworkTexts& t, CommandText& command) {
  return command.append(kHookPrefix) && command.append(t.ifname) && command.append(" ") &&
         command.append(t.ip) && command.append(" ") && command.append(t.netmask) &&
         command.append(" ") && command.append(t.broadcast);
}

bool sets_default_route(const NetworkTexts& t) {
  return !t.gateway.empty() && t.ifname == "eth0";
}

// The saved interface script: lines 1 to 7, then the route command without a line end when the
// default route is set.
bool saved_script(const NetworkTexts& t, std::string_view address, std::string_view route,
                  FileText& script) {
  const std::string_view name = t.ifname;
  bool fits = script.append("#!/bin/sh\n") && script.append("/sbin/ifconfig ") &&
              script.append(name) && script.append(" up\n") && script.append("/sbin/ifconfig ") &&
              script.append(name) && script.append(" mtu 1500\n") &&
              script.append("/sbin/ifconfig ") && script.append(name) && script.append(" down\n") &&
              script.append("sleep 4\n") && script.append(address) && script.append("\n") &&
              script.append("/sbin/ifconfig ") && script.append(name) && script.append(" up\n");
  if (sets_default_route(t)) {
    fits = fits && script.append(route);
  }
  return fits;
}

// Every text one request needs, composed before anything runs.
struct NetworkPlan {
  FileText resolver;
  CommandText address;
  CommandText route;
  CommandText hook;
  FileText script;
  std::array<char, 20> saved_path{};
};

bool compose(const NetworkTexts& t, bool with_dhcp_stop, NetworkPlan& plan) {
  bool fits = !writes_resolver(t) || resolver_content(t, plan.resolver);
  if (with_dhcp_stop) {
    fits = fits && plan.address.append("/usr/bin/killall udhcpc\n");
  }
  fits = fits && address_command(t, plan.address);
  if (sets_default_route(t)) {
    fits = fits && route_command(t, plan.route);
  }
  fits = fits && hook_command(t, plan.hook);
  if (!with_dhcp_stop) {
    CommandText address;
    fits = fits && address_command(t, address) &&
           saved_script(t, address.view(), plan.route.view(), plan.script);
  }
  std::snprintf(plan.saved_path.data(), plan.saved_path.size(), "/app/cfg/cfg_nic%c",
                t.ifname.back());
  if (!fits) {
    std::puts("set ip refused: settings text too long");
  }
  return fits;
}

// Writes the new resolver file and, for a saved configuration, the interface script beside the
// old ones before anything changes. False when one cannot be written: nothing has changed then.
bool stage_files(const NetworkTexts& t, const NetworkPlan& plan, bool save, StagedFile& resolver,
                 StagedFile& script) {
  if (writes_resolver(t) && stage_file(kResolverPath, plan.resolver.view(), Replace::kExisting,
                                       resolver) == Staged::kFailed) {
    return false;
  }
  // A missing file is not created: the configuration is then applied but not saved.
  return !save || stage_file(plan.saved_path.data(), plan.script.view(), Replace::kExisting,
                             script) != Staged::kFailed;
}

void print_nothing_changed() {
  std::puts("set ip failed: nothing changed");
}

void run_hook(const NetworkPlan& plan) {
  std::printf("try command = %s", kHookPrefix);
  std::printf("try command2 = %s", plan.hook.c_str());
  platform::run_command(plan.hook.c_str());
}

// Applies a static address now and, with `save`, keeps it in the interface script for the next
// boot. A saved configuration stops the DHCP client by a command of its own; one applied only
// stops it in the same shell invocation as the address command.
unsigned apply_static_ip(const NetworkSettings& settings, bool save) {
  std::printf("set ip = %s\n", settings.ip == nullptr ? "" : settings.ip);
  NetworkTexts t;
  if (!prepare(t, settings)) {
    return 1;
  }
  NetworkPlan plan;
  if (!compose(t, !save, plan)) {
    return 1;
  }
  StagedFile resolver;
  StagedFile script;
  if (!stage_files(t, plan, save, resolver, script) ||
      (resolver.staged && !commit_file(resolver))) {
    print_nothing_changed();
    return 1;
  }
  std::printf("ifconfig = \n%s\n", plan.address.c_str());
  if (save) {
    platform::run_command("/usr/bin/killall udhcpc");
  }
  platform::run_command(plan.address.c_str());
  if (sets_default_route(t)) {
    platform::run_command("/sbin/route del default");
    platform::run_command(plan.route.c_str());
  }
  // The address is in place by now; a script that cannot be saved is reported as a failure,
  // and the hook still learns of the address in use.
  const unsigned result = script.staged && !commit_file(script) ? 1 : 0;
  run_hook(plan);
  return result;
}

}  // namespace

bool is_dotted_quad(std::string_view text) {
  return common::parse_dotted_quad(text).has_value();
}

unsigned set_dhcp_mode() {
  return 0;
}

unsigned get_dns_search(std::span<char> /*buffer*/) {
  return 0;
}

unsigned set_network_config(const NetworkSettings& settings) {
  const std::string_view name = interface_or_eth0(settings.ifname);
  if (text_or_empty(settings.mode) == "1" && name != "eth1") {
    return set_dhcp_mode();
  }
  std::printf("net_dev = %.*s\n", static_cast<int>(name.size()), name.data());
  return set_static_ip(settings);
}

unsigned set_static_ip(const NetworkSettings& settings) {
  return apply_static_ip(settings, true);
}

unsigned set_static_ip_now(const NetworkSettings& settings) {
  return apply_static_ip(settings, false);
}

}  // namespace vesk::actions
