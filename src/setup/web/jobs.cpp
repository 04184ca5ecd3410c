// Operations as vesk-setup commands in processes of their own, and their recorded progress.
#include "setup/web/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "setup/session.h"
#include "setup/web/inventory.h"

// The server's own environment, which spawn() copies into each command's environment, leaving out
// the password variable.
extern char** environ;

namespace vesk::setup::web {

namespace {

constexpr std::size_t kRunningMax = 32;      // operations at once
// Trimming in start() removes only ended operations, so when every kept operation is still running
// the list can grow past this.
constexpr std::size_t kKeptMax = 200;        // operations remembered, the oldest ended go first
// When a new line would make 401, follow() erases the oldest, so the last 400 stay.
constexpr std::size_t kStepsMax = 400;       // lines kept per operation
// Characters past this are dropped until the next line end; the line is kept cut short, not split.
constexpr std::size_t kLineMax = 400;        // characters kept per line
// The size is checked before each append, so a text can grow past this by up to one 4096-byte
// read; reading goes on after the cap so the command never blocks on a full pipe.
constexpr std::size_t kOutputMax = 1 << 20;  // bytes read from a quick command

// An owned descriptor.
struct Fd {
  // A negative value means nothing is owned; reset() and the destructor then close nothing.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) {
      ::close(fd);
    }
    fd = -1;
  }
  // Hands the descriptor to the caller, who must close it; start() uses this to give the output
  // pipe to the thread that follows the command.
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // O_CLOEXEC keeps every pipe end out of the commands; a command gets only the ends that spawn()
  // duplicates onto 1, 2 and 3, and dup2 leaves the copies open across exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Reaps the process and retries waitpid when a signal interrupts it; -1 on any other failure; a
// death by signal gives 128 plus the signal, e.g. SIGTERM (15) gives 143.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

void wipe(std::string& text) {
  if (!text.empty()) {
    ::explicit_bzero(text.data(), text.size());
  }
  text.clear();
}

// -1 from wait_exit and the 128-plus-signal values fall through to "error" unless they equal one
// of the listed codes.
const char* state_of_exit(int status) {
  switch (status) {
    case exit_code::kOk:
      return "done";
    case exit_code::kNoAnswer:
      return "no-answer";
    case exit_code::kFailed:
      return "failed";
    case exit_code::kRefused:
      return "refused";
    case exit_code::kBadArguments:
      return "bad-arguments";
    case exit_code::kNetwork:
      return "network-error";
    case exit_code::kCancelled:
      return "cancelled";
    case exit_code::kAmbiguous:
      return "ambiguous";
    default:
      return "error";
  }
}

// An ended time of 0 and a negative exit status become null, which is how a running operation
// shows.
nlohmann::json job_json(const Job& job) {
  nlohmann::json steps = nlohmann::json::array();
  for (const JobStep& step : job.steps) {
    steps.push_back({{"time", step.time}, {"text", step.text}});
  }
  return {{"id", job.id},
          {"kind", job.kind},
          {"title", job.title},
          {"mac", mac_text(job.mac)},
          {"host_name", job.host_name},
          {"started", job.started},
          {"ended", job.ended == 0 ? nlohmann::json(nullptr) : nlohmann::json(job.ended)},
          {"state", job.state},
          {"exit_status",
           job.exit_status < 0 ? nlohmann::json(nullptr) : nlohmann::json(job.exit_status)},
          {"steps", steps}};
}

Jobs::Jobs(EventHub& events, std::string program, std::string interface)
    : events_(events), program_(std::move(program)), interface_(std::move(interface)) {}

// stop() signals the commands still running and waits up to five seconds for their reading
// threads, which hold this object.
Jobs::~Jobs() {
  stop();
}

void Jobs::on_finished(std::function<void(const Address&)> callback) {
  // Taken under the lock because follow() copies the callback under the same lock.
  std::lock_guard lock(mutex_);
  finished_ = std::move(callback);
}

pid_t Jobs::spawn(const std::vector<std::string>& arguments, int output, int error_output,
                  int password) const {
  std::vector<std::string> words = {program_};
  words.insert(words.end(), arguments.begin(), arguments.end());
  if (!interface_.empty()) {
    words.push_back("--interface");
    words.push_back(interface_);
  }
  std::vector<char*> argv;
  // argv points into `words`, which stays alive until posix_spawn returns.
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // The environment minus any password it holds: the command takes its password from the pipe.
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // 14 is the length of "VESK_PASSWORD="; only entries beginning exactly so are left out.
    if (std::strncmp(*e, "VESK_PASSWORD=", 14) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The command reads nothing from the server's own standard input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, error_output, 2);
  // Descriptor 3 is the one start() names with --password-file /dev/fd/3.
  if (password >= 0) {
    posix_spawn_file_actions_adddup2(&actions, password, 3);
  }
  // Closes every descriptor from 3 up, or from 4 up when 3 carries the password, so the command
  // inherits nothing else of the server's.
  posix_spawn_file_actions_addclosefrom_np(&actions, password >= 0 ? 4 : 3);
  // A session of its own: no terminal to prompt on, so a command that would ask a question
  // ends instead of waiting for an answer nobody sees. Default signal handling, whatever the
  // server ignores.
  sigset_t defaults, none;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int result =
      ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns an error number rather than setting errno; every failure gives -1.
  return result == 0 ? pid : -1;
}

std::optional<nlohmann::json> Jobs::start(JobRequest& request, std::string& error) {
  Fd password_read, password_write;
  if (request.with_password) {
    // The password goes into the pipe and is wiped before the lock is taken, so no later failure
    // can leave a copy behind.
    if (!make_pipe(password_read, password_write)) {
      wipe(request.password);
      error = "cannot make a pipe";
      return std::nullopt;
    }
    // At most 50 bytes and a line end: the pipe's buffer takes it whole, so nothing waits.
    request.password += '\n';
    const ssize_t written =
        ::write(password_write.fd, request.password.data(), request.password.size());
    wipe(request.password);
    // Closing the write end now lets the command read the line and then see end of file.
    password_write.reset();
    if (written <= 0) {
      error = "cannot hand over the password";
      return std::nullopt;
    }
  }
  std::vector<std::string> arguments = request.arguments;
  if (request.with_password) {
    arguments.push_back("--password-file");
    arguments.push_back("/dev/fd/3");
  }

  // The running count, the spawn and the push_back happen under one lock, so two starts cannot
  // both pass the 32 limit and stop() sees every pid.
  std::unique_lock lock(mutex_);
  if (stopping_) {
    error = "the server is stopping";
    return std::nullopt;
  }
  const auto running =
      std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->ended == 0; });
  if (static_cast<std::size_t>(running) >= kRunningMax) {
    error = "too many operations running; wait for one to end";
    return std::nullopt;
  }
  Fd output_read, output_write;
  if (!make_pipe(output_read, output_write)) {
    error = "cannot make a pipe";
    return std::nullopt;
  }
  auto job = std::make_shared<Job>();
  job->id = next_id_++;
  job->kind = request.kind;
  job->title = request.title;
  job->mac = request.mac;
  job->host_name = request.host_name;
  job->started = now_ms();
  // Standard output and standard error share one pipe, so follow() sees the lines in the order the
  // command printed them.
  job->pid = spawn(arguments, output_write.fd, output_write.fd,
                   request.with_password ? password_read.fd : -1);
  // The server's copies are closed at once; otherwise follow() would never see end of file on the
  // output pipe.
  output_write.reset();
  password_read.reset();
  if (job->pid < 0) {
    error = "cannot start " + program_;
    return std::nullopt;
  }
  jobs_.push_back(job);
  // Drops the oldest ended operations in start order; running ones are never dropped, and the loop
  // stops when only running ones remain.
  while (jobs_.size() > kKeptMax) {
    const auto ended =
        std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->ended != 0; });
    if (ended == jobs_.end()) {
      break;
    }
    jobs_.erase(ended);
  }
  // Counted before the thread exists, so a stop() that comes first still waits for it.
  ++readers_;
  const nlohmann::json j = job_json(*job);
  // Events are published outside the lock, so a subscriber never runs while the mutex is held.
  lock.unlock();
  events_.publish("operation", j);
  // The shared_ptr keeps the record alive even after trimming removes it from the list; the thread
  // owns the descriptor from here on.
  std::thread([this, job, fd = output_read.release()] { follow(job, fd); }).detach();
  return j;
}

