// The daemon's sockets: what kind each one is and that none of them outlives an exec. Creating
// a socket sends nothing; no test here binds, sends or issues an interface ioctl.
#include "platform/net.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace vesk::platform {
namespace {

struct SocketCase {
  const char* name;
  int (*open)();
};

void PrintTo(const SocketCase& row, std::ostream* out) {
  *out << row.name;
}

class DaemonSocketTest : public ::testing::TestWithParam<SocketCase> {};

int socket_option(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &value, &length), 0);
  return value;
}

// Interface queries on a packet socket stalled every keyed request for a kernel grace period on
// close; they run on an ordinary IPv4 datagram socket. No socket may be inherited by the shell
// commands and scripts the daemon runs.
TEST_P(DaemonSocketTest, IsAnIpv4DatagramSocketClosedOnExec) {
  const int fd = GetParam().open();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(socket_option(fd, SO_DOMAIN), AF_INET);
  EXPECT_EQ(socket_option(fd, SO_TYPE), SOCK_DGRAM);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close_socket(fd);
}

INSTANTIATE_TEST_SUITE_P(Sockets, DaemonSocketTest,
                         ::testing::Values(SocketCase{"udp", udp_socket},
                                           SocketCase{"interface_query", interface_query_socket}),
                         [](const auto& row) { return std::string(row.param.name); });

// The interface queries of every request share one socket, opened once: a socket opened and
// closed per request cost more than the queries on it.
TEST(SharedQuerySocket, OneIpv4DatagramSocketForTheDaemonsLife) {
  const int fd = shared_query_socket();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(shared_query_socket(), fd);
  EXPECT_EQ(socket_option(fd, SO_DOMAIN), AF_INET);
  EXPECT_EQ(socket_option(fd, SO_TYPE), SOCK_DGRAM);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace vesk::platform
