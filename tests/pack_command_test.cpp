// orvane-pack fails as the command line does on the same link files, under its own name, and
// on success writes an image that opens to the same network.

#include "pack/pack_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/image.h"
#include "orvane/network.h"
#include "pack/pack_report.h"
#include "support/disk_files.h"
#include "support/pipe.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;

const std::string kExamples = ORVANE_SOURCE_DIR "/examples/";

// A program's exit status and what it wrote to standard output and error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// run_pack, reported as the program reports it.
Outcome pack(const std::vector<std::string_view>& args) {
  // Both pipes are drained after report_pack returns, so nothing reads while it writes: a report
  // longer than a pipe's buffer would block here for good.
  testing::Pipe out;
  testing::Pipe err;
  const int status = report_pack(run_pack(args), out.writer(), err.writer());
  return {status, out.drain(), err.drain()};
}

// The command line on the same files, its outputs captured.
Outcome run_orvane(const std::vector<std::string>& files, const fs::path& dir) {
  // The command goes through a shell. Single quotes let a path hold spaces, but a path with a
  // single quote in it would end the quoting early.
  std::string command = ORVANE_BINARY " U0000099x GW-Tokyo-A";
  for (const std::string& file : files)
    command += " '" + file + "'";
  command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so WEXITSTATUS has to extract the code
  // before it can be compared with what report_pack returns.
  return Outcome{WEXITSTATUS(status), read_file(dir / "out"), read_file(dir / "err")};
}

TEST(PackCommand, FailsAsTheCommandLineDoesUnderItsOwnName) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("orvane-pack-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string g = kExamples + "gateways.csv", s = kExamples + "satellites.csv",
                    u = kExamples + "users.csv", none = (dir / "none.csv").string();
  // Each case spoils one of the three places and leaves the other two good, so the failure can be
  // put down to that file. The paths that do not open come first, then files with bad contents.
  const std::vector<std::vector<std::string>> cases = {
      {none, s, u},
      {g, none, u},
      {g, s, none},
      {g, s, kExamples + "mistakes/bad-range.csv"},
      {g, s, kExamples + "mistakes/lower-case-header.csv"},
      {kExamples + "mistakes/lower-case-header.csv", s, u},
      {g, dir.string(), u},  // a folder opens, and then cannot be read
  };
  // The command line's own result serves as the expectation, so the diagnostics are not spelled
  // out here and may be reworded without touching this test.
  for (const std::vector<std::string>& files : cases) {
    SCOPED_TRACE(files[0] + " " + files[1] + " " + files[2]);
    const Outcome expected = run_orvane(files, dir);
    const std::string image = (dir / "net.img").string();
    const Outcome packed = pack({"orvane-pack", files[0], files[1], files[2], image});
    EXPECT_EQ(packed.status, expected.status);
    EXPECT_EQ(packed.out, expected.out);
    // "orvane: " is 8 characters long. This must be an ASSERT, because substr(8) below throws on a
    // shorter string. With the prefix cut off, "orvane: X" is expected from the packer as
    // "orvane-pack: X".
    ASSERT_EQ(expected.err.rfind("orvane: ", 0), 0u) << expected.err;
    EXPECT_EQ(packed.err, "orvane-pack: " + expected.err.substr(8));
    // A failed run must leave nothing at the image path. The path is the same for each case, so a
    // leftover would also show up in the cases after it.
    EXPECT_FALSE(fs::exists(dir / "net.img"));
  }
  fs::remove_all(dir);
}

TEST(PackCommand, ArgumentsAndImageFailures) {
  // The first element is the program's name, so this passes three operands where four are needed.
  // The message goes to standard output and the usage line to standard error.
  const Outcome three = pack({"orvane-pack", "a", "b", "c"});
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.out,
            "Problem parsing arguments: Not the correct number of input arguments. Number of "
            "input arguments should be 4.\n");
  EXPECT_EQ(three.err,
            "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; see orvane-pack(1)\n");
  // Arguments are numbered from 1 after the program's name, so "b\xff" is argument 2. The bad text
  // is what gets reported, not a failure to open "a".
  const Outcome not_text = pack({"orvane-pack", "a", "b\xff", "c", "d"});
  EXPECT_EQ(not_text.status, kFatalStopStatus);
  EXPECT_EQ(not_text.err, "orvane-pack: argument 2 is not valid UTF-8 text\n");
  const std::string g = kExamples + "gateways.csv", s = kExamples + "satellites.csv",
                    u = kExamples + "users.csv";
  // The link files are good here, so the run gets as far as the image. The message shows that the
  // image is first built in a temporary file in the target's own folder.
  const Outcome no_folder = pack({"orvane-pack", g, s, u, "/nonexistent-folder/net.img"});
  EXPECT_EQ(no_folder.status, kFatalStopStatus);
  EXPECT_EQ(no_folder.err,
            "orvane-pack: image \"/nonexistent-folder/net.img\": cannot create a temporary file "
            "beside it: No such file or directory (os error 2)\n");
}

TEST(PackCommand, OutOfMemoryAndAnUnwritableStatusOneMessageAreFatalStops) {
  testing::Pipe out;
  testing::Pipe err;
  // The expected number is 2^64 - 1, so this check holds where size_t has 64 bits.
  EXPECT_EQ(report_pack(unexpected(PackError::out_of_memory(SIZE_MAX)), out.writer(), err.writer()),
            kFatalStopStatus);
  EXPECT_EQ(out.drain(), "");
  EXPECT_EQ(err.drain(),
            "orvane-pack: out of memory: a request for 18446744073709551615 bytes failed\n");

  // /dev/full opens for writing, but writes to it fail with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  testing::Pipe help;
  // A wrong argument count normally exits with 1 and prints its message on standard output. As
  // that write fails here, the status becomes the fatal one.
  const int status = report_pack(unexpected(PackError::argument_count(0)), full, help.writer());
  ::close(full);
  EXPECT_EQ(status, kFatalStopStatus);
  // No help: it stands beside a message that is not there.
  EXPECT_EQ(
      help.drain(),
      "orvane-pack: cannot write to standard output: No space left on device (os error 28)\n");
}

TEST(PackCommand, WritesAnImageOfTheNetwork) {
  const fs::path image = fs::temp_directory_path() / ("orvane-pack-" + std::to_string(getpid()));
  const LinkFiles files{kExamples + "gateways.csv", kExamples + "satellites.csv",
                        kExamples + "users.csv"};
  const std::string image_path = image.string();
  const Outcome packed =
      pack({"orvane-pack", files.gateway_file, files.satellite_file, files.user_file, image_path});
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(packed.out + packed.err, "");
  auto opened = open_image(image.string());
  // Both results are asserted before they are dereferenced below, and the description tells why an
  // image did not open.
  ASSERT_TRUE(opened.has_value()) << describe(opened.error());
  auto loaded = load_network(files);
  ASSERT_TRUE(loaded.has_value());
  // The link files are loaded directly as the reference, so the counts follow the example files if
  // those change.
  EXPECT_EQ(opened->node_count(), loaded->node_count());
  EXPECT_EQ(opened->hop_count(), loaded->hop_count());
  // The image also carries the path of the user file as it was given to the packer.
  EXPECT_EQ(opened->file_path(LinkFileKind::User), files.user_file);
  fs::remove(image);
}

}  // namespace
}  // namespace orvane
