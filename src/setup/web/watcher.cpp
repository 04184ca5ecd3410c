// Discovery and announcements heard on the LAN, and the background reads of server information.
#include "setup/web/watcher.h"

#include <chrono>

#include "setup/output.h"
#include "setup/prompt.h"
#include "setup/records.h"
#include "setup/replies.h"
#include "setup/requests.h"

namespace vesk::setup::web {

namespace {

// The loop sends a discovery request once this long after its last one, whether that send was
// timed or asked for through discover_now.
constexpr auto kRediscovery = std::chrono::seconds(60);
// This is the deadline for each receive, so a stop() or discover_now() waits at most this long to
// be noticed. It is also the pause after a receive error, which keeps a failing link from
// publishing errors in a tight loop.
constexpr auto kPoll = std::chrono::milliseconds(250);  // how soon stop() is noticed

}  // namespace

InfoReader::InfoReader(Inventory& inventory, EventHub& events, const Jobs& jobs)
    : inventory_(inventory), events_(events), jobs_(jobs) {}

InfoReader::~InfoReader() {
  stop();
}

// All threads share one pending_ set, so at most `threads` reads run at once.
void InfoReader::start(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { loop(); });
  }
}

void InfoReader::request(const Address& mac) {
  std::lock_guard lock(mutex_);
  // The set drops duplicates: a MAC already waiting is read only once, and only a new entry wakes
  // a reader.
  if (pending_.insert(mac).second) {
    wake_.notify_one();
  }
}

// This runs `info MAC --json` as a child process through jobs_. A non-zero status, output that
// does not parse, or JSON that is not an object all count as failure. The error text is the first
// line of the child's error output, or else a text made from the exit state.
std::optional<nlohmann::json> InfoReader::read_now(const Address& mac, std::string& error) {
  int status = -1;
  std::string error_text;
  const std::string out = jobs_.run({"info", mac_text(mac), "--json"}, status, error_text);
  auto info = nlohmann::json::parse(out, nullptr, false);
  if (status != 0 || info.is_discarded() || !info.is_object()) {
    error = first_line(error_text);
    if (error.empty()) {
      error = std::string("info: ") + state_of_exit(status);
    }
    const auto record = inventory_.note_info_error(mac, error);
    if (!record.is_null()) {
      events_.publish("appliance", record);
    }
    return std::nullopt;
  }
  const auto record = inventory_.note_info(mac, info);
  if (!record.is_null()) {
    events_.publish("appliance", record);
  }
  return info;
}

void InfoReader::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (stopping_) {
      return;
    }
    // A std::set is ordered, so the smallest waiting Address is read first.
    const Address mac = *pending_.begin();
    pending_.erase(pending_.begin());
    // The lock is released during the slow read so request() and the other readers are not held
    // up.
    lock.unlock();
    std::string error;
    read_now(mac, error);
    lock.lock();
  }
}

void InfoReader::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // stopping_ is set under the lock so a reader between its check and its wait cannot miss the
    // wake-up.
    wake_.notify_all();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  // Clearing the threads lets the destructor call stop() again with nothing left to join.
  threads_.clear();
}

Watcher::Watcher(Inventory& inventory, EventHub& events, InfoReader& info)
    : inventory_(inventory), events_(events), info_(info) {}

Watcher::~Watcher() {
  stop();
}

bool Watcher::start(const std::string& interface, std::string& error) {
  auto link = link_open(interface, error);
  if (!link) {
    return false;
  }
  // link_ must be set before the thread starts, because loop() uses it at once.
  link_ = *link;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void Watcher::discover_now() {
  discover_ = true;
}

// The thread is joined before the link is closed, so the link is never closed while loop() is
// still using it.
void Watcher::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  link_close(link_);
}

void Watcher::heard(const Received& received) {
  // Discovery replies and announcements are scrambled with the zero key: anyone may read them.
  const Datagram d = decode_datagram(received.bytes, Key{});
  if (d.command != protocol::command::kDiscovery ||
      (d.subcode != protocol::subcode::kReply && d.subcode != protocol::subcode::kAnnouncement) ||
      !d.checksum_ok || !cells_fill_payload(d)) {
    return;
  }
  const auto appliance = appliance_from_cells(d.cells);
  if (!appliance) {
    return;
  }
  const bool announcement = d.subcode == protocol::subcode::kAnnouncement;
  bool is_new = false;
  const auto record = inventory_.note(*appliance, received.from,
                                      announcement ? "announcement" : "discovery", is_new);
  events_.publish(
      announcement ? "announcement" : "reply",
      {{"mac", mac_text(appliance->mac)}, {"from", ipv4_text(received.from)}, {"time", now_ms()}});
  events_.publish("appliance", record);
  // A new appliance, or one that has just started (after a reboot, an install, a format): its
  // disks and volume are read again.
  if (is_new || announcement) {
    info_.request(appliance->mac);
  }
}

void Watcher::loop() {
  auto next_discovery = std::chrono::steady_clock::now();
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    // exchange(false) consumes the flag, so each discover_now() causes one send at most.
    if (discover_.exchange(false) || now >= next_discovery) {
      std::string error;
      if (!link_send(link_, build_discovery_request(), error)) {
        events_.publish("error", {{"message", error}, {"time", now_ms()}});
      }
      // The timer is reset even after a failed send, so a broken link is retried once a minute
      // rather than on every pass.
      next_discovery = now + kRediscovery;
    }
    Received received;
    std::string error;
    const auto status =
        link_receive(link_, std::chrono::steady_clock::now() + kPoll, received, error);
    if (status == ReceiveStatus::kDatagram) {
      heard(received);
    } else if (status == ReceiveStatus::kError) {
      events_.publish("error", {{"message", error}, {"time", now_ms()}});
      std::this_thread::sleep_for(kPoll);
    }
  }
}

}  // namespace vesk::setup::web
