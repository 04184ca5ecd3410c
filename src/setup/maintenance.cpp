// The administrator's operations: format, firmware install, self-update and clearing the marker
// (maintenance requests), and factory MAC programming.
//
// A format, install or self-update answers twice: first that the request was accepted (or the
// credentials refused), then, when the work is over, its outcome. The wait for the outcome shows
// the elapsed time; a self-update may instead end with the new daemon's start-up announcement.
#include "setup/maintenance.h"

#include <algorithm>
#include <cstdio>

#include "setup/checks.h"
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

constexpr double kReadyWait = 300;         // a reboot of the appliance takes a minute or two
constexpr Seconds kSelfUpdateSettle{8.0};  // the old daemon decides 8 s after the script starts

struct Operation {
  MaintenanceFunction function;
  const char* name;                // for messages
  const protocol::CellId* result;  // the reply cell of its outcome; null: no reply
  const char* warning;             // confirmation question; null: not destructive
  const char* running;             // what goes on on the appliance when vesk-setup is interrupted
  const char* unanswered;          // added to "no outcome within N s"
};

// In these texts "%s" stands for the appliance's MAC address.
constexpr Operation kOperations[] = {
    {MaintenanceFunction::kFormat, "format", &protocol::cells::maintenance_reply::kFormat,
     "Format the disks of %s? Every file on them is lost, the data volume too (create it again "
     "with create-raid afterwards).",
     "the format goes on on %s: its script keeps running there in the background. Check on it "
     "with: vesk-setup info %s (or follow it with vesk-setup watch)",
     "; the appliance may still be working: check with vesk-setup info"},
    {MaintenanceFunction::kInstall, "firmware install",
     &protocol::cells::maintenance_reply::kInstall,
     "Install the firmware package on %s? The appliance reboots afterwards, also when the "
     "install fails.",
     "the firmware install goes on on %s, and the appliance reboots when it ends, whatever its "
     "outcome. Wait for it with: vesk-setup wait-ready %s, then check with vesk-setup info %s",
     "; the appliance reboots when its install ends: wait for it with vesk-setup wait-ready"},
    {MaintenanceFunction::kSelfUpdate, "self-update",
     &protocol::cells::maintenance_reply::kSelfUpdate,
     "Replace the setup daemon of %s with the new executable /tmp/vesk?",
     "the self-update goes on on %s. Check whether the new daemon answers with: vesk-setup "
     "info %s (or follow it with vesk-setup watch)",
     ""},
    {MaintenanceFunction::kClearMarker, "clear-marker", nullptr, nullptr, "", ""},
};

std::string with_unit(std::string text, const std::string& unit) {
  for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at)) {
    text.replace(at, 2, unit);
    at += unit.size();
  }
  return text;
}

