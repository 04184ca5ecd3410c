// The daemon's entry point: line-buffered traces, the version line, then the server.
#include <cstdio>

#include "core/server.h"
#include "platform/signals.h"

int main() {
  // The traces are the daemon's only log: a supervisor's pipe or file gets every line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vesk::platform::survive_broken_pipe();
  return vesk::core::daemon_main();
}
