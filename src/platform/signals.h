// Signal dispositions of the daemon process.
#pragma once

namespace vesk::platform {

// A write to a closed pipe or socket fails with EPIPE instead of ending the daemon: when the
// supervisor that reads the traces goes away, the daemon keeps serving. The shell commands and
// scripts that the daemon runs still start with the default SIGPIPE action, as they expect.
void survive_broken_pipe();

}  // namespace vesk::platform
