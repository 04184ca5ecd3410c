// The guard of vesk-setup serve: which Host and Origin headers reach the API, the listen
// address's parsing and the token comparison.
#include "setup/web/guard.h"

#include <gtest/gtest.h>

namespace vesk::setup::web {
namespace {

// Each row parses listen with parse_listen and then checks whether the Host header value host gets
// through for that address.
struct HostCase {
  const char* name;
  const char* listen;
  const char* host;
  bool allowed;
};

void PrintTo(const HostCase& row, std::ostream* os) {
  *os << row.name;
}

class HostAllowed : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAllowed, AnswersOnlyToItsOwnAddress) {
  std::string error;
  const auto listen = parse_listen(GetParam().listen, error);
  ASSERT_TRUE(listen) << error;
  EXPECT_EQ(host_allowed(GetParam().host, *listen), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostAllowed,
    ::testing::Values(
        HostCase{"LoopbackByAddress", "127.0.0.1:8080", "127.0.0.1:8080", true},
        HostCase{"LoopbackByName", "127.0.0.1:8080", "localhost:8080", true},
        HostCase{"OtherPort", "127.0.0.1:8080", "127.0.0.1:8081", false},
        HostCase{"NoPortMeansEighty", "127.0.0.1:8080", "127.0.0.1", false},
        HostCase{"NoPortOnEighty", "127.0.0.1:80", "localhost", true},
        HostCase{"RebindingName", "127.0.0.1:8080", "attacker.example:8080", false},
        HostCase{"NameEndingInLocalhost", "127.0.0.1:8080", "evil.localhost:8080", false},
        HostCase{"LanAddressOnLoopbackServer", "127.0.0.1:8080", "192.0.2.1:8080", false},
        HostCase{"ListenAddressItself", "192.0.2.1:8080", "192.0.2.1:8080", true},
        HostCase{"LocalhostOnLanServer", "192.0.2.1:8080", "localhost:8080", false},
        HostCase{"AnyAddressTakesAddresses", "0.0.0.0:8080", "198.51.100.7:8080", true},
        HostCase{"AnyAddressRefusesNames", "0.0.0.0:8080", "nas.example:8080", false},
        HostCase{"Empty", "127.0.0.1:8080", "", false},
        HostCase{"PortWithJunk", "127.0.0.1:8080", "127.0.0.1:8080x", false}),
    [](const auto& row) { return std::string(row.param.name); });

struct OriginCase {
  const char* name;
  // The rows hold both an absent header and an empty one, and they get opposite verdicts.
  const char* origin;  // null: no Origin header
  const char* host;
  bool allowed;
};

void PrintTo(const OriginCase& row, std::ostream* os) {
  *os << row.name;
}

class OriginAllowed : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginAllowed, OnlyTheServersOwnPage) {
  const ListenAddress listen{"127.0.0.1", 8080};
  const char* origin = GetParam().origin;
  // A null origin is passed as an empty string with the presence flag false. This lets
  // origin_allowed tell a missing header apart from an empty one.
  EXPECT_EQ(origin_allowed(origin ? origin : "", origin != nullptr, GetParam().host, listen),
            GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginAllowed,
    ::testing::Values(
        OriginCase{"NoOrigin", nullptr, "127.0.0.1:8080", true},
        OriginCase{"SameOrigin", "http://127.0.0.1:8080", "127.0.0.1:8080", true},
        OriginCase{"OtherSite", "http://attacker.example", "127.0.0.1:8080", false},
        OriginCase{"SameAddressOtherPort", "http://127.0.0.1:9000", "127.0.0.1:8080", false},
        OriginCase{"LocalhostPageCallingAddress", "http://localhost:8080", "127.0.0.1:8080", false},
        OriginCase{"NullOrigin", "null", "127.0.0.1:8080", false},
        OriginCase{"Https", "https://127.0.0.1:8080", "127.0.0.1:8080", false},
        OriginCase{"EmptyOriginHeader", "", "127.0.0.1:8080", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ParseListen, TakesAnIpv4AddressAndAPort) {
  std::string error;
  const auto listen = parse_listen("192.0.2.1:18080", error);
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->host, "192.0.2.1");
  EXPECT_EQ(listen->port, 18080);
  // Each of these is refused and leaves a non-empty error: no port, a name, port 0, port 65536, an
  // empty port, a port with junk, three octets, and an empty host.
  for (const char* bad : {"8080", "localhost:8080", "127.0.0.1:0", "127.0.0.1:65536",
                          "127.0.0.1:", "127.0.0.1:80a", "1.2.3:80", ":80"}) {
    error.clear();
    EXPECT_FALSE(parse_listen(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Any address in 127.x.y.z counts, but the name localhost does not.
TEST(IsLoopback, OnlyTheLoopbackNetwork) {
  EXPECT_TRUE(is_loopback("127.0.0.1"));
  EXPECT_TRUE(is_loopback("127.8.9.10"));
  EXPECT_FALSE(is_loopback("0.0.0.0"));
  EXPECT_FALSE(is_loopback("192.0.2.1"));
  EXPECT_FALSE(is_loopback("localhost"));
}

TEST(Token, RandomHexAndComparedWhole) {
  const std::string a = make_token(), b = make_token();
  // A token is 32 lowercase hex characters, and two calls give different tokens.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // A token matches only on equal length and content. Prefixes and extensions fail, and so does an
  // empty expected token, even against an empty one.
  EXPECT_TRUE(token_matches(a, a));
  EXPECT_FALSE(token_matches(b, a));
  EXPECT_FALSE(token_matches("", a));
  EXPECT_FALSE(token_matches(a.substr(0, 31), a));
  EXPECT_FALSE(token_matches(a + "0", a));
  EXPECT_FALSE(token_matches("", ""));  // a server without a token lets nobody in
}

}  // namespace
}  // namespace vesk::setup::web
