// vesk-setup serve: a web page for setting up the appliances of this network, served from
// inside vesk-setup on 127.0.0.1 (unless told otherwise), with a JSON API under /api/ that the
// page and scripts use alike.
#pragma once

#include <string>

namespace vesk::setup::web {

struct ServeOptions {
  std::string listen = "127.0.0.1:8080";
  std::string interface;  // empty: the routing table's choice
};

// Runs until interrupted (SIGINT, SIGTERM); the process's exit status.
int run_serve(const ServeOptions& options);

}  // namespace vesk::setup::web
