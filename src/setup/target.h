// Which appliance a target names, decided from the replies of one discovery. Pure: the command
// line and the web page (`vesk-setup serve`) both resolve their targets here, so they refuse the
// same ambiguous targets with the same words.
//
// The rules:
// - A reply counts only when the address it claims (cell (1,2)) is the address it came from. A
//   unit whose claim and source differ is never chosen: it is reported instead.
// - A MAC address matches the reply's MAC, an IPv4 address the claimed address, a host name the
//   reply's host name without regard to letter case.
// - Exactly one unit may match. Two or more (two units with one address, one host name or one
//   MAC) are an error that lists them all: a request to either would reach the wrong box.
#pragma once

#include <string>
#include <vector>

#include "setup/arguments.h"
#include "setup/records.h"

namespace vesk::setup {

enum class MatchStatus {
  kFound,      // exactly one unit: `units` holds it
  kNone,       // no unit answered for the target
  kAmbiguous,  // two or more units match: `units` lists them
  kMismatch,   // a matching unit's reply came from another address than it claims
};

struct TargetMatch {
  MatchStatus status = MatchStatus::kNone;
  std::vector<Appliance> units;  // the units that match, in order of arrival
  std::string message;           // for every status but kFound: one paragraph for the user
};

// True when the reply matches the target (before the address check).
bool target_names(const Target& target, const Appliance& unit);

// Picks the one unit that `target` names among `replies` (each with its source address set).
// `target_text` is the target as the user wrote it, for the messages.
TargetMatch match_target(const Target& target, const std::string& target_text,
                         const std::vector<Appliance>& replies);

// One line per value that two or more units share: the same MAC, the same IPv4 address or the
// same host name (letter case ignored; empty names are not compared). Each names the units.
std::vector<std::string> duplicate_warnings(const std::vector<Appliance>& replies);

// "02:76:73:12:00:05 (192.0.2.14, NAS4)": how messages name a unit.
std::string unit_label(const Appliance& unit);

}  // namespace vesk::setup
