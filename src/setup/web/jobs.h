// Operations of vesk-setup serve. Each one runs as a vesk-setup command of its own (this very
// binary, started again), so the page sends exactly the requests of the command line, resolves
// its target by the same rules and reports the same outcomes; a separate process also keeps the
// codec's static buffers to one thread. The server keeps each operation's state (its steps: the
// lines the command printed, its elapsed time, its end), so a page that is reloaded finds it.
//
// A password reaches the command through a pipe (--password-file /dev/fd/3): never through the
// command line or the environment, and the server's copy is wiped once it is in the pipe.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "setup/arguments.h"
#include "setup/web/events.h"

namespace vesk::setup::web {

// Overwrites a text's bytes with zeros (not optimised away) and empties it.
void wipe(std::string& text);

struct JobRequest {
  std::string kind;   // "network", "time", "raid", "format", ...
  std::string title;  // for the page: "format"
  Address mac{};
  std::string host_name;
  std::vector<std::string> arguments;  // vesk-setup's command line after the program name
  std::string password;                // empty: no password pipe; wiped once written
  bool with_password = false;
};

struct JobStep {
  std::int64_t time = 0;  // ms since the epoch
  std::string text;
};

struct Job {
  std::uint64_t id = 0;
  std::string kind, title, host_name;
  Address mac{};
  std::int64_t started = 0, ended = 0;
  std::string state = "running";  // then done, failed, refused, no-answer, error
  int exit_status = -1;
  std::vector<JobStep> steps;
  pid_t pid = -1;
};

nlohmann::json job_json(const Job& job);

// The state word for a vesk-setup exit status.
const char* state_of_exit(int status);

class Jobs {
 public:
  // `program` is vesk-setup's own path; `interface` (may be empty) is handed to every command.
  Jobs(EventHub& events, std::string program, std::string interface);
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts an operation; its JSON, or nothing with `error` set (too many running, or the
  // command could not start). The request's password is wiped in every case.
  std::optional<nlohmann::json> start(JobRequest& request, std::string& error);

  nlohmann::json list() const;
  std::optional<nlohmann::json> one(std::uint64_t id) const;

  // Runs a command to its end and gives its standard output; `status` is its exit status and
  // `error_text` what it printed on standard error. For the quick reads (info).
  std::string run(const std::vector<std::string>& arguments, int& status,
                  std::string& error_text) const;

  // Called with the MAC address of each operation that ended, to re-read that appliance.
  void on_finished(std::function<void(const Address&)> callback);

  // Ends the commands still running (the appliance carries on with what it was asked) and
  // waits for their readers.
  void stop();

 private:
  void follow(std::shared_ptr<Job> job, int output);
  pid_t spawn(const std::vector<std::string>& arguments, int output, int error_output,
              int password) const;

  EventHub& events_;
  std::string program_, interface_;
  mutable std::mutex mutex_;
  std::condition_variable readers_done_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::size_t readers_ = 0;  // threads that follow a running command
  std::function<void(const Address&)> finished_;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace vesk::setup::web
