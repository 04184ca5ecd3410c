// The numbered event queue behind /api/events.
#include "setup/web/events.h"

#include "setup/output.h"

namespace vesk::setup::web {

void EventHub::publish(std::string_view name, const nlohmann::json& data) {
  // json_line gives one line (a data field may not hold a line end) and never throws on texts
  // from an appliance that are not UTF-8.
  const std::string line = json_line(data);
  std::lock_guard lock(mutex_);
  Event event;
  event.id = next_++;
  event.text = "id: " + std::to_string(event.id) + "\nevent: " + std::string(name) +
               "\ndata: " + line + "\n\n";
  events_.push_back(std::move(event));
  while (events_.size() > keep_) {
    events_.pop_front();
  }
  changed_.notify_all();
}

std::vector<Event> EventHub::wait_after(std::uint64_t after, std::chrono::milliseconds wait,
                                        bool& gap) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return closed_ || next_ - 1 > after; });
  std::vector<Event> out;
  gap = !events_.empty() && events_.front().id > after + 1;
  if (closed_) {
    return out;
  }
  for (const Event& event : events_) {
    if (event.id > after) {
      out.push_back(event);
    }
  }
  return out;
}

std::uint64_t EventHub::last() const {
  std::lock_guard lock(mutex_);
  return next_ - 1;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool EventHub::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vesk::setup::web
