// vesk-sim-wall: the walls between a simulated appliance and the host.
//
//   vesk-sim-wall netns NETNS_PATH HOST_ID   a user namespace whose ids 0..4095 are the host's
//                                            unprivileged ids HOST_ID.., and a network namespace
//                                            that it owns, pinned at NETNS_PATH
//   vesk-sim-wall boot NETNS_PATH ROOT       boots an appliance: process 1 (/sbin/init of ROOT)
//                                            behind the walls; ends when the appliance ends
//   vesk-sim-wall exec INIT_PID CMD...       runs CMD in the appliance whose process 1 is
//                                            INIT_PID, behind the same walls
//   vesk-sim-wall cat ROOT PATH              prints ROOT/PATH, refusing any symbolic link
//
// Appliance root is not host root. Its processes run as root of the appliance's own user
// namespace, which maps to an unprivileged host id, so the kernel gives them power only over
// what that user namespace owns: the appliance's network namespace (ifconfig and route work),
// its UTS namespace (hostname works) and its IPC namespace. The mount and PID namespaces are made
// by host root before the switch and so stay out of the appliance's reach: it cannot mount
// anything, not even a procfs or a sysfs. Its root is entered with pivot_root and the host's
// tree is detached, so no chroot escape finds it. On top of that every process keeps only an
// allow-list of capabilities in its bounding set, has empty inheritable and ambient sets, and
// runs with no-new-privileges. Mount targets inside the root are opened without following any
// symbolic link, so a link placed by the appliance never moves a mount onto a host path.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/nsfs.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Ids 0 to kIdCount - 1 of the appliance are host ids HOST_ID to HOST_ID + kIdCount - 1.
constexpr unsigned long kIdCount = 4096;

// What appliance root keeps: file ownership and permission overrides on its own files, signals
// to its own processes, and the network and host name of its own namespaces (the daemon's raw
// socket and interface ioctls, BusyBox ifconfig, route and hostname). Everything else (clock,
// reboot, modules, raw I/O, mknod, chroot, ptrace, set*id, ...) is gone from the bounding set.
constexpr int kAllowed[] = {
    CAP_CHOWN,     CAP_DAC_OVERRIDE,     CAP_DAC_READ_SEARCH, CAP_FOWNER,  CAP_FSETID,   CAP_KILL,
    CAP_NET_ADMIN, CAP_NET_BIND_SERVICE, CAP_NET_BROADCAST,   CAP_NET_RAW, CAP_SYS_ADMIN};

int fail(const char* what) {
  std::fprintf(stderr, "vesk-sim-wall: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int usage() {
  std::fputs(
      "usage: vesk-sim-wall netns NETNS_PATH HOST_ID\n"
      "       vesk-sim-wall boot NETNS_PATH ROOT\n"
      "       vesk-sim-wall exec INIT_PID CMD...\n"
      "       vesk-sim-wall cat ROOT PATH\n",
      stderr);
  return 2;
}

bool parse_number(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && errno == 0 && value <= max && text[0] != '-';
}

bool write_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Opens PATH beneath the directory `dir` without following any symbolic link on the way.
int open_beneath(int dir, const char* path, std::uint64_t flags) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
}

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// True when the namespace behind `fd` is the caller's own user namespace.
bool same_user_namespace(int fd) {
  struct stat theirs {};
  struct stat ours {};
  return fstat(fd, &theirs) == 0 && stat("/proc/self/ns/user", &ours) == 0 &&
         theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev;
}

