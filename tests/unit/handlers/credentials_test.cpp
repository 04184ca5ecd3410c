// The administrator check: whole, case-sensitive texts; the refusal line with every password
// shown as "***"; the readers of the administrator's user id and password.
#include "handlers/credentials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/capture.h"
#include "support/datagrams.h"

namespace vesk::handlers {
namespace {

TEST(CheckAdminUser, AcceptsOnlyTheAdministrator) {
  struct Case {
    const char* user_id;
    const char* password;
    int expected;
    const char* line;
  };
  const Case cases[] = {
      {"admin", "qorvi", 1, "check OK \n"},
      {"Admin", "qorvi", 0,
       "error:userid=Admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
      {"admin", "QORVI", 0,
       "error:userid=admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
      {"admin", "", 0, "error:userid=admin sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
      {"", "", 0, "error:userid= sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
      {"admin", "qorvi2", 0,
       "error:userid=admin sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
      {"admin ", "qorvi", 0,
       "error:userid=admin  sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
      {"admi", "qorv", 0, "error:userid=admi sys_userid=admin  userpwd=***  sys_userpwd=***  \n"},
      {nullptr, nullptr, 0, "error:userid= sys_userid=admin  userpwd=  sys_userpwd=***  \n"},
      // A user id cannot clear the screen or forge a line of its own in the traces.
      {"ad\x1b[2J\nFormat complete!!!", "qorvi", 0,
       "error:userid=ad\\x1B[2J\\x0AFormat complete!!! sys_userid=admin  userpwd=***  "
       "sys_userpwd=***  \n"},
      {"a\\x0A\r\x7f\xc3\xa9", "x", 0,
       "error:userid=a\\\\x0A\\x0D\\x7F\\xC3\\xA9 sys_userid=admin  userpwd=***  "
       "sys_userpwd=***  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user_id ? c.user_id : "(null)") + "/" +
                 (c.password ? c.password : "(null)"));
    test::capture_start();
    EXPECT_EQ(check_admin_user(c.user_id, c.password), c.expected);
    EXPECT_EQ(test::capture_stdout(), c.line);
    EXPECT_EQ(admin_credentials_match(c.user_id, c.password), c.expected == 1);
  }
}

TEST(CheckAdminUser, NoPasswordReachesTheOutput) {
  test::capture_start();
  check_admin_user("admin", "s3cret-guess");
  check_admin_user("root", "qorvi-ish");
  const std::string out = test::capture_stdout() + test::capture_stderr();
  EXPECT_EQ(out.find("s3cret"), std::string::npos);
  EXPECT_EQ(out.find("qorvi"), std::string::npos);
}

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
