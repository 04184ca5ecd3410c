// Command scripts ("/var/tmp/cmd_sh", run as "/tmp/cmd_sh"), firmware install and self-update.
#pragma once

namespace vesk::actions {

enum class ScriptMode { kForeground, kBackground };

// Writes the script (whole, or not at all: the old file stays) and runs it: 0 when written and
// started (foreground: ended), 1 when the script file cannot be written or no shell can be
// started; nothing runs then.
unsigned run_command_script(const char* script, ScriptMode mode);

// Decrypts, unpacks and runs the firmware package at /tmp/firmware: 0 on reported success.
unsigned install_firmware();

// Waits for "success" in the first line of /tmp/upgrade/message: 0 in time, 1 otherwise.
unsigned wait_upgrade_message(unsigned limit_seconds);

// Starts /tmp/vesk in the foreground and waits for it to end: 0 when it served. 1 with nothing run
// when /tmp/vesk is missing or not a regular file, and 1 when the script cannot be written or the
// new daemon ended within seconds of its start (it never served): the caller keeps serving.
unsigned self_update();

}  // namespace vesk::actions
