// The administrator's operations: format, firmware install, self-update and clearing the marker
// (maintenance requests), and factory MAC programming.
//
// A format, install or self-update answers twice: first that the request was accepted (or the
// credentials refused), then, when the work is over, its outcome. The wait for the outcome shows
// the elapsed time; a self-update may instead end with the new daemon's start-up announcement.
#include <algorithm>
#include <cstdio>

#include "setup/commands.h"
#include "setup/prompt.h"
#include "setup/session.h"

namespace vesk::setup {

namespace {

namespace ec = exit_code;

constexpr double kDiscoveryWait = 3;
constexpr double kAcceptWait = 15;  // the acceptance comes before any work starts
constexpr double kFactoryWait = 15;
constexpr double kMaintenanceWait = 300;  // a format takes tens of seconds, an install ~2 minutes

Seconds timeout_or(const Options& options, double fallback) {
  return Seconds(options.timeout > 0 ? options.timeout : fallback);
}

struct Operation {
  MaintenanceFunction function;
  const char* name;                // for messages
  const protocol::CellId* result;  // the reply cell of its outcome; null: no reply
  const char* warning;             // confirmation question; null: not destructive
};

constexpr Operation kOperations[] = {
    {MaintenanceFunction::kFormat, "format", &protocol::cells::maintenance_reply::kFormat,
     "Format the disks of %s? Every file on them is lost."},
    {MaintenanceFunction::kInstall, "firmware install",
     &protocol::cells::maintenance_reply::kInstall,
     "Install the firmware package on %s? The appliance reboots afterwards."},
    {MaintenanceFunction::kSelfUpdate, "self-update",
     &protocol::cells::maintenance_reply::kSelfUpdate,
     "Replace the setup daemon of %s with the new executable?"},
    {MaintenanceFunction::kClearMarker, "clear-marker", nullptr, nullptr},
};

const Operation& operation_of(MaintenanceFunction function) {
  for (const Operation& operation : kOperations) {
    if (operation.function == function) {
      return operation;
    }
  }
  return kOperations[0];
}

// Asks the question, with "%s" standing for the appliance's MAC address. An exit status other
// than ok when the operation is not to go ahead.
int confirmation(const Options& options, std::string question, const Address& mac) {
  if (options.yes) {
    return ec::kOk;
  }
  if (const auto at = question.find("%s"); at != std::string::npos) {
    question.replace(at, 2, mac_text(mac));
  }
  const auto answer = confirm(question);
  if (!answer) {
    return fail(ec::kCancelled, "no terminal to confirm on; give --yes to go ahead");
  }
  return *answer ? ec::kOk : fail(ec::kCancelled, "cancelled");
}

// The credentials: the user from --user, the password from a file, the environment or a prompt
// (`may_prompt`); an exit status other than ok when they cannot be had.
int gather_credentials(const Options& options, bool may_prompt, Credentials& credentials) {
  credentials.user = options.user;
  std::string error;
  const auto password = may_prompt ? read_password(options.password_file, error)
                                   : password_without_prompt(options.password_file, error);
  if (!error.empty()) {
    return fail(ec::kBadArguments, error);
  }
  credentials.password = password.value_or("");
  const std::string too_long = check_credentials(credentials);
  if (!too_long.empty()) {
    return fail(ec::kBadArguments, too_long);
  }
  return ec::kOk;
}

int report_outcome(Outcome outcome, const Operation& operation, double seconds) {
  switch (outcome) {
    case Outcome::kDone:
      std::printf("%s: done after %.0f s\n", operation.name, seconds);
      return ec::kOk;
    case Outcome::kFailed:
      std::printf("%s: failed after %.0f s\n", operation.name, seconds);
      return ec::kFailed;
    case Outcome::kRefused:
      std::printf("%s: credentials refused\n", operation.name);
      return ec::kRefused;
    default:
      std::printf("%s: %s\n", operation.name, outcome_text(outcome));
      return ec::kFailed;
  }
}

}  // namespace

int run_maintenance(const std::string& target, MaintenanceFunction function,
                    const Options& options) {
  const Operation& operation = operation_of(function);
  const bool has_reply = operation.result != nullptr;
  Credentials credentials;
  // The marker is cleared without a credential check, so there is nothing to ask for.
  if (const int status = gather_credentials(options, has_reply, credentials); status != ec::kOk) {
    return status;
  }
  Session session;
  if (!open_session(target, options.interface, Seconds(kDiscoveryWait), session)) {
    return session.status;
  }
  if (operation.warning != nullptr) {
    if (const int status = confirmation(options, operation.warning, session.mac);
        status != ec::kOk) {
      return status;
    }
  }
  const auto cells = maintenance_cells(function, credentials);
  if (!has_reply) {
    if (!send_only(session, protocol::command::kMaintenance, protocol::subcode::kRequest, cells)) {
      return session.status;
    }
    std::printf("%s: sent to %s; the appliance does not confirm it\n", operation.name,
                mac_text(session.mac).c_str());
    return ec::kOk;
  }

  Key key{};
  const auto first = ask(session, protocol::command::kMaintenance, protocol::subcode::kRequest,
                         protocol::subcode::kReply, cells, Seconds(kAcceptWait), nullptr, &key);
  if (!first) {
    return session.status;
  }
  Outcome outcome = maintenance_outcome(*first, *operation.result);
  if (outcome != Outcome::kAccepted) {
    // Refused, or the first reply to reach us was already the outcome.
    return report_outcome(outcome, operation, 0);
  }
  std::printf("%s: accepted by %s\n", operation.name, mac_text(session.mac).c_str());
  std::fflush(stdout);

  Progress progress(std::string(operation.name) + " running on " + mac_text(session.mac));
  const Expectation expectation{protocol::command::kMaintenance, protocol::subcode::kReply,
                                session.link.local, key};
  bool new_daemon = false;
  // During a self-update the next datagram from the appliance may be the new daemon's start-up
  // announcement: it carries the appliance's MAC address in cell (1,1).
  const auto announced = [&](const Received& received) {
    if (function != MaintenanceFunction::kSelfUpdate) {
      return false;
    }
    const Datagram d = decode_datagram(received.bytes, Key{});
    const Cell* mac = find_cell(d.cells, protocol::cells::announcement::kMac);
    new_daemon = d.checksum_ok && d.command == protocol::command::kDiscovery &&
                 d.subcode == protocol::subcode::kAnnouncement && mac != nullptr &&
                 mac->value.size() == 6 &&
                 std::equal(mac->value.begin(), mac->value.end(), session.mac.begin());
    return new_daemon;
  };
  const Seconds wait = timeout_or(options, kMaintenanceWait);
  const auto deadline = after(wait);
  std::string error;
  for (;;) {
    const auto reply = wait_reply(session.link, expectation, deadline, &progress, error, announced);
    if (new_daemon) {
      progress.finish();
      std::printf("%s: the new daemon has started after %.0f s (its start-up announcement)\n",
                  operation.name, progress.elapsed());
      return ec::kOk;
    }
    if (!reply) {
      progress.finish();
      if (!error.empty()) {
        return fail(ec::kNetwork, error);
      }
      return fail(ec::kNoAnswer, std::string(operation.name) + ": no outcome within " +
                                     std::to_string(static_cast<long>(wait.count())) + " s");
    }
    outcome = maintenance_outcome(*reply, *operation.result);
    if (outcome != Outcome::kAccepted) {
      progress.finish();
      return report_outcome(outcome, operation, progress.elapsed());
    }
  }
}

int run_factory_mac(const std::string& target, const std::string& new_mac, const Options& options) {
  const auto mac = parse_mac(new_mac);
  if (!mac) {
    return fail(ec::kBadArguments, "not a MAC address: " + new_mac);
  }
  Credentials credentials;
  if (const int status = gather_credentials(options, true, credentials); status != ec::kOk) {
    return status;
  }
  Session session;
  if (!open_session(target, options.interface, Seconds(kDiscoveryWait), session)) {
    return session.status;
  }
  const std::string question = "Write the MAC address " + mac_text(*mac) +
                               " into the boot loader of %s? The appliance powers off afterwards.";
  if (const int status = confirmation(options, question, session.mac); status != ec::kOk) {
    return status;
  }
  const auto reply = ask(session, protocol::command::kFactoryMac, protocol::subcode::kRequest,
                         protocol::subcode::kReply, factory_mac_cells(*mac, credentials),
                         timeout_or(options, kFactoryWait), nullptr);
  if (!reply) {
    return session.status;
  }
  switch (factory_mac_outcome(*reply)) {
    case Outcome::kDone:
      std::printf("factory MAC: %s written and confirmed; the appliance powers off\n",
                  mac_text(*mac).c_str());
      return ec::kOk;
    case Outcome::kRefused:
      std::printf("factory MAC: credentials refused\n");
      return ec::kRefused;
    case Outcome::kNotFactoryMode:
      std::printf("factory MAC: the appliance is not in factory mode\n");
      return ec::kFailed;
    case Outcome::kFailed:
      std::printf("factory MAC: not confirmed (the address read back differs)\n");
      return ec::kFailed;
    default:
      std::printf("factory MAC: malformed reply\n");
      return ec::kFailed;
  }
}

}  // namespace vesk::setup
