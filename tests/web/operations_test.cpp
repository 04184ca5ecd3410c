// The page's operations turned into vesk-setup command lines: which fields are needed, the typed
// host name of the destructive ones, and where the password goes (never onto the command line).
#include "setup/web/operations.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk::setup::web {
namespace {

// The target of every operation. Each expected command line below names it as 02:76:73:12:00:01.
const Address kMac = {0x02, 0x76, 0x73, 0x12, 0x00, 0x01};
const std::string kMacText = "02:76:73:12:00:01";

// Joins the arguments with single spaces so that a whole command line compares as one string. For
// example, {"format", "--yes"} becomes "format --yes", and an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

// One operation row. If command is null, the request must be refused with the given status.
// Otherwise status is unused.
struct Case {
  const char* name;
  const char* kind;
  const char* body;     // JSON
  const char* command;  // the command line; null: refused
  int status;           // the refusal's HTTP status
};

void PrintTo(const Case& row, std::ostream* os) {
  *os << row.name;
}

class OperationRequest : public ::testing::TestWithParam<Case> {};

// "NAS-1" is the host name that destructive operations must see typed back as confirm. A refused
// request must carry the expected HTTP status and a non-empty message. An accepted one must
// produce the exact command line and keep the host name.
TEST_P(OperationRequest, CommandLineOrRefusal) {
  auto body = nlohmann::json::parse(GetParam().body);
  Refusal refusal;
  const auto request =
      operation_request(GetParam().kind, kMac, std::string("NAS-1"), body, refusal);
  if (GetParam().command == nullptr) {
    ASSERT_FALSE(request) << joined(request->arguments);
    EXPECT_EQ(refusal.http_status, GetParam().status) << refusal.message;
    EXPECT_FALSE(refusal.message.empty());
    return;
  }
  ASSERT_TRUE(request) << refusal.message;
  EXPECT_EQ(joined(request->arguments), GetParam().command);
  EXPECT_EQ(request->host_name, "NAS-1");
}

// Fields the rows show: a missing mode acts as static, an empty gateway and a non-boolean "now"
// are left out, and "dhcp", a DNS entry beginning with "--", and an impossible date such as
// February 30 are refused with 400. Confirmation must match the host name case for case, or the
// status is 412. Format defaults to the user admin. A 51-character password or one holding a line
// end is refused. clear-marker needs no confirmation. A new MAC address written with dashes is
// rewritten with colons and capitals. An unknown kind gets 404.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationRequest,
    ::testing::Values(
        Case{"StaticNetwork", "network",
             R"({"mode":"static","address":"192.0.2.21","netmask":"255.255.255.0",)"
             R"("gateway":"192.0.2.254","dns":["192.0.2.53"],"now":true})",
             "set-network 02:76:73:12:00:01 --ip 192.0.2.21 --netmask 255.255.255.0 "
             "--gateway 192.0.2.254 --dns 192.0.2.53 --now",
             0},
        Case{"StaticWithoutGateway", "network",
             R"({"mode":"static","address":"192.0.2.21","netmask":"255.255.255.0","gateway":""})",
             "set-network 02:76:73:12:00:01 --ip 192.0.2.21 --netmask 255.255.255.0", 0},
        Case{"DhcpIsNotOffered", "network", R"({"mode":"dhcp"})", nullptr, 400},
        Case{"NetworkWithoutNetmask", "network", R"({"mode":"static","address":"192.0.2.21"})",
             nullptr, 400},
        Case{"NetworkBadAddress", "network",
             R"({"mode":"static","address":"192.0.2.300","netmask":"255.255.255.0"})", nullptr,
             400},
        Case{"NetworkOptionInDns", "network",
             R"({"mode":"static","address":"192.0.2.21","netmask":"255.255.255.0",)"
             R"("dns":["--dhcp"]})",
             nullptr, 400},
        Case{"NetworkUnknownMode", "network", R"({"mode":"bootp"})", nullptr, 400},
        Case{"NowNotABoolean", "network",
             R"({"address":"192.0.2.21","netmask":"255.255.255.0","now":"yes"})",
             "set-network 02:76:73:12:00:01 --ip 192.0.2.21 --netmask 255.255.255.0", 0},
        Case{"Time", "time", R"({"time":"2030-01-02 03:04:05"})",
             "set-time 02:76:73:12:00:01 2030-01-02 03:04:05", 0},
        Case{"TimeNotADate", "time", R"({"time":"2030-02-30 03:04:05"})", nullptr, 400},
        Case{"TimeAsOption", "time", R"({"time":"--help"})", nullptr, 400},
        Case{"Raid1", "raid", R"({"level":"1","confirm":"NAS-1"})",
             "create-raid 02:76:73:12:00:01 1 --yes", 0},
        Case{"RaidUnconfirmed", "raid", R"({"level":"1"})", nullptr, 412},
        Case{"RaidOtherCase", "raid", R"({"level":"1","confirm":"nas-1"})", nullptr, 412},
        Case{"RaidLevelFive", "raid", R"({"level":"5","confirm":"NAS-1"})", nullptr, 400},
        Case{"Format", "format", R"({"password":"s3cret","confirm":"NAS-1"})",
             "format 02:76:73:12:00:01 --user admin --yes", 0},
        Case{"FormatOtherUser", "format",
             R"({"user":"root","password":"s3cret","confirm":"NAS-1"})",
             "format 02:76:73:12:00:01 --user root --yes", 0},
        Case{"FormatWithoutPassword", "format", R"({"confirm":"NAS-1"})", nullptr, 400},
        Case{"FormatWrongName", "format", R"({"password":"x","confirm":"NAS-2"})", nullptr, 412},
        Case{"PasswordTooLong", "install",
             R"({"password":"012345678901234567890123456789012345678901234567890",)"
             R"("confirm":"NAS-1"})",
             nullptr, 400},
        Case{"PasswordWithLineEnd", "install", R"({"password":"a\nb","confirm":"NAS-1"})", nullptr,
             400},
        Case{"ClearMarkerNeedsNoName", "clear-marker", R"({"password":""})",
             "clear-marker 02:76:73:12:00:01 --user admin", 0},
        Case{"FactoryMac", "factory-mac",
             R"({"password":"x","new_mac":"02-00-00-aa-bb-cc","confirm":"NAS-1"})",
             "factory-mac 02:76:73:12:00:01 --user admin 02:00:00:AA:BB:CC --yes", 0},
        Case{"FactoryMacMalformed", "factory-mac",
             R"({"password":"x","new_mac":"02:00","confirm":"NAS-1"})", nullptr, 400},
        Case{"UnknownKind", "reboot", R"({})", nullptr, 404},
        Case{"BodyNotAnObject", "time", R"(["2030-01-02 03:04:05"])", nullptr, 400}),
    [](const auto& row) { return std::string(row.param.name); });

