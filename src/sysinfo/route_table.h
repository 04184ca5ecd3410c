// The default gateway of an interface, from the kernel's route table /proc/net/route.
#pragma once

#include "sysinfo/ipv4.h"

namespace vesk::sysinfo {

// The interface's first gateway route from /proc/net/route; 0.0.0.0 when there is none.
Ipv4 get_default_gateway(const char* ifname);

}  // namespace vesk::sysinfo
