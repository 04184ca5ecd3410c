# Cross-compiling for 32-bit ARM with the hard-float EABI (Debian armhf: ARMv7, VFPv3-D16) with
# Debian's g++-arm-linux-gnueabihf; the target's Nettle comes from nettle-dev:armhf.
#
# For a vendor toolchain (uClibc, BusyBox boards), copy this file and arm-linux-common.cmake,
# point the compilers at the vendor's, set CMAKE_SYSROOT to its sysroot, and build Nettle for the
# target into that sysroot.
set(VESK_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-common.cmake)
