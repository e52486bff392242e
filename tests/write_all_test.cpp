/*
 * Runs the output functions against real descriptors: pipes show the exact bytes delivered, while
 * a closed reader, a read-only descriptor and /dev/full bring about system errors. The route tests
 * take their node names from a small network loaded from files in memory.
 */
#include "program/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "support/memory_files.h"
#include "support/pipe.h"

namespace orvane {
namespace {

TEST(OsErrorDescribe, SystemTextAndNumber) {
  EXPECT_EQ(describe(OsError{ENOENT}), "No such file or directory (os error 2)");
  EXPECT_EQ(describe(OsError{EISDIR}), "Is a directory (os error 21)");
}

TEST(WriteAll, DeliversEveryByteToAPipe) {
  testing::Pipe pipe;
  // The length 6 is given because the literal holds a NUL. All 1006 bytes go out before drain()
  // reads, so they have to fit the pipe's own buffer, or the blocking write would not return.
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
  // The result is checked only after the old SIGPIPE handling is back: a failed ASSERT leaves the
  // function at once, and the setting applies to the whole process.
  const auto result = write_all(pipe.writer(), "\"GW\"\n");
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, EPIPE);
}

TEST(WriteAllFiles, TreatsADescriptorNotOpenForWritingAsDone) {
  // A write to a read-only descriptor fails with EBADF, which write_all is expected to report as
  // success.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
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

// A network holding User1, GW, Sat4 and "Café<tab>" as nodes 0 to 3, loaded from files in
// memory.
Network four_names() {
  const std::string header = "Source,Dest,Range\n";
  const int gateways = testing::memory_file(header);
  // The other two files hold just the header, so these rows alone decide the node numbers.
  const int sats = testing::memory_file(header + "User1,GW,1\nSat4,\"Caf\xC3\xA9\t\",1\n");
  const int users = testing::memory_file(header);
  // These paths name the open descriptors, which must therefore stay open until load_network
  // returns.
  const auto path = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  auto network = load_network({path(gateways), path(sats), path(users)});
  for (const int fd : {gateways, sats, users})
    ::close(fd);
  EXPECT_TRUE(network.has_value());
  return *network;
}

TEST(WriteRoute, WritesOneQuotedLinePerNodeStartFirst) {
  testing::Pipe pipe;
  const Network network = four_names();
  ASSERT_TRUE(write_route(pipe.writer(), network, {0, 2, 1}).has_value());
  // A second route on the same pipe shows that nothing is written between routes. The tab must
  // come out as a backslash and a t, the bytes C3 A9 unchanged.
  ASSERT_TRUE(write_route(pipe.writer(), network, {3}).has_value());
  EXPECT_EQ(pipe.drain(), "\"User1\"\n\"Sat4\"\n\"GW\"\n\"Caf\xC3\xA9\\t\"\n");
}

TEST(WriteRouteFiles, ReturnsTheFailedWrite) {
  const Network network = four_names();
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  const auto written = write_route(full, network, {0, 1});
  ::close(full);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, ENOSPC);
}

}  // namespace
}  // namespace orvane