const Operation& operation_of(MaintenanceFunction function) {
  for (const Operation& operation : kOperations) {
    if (operation.function == function) {
      return operation;
    }
  }
  return kOperations[0];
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

int report_outcome(Outcome outcome, const Operation& operation, double seconds,
                   const std::string& unit) {
  const auto function = operation.function;
  switch (outcome) {
    case Outcome::kDone:
      if (function == MaintenanceFunction::kSelfUpdate) {
        // The old daemon reports success only once its successor has ended: no daemon is left.
        std::printf(
            "self-update: failed after %.0f s: no new daemon announced itself, and the "
            "appliance reports the replacement over, so its daemon has ended. %s answers "
            "nothing until it is switched off and on again\n",
            seconds, unit.c_str());
        return ec::kFailed;
      }
      std::printf("%s: done after %.0f s%s\n", operation.name, seconds,
                  function == MaintenanceFunction::kFormat
                      ? "; the system volume is built (the disks hold no data volume now: "
                        "create it with create-raid)"
                      : "; the appliance reboots now");
      return ec::kOk;
    case Outcome::kFailed:
      if (function == MaintenanceFunction::kSelfUpdate) {
        std::printf(
            "self-update: refused by %s: /tmp/vesk is missing or not a regular file, or the new "
            "daemon ended at once; the running daemon keeps serving\n",
            unit.c_str());
        return ec::kRefused;
      }
      std::printf("%s: failed after %.0f s%s\n", operation.name, seconds,
                  function == MaintenanceFunction::kInstall
                      ? "; the appliance reboots all the same. In a simulation see what it ran "
                        "and printed: vesk-sim log nasN, vesk-sim output nasN"
                      : " (the system volume was not built in time). In a simulation see what "
                        "the appliance ran and printed: vesk-sim log nasN, vesk-sim output nasN");
      return ec::kFailed;
    case Outcome::kRefused:
      std::printf("%s: credentials refused; nothing was done\n", operation.name);
      return ec::kRefused;
    default:
      std::printf("%s: %s\n", operation.name, outcome_text(outcome));
      return ec::kFailed;
  }
}

// After the new daemon's announcement: it counts only if it answers a discovery as well.
int confirm_new_daemon(Session& session, const Operation& operation, double seconds) {
  std::string error;
  const Address mac = session.mac;
  const auto found = discover(
      session.link, Seconds(kDiscoveryWait), [&](const Appliance& a) { return a.mac == mac; },
      error);
  for (const Appliance& a : found) {
    if (a.mac == mac && a.address == a.source) {
      std::printf("%s: done after %.0f s; the new daemon of %s answers at %s\n", operation.name,
                  seconds, mac_text(mac).c_str(), ipv4_text(a.address).c_str());
      return ec::kOk;
    }
  }
  if (!error.empty()) {
    return fail(ec::kNetwork, error);
  }
  return fail(ec::kNoAnswer, std::string(operation.name) +
                                 ": the new daemon announced itself but answers no discovery");
}

// After an install: waits for the appliance's start-up announcement after its reboot.
int wait_ready_after(Session& session, int status, const Options& options) {
  const Seconds wait = timeout_or(options, kReadyWait);
  Progress progress("waiting for " + mac_text(session.mac) + " to start again");
  std::string error;
  const auto unit =
      wait_announcement(session.link, session.mac, std::nullopt, after(wait), &progress, error);
  if (!unit) {
    return error.empty()
               ? fail(ec::kNoAnswer, mac_text(session.mac) + " did not announce itself within " +
                                         std::to_string(static_cast<long>(wait.count())) + " s")
               : fail(ec::kNetwork, error);
  }
  std::printf("%s is ready again at %s after %.0f s\n", mac_text(session.mac).c_str(),
              ipv4_text(unit->address).c_str(), progress.elapsed());
  return status;
}

}  // namespace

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
    if (const int status = confirmation(options, with_unit(operation.warning, "%s"), session.mac);
        status != ec::kOk) {
      return status;
    }
  }
  const auto cells = maintenance_cells(function, credentials);
  if (!has_reply) {
    if (!send_only(session, protocol::command::kMaintenance, protocol::subcode::kRequest, cells)) {
      return session.status;
    }
    std::printf("%s: sent to %s; the appliance neither checks credentials for it nor confirms it\n",
                operation.name, mac_text(session.mac).c_str());
    return ec::kOk;
  }

  Key key{};
  const std::string unit = mac_text(session.mac);
  const auto first = ask(session, kMaintenanceExchange, cells, Seconds(kAcceptWait), nullptr, &key);
  if (!first) {
    return session.status;
  }
  Outcome outcome = maintenance_outcome(*first, *operation.result);
  if (outcome != Outcome::kAccepted) {
    // Refused, or the first reply to reach us was already the outcome.
    return report_outcome(outcome, operation, 0, unit);
  }
  std::printf("%s: accepted by %s\n", operation.name, unit.c_str());
  std::fflush(stdout);
  interrupt_notice(with_unit(operation.running, unit));

  Progress progress(std::string(operation.name) + " running on " + unit);
  const Expectation expectation{protocol::command::kMaintenance, protocol::subcode::kReply,
                                session.link.local, key};
  std::optional<Appliance> new_daemon;
  // During a self-update the new daemon's start-up announcement comes before any outcome.
  const auto announced = [&](const Received& received) {
    if (function != MaintenanceFunction::kSelfUpdate || new_daemon) {
      return false;
    }
    auto announcement = announcement_of(received);
    if (announcement && announcement->mac == session.mac &&
        announcement->address == announcement->source) {
      new_daemon = std::move(announcement);
      return true;
    }
    return false;
  };
  const Seconds wait = timeout_or(options, kMaintenanceWait);
  auto deadline = after(wait);
  std::string error;
  for (;;) {
    const auto reply = wait_reply(session.link, expectation, deadline, &progress, error, announced);
    if (new_daemon && !reply && error.empty() && Clock::now() < deadline) {
      // The announcement: the new daemon has started. It has served only if it is still there a
      // little later; one that ends at once makes the old daemon answer with the outcome.
      progress.finish();
      std::printf("%s: the new daemon announced itself after %.0f s; checking that it stays\n",
                  operation.name, progress.elapsed());
      std::fflush(stdout);
      deadline = std::min(deadline, after(kSelfUpdateSettle));
      continue;
    }
    if (!reply) {
      progress.finish();
      interrupt_notice({});
      if (!error.empty()) {
        return fail(ec::kNetwork, error);
      }
      if (new_daemon) {
        return confirm_new_daemon(session, operation, progress.elapsed());
      }
      return fail(ec::kNoAnswer, std::string(operation.name) + ": no outcome within " +
                                     std::to_string(static_cast<long>(wait.count())) + " s" +
                                     operation.unanswered);
    }
    outcome = maintenance_outcome(*reply, *operation.result);
    if (outcome != Outcome::kAccepted) {
      progress.finish();
      interrupt_notice({});
      const int status = report_outcome(outcome, operation, progress.elapsed(), unit);
      if (function == MaintenanceFunction::kInstall && options.wait_ready) {
        return wait_ready_after(session, status, options);
      }
      return status;
    }
  }
}

int run_factory_mac(const std::string& target, const std::string& new_mac, const Options& options) {
  const auto mac = parse_mac(new_mac);
  if (!mac) {
    return fail(ec::kBadArguments, "not a MAC address: " + new_mac);
  }
  if (const std::string why = check_unit_mac(*mac); !why.empty()) {
    return fail(ec::kBadArguments, why + "; nothing was sent");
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
  const auto reply = ask(session, kFactoryMacExchange, factory_mac_cells(*mac, credentials),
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
