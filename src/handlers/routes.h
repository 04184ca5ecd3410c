// The routes of the dispatcher frame, one per routed request kind.
#pragma once

#include "handlers/frame.h"

namespace vesk::handlers {

int route_discovery(DispatchFrame& frame);      // 1/1
int route_server_info(DispatchFrame& frame);    // 2/1
int route_setup_command(DispatchFrame& frame);  // 2/3
int route_maintenance(DispatchFrame& frame);    // 5/1
int route_factory_mac(DispatchFrame& frame);    // 6/1

}  // namespace vesk::handlers
