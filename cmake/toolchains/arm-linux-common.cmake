# The part shared by the two 32-bit ARM toolchain files: Debian's cross compiler for the triple
# that the including file sets in VESK_CROSS_TRIPLE, and the target's libraries (Nettle) from
# Debian's multiarch packages, which live in /usr/lib/TRIPLE and /usr/include.
#
# Compiler flags for size or code generation do not belong here: they are the build's own
# (the appliance preset sets them in the project), so both ABIs get the same ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER ${VESK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_CROSS_TRIPLE}-g++)

# The target's headers and libraries: the cross compiler's own tree first, then Debian's
# multiarch directories. Programs (pkg-config, ...) are always the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${VESK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_PATH /usr/lib/${VESK_CROSS_TRIPLE})

# pkg-config must describe the target's Nettle, never the host's. The presets set the same in
# their environment; setting it here also covers a plain -DCMAKE_TOOLCHAIN_FILE=... configure.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VESK_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs built for the target run on the PC under qemu-user, which finds the target's
# loader and C library in the cross compiler's tree (Debian's libc6-TRIPLE-cross). Nothing is
# registered with the host's binfmt_misc: the emulator is named on every command line.
find_program(VESK_QEMU_ARM qemu-arm-static)
if(VESK_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_QEMU_ARM} -L /usr/${VESK_CROSS_TRIPLE})
endif()
