// The free-port probe.
#include "port_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tlv::host {
namespace {

TEST(PickFreePort, GivesAnotherPortWhileTheFirstIsHeld) {
  std::uint16_t first = pick_free_port();
  ASSERT_NE(first, 0);
  // The probe has released its socket: the port can be bound again, and is held from now on.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(first);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(held, 1), 0);

  std::uint16_t second = pick_free_port();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  close(held);
}

}  // namespace
}  // namespace tlv::host
