// The administrator's operations of vesk-setup: format, firmware install, self-update and
// clearing the marker (maintenance requests), and factory MAC programming. Each returns the
// process's exit status (see exit_code in session.h).
#pragma once

#include <string>

#include "setup/commands.h"
#include "setup/requests.h"

namespace vesk::setup {

int run_maintenance(const std::string& target, MaintenanceFunction function,
                    const Options& options);
int run_factory_mac(const std::string& target, const std::string& new_mac, const Options& options);

}  // namespace vesk::setup
