#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/os/os.hpp"

namespace {

std::uintptr_t AsSocket(int fd) { return static_cast<std::uintptr_t>(fd); }

TEST(SocketIdleAndOpen, OnlyAQuietOpenSocketCountsAsIdleAndOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(platform::SocketIdleAndOpen(AsSocket(pair[0])));

  ASSERT_EQ(write(pair[1], "x", 1), 1);  // something nobody asked for
  EXPECT_FALSE(platform::SocketIdleAndOpen(AsSocket(pair[0])));
  char byte;
  ASSERT_EQ(read(pair[0], &byte, 1), 1);

  close(pair[1]);  // the peer has gone
  EXPECT_FALSE(platform::SocketIdleAndOpen(AsSocket(pair[0])));
  close(pair[0]);

  // What the client library leaves when it drops a link quietly.
  EXPECT_FALSE(platform::SocketIdleAndOpen(AsSocket(-1)));
}

}  // namespace
