#include "kit/write_all.h"
#include "program/write_route.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>
#include <cerrno>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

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

// Parts of every size, a megabyte in all, through a pipe whose writer a signal interrupts now
// and then: writev comes back short at any byte, and every byte must still arrive once, in order.
TEST(WriteAllParts, DeliversEveryPartInOrderAcrossShortWrites) {
  std::vector<std::string> texts;
  std::string want;
  for (std::size_t i = 0; want.size() < (std::size_t{1} << 20); ++i) {
    texts.emplace_back((i * 7919) % 3001, static_cast<char>('a' + i % 26));
    want += texts.back();
  }
  texts.emplace_back();  // empty parts are no trouble either
  const std::vector<std::string_view> parts(texts.begin(), texts.end());
  testing::Pipe pipe;
  struct sigaction interrupt {};
  struct sigaction previous {};
  interrupt.sa_handler = [](int) {};  // no SA_RESTART: a blocked writev returns what it wrote
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);
  const pthread_t writer_thread = ::pthread_self();
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (int reads = 0;; ++reads) {
      if (reads % 8 == 0 && !done) ::pthread_kill(writer_thread, SIGUSR1);
      const ssize_t n = ::read(pipe.reader(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  const Expected<void, OsError> written = write_all(pipe.writer(), parts);
  done = true;
  pipe.close_writer();
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
}

// Regression: EBADF was taken for done, so a standard output opened read-only lost the route
// and the run still ended with status 0.
TEST(WriteAllFiles, ReportsADescriptorNotOpenForWriting) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  const auto written = write_all(fd, "\"User1\"\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EBADF);
  const std::string_view parts[] = {"\"User1\"\n"};
  EXPECT_FALSE(write_all(fd, std::span<const std::string_view>(parts)).has_value());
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
