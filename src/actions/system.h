// The appliance as a whole: rebooting it, ending the daemon, and removing the daemon's marker
// file. The maintenance route calls these once its replies have gone out.
#pragma once

namespace vesk::actions {

// Takes eth0 down and reboots the appliance. Always 0.
int reboot_system();

// Prints "remove /etc/vesk" and removes the marker file; a missing file is no error.
void remove_marker();

// Ends the daemon with exit status 0, as after a self-update.
[[noreturn]] void end_daemon();

}  // namespace vesk::actions
