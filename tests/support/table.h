// Tables of cases as parameterised tests, so that a failing row reports under its own name:
//
//   struct Row { const char* name; ... };
//   class Thing : public vesk::test::FakePlatformTable<Row> {};
//   TEST_P(Thing, Does) { const Row& row = GetParam(); ... }
//   INSTANTIATE_TEST_SUITE_P(Rows, Thing, ::testing::ValuesIn(kRows), vesk::test::RowName());
//
// Each row's `name` is free text ("only the first disk"); RowName turns it into the test's name
// (OnlyTheFirstDisk). A row type also gets a one-line PrintTo that prints its name, so that a
// failing row's parameter reads as that name rather than as the bytes of the record:
//
//   void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/fake_platform.h"

namespace vesk::test {

// The CamelCase of a row's free-text name: letters and digits kept, each word capitalised.
inline std::string camel_case(const std::string& text) {
  std::string name;
  bool word_start = true;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      name += static_cast<char>(word_start ? std::toupper(c) : c);
      word_start = false;
    } else {
      word_start = true;
    }
  }
  return name.empty() ? "Unnamed" : name;
}

struct RowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return camel_case(info.param.name);
  }
};

// A fixture over the recording seam whose rows are of type Row; each row starts from a clean
// seam, as each test does.
template <class Row>
class FakePlatformTable : public FakePlatformTest, public ::testing::WithParamInterface<Row> {};

// The same over a file's own fixture (files written or commands scripted in its SetUp):
//   class ThingRows : public vesk::test::TableOf<ThingTest, Row> {};
template <class Fixture, class Row>
class TableOf : public Fixture, public ::testing::WithParamInterface<Row> {};

}  // namespace vesk::test
