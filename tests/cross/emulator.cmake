# The unit suites of a cross build (ARM), run on the PC under qemu-user: the toolchain file names
# qemu-arm-static as CMake's emulator, and every test command runs through it. Nothing is
# registered with the host's binfmt_misc.
#
# Tests that qemu-user cannot run are left out of the discovery by name; each left-out group
# stands in ctest's list as one skipped test whose output says why.

# The suites of the daemon's layers that hold no PC-only code.
set(vesk_cross_unit_suites common protocol sysinfo actions handlers)

# suite executable | GoogleTest filter | why qemu-user cannot run it
set(vesk_emulator_skips
    "unit_sysinfo|InterfaceInfoTest.*|each test forks a child that enters a network namespace of its own and queries TAP interfaces, but under qemu-user 7.2 the forked child dies at once (qemu: uncaught target signal 11), and qemu-user does not pass SIOCETHTOOL through either"
    "unit_protocol|EncodeDecode.ThreadsAtOnce*|it starts four threads, and under qemu-user 7.2 any armel program that starts a second thread dies at once (qemu: uncaught target signal 11, as a four-line std::thread program does too), and the codec's thread safety matters only to vesk-setup on the PC, where this test runs natively"
)

# vesk_emulated_tests(TARGET): discovers TARGET's tests (run through the emulator) as
# TRIPLE.Suite.Test, without the skipped ones, and adds TRIPLE.skipped.Suite for each skip.
function(vesk_emulated_tests target)
  set(negative)
  foreach(row IN LISTS vesk_emulator_skips)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 suite)
    list(GET fields 1 pattern)
    list(GET fields 2 reason)
    if(NOT suite STREQUAL target)
      continue()
    endif()
    list(APPEND negative ${pattern})
    string(REGEX REPLACE "[.*]+$" "" group "${pattern}")
    set(skip_name "${VESK_CROSS_TRIPLE}.skipped.${group}")
    add_test(NAME ${skip_name}
             COMMAND ${CMAKE_COMMAND} -E echo "${pattern} skipped under qemu-user: ${reason}")
    set_tests_properties(${skip_name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped under qemu-user")
  endforeach()
  set(filter "*")
  if(negative)
    list(JOIN negative ":" joined)
    set(filter "*-${joined}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${VESK_CROSS_TRIPLE}." TEST_FILTER "${filter}"
                       DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()