// The password travels in the request's password field with with_password set. It never appears in
// any argument. operation_request also removes it from the body it was given, which is why the
// body is passed by reference.
TEST(OperationRequestPassword, GoesToThePipeNeverToTheCommandLine) {
  auto body = nlohmann::json::parse(R"({"password":"s3cret-pw","confirm":"NAS-1"})");
  Refusal refusal;
  auto request = operation_request("self-update", kMac, std::string("NAS-1"), body, refusal);
  ASSERT_TRUE(request) << refusal.message;
  EXPECT_TRUE(request->with_password);
  EXPECT_EQ(request->password, "s3cret-pw");
  for (const auto& word : request->arguments) {
    EXPECT_EQ(word.find("s3cret"), std::string::npos) << word;
  }
  // The body keeps no copy.
  EXPECT_EQ(body.dump().find("s3cret"), std::string::npos) << body.dump();
}

// The password is wiped even when the request is refused, both for a wrong confirmation and for a
// kind that does not exist.
TEST(OperationRequestPassword, WipedFromTheBodyWhenRefused) {
  auto body = nlohmann::json::parse(R"({"password":"s3cret-pw","confirm":"wrong"})");
  Refusal refusal;
  EXPECT_FALSE(operation_request("format", kMac, std::string("NAS-1"), body, refusal));
  EXPECT_EQ(body.dump().find("s3cret"), std::string::npos) << body.dump();
  auto unknown = nlohmann::json::parse(R"({"password":"s3cret-pw"})");
  EXPECT_FALSE(operation_request("no-such", kMac, std::string("NAS-1"), unknown, refusal));
  EXPECT_EQ(unknown.dump().find("s3cret"), std::string::npos) << unknown.dump();
}

// A nullopt host name means the appliance is not in the list. The request is refused with 409 even
// for time, which needs no confirmation.
TEST(OperationRequestTarget, AnApplianceNotInTheListIsRefused) {
  auto body = nlohmann::json::parse(R"({"time":"2030-01-02 03:04:05"})");
  Refusal refusal;
  EXPECT_FALSE(operation_request("time", kMac, std::nullopt, body, refusal));
  EXPECT_EQ(refusal.http_status, 409);
}

// With an empty host name, an empty confirm does not count as a match. Only the MAC address typed
// in colon form confirms.
TEST(OperationRequestTarget, WithoutAHostNameTheMacAddressConfirms) {
  auto typed_name = nlohmann::json::parse(R"({"password":"x","confirm":""})");
  Refusal refusal;
  EXPECT_FALSE(operation_request("format", kMac, std::string(), typed_name, refusal));
  auto typed_mac = nlohmann::json::parse(R"({"password":"x","confirm":"02:76:73:12:00:01"})");
  EXPECT_TRUE(operation_request("format", kMac, std::string(), typed_mac, refusal))
      << refusal.message;
}

// Status 0 maps to "done", 4 to "refused" and 7 to "ambiguous". The loop checks that no other
// status from -1 through 255 reads as "done".
TEST(OperationState, OnlyExitStatusZeroReadsAsDone) {
  EXPECT_STREQ(state_of_exit(0), "done");
  EXPECT_STREQ(state_of_exit(4), "refused");
  EXPECT_STREQ(state_of_exit(7), "ambiguous");
  for (int status = -1; status < 256; ++status) {
    if (status != 0) {
      EXPECT_STRNE(state_of_exit(status), "done") << status;
    }
  }
}

}  // namespace
}  // namespace vesk::setup::web
