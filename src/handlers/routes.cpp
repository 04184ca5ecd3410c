// The routes of the dispatcher frame. Until a request kind's handler exists its route drops the
// request.
#include "handlers/routes.h"

namespace vesk::handlers {

int route_discovery(core::DispatchFrame& /*frame*/) { return 0; }
int route_server_info(core::DispatchFrame& /*frame*/) { return 0; }
int route_setup_command(core::DispatchFrame& /*frame*/) { return 0; }
int route_maintenance(core::DispatchFrame& /*frame*/) { return 0; }
int route_factory_mac(core::DispatchFrame& /*frame*/) { return 0; }

}  // namespace vesk::handlers
