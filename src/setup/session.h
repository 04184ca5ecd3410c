// Conversations with appliances over the link: discovery, resolving a target to a MAC address,
// and sending one keyed request and waiting for the replies that answer it, with a progress line
// for the long waits. Everything here is glue between the pure parts and transport.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "setup/records.h"
#include "setup/replies.h"
#include "setup/requests.h"
#include "setup/transport.h"

namespace vesk::setup {

// Exit statuses of vesk-setup (also listed in --help).
namespace exit_code {
inline constexpr int kOk = 0;
inline constexpr int kNoAnswer = 1;
inline constexpr int kBadArguments = 2;
inline constexpr int kFailed = 3;
inline constexpr int kRefused = 4;
inline constexpr int kNetwork = 5;
inline constexpr int kCancelled = 6;
inline constexpr int kAmbiguous = 7;  // the target names two or more appliances
}  // namespace exit_code

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A line on standard error that shows the elapsed time while the appliance works: rewritten in
// place on a terminal, one line every ten seconds otherwise.
class Progress {
 public:
  explicit Progress(std::string label);
  void tick();
  void finish();
  double elapsed() const;

 private:
  std::string label_;
  Clock::time_point start_;
  long shown_ = -1;
  bool terminal_ = false;
};

// Broadcasts a discovery request and collects the replies until the time-out. With `settle_on`,
// the first reply it accepts shortens the wait: the discovery then listens only kSettle more (or
// as long again as that reply took, if longer), so that a second unit that answers to the same
// target is still heard. One entry per unit (MAC address and source address), in order of
// arrival, each with its source address set.
std::vector<Appliance> discover(const Link& link, Seconds timeout,
                                const std::function<bool(const Appliance&)>& settle_on,
                                std::string& error);
inline constexpr Seconds kSettle{1.0};

// The unit a target names and everyone else who answered the same discovery.
struct Found {
  Appliance unit;
  std::vector<Appliance> everyone;
};

// Resolves a target as the user typed it (MAC address, IPv4 address or host name) by one
// discovery, with the rules of target.h: exactly one unit must answer for it, and its claimed
// address must be the one its reply came from. On failure: nothing, `status` one of kBadArguments
// (not a target), kNoAnswer, kAmbiguous or kNetwork, and `error` the message (which lists the
// units of an ambiguous target). Prints nothing; the command line and the web page share it.
std::optional<Found> find_target(const Link& link, const std::string& target_text, Seconds timeout,
                                 int& status, std::string& error);

// Waits for the next reply that matches; also hands every other datagram to `other` when given,
// which may end the wait by returning true. Nothing at the deadline or on an error (then `error`
// is set).
std::optional<std::vector<Cell>> wait_reply(
    const Link& link, const Expectation& expectation, Clock::time_point deadline,
    Progress* progress, std::string& error,
    const std::function<bool(const Received&)>& other = nullptr);

// The unit of a start-up announcement (MAC address and claimed address, source set) when the
// datagram is one; nothing otherwise.
std::optional<Appliance> announcement_of(const Received& received);

// Waits for the start-up announcement of the unit with this MAC address (or, with `by_address`,
// of the unit that claims and sends from that address) until the deadline; the announcement's
// unit, or nothing (then `error` is set on a network error). Used after a reboot, a power-on or
// a self-update: the announcement is the first thing a daemon sends.
std::optional<Appliance> wait_announcement(const Link& link, const std::optional<Address>& mac,
                                           const std::optional<Ipv4>& by_address,
                                           Clock::time_point deadline, Progress* progress,
                                           std::string& error);

// While a long operation runs on the appliance: what Ctrl-C prints before vesk-setup ends
// (exit status 130), so that the user knows the appliance carries on and how to check on it.
// An empty text restores the default (Ctrl-C ends vesk-setup silently).
void interrupt_notice(const std::string& text);

// Prints "vesk-setup: MESSAGE" on standard error and returns the code.
int fail(int code, const std::string& message);

Clock::time_point after(Seconds wait);

// An open link and the target; `status` holds the exit status of a failure.
struct Session {
  Link link;
  Address mac{};                    // the target's MAC address (unit.mac)
  Appliance unit;                   // the target as its discovery reply described it
  std::vector<Appliance> everyone;  // every unit that answered that discovery
  int status = exit_code::kOk;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { link_close(link); }
};

// Opens the link and resolves the target with find_target; on failure prints the reason and
// sets the status.
bool open_session(const std::string& target_text, const std::string& interface,
                  Seconds discovery_wait, Session& session);

// A request's kind and the subcode of the reply that answers it.
struct Exchange {
  std::uint8_t command;
  std::uint8_t subcode;
  std::uint8_t reply_subcode;
};
inline constexpr Exchange kServerInfoExchange{
    protocol::command::kServer, protocol::subcode::kRequest, protocol::subcode::kReply};
inline constexpr Exchange kSetupExchange{protocol::command::kServer, protocol::subcode::kSetup,
                                         protocol::subcode::kSetupReply};
inline constexpr Exchange kMaintenanceExchange{
    protocol::command::kMaintenance, protocol::subcode::kRequest, protocol::subcode::kReply};
inline constexpr Exchange kFactoryMacExchange{
    protocol::command::kFactoryMac, protocol::subcode::kRequest, protocol::subcode::kReply};

// Sends one keyed request with a fresh key and waits for the first reply that answers it. The
// key is handed back through `used_key` for callers that wait for a further reply. On failure
// prints the reason and sets the session's status.
std::optional<std::vector<Cell>> ask(Session& session, const Exchange& exchange,
                                     const std::vector<RequestCell>& cells, Seconds wait,
                                     Progress* progress, Key* used_key = nullptr);

// Sends one keyed request and expects no reply; false (status set) when it cannot be sent.
bool send_only(Session& session, std::uint8_t command, std::uint8_t subcode,
               const std::vector<RequestCell>& cells);

}  // namespace vesk::setup
