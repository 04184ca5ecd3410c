// Captures what the code under test prints on standard output and standard error.
#pragma once

#include <string>

namespace vesk::test {

// Starts capturing standard output (and, separately, standard error).
void capture_start();
// Stops capturing and returns what was printed on standard output since capture_start.
std::string capture_stdout();
// Returns what was printed on standard error since capture_start (call after capture_stdout).
std::string capture_stderr();

}  // namespace vesk::test
