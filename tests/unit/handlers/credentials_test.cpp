// The administrator check: whole, case-sensitive texts; the refusal line with every password
// shown as "***"; the readers of the administrator's user id and password.
#include "handlers/credentials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/capture.h"
#include "support/table.h"

namespace vesk::handlers {
namespace {

// Table-tests check_admin_user and admin_credentials_match against the stored administrator user
// id and password. Only whole, case-sensitive matches pass, and null arguments behave like empty
// texts. Every refusal prints one line naming both user ids, with a non-empty password shown as
// *** and an empty one left empty. Control bytes, backslashes and non-ASCII bytes of the given
// user id are escaped, so the line cannot be split. The readers fill the caller's buffer with the
// stored values.
struct CredentialRow {
  const char* name;
  const char* user_id;
  const char* password;
  int expected;
  const char* line;
};

void PrintTo(const CredentialRow& row, std::ostream* os) {
  *os << row.name;
}

// Escapes take the form \xHH in upper-case hex, e.g. ESC becomes \x1B and a newline \x0A, and a
// literal backslash is doubled so that a typed "\x0A" stays distinct from a real escape.
const CredentialRow kCredentialRows[] = {
    {"the administrator", "admin", "qorvi", 1, "check OK \n"},
    {"user id in another case", "Admin", "qorvi", 0,
     "error:userid=Admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
    {"password in another case", "admin", "QORVI", 0,
     "error:userid=admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
    {"empty password", "admin", "", 0,
     "error:userid=admin sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
    {"both empty", "", "", 0, "error:userid= sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
    {"password with more after it", "admin", "qorvi2", 0,
     "error:userid=admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
    {"user id with a blank after it", "admin ", "qorvi", 0,
     "error:userid=admin  sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
    {"both cut short", "admi", "qorv", 0,
     "error:userid=admi sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
    {"neither given", nullptr, nullptr, 0,
     "error:userid= sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
    // A user id cannot clear the screen or forge a line of its own in the traces.
    {"user id with control bytes", "ad\x1b[2J\nFormat complete!!!", "qorvi", 0,
     "error:userid=ad\\x1B[2J\\x0AFormat complete!!! sys_userid=admin  userpwd=***  "
     "sys_userpwd=***  \n"},
    {"user id with an escape of its own", "a\\x0A\r\x7f\xc3\xa9", "x", 0,
     "error:userid=a\\\\x0A\\x0D\\x7F\\xC3\\xA9 sys_userid=admin  userpwd=***  "
     "sys_userpwd=***  \n"},
};

class AdminCheck : public ::testing::TestWithParam<CredentialRow> {};

// Both checks must give the same verdict: 1 from check_admin_user exactly when
// admin_credentials_match is true.
TEST_P(AdminCheck, AcceptsOnlyTheAdministrator) {
  const CredentialRow& c = GetParam();
  test::capture_start();
  EXPECT_EQ(check_admin_user(c.user_id, c.password), c.expected);
  EXPECT_EQ(test::capture_stdout(), c.line);
  EXPECT_EQ(admin_credentials_match(c.user_id, c.password), c.expected == 1);
}

INSTANTIATE_TEST_SUITE_P(Credentials, AdminCheck, ::testing::ValuesIn(kCredentialRows),
                         vesk::test::RowName());

// Both stdout and stderr are searched, so no part of a wrong password and no part of the stored
// one may appear anywhere.
TEST(CheckAdminUser, NoPasswordReachesTheOutput) {
  test::capture_start();
  check_admin_user("admin", "s3cret-guess");
  check_admin_user("root", "qorvi-ish");
  const std::string out = test::capture_stdout() + test::capture_stderr();
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(out.find("qorvi"), std::string::npos);
}

// The user id reader overwrites a buffer full of 'x'. The password reader fills an empty buffer
// but leaves one that already holds text unchanged.
TEST(SysCredentials, ReadersFillTheirBuffers) {
  char user_id[30];
  std::memset(user_id, 'x', sizeof user_id);
  EXPECT_EQ(get_sys_userid(user_id), 0);
  EXPECT_STREQ(user_id, "admin");

  char empty[30] = {};
  EXPECT_EQ(get_sys_userpwd(empty), 0);
  EXPECT_STREQ(empty, "qorvi");

  char held[30] = "already-set";
  EXPECT_EQ(get_sys_userpwd(held), 0);
  EXPECT_STREQ(held, "already-set");
}

}  // namespace
}  // namespace vesk::handlers
