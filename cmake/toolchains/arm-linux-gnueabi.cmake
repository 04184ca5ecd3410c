# Cross-compiling for 32-bit ARM with the soft-float EABI (Debian armel: ARMv5TE, no FPU), the
# older ABI that many two-disk appliances run, with Debian's g++-arm-linux-gnueabi; the target's
# Nettle comes from nettle-dev:armel.
#
# For a vendor toolchain, copy this file and arm-linux-common.cmake, point the compilers at the
# vendor's, set CMAKE_SYSROOT to its sysroot, and build Nettle for the target into it.
set(VESK_CROSS_TRIPLE arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-common.cmake)
