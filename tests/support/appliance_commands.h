// Command texts of the appliance that several tests script or expect through the recording seam,
// written once: a test scripts the answer of exactly the text the daemon runs.
#pragma once

namespace vesk::test {

// Reads the driver's factory-mode value ("ON" in factory mode).
inline constexpr const char* kFactoryModePipeline =
    "/bin/cat /proc/vantor_io|/usr/bin/awk '/FAC_MODE:/{printf $2}'";
// Reads back the MAC address the boot loader holds.
inline constexpr const char* kMacReadBack =
    "/bin/fw_printenv|/bin/grep ethaddr|/usr/bin/awk -F= '/addr/{printf $2}'";
// Powers the appliance off once a new MAC address is confirmed.
inline constexpr const char* kPowerOffLater = "(sleep 3;/sbin/poweroff -d 2)&";
// Runs the install script that a firmware package brings.
inline constexpr const char* kUpgradeScript = "/bin/sh -x /tmp/upgrade/up.sh\n";

}  // namespace vesk::test
