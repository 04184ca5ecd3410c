// Output capture built on GoogleTest's descriptor-level capture, so printf, puts and perror are
// all seen, in the order the process wrote them.
#include "support/capture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vesk::test {

namespace {
std::string captured_stderr;
}

void capture_start() {
  std::fflush(stdout);
  std::fflush(stderr);
  captured_stderr.clear();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
}

std::string capture_stdout() {
  std::fflush(stdout);
  std::fflush(stderr);
  captured_stderr = ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout();
}

std::string capture_stderr() {
  return captured_stderr;
}

}  // namespace vesk::test
