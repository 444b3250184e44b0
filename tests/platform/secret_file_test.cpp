#include "platform/os/secret_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opening some files acts: a FIFO's writer goes on, a device may rewind or start. A
// path that is no regular file is refused before it is opened at all.
TEST(ReadSecretFile, LooksAtAPathBeforeOpeningIt) {
  const fs::path fifo = fs::temp_directory_path() / ("create-admin-fifo-" + std::to_string(getpid()));
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer blocks in open() until someone opens the FIFO for reading.
  auto writer = std::async(std::launch::async, [&] { return open(fifo.c_str(), O_WRONLY); });

  const auto read = platform::ReadSecretFile(fifo.string(), 64);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "not a regular file");
  EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout) << "the FIFO was opened";

  // Let the writer go.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int written = writer.get();
  close(written);
  close(reader);
  fs::remove(fifo);

  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    const auto refused = platform::ReadSecretFile(device, 64);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "not a regular file");
  }
}

}  // namespace
