#include "platform/os/secret_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "tests/support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opening some files acts: a FIFO's writer goes on, a device may rewind or start. A
// path that is no regular file is refused before it is opened at all.
TEST(ReadSecretFile, LooksAtAPathBeforeOpeningIt) {
  const fs::path fifo =
      fs::temp_directory_path() / ("create-admin-fifo-" + std::to_string(getpid()));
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

// The check before a write says what the write would say, and leaves nothing behind.
TEST(CheckNewSecretFile, SaysWhatTheWriteWouldAndCreatesNothing) {
  const test_support::ScratchFolder scratch("check-new");
  const fs::path taken = scratch / "taken";
  { std::ofstream(taken) << "kept"; }
  fs::create_symlink(scratch / "nowhere", scratch / "dangling");
  struct Case {
    std::string path;
    const char* error;  // nullptr: free
  };
  const Case cases[] = {
      {(scratch / "free").string(), nullptr},
      {taken.string(), "File exists"},
      {(scratch / "dangling").string(), "File exists"},
      {(scratch / "missing" / "file").string(), "No such file or directory"},
      {(taken / "file").string(), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto checked = platform::CheckNewSecretFile(c.path);
    EXPECT_EQ(checked ? checked->message() : "", c.error ? c.error : "");
    if (c.error == nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
    }
    const auto written = platform::WriteNewSecretFile(c.path, "x");
    EXPECT_EQ(written ? written->message() : "", checked ? checked->message() : "");
  }
  std::ifstream kept(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

}  // namespace
