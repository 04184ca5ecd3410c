// Discovery, target resolution and waiting for replies.
#include "setup/session.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>

#include "setup/requests.h"
#include "setup/target.h"

namespace vesk::setup {

// The clock starts here, so elapsed() counts from construction; whether standard error is a
// terminal is fixed once and decides between rewriting one line and printing a new line every ten
// seconds. shown_ starts at -1, so the first tick always prints "0 s".
Progress::Progress(std::string label)
    : label_(std::move(label)), start_(Clock::now()), terminal_(::isatty(STDERR_FILENO) == 1) {}

double Progress::elapsed() const {
  return Seconds(Clock::now() - start_).count();
}

void Progress::tick() {
  const long seconds = static_cast<long>(elapsed());
  // Prints at most once per whole second, and off a terminal only on multiples of ten: ticks at
  // 9.7 s and 10.2 s give seconds 9 (skipped, 9 % 10 != 0) and 10 (printed).
  if (seconds == shown_ || (!terminal_ && seconds % 10 != 0)) {
    return;
  }
  shown_ = seconds;
  // On a terminal the leading carriage return overwrites the previous count and leaves the line
  // open for the next tick; finish() ends it.
  std::fprintf(stderr, terminal_ ? "\r%s ... %ld s " : "%s ... %ld s\n", label_.c_str(), seconds);
  std::fflush(stderr);
}

void Progress::finish() {
  // Only an open terminal line needs ending, and only when tick printed at least once; off a
  // terminal every line already ends with its own newline.
  if (terminal_ && shown_ >= 0) {
    std::fputc('\n', stderr);
  }
}

std::vector<Appliance> discover(const Link& link, Seconds timeout,
                                const std::function<bool(const Appliance&)>& settle_on,
                                std::string& error) {
  std::vector<Appliance> found;
  // Nothing is sent, so nothing can answer; link_send has set `error`, and the caller sees an
  // empty list.
  if (!link_send(link, build_discovery_request(), error)) {
    return found;
  }
  // Discovery replies are unscrambled, hence the zero key; naming link.local as requester makes
  // match_reply drop replies meant for another PC.
  const Expectation expectation{protocol::command::kDiscovery, protocol::subcode::kReply,
                                link.local, Key{}};
  const auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(timeout);
  bool settling = false;
  for (;;) {
    Received received;
    const ReceiveStatus status = link_receive(link, deadline, received, error);
    if (status != ReceiveStatus::kDatagram) {
      return found;  // the deadline, or an error (then `error` is set)
    }
    const auto cells = match_reply(received.bytes, expectation);
    if (!cells) {
      continue;
    }
    auto appliance = appliance_from_cells(*cells);
    if (!appliance) {
      continue;
    }
    // Each unit is stamped with the address its reply came from; target matching compares this
    // with the address the unit claims.
    appliance->source = received.from;
    // The same unit answers twice when another discovery from this PC runs at the same time.
    const bool known = std::any_of(found.begin(), found.end(), [&](const Appliance& a) {
      return a.mac == appliance->mac && a.source == appliance->source &&
             a.address == appliance->address;
    });
    if (known) {
      continue;
    }
    found.push_back(*appliance);
    // Only the first newly added unit that settle_on accepts shortens the wait; duplicates were
    // skipped above and never reach settle_on.
    if (!settling && settle_on && settle_on(*appliance)) {
      settling = true;
      const auto now = Clock::now();
      // A reply accepted 0.3 s after sending gives max(1 s, 0.3 s) = 1 s more; one accepted after
      // 2.5 s gives 2.5 s more. The min below keeps the original time-out as the upper bound.
      const auto more = std::max(std::chrono::duration_cast<Clock::duration>(kSettle), now - start);
      deadline = std::min(deadline, now + more);
    }
  }
}

std::optional<Found> find_target(const Link& link, const std::string& target_text, Seconds timeout,
                                 int& status, std::string& error) {
  const auto target = parse_target(target_text);
  if (!target) {
    status = exit_code::kBadArguments;
    error = "not a MAC address, IPv4 address or host name: " + target_text;
    return std::nullopt;
  }
  // discover sets `error` only on a send or receive failure, so an error that is still non-empty
  // afterwards means the network failed rather than the time-out ran out.
  error.clear();
  const auto everyone = discover(
      link, timeout, [&](const Appliance& a) { return target_names(*target, a); }, error);
  if (!error.empty()) {
    status = exit_code::kNetwork;
    return std::nullopt;
  }
  TargetMatch match = match_target(*target, target_text, everyone);
  switch (match.status) {
    case MatchStatus::kFound:
      status = exit_code::kOk;
      // For kFound the match holds the single unit the target names; everyone is passed on so
      // callers can show the other units that answered.
      return Found{match.units.front(), everyone};
    case MatchStatus::kNone:
      status = exit_code::kNoAnswer;
      break;
    case MatchStatus::kAmbiguous:
    case MatchStatus::kMismatch:
      status = exit_code::kAmbiguous;
      break;
  }
  error = match.message;
  return std::nullopt;
}

std::optional<std::vector<Cell>> wait_reply(const Link& link, const Expectation& expectation,
                                            Clock::time_point deadline, Progress* progress,
                                            std::string& error,
                                            const std::function<bool(const Received&)>& other) {
  for (;;) {
    if (progress != nullptr) {
      progress->tick();
    }
    // Wake at least once a second to keep the progress line going.
    const auto now = Clock::now();
    // With a progress line, the receive waits at most one second at a time so tick keeps running;
    // without one, a single wait lasts until the deadline.
    const auto step =
        progress != nullptr ? std::min(deadline, now + std::chrono::seconds(1)) : deadline;
    Received received;
    const ReceiveStatus status = link_receive(link, step, received, error);
    if (status == ReceiveStatus::kError) {
      return std::nullopt;
    }
    if (status == ReceiveStatus::kTimeout) {
      // A one-second step that ends before the real deadline is not a time-out for the caller; the
      // loop ticks and waits again.
      if (Clock::now() >= deadline) {
        return std::nullopt;
      }
      continue;
    }
    if (auto cells = match_reply(received.bytes, expectation)) {
      return cells;
    }
    // A datagram that is not the awaited reply goes to `other`; true ends the wait with nothing
    // and leaves `error` untouched.
    if (other && other(received)) {
      return std::nullopt;
    }
  }
}

std::optional<Appliance> announcement_of(const Received& received) {
  // Announcements carry no key, so the zero key is used; besides the checksum and the kind, only
  // the cells decide, and a unit without a MAC gives nothing.
  const Datagram d = decode_datagram(received.bytes, Key{});
  if (!d.checksum_ok || d.command != protocol::command::kDiscovery ||
      d.subcode != protocol::subcode::kAnnouncement) {
    return std::nullopt;
  }
  auto unit = appliance_from_cells(d.cells);
  if (unit) {
    unit->source = received.from;
  }
  return unit;
}

std::optional<Appliance> wait_announcement(const Link& link, const std::optional<Address>& mac,
                                           const std::optional<Ipv4>& by_address,
                                           Clock::time_point deadline, Progress* progress,
                                           std::string& error) {
  std::optional<Appliance> seen;
  const auto is_it = [&](const Received& received) {
    auto unit = announcement_of(received);
    // An announcement counts only when the unit sends from the address it claims.
    if (!unit || unit->address != unit->source) {
      return false;
    }
    if ((mac && unit->mac != *mac) || (by_address && unit->address != *by_address)) {
      return false;
    }
    seen = std::move(unit);
    return true;
  };
  // No reply can match this expectation (subcode 0 is no reply's), so every datagram goes to
  // the announcement test.
  const Expectation none{0, 0, link.local, Key{}};
  // The reply itself is ignored; the matching announcement reaches the caller through `seen`,
  // which is_it fills before ending the wait.
  wait_reply(link, none, deadline, progress, error, is_it);
  if (progress != nullptr) {
    progress->finish();
  }
  return seen;
}

namespace {

// The notice of interrupt_notice, kept where the signal handler can write it without allocating.
std::array<char, 1024> g_interrupt_text{};
std::size_t g_interrupt_length = 0;

// Only write and _exit are called here, both safe inside a signal handler; 130 is the usual status
// for an end by SIGINT (128 + 2).
extern "C" void on_interrupt(int) {
  (void)!::write(STDERR_FILENO, g_interrupt_text.data(), g_interrupt_length);
  ::_exit(130);
}

}  // namespace

void interrupt_notice(const std::string& text) {
  // The default first, so that the handler never writes a notice that is being replaced.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGINT, &action, nullptr);
  if (text.empty()) {
    return;
  }
  const std::string line = "\nvesk-setup: interrupted; " + text + "\n";
  // A notice longer than the 1024-byte buffer is cut to fit; the handler writes exactly
  // g_interrupt_length bytes.
  g_interrupt_length = std::min(line.size(), g_interrupt_text.size());
  std::copy_n(line.begin(), g_interrupt_length, g_interrupt_text.begin());
  action.sa_handler = on_interrupt;
  ::sigaction(SIGINT, &action, nullptr);
}

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "vesk-setup: %s\n", message.c_str());
  return code;
}

