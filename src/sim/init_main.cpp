// vesk-sim-init: process 1 of a simulated appliance.
//
// Runs inside the appliance's own PID, mount and UTS namespaces, chroot'ed into its root file
// system. A boot runs the appliance's start script (/etc/init.d/rcS: host name, loopback, eth0
// from the saved interface script, default route) and then starts the daemon through its start
// script, "/etc/init.d/S60vesk run" (which watches /usr/sbin/vesk), with its standard output and
// error going through a pipe that this process appends to /sim/output.log, so every boot writes
// on into the same file. The file stops growing at its cap (VESK_SIM_OUTPUT_CAP bytes, 16 MiB
// unless set): one line says so, and the rest of the daemon's output is read and dropped, so the
// daemon never blocks on a full pipe. Between boots it reaps every orphan, as an init must.
//
// The appliance's reboot and poweroff stand-ins signal this process: SIGTERM reboots (every
// other process of the appliance is ended, then a new boot), SIGUSR2 powers off (every process
// ended, then this one exits, which ends the PID namespace). Each boot and stop is noted in
// /sim/boot.log for the simulator and the tests, and so is the end of the daemon that a boot
// started ("exit STATUS", or "killed SIGNAL").
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include "common/write_all.h"

namespace {

const char* const kBootLog = "/sim/boot.log";
const char* const kOutput = "/sim/output.log";
pid_t daemon_pid = 0;  // the daemon of the current boot, until it has been reaped

// The daemon's output: the pipe's ends (kept for the life of this process, so every boot writes
// into the same pipe), the output file, its size and its cap.
struct Output {
  int read_end = -1;
  int write_end = -1;
  int file = -1;
  std::uint64_t size = 0;
  std::uint64_t cap = 16ULL << 20;
  bool capped = false;
};
Output daemon_output;  // owned by main

void note(const char* what, long value) {
  std::FILE* log = std::fopen(kBootLog, "a");
  if (log != nullptr) {
    std::fprintf(log, "%s %ld\n", what, value);
    std::fclose(log);
  }
}

// Starts a program with stdin from /dev/null and stdout and stderr appended to `output` (a file
// name), or written to the descriptor `out_fd` when no name is given.
pid_t spawn(const char* const argv[], const char* output, int out_fd) {
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  int in = open("/dev/null", O_RDONLY);
  int out = output != nullptr ? open(output, O_WRONLY | O_CREAT | O_APPEND, 0644) : out_fd;
  if (in >= 0) {
    dup2(in, 0);
  }
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  // A boot starts with standard input, output and error only, as on the appliance: nothing that
  // whoever started the simulation held open reaches the daemon (its descriptor numbers show in
  // its traces).
  close_range(3, ~0U, 0);
  execv(argv[0], const_cast<char* const*>(argv));
  std::perror(argv[0]);
  _exit(127);
}

// Reaps every child that has ended; returns false when no child is left at all.
bool reap_ended() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      if (pid == daemon_pid) {
        daemon_pid = 0;
        if (WIFEXITED(status)) {
          note("exit", WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
          note("killed", WTERMSIG(status));
        }
      }
      continue;
    }
    return !(pid < 0 && errno == ECHILD);
  }
}

void ignore(int) {}

// Moves what the pipe holds into the output file, up to the cap.
void drain_output() {
  static char buffer[4096];  // owned by this function; one read at a time
  for (;;) {
    ssize_t got = read(daemon_output.read_end, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return;
    }
    if (daemon_output.capped || daemon_output.file < 0) {
      continue;
    }
    auto count = static_cast<std::uint64_t>(got);
    if (daemon_output.size + count > daemon_output.cap) {
      count = daemon_output.cap > daemon_output.size ? daemon_output.cap - daemon_output.size : 0;
      vesk::common::write_all(::write, daemon_output.file,
                              std::string_view(buffer, static_cast<std::size_t>(count)));
      char line[160];
      int length = std::snprintf(line, sizeof line,
                                 "\nvesk-sim: output.log reached its cap of %llu bytes; the rest "
                                 "of the daemon's output is dropped\n",
                                 static_cast<unsigned long long>(daemon_output.cap));
      vesk::common::write_all(::write, daemon_output.file,
                              std::string_view(line, static_cast<std::size_t>(length)));
      daemon_output.capped = true;
      continue;
    }
    vesk::common::write_all(::write, daemon_output.file,
                            std::string_view(buffer, static_cast<std::size_t>(count)));
    daemon_output.size += count;
  }
}

void open_output() {
  if (const char* cap = std::getenv("VESK_SIM_OUTPUT_CAP"); cap != nullptr) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(cap, &end, 10);
    if (end != cap && *end == '\0') {
      daemon_output.cap = value;
    }
    unsetenv("VESK_SIM_OUTPUT_CAP");
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    daemon_output.read_end = ends[0];
    daemon_output.write_end = ends[1];
    fcntl(daemon_output.read_end, F_SETFL, O_NONBLOCK);
  }
  daemon_output.file = open(kOutput, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  struct stat info {};
  if (daemon_output.file >= 0 && fstat(daemon_output.file, &info) == 0) {
    daemon_output.size = static_cast<std::uint64_t>(info.st_size);
    daemon_output.capped = daemon_output.size >= daemon_output.cap;
  }
}

// Ends every other process of the namespace: SIGTERM, up to two seconds of grace, SIGKILL.
void stop_all() {
  kill(-1, SIGTERM);
  for (int tick = 0; tick < 40 && reap_ended(); ++tick) {
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    drain_output();
  }
  kill(-1, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

void boot(long count) {
  note("boot", count);
  const char* const rc[] = {"/bin/sh", "/etc/init.d/rcS", nullptr};
  pid_t script = spawn(rc, kBootLog, -1);
  while (script > 0 && waitpid(script, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The daemon starts as on the appliance, through its start script, here in the foreground
  // mode that keeps the daemon's output on this boot's output and brings it back when it ends.
  const char* const daemon[] = {"/bin/sh", "/etc/init.d/S60vesk", "run", nullptr};
  daemon_pid = spawn(daemon, nullptr, daemon_output.write_end);
  note("daemon", static_cast<long>(daemon_pid));
}

}  // namespace

int main() {
  // Process 1 of a namespace receives only signals it has a handler for; the handlers exist so
  // that the signals are delivered, and the signalfd below takes them synchronously.
  struct sigaction action {};
  action.sa_handler = ignore;
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGTERM, SIGUSR2, SIGCHLD, SIGINT}) {
    sigaction(sig, &action, nullptr);
    sigaddset(&wanted, sig);
  }
  sigprocmask(SIG_BLOCK, &wanted, nullptr);
  int signals = signalfd(-1, &wanted, SFD_CLOEXEC);
  open_output();

  long boots = 1;
  boot(boots);
  for (;;) {
    pollfd ready[2] = {{signals, POLLIN, 0}, {daemon_output.read_end, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      continue;
    }
    if ((ready[1].revents & POLLIN) != 0) {
      drain_output();
    }
    signalfd_siginfo info{};
    if ((ready[0].revents & POLLIN) == 0 || read(signals, &info, sizeof info) != sizeof info) {
      continue;
    }
    if (info.ssi_signo == SIGCHLD) {
      reap_ended();
    } else if (info.ssi_signo == SIGTERM) {
      note("reboot", static_cast<long>(info.ssi_pid));
      stop_all();
      boot(++boots);
    } else {
      note("poweroff", static_cast<long>(info.ssi_pid));
      stop_all();
      return 0;
    }
  }
}
