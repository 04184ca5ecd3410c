// The routes of the dispatcher frame, one per routed request kind.
#pragma once

#include "core/dispatch.h"

namespace vesk::handlers {

int route_discovery(core::DispatchFrame& frame);      // 1/1
int route_server_info(core::DispatchFrame& frame);    // 2/1
int route_setup_command(core::DispatchFrame& frame);  // 2/3
int route_maintenance(core::DispatchFrame& frame);    // 5/1
int route_factory_mac(core::DispatchFrame& frame);    // 6/1

}  // namespace vesk::handlers