Clock::time_point after(Seconds wait) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
}

bool open_session(const std::string& target_text, const std::string& interface,
                  Seconds discovery_wait, Session& session) {
  // A malformed target fails here, before any link is opened or datagram sent.
  if (!parse_target(target_text)) {
    session.status = fail(exit_code::kBadArguments,
                          "not a MAC address, IPv4 address or host name: " + target_text);
    return false;
  }
  std::string error;
  auto link = link_open(interface, error);
  if (!link) {
    session.status = fail(exit_code::kNetwork, error);
    return false;
  }
  // From here the Session owns the link, and its destructor closes it, also when the resolution
  // below fails.
  session.link = *link;
  int status = exit_code::kOk;
  auto found = find_target(session.link, target_text, discovery_wait, status, error);
  if (!found) {
    session.status = fail(status, error);
    return false;
  }
  session.mac = found->unit.mac;
  session.unit = std::move(found->unit);
  session.everyone = std::move(found->everyone);
  return true;
}

std::optional<std::vector<Cell>> ask(Session& session, const Exchange& exchange,
                                     const std::vector<RequestCell>& cells, Seconds wait,
                                     Progress* progress, Key* used_key) {
  // A fresh key per request means a reply scrambled with another request's key does not unscramble
  // into this kind's cells, so match_reply refuses it.
  const Key key = random_key();
  if (used_key != nullptr) {
    *used_key = key;
  }
  const auto datagram = build_request(exchange.command, exchange.subcode, session.mac, key, cells);
  std::string error;
  if (!link_send(session.link, datagram, error)) {
    session.status = fail(exit_code::kNetwork, error);
    return std::nullopt;
  }
  // The reply is recognised by reply_subcode, not by the request's subcode; the key and this PC's
  // address must match as well.
  const Expectation expectation{exchange.command, exchange.reply_subcode, session.link.local, key};
  auto reply = wait_reply(session.link, expectation, after(wait), progress, error);
  if (progress != nullptr) {
    progress->finish();
  }
  // When there is no reply, a non-empty error means a network failure; otherwise the deadline
  // passed. The wait is shown in whole seconds, so 2.9 s reads "2 s".
  if (!reply && !error.empty()) {
    session.status = fail(exit_code::kNetwork, error);
  } else if (!reply) {
    session.status =
        fail(exit_code::kNoAnswer, "no answer from " + mac_text(session.mac) + " within " +
                                       std::to_string(static_cast<long>(wait.count())) + " s");
  }
  return reply;
}

bool send_only(Session& session, std::uint8_t command, std::uint8_t subcode,
               const std::vector<RequestCell>& cells) {
  // The key is not kept: with no reply expected, nothing has to be unscrambled with it.
  const auto datagram = build_request(command, subcode, session.mac, random_key(), cells);
  std::string error;
  if (!link_send(session.link, datagram, error)) {
    session.status = fail(exit_code::kNetwork, error);
    return false;
  }
  return true;
}

}  // namespace vesk::setup