void Jobs::follow(std::shared_ptr<Job> job, int output) {
  Fd in(output);
  std::string line;
  char buffer[1024];
  const auto add_line = [&] {
    // Lines are stored as printed; the page shows them as text, never as markup.
    if (!line.empty() && line.find_first_not_of(' ') != std::string::npos) {
      std::unique_lock lock(mutex_);
      job->steps.push_back({now_ms(), line});
      if (job->steps.size() > kStepsMax) {
        job->steps.erase(job->steps.begin());
      }
      const nlohmann::json j = job_json(*job);
      lock.unlock();
      events_.publish("operation", j);
    }
    line.clear();
  };
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A read error other than EINTR ends the loop just as end of file does.
    if (n <= 0) {
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r') {
        add_line();
      } else if (line.size() < kLineMax) {
        line += c;
      }
    }
  }
  // A last line printed without a line end.
  add_line();
  // Wait for the end without reaping, so that stop() never signals a process id that the
  // system has already given to another process; reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(job->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  // Reaping and clearing pid happen in one locked step, so stop(), which reads pid under the same
  // lock, never signals a reaped process.
  std::unique_lock lock(mutex_);
  const int status = wait_exit(job->pid);
  job->pid = -1;
  job->exit_status = status;
  job->state = state_of_exit(status);
  job->ended = now_ms();
  const nlohmann::json j = job_json(*job);
  // The callback and the flag are copied under the lock and used outside it, so the callback may
  // call back into this object.
  const auto finished = finished_;
  const bool stopping = stopping_;
  lock.unlock();
  events_.publish("operation", j);
  if (finished && !stopping) {
    finished(job->mac);
  }
  // readers_ drops only after the last publish and callback, so stop() waits for them too.
  lock.lock();
  --readers_;
  readers_done_.notify_all();
}

