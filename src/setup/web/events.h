// The server-sent event stream of vesk-setup serve: announcements and discovery replies as they
// arrive, refreshed server information, and the progress of operations. Every publisher appends
// to one numbered queue; each open stream waits for numbers it has not sent yet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::setup::web {

struct Event {
  std::uint64_t id = 0;
  std::string text;  // the whole "id: ...\nevent: ...\ndata: ...\n\n" block
};

class EventHub {
 public:
  // Keeps the last `keep` events, so that a stream that reconnects with Last-Event-ID misses
  // nothing that recent; older ones are gone (the page then reloads the lists).
  explicit EventHub(std::size_t keep = 512) : keep_(keep) {}

  void publish(std::string_view name, const nlohmann::json& data);

  // The events after `after`, waiting up to `wait` for one to come; empty on time-out or after
  // close(). `gap` is set when events after `after` were already dropped.
  std::vector<Event> wait_after(std::uint64_t after, std::chrono::milliseconds wait, bool& gap);

  // The number of the newest event (0: none yet).
  std::uint64_t last() const;

  // Wakes every waiting stream for good; the server is stopping.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> events_;
  std::uint64_t next_ = 1;
  std::size_t keep_;
  bool closed_ = false;
};

}  // namespace vesk::setup::web
