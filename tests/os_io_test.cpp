/*
 * Drives write_all over real descriptors (a pipe with and without its reader, /dev/null,
 * /dev/full), so the errno checked in each failure comes from a real write.
 */
#include "common/os_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "support/pipe.h"

namespace orvane {
namespace {

TEST(OsErrorDescribe, SystemTextAndNumber) {
  EXPECT_EQ(describe(OsError{ENOENT}), "No such file or directory (os error 2)");
  EXPECT_EQ(describe(OsError{EISDIR}), "Is a directory (os error 21)");
}

TEST(WriteAll, DeliversEveryByteToAPipe) {
  testing::Pipe pipe;
  // The length 6 keeps the bytes after the NUL, where a plain C string would end. The 1006 bytes
  // fit in a pipe's buffer on Linux, so the write ends before anything drains it.
  const std::string bytes = std::string("\"a\"\n\0\xFF", 6) + std::string(1000, 'z');
  ASSERT_TRUE(write_all(pipe.writer(), bytes).has_value());
  EXPECT_EQ(pipe.drain(), bytes);
}

TEST(WriteAll, ReportsEpipeWhenTheReaderIsGone) {
  testing::Pipe pipe;
  // The program ignores SIGPIPE at start; do the same so the write fails instead of killing us.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  pipe.close_reader();
  // The result is kept and checked after the old SIGPIPE action is back, because a failing ASSERT
  // returns from the test at once.
  const auto result = write_all(pipe.writer(), "\"GW\"\n");
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, EPIPE);
}

TEST(WriteAllFiles, TreatsADescriptorNotOpenForWritingAsDone) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // Writing here fails with EBADF, which write_all turns into success.
  EXPECT_TRUE(write_all(fd, "\"User1\"\n").has_value());
  ::close(fd);
}

TEST(WriteAllFiles, ReportsEnospcOnAFullDevice) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "/dev/full is not available";
  const auto result = write_all(fd, "\"User1\"\n");
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ENOSPC);
}

}  // namespace
}  // namespace orvane
