// Matching a target against the replies of a discovery, and the duplicate check of an inventory.
#include "setup/target.h"

#include <strings.h>

#include <algorithm>
#include <map>

namespace vesk::setup {

namespace {

// Lowers only the ASCII letters A to Z, without regard to locale, and leaves every other byte as
// it is. It serves as the grouping key in duplicate_warnings, so host names that differ only in
// letter case fall into one group.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// A unit agrees when the address it claims in its reply equals the address the datagram actually
// came from. match_target refuses any set of matches that holds a unit for which this is false.
bool agrees(const Appliance& unit) {
  return unit.address == unit.source;
}

// Builds the indented list that error messages end with: one line per unit, each starting with a
// newline, plus the real source for every unit whose claim and source differ.
std::string listed(const std::vector<Appliance>& units) {
  std::string text;
  for (const Appliance& unit : units) {
    text += "\n  " + unit_label(unit);
    if (!agrees(unit)) {
      text += ", its reply came from " + ipv4_text(unit.source);
    }
  }
  return text;
}

}  // namespace

std::string unit_label(const Appliance& unit) {
  return mac_text(unit.mac) + " (" + ipv4_text(unit.address) + ", " +
         (unit.host_name.empty() ? std::string("no host name") : unit.host_name) + ")";
}

bool target_names(const Target& target, const Appliance& unit) {
  switch (target.kind) {
    case Target::Kind::kMac:
      return unit.mac == target.mac;
    case Target::Kind::kIpv4:
      // A unit that answers from the address counts as much as one that claims it.
      return unit.address == target.ip || unit.source == target.ip;
    case Target::Kind::kHostName:
      // Host names compare without regard to letter case, as names on a network do.
      return !unit.host_name.empty() &&
             ::strcasecmp(unit.host_name.c_str(), target.host_name.c_str()) == 0;
  }
  // Reached only if target.kind holds a value outside the three kinds the switch handles.
  return false;
}

TargetMatch match_target(const Target& target, const std::string& target_text,
                         const std::vector<Appliance>& replies) {
  TargetMatch match;
  for (const Appliance& unit : replies) {
    if (target_names(target, unit)) {
      match.units.push_back(unit);
    }
  }
  if (match.units.empty()) {
    match.status = MatchStatus::kNone;
    match.message = "no appliance " + target_text +
                    " answered the discovery (one that is busy building a RAID volume, formatting "
                    "or installing answers nothing until it is done)";
    return match;
  }
  const bool all_agree = std::all_of(match.units.begin(), match.units.end(), agrees);
  if (!all_agree) {
    match.status = MatchStatus::kMismatch;
    match.message = target_text +
                    ": an appliance claims another address than the one its reply came from, so "
                    "the address does not tell which box would act; nothing was sent:" +
                    listed(match.units);
    return match;
  }
  // On kFound the message stays empty and units holds exactly the one unit.
  if (match.units.size() == 1) {
    match.status = MatchStatus::kFound;
    return match;
  }
  match.status = MatchStatus::kAmbiguous;
  const std::string count = std::to_string(match.units.size());
  // Each kind gets its own remedy text. For example, three replies with host name nas4 give "3
  // appliances answer to the host name nas4, so nothing was sent:" followed by three listed lines.
  switch (target.kind) {
    case Target::Kind::kMac:
      match.message =
          count + " appliances answer with the MAC address " + target_text +
          "; a request to it reaches all of them, so nothing was sent:" + listed(match.units) +
          "\ndisconnect all but one of them (or give each its own MAC address "
          "with factory-mac, one at a time) and try again";
      break;
    case Target::Kind::kIpv4:
      match.message = count + " appliances answer as " + target_text +
                      ", so nothing was sent:" + listed(match.units) +
                      "\nname the one you mean by its MAC address, and give the others "
                      "addresses of their own";
      break;
    case Target::Kind::kHostName:
      match.message = count + " appliances answer to the host name " + target_text +
                      ", so nothing was sent:" + listed(match.units) +
                      "\nname the one you mean by its MAC address";
      break;
  }
  return match;
}

// Runs one grouping pass per property. Each pass keys the replies by a text, skips empty keys, and
// reports only groups of two or more. Key and shown text are separate functions, so host names
// group without regard to case but print as the first member of the group wrote them.
std::vector<std::string> duplicate_warnings(const std::vector<Appliance>& replies) {
  std::vector<std::string> warnings;
  const auto check = [&](const char* what, auto key_of, auto shown_of) {
    std::map<std::string, std::vector<const Appliance*>> groups;
    std::vector<std::string> order;
    for (const Appliance& unit : replies) {
      const std::string key = key_of(unit);
      if (key.empty()) {
        continue;
      }
      // operator[] creates the group on first sight, so an empty group marks a new key. Recording
      // it in order makes the warnings follow arrival order rather than the map's sorted order.
      auto& group = groups[key];
      if (group.empty()) {
        order.push_back(key);
      }
      group.push_back(&unit);
    }
    for (const std::string& key : order) {
      const auto& group = groups[key];
      if (group.size() < 2) {
        continue;
      }
      std::string line = std::to_string(group.size()) + " appliances share the " + what + " " +
                         shown_of(*group.front()) + ":";
      for (const Appliance* unit : group) {
        // Pointers are compared, so only the last member of the group is left without a trailing
        // comma.
        line += " " + unit_label(*unit) + (unit == group.back() ? "" : ",");
      }
      warnings.push_back(line);
    }
  };
  const auto mac = [](const Appliance& a) { return mac_text(a.mac); };
  const auto address = [](const Appliance& a) { return ipv4_text(a.address); };
  check("MAC address", mac, mac);
  check("address", address, address);
  check(
      "host name", [](const Appliance& a) { return lower(a.host_name); },
      [](const Appliance& a) { return a.host_name; });
  return warnings;
}

}  // namespace vesk::setup
