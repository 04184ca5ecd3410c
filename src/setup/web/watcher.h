// The listening side of vesk-setup serve: one thread that sends discovery requests (at start, on
// request and once a minute) and hears every discovery reply and start-up announcement on the
// LAN, and the readers that fetch each appliance's server information with `vesk-setup info`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "setup/transport.h"
#include "setup/web/events.h"
#include "setup/web/inventory.h"
#include "setup/web/jobs.h"

namespace vesk::setup::web {

// Fetches server information in the background, each appliance once per request however often
// it is asked for while waiting.
class InfoReader {
 public:
  InfoReader(Inventory& inventory, EventHub& events, const Jobs& jobs);
  ~InfoReader();
  InfoReader(const InfoReader&) = delete;
  InfoReader& operator=(const InfoReader&) = delete;

  void start(unsigned threads);
  void request(const Address& mac);
  // Reads at once, in the caller's thread; the record as JSON, or nothing with `error` set.
  std::optional<nlohmann::json> read_now(const Address& mac, std::string& error);
  void stop();

 private:
  void loop();

  Inventory& inventory_;
  EventHub& events_;
  const Jobs& jobs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<Address> pending_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class Watcher {
 public:
  Watcher(Inventory& inventory, EventHub& events, InfoReader& info);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Opens the link on the interface (empty: any) and starts the thread; false with `error`.
  bool start(const std::string& interface, std::string& error);
  // Asks the thread to send a discovery request now.
  void discover_now();
  void stop();

 private:
  void loop();
  void heard(const Received& received);

  Inventory& inventory_;
  EventHub& events_;
  InfoReader& info_;
  Link link_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> discover_{true};
};

}  // namespace vesk::setup::web