// Becomes root of the user namespace just joined, then keeps only the allowed capabilities,
// with empty inheritable and ambient sets and no-new-privileges.
bool raise_walls() {
  if (setresgid(0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresuid(0, 0, 0) != 0) {
    return false;
  }
  std::uint64_t keep = 0;
  for (int cap : kAllowed) {
    keep |= 1ULL << cap;
  }
  for (int cap = 0; cap < 64; ++cap) {
    if ((keep & (1ULL << cap)) == 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 &&
        errno != EINVAL) {
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = data[0].permitted = static_cast<std::uint32_t>(keep);
  data[1].effective = data[1].permitted = static_cast<std::uint32_t>(keep >> 32);
  if (syscall(SYS_capset, &header, data) != 0) {
    return false;
  }
  return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Waits for `child` and turns its end into an exit status, as a shell would.
int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail("waitpid");
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int make_netns(const char* path, unsigned long host_id) {
  int ready[2];
  int go[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    return fail("pipe");
  }
  pid_t child = fork();
  if (child < 0) {
    return fail("fork");
  }
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    char byte = unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(go[0], &byte, 1);  // until the parent has pinned the namespace
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char byte = 'n';
  int result = 0;
  std::string proc = "/proc/" + std::to_string(child);
  std::string map = "0 " + std::to_string(host_id) + " " + std::to_string(kIdCount) + "\n";
  if (read(ready[0], &byte, 1) != 1 || byte != 'y') {
    errno = EPERM;
    result = fail("cannot make a user namespace");
  } else if (!write_file(proc + "/uid_map", map) || !write_file(proc + "/gid_map", map)) {
    result = fail("cannot map the appliance's ids");
  } else {
    int pin = open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (pin < 0) {
      result = fail(path);
    } else {
      close(pin);
      if (mount((proc + "/ns/net").c_str(), path, nullptr, MS_BIND, nullptr) != 0) {
        result = fail("cannot pin the network namespace");
        unlink(path);
      }
    }
  }
  close(go[1]);
  close(ready[0]);
  wait_for(child);
  return result;
}

// Mounts onto ROOT/target, opened without following links. `source` may be null for a remount.
bool mount_beneath(int root, const char* target, const char* source, const char* type,
                   unsigned long flags) {
  int fd = open_beneath(root, target, O_PATH);
  if (fd < 0) {
    std::fprintf(stderr, "vesk-sim-wall: %s: %s\n", target, std::strerror(errno));
    return false;
  }
  bool ok = mount(source, fd_path(fd).c_str(), type, flags, nullptr) == 0;
  if (!ok) {
    std::fprintf(stderr, "vesk-sim-wall: mount on %s: %s\n", target, std::strerror(errno));
  }
  close(fd);
  return ok;
}

// Process 1 of the new PID namespace: the appliance's mounts, the switch into its root, the
// user namespace and the walls, then /sbin/init.
int boot_child(const char* root_path, int userns) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(root_path, root_path, nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, root_path, nullptr, MS_REMOUNT | MS_BIND | MS_NODEV | MS_NOSUID, nullptr) !=
          0) {
    return fail("cannot mount the appliance's root");
  }
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return fail(root_path);
  }
  // A procfs of the appliance's own PID namespace; the kernel settings that are not namespaced
  // are read-only on top of the refusals the user namespace already brings.
  if (!mount_beneath(root, "sim/proc", "proc", "proc", MS_NODEV | MS_NOSUID | MS_NOEXEC)) {
    return 1;
  }
  for (const char* part : {"sim/proc/sys", "sim/proc/sysrq-trigger"}) {
    int fd = open_beneath(root, part, O_PATH);
    if (fd < 0) {
      continue;
    }
    bool bound = mount(fd_path(fd).c_str(), fd_path(fd).c_str(), nullptr, MS_BIND, nullptr) == 0;
    close(fd);
    // The remount needs the new bind mount itself, so the path is opened again.
    if (!bound ||
        !mount_beneath(root, part, nullptr, nullptr,
                       MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC)) {
      return fail(part);
    }
  }
  for (const char* device : {"null", "zero", "random", "urandom", "tty"}) {
    std::string source = std::string("/dev/") + device;
    std::string target = std::string("dev/") + device;
    if (!mount_beneath(root, target.c_str(), source.c_str(), nullptr, MS_BIND)) {
      return 1;
    }
  }
  // The host's tree leaves the mount namespace altogether.
  if (fchdir(root) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 ||
      umount2(".", MNT_DETACH) != 0 || chdir("/") != 0) {
    return fail("cannot switch to the appliance's root");
  }
  close(root);
  if (setns(userns, CLONE_NEWUSER) != 0) {
    return fail("cannot enter the appliance's user namespace");
  }
  close(userns);
  if (unshare(CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
    return fail("cannot make the UTS and IPC namespaces");
  }
  if (!raise_walls()) {
    return fail("cannot drop the capabilities");
  }
  // Killing the process that booted the appliance ends it (set after the switch of user, which
  // clears it).
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  const char* const argv[] = {"/sbin/init", nullptr};
  execv(argv[0], const_cast<char* const*>(argv));
  return fail("/sbin/init");
}

int boot(const char* netns_path, const char* root_path) {
  int netns = open(netns_path, O_RDONLY | O_CLOEXEC);
  if (netns < 0) {
    return fail(netns_path);
  }
  int userns = ioctl(netns, NS_GET_USERNS);
  if (userns < 0) {
    return fail("cannot find the owner of the network namespace");
  }
  if (same_user_namespace(userns)) {
    std::fprintf(stderr, "vesk-sim-wall: %s belongs to the host's user namespace\n", netns_path);
    return 1;
  }
  // This process stays in the host's namespaces and only waits; its child is process 1 of the
  // appliance.
  if (unshare(CLONE_NEWPID) != 0) {
    return fail("cannot make the appliance's PID namespace");
  }
  pid_t child = fork();
  if (child < 0) {
    return fail("fork");
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (setns(netns, CLONE_NEWNET) != 0 || unshare(CLONE_NEWNS) != 0) {
      _exit(fail("cannot make the appliance's namespaces"));
    }
    close(netns);
    _exit(boot_child(root_path, userns));
  }
  close(netns);
  close(userns);
  return wait_for(child);
}

int run_inside(unsigned long init_pid, char** argv) {
  std::string ns = "/proc/" + std::to_string(init_pid) + "/ns/";
  // Joined in this order: host root enters the namespaces that host root owns, then becomes
  // appliance root.
  const struct {
    const char* name;
    int type;
  } order[] = {{"net", CLONE_NEWNET}, {"pid", CLONE_NEWPID}, {"mnt", CLONE_NEWNS},
               {"uts", CLONE_NEWUTS}, {"ipc", CLONE_NEWIPC}, {"user", CLONE_NEWUSER}};
  int fds[6];
  for (int i = 0; i < 6; ++i) {
    fds[i] = open((ns + order[i].name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fds[i] < 0) {
      return fail((ns + order[i].name).c_str());
    }
  }
  if (same_user_namespace(fds[5])) {
    std::fprintf(stderr, "vesk-sim-wall: process %lu is not behind the walls\n", init_pid);
    return 1;
  }
  for (int i = 0; i < 6; ++i) {
    if (setns(fds[i], order[i].type) != 0) {
      return fail(order[i].name);
    }
    close(fds[i]);
  }
  if (chdir("/") != 0 || !raise_walls()) {
    return fail("cannot raise the walls");
  }
  // The command runs as a child, in the appliance's PID namespace; this process only waits, as a
  // shell waits for its foreground command.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  pid_t child = fork();
  if (child < 0) {
    return fail("fork");
  }
  if (child == 0) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    execv(argv[0], argv);
    std::fprintf(stderr, "vesk-sim-wall: %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  return wait_for(child);
}

int cat(const char* root_path, const char* path) {
  int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return fail(root_path);
  }
  while (*path == '/') {
    ++path;
  }
  int fd = open_beneath(root, path, O_RDONLY);
  if (fd < 0) {
    return fail(path);
  }
  static char buffer[65536];  // owned by this function
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return fail(path);
    }
    if (got == 0) {
      return 0;
    }
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout) !=
        static_cast<std::size_t>(got)) {
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  // Nothing that the caller held open reaches an appliance: an inherited descriptor of a host
  // folder would be a way out of its root, and an inherited lock would be held for as long as
  // the appliance runs.
  close_range(3, ~0U, 0);
  std::string command = argv[1];
  unsigned long number = 0;
  if (command == "netns" && argc == 4 && parse_number(argv[3], 0xFFFFFFFFUL - kIdCount, number) &&
      number > 0) {
    return make_netns(argv[2], number);
  }
  if (command == "boot" && argc == 4) {
    return boot(argv[2], argv[3]);
  }
  if (command == "exec" && argc >= 4 && parse_number(argv[2], 0x7FFFFFFFUL, number)) {
    return run_inside(number, argv + 3);
  }
  if (command == "cat" && argc == 4) {
    return cat(argv[2], argv[3]);
  }
  return usage();
}