// In start order, the oldest kept first.
nlohmann::json Jobs::list() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& job : jobs_) {
    list.push_back(job_json(*job));
  }
  return list;
}

std::optional<nlohmann::json> Jobs::one(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->id == id) {
      return job_json(*job);
    }
  }
  return std::nullopt;
}

// Runs outside the lock and outside jobs_, so it counts toward no limit and stop() does not signal
// it; separate pipes keep standard output apart from standard error.
std::string Jobs::run(const std::vector<std::string>& arguments, int& status,
                      std::string& error_text) const {
  // -1 stays when the command never starts.
  status = -1;
  Fd out_read, out_write, err_read, err_write;
  // When the first pipe fails the second is never made; the Fd objects close whatever was opened.
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    error_text = "cannot make a pipe";
    return {};
  }
  const pid_t pid = spawn(arguments, out_write.fd, err_write.fd, -1);
  out_write.reset();
  err_write.reset();
  if (pid < 0) {
    error_text = "cannot start " + program_;
    return {};
  }
  std::string out;
  pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
  std::string* texts[2] = {&out, &error_text};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    // Waits without a timeout, until one of the pipes has data or reaches its end.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, so a pipe marked -1 here is no longer watched.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (texts[i]->size() < kOutputMax) {
          texts[i]->append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Reaped only after both pipes reach end of file, i.e. once the command has closed them.
  status = wait_exit(pid);
  return out;
}

void Jobs::stop() {
  std::unique_lock lock(mutex_);
  // Set first, so that start() refuses new operations and follow() skips the finished callback.
  stopping_ = true;
  for (const auto& job : jobs_) {
    // A running operation's pid stays valid here, since follow() clears it under this same lock
    // when it reaps the process.
    if (job->ended == 0 && job->pid > 0) {
      ::kill(job->pid, SIGTERM);
    }
  }
  // Gives up after five seconds even if some readers are still running.
  readers_done_.wait_for(lock, std::chrono::seconds(5), [&] { return readers_ == 0; });
}

}  // namespace vesk::setup::web
