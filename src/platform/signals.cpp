// SIGPIPE without death. SIG_IGN would do for the daemon itself, but an ignored signal stays
// ignored across exec, and every pipeline of the daemon's shell commands ("ps | grep ... | wc -l")
// and every firmware script would then run with SIGPIPE ignored. A caught signal is reset to its
// default action by exec, so the daemon catches it with a handler that does nothing: the write
// that raised it returns EPIPE, and children start as they would from a shell.
#include "platform/signals.h"

#include <signal.h>

namespace vesk::platform {

namespace {

void on_broken_pipe(int /*signal*/) {}

}  // namespace

void survive_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = on_broken_pipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vesk::platform
