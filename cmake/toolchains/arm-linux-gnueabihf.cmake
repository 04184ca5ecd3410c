# Cross-compiling the appliance daemon for 32-bit ARM (hard-float EABI) with Debian's
# g++-arm-linux-gnueabihf. Libraries for the target (Nettle) come from Debian's armhf multiarch
# packages (nettle-dev:armhf), which live in /usr/lib/arm-linux-gnueabihf and /usr/include.
#
# For a vendor toolchain (uClibc, BusyBox boards), copy this file, point the compilers at the
# vendor's, set CMAKE_SYSROOT to its sysroot, and build Nettle for the target into that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VESK_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${VESK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_CROSS_TRIPLE}-g++)

# The target's headers and libraries: the cross compiler's own tree first, then Debian's armhf
# multiarch directories. Programs (pkg-config, ...) are always the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${VESK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_PATH /usr/lib/${VESK_CROSS_TRIPLE})

# pkg-config must describe the target's Nettle, never the host's. The preset sets the same in its
# environment; setting it here also covers a plain -DCMAKE_TOOLCHAIN_FILE=... configure.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VESK_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
