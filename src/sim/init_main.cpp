// vesk-sim-init: process 1 of a simulated appliance.
//
// Runs inside the appliance's own PID, mount and UTS namespaces, chroot'ed into its root file
// system. A boot runs the appliance's start script (/etc/init.d/rcS: host name, loopback, eth0
// from the saved interface script, default route) and then starts the daemon through its start
// script, "/etc/init.d/S60vesk run" (which watches /usr/sbin/vesk), with
// its standard output and error appended to /sim/output.log, so every boot writes on into the
// same file. Between boots it reaps every orphan, as an init must.
//
// The appliance's reboot and poweroff stand-ins signal this process: SIGTERM reboots (every
// other process of the appliance is ended, then a new boot), SIGUSR2 powers off (every process
// ended, then this one exits, which ends the PID namespace). Each boot and stop is noted in
// /sim/boot.log for the simulator and the tests, and so is the end of the daemon that a boot
// started ("exit STATUS", or "killed SIGNAL").
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <initializer_list>

namespace {

const char* const kBootLog = "/sim/boot.log";
const char* const kOutput = "/sim/output.log";
pid_t daemon_pid = 0;  // the daemon of the current boot, until it has been reaped

void note(const char* what, long value) {
  std::FILE* log = std::fopen(kBootLog, "a");
  if (log != nullptr) {
    std::fprintf(log, "%s %ld\n", what, value);
    std::fclose(log);
  }
}

// Starts a program with stdin from /dev/null and stdout and stderr appended to `output`.
pid_t spawn(const char* const argv[], const char* output) {
  pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  int in = open("/dev/null", O_RDONLY);
  int out = open(output, O_WRONLY | O_CREAT | O_APPEND, 0644);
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

// Ends every other process of the namespace: SIGTERM, up to two seconds of grace, SIGKILL.
void stop_all() {
  kill(-1, SIGTERM);
  for (int tick = 0; tick < 40 && reap_ended(); ++tick) {
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(-1, SIGKILL);
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

void boot(long count) {
  note("boot", count);
  const char* const rc[] = {"/bin/sh", "/etc/init.d/rcS", nullptr};
  pid_t script = spawn(rc, "/sim/boot.log");
  while (script > 0 && waitpid(script, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The daemon starts as on the appliance, through its start script, here in the foreground
  // mode that keeps the daemon's output on this boot's output file and brings it back when it
  // ends.
  const char* const daemon[] = {"/bin/sh", "/etc/init.d/S60vesk", "run", nullptr};
  daemon_pid = spawn(daemon, kOutput);
  note("daemon", static_cast<long>(daemon_pid));
}

void ignore(int) {}

}  // namespace

int main() {
  // Process 1 of a namespace receives only signals it has a handler for; the handlers exist so
  // that the signals are delivered, and sigwaitinfo below takes them synchronously.
  struct sigaction action {};
  action.sa_handler = ignore;
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGTERM, SIGUSR2, SIGCHLD, SIGINT}) {
    sigaction(sig, &action, nullptr);
    sigaddset(&wanted, sig);
  }
  sigprocmask(SIG_BLOCK, &wanted, nullptr);

  long boots = 1;
  boot(boots);
  for (;;) {
    siginfo_t info{};
    if (sigwaitinfo(&wanted, &info) < 0) {
      continue;
    }
    if (info.si_signo == SIGCHLD) {
      reap_ended();
    } else if (info.si_signo == SIGTERM) {
      note("reboot", static_cast<long>(info.si_pid));
      stop_all();
      boot(++boots);
    } else {
      note("poweroff", static_cast<long>(info.si_pid));
      stop_all();
      return 0;
    }
  }
}
