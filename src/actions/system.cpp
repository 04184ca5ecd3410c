// Reboot, end of the daemon and the marker file, through the seam.
#include "actions/system.h"

#include <cstdio>

#include "platform/seam.h"

namespace vesk::actions {

int reboot_system() {
  // Always eth0, whatever the active interface is.
  platform::run_command("ifconfig eth0 down");
  platform::run_command("reboot");
  return 0;
}

void remove_marker() {
  std::puts("remove /etc/vesk");
  platform::remove_file("/etc/vesk");
}

void end_daemon() {
  platform::exit_daemon(0);
}

}  // namespace vesk::actions
