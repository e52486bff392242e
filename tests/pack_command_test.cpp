// orvane-pack fails as the command line does on the same link files, under its own name, and
// on success writes an image that opens to the same network. Run as a program, it writes only
// the image: an IMAGE that is no regular file is refused and left as it was, and through
// symbolic links the file they name is replaced.

#include "pack/pack_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "orvane/image.h"
#include "orvane/network.h"
#include "orvane/text.h"
#include "pack/pack_report.h"
#include "support/child_process.h"
#include "support/disk_files.h"
#include "support/file_nodes.h"
#include "support/pipe.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::write_file;

const std::string kExamples = ORVANE_SOURCE_DIR "/examples/";

// A program's exit status and what it wrote to standard output and error.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// run_pack, reported as the program reports it.
Outcome pack(const std::vector<std::string_view>& args) {
  testing::Pipe out;
  testing::Pipe err;
  const int status = report_pack(run_pack(args), out.writer(), err.writer());
  return {status, out.drain(), err.drain()};
}

// The command line on the same files, its outputs captured.
Outcome run_orvane(const std::vector<std::string>& files, const fs::path& dir) {
  std::string command = ORVANE_BINARY " U0000099x GW-Tokyo-A";
  for (const std::string& file : files)
    command += " '" + file + "'";
  command += " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  return Outcome{WEXITSTATUS(status), read_file(dir / "out"), read_file(dir / "err")};
}

TEST(PackCommand, FailsAsTheCommandLineDoesUnderItsOwnName) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-pack-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string g = kExamples + "gateways.csv", s = kExamples + "satellites.csv",
                    u = kExamples + "users.csv", none = (dir / "none.csv").string();
  const std::vector<std::vector<std::string>> cases = {
      {none, s, u},
      {g, none, u},
      {g, s, none},
      {g, s, kExamples + "mistakes/bad-range.csv"},
      {g, s, kExamples + "mistakes/lower-case-header.csv"},
      {kExamples + "mistakes/lower-case-header.csv", s, u},
      {g, dir.string(), u},  // a folder opens, and then cannot be read
  };
  for (const std::vector<std::string>& files : cases) {
    SCOPED_TRACE(files[0] + " " + files[1] + " " + files[2]);
    const Outcome expected = run_orvane(files, dir);
    const std::string image = (dir / "net.img").string();
    const Outcome packed = pack({"orvane-pack", files[0], files[1], files[2], image});
    EXPECT_EQ(packed.status, expected.status);
    EXPECT_EQ(packed.out, expected.out);
    ASSERT_EQ(expected.err.rfind("orvane: ", 0), 0u) << expected.err;
    EXPECT_EQ(packed.err, "orvane-pack: " + expected.err.substr(8));
    EXPECT_FALSE(fs::exists(dir / "net.img"));
  }
  fs::remove_all(dir);
}

TEST(PackCommand, ArgumentsAndImageFailures) {
  const Outcome three = pack({"orvane-pack", "a", "b", "c"});
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.out,
            "Problem parsing arguments: Not the correct number of input arguments. Number of "
            "input arguments should be 4.\n");
  EXPECT_EQ(three.err,
            "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; see orvane-pack(1)\n");
  const Outcome not_text = pack({"orvane-pack", "a", "b\xff", "c", "d"});
  EXPECT_EQ(not_text.status, kFatalStopStatus);
  EXPECT_EQ(not_text.err, "orvane-pack: argument 2 is not valid UTF-8 text\n");
  const std::string g = kExamples + "gateways.csv", s = kExamples + "satellites.csv",
                    u = kExamples + "users.csv";
  const Outcome no_folder = pack({"orvane-pack", g, s, u, "/nonexistent-folder/net.img"});
  EXPECT_EQ(no_folder.status, kFatalStopStatus);
  EXPECT_EQ(no_folder.err,
            "orvane-pack: image \"/nonexistent-folder/net.img\": cannot create a temporary file "
            "beside it: No such file or directory (os error 2)\n");
}

TEST(PackCommand, OutOfMemoryAndAnUnwritableStatusOneMessageAreFatalStops) {
  testing::Pipe out;
  testing::Pipe err;
  EXPECT_EQ(report_pack(unexpected(PackError::out_of_memory(SIZE_MAX)), out.writer(), err.writer()),
            kFatalStopStatus);
  EXPECT_EQ(out.drain(), "");
  EXPECT_EQ(err.drain(),
            "orvane-pack: out of memory: a request for 18446744073709551615 bytes failed\n");

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  testing::Pipe help;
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
  ASSERT_TRUE(opened.has_value()) << describe(opened.error());
  auto loaded = load_network(files);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(opened->node_count(), loaded->node_count());
  EXPECT_EQ(opened->hop_count(), loaded->hop_count());
  EXPECT_EQ(opened->file_path(LinkFileKind::User), files.user_file);
  fs::remove(image);
}

// orvane-pack run as a program, with its images in a folder of the test's own.
class PackProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-pack-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    images_ = dir_ / "images";
    fs::create_directory(images_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // orvane-pack's arguments that save the example network as `image`.
  static std::vector<std::string> pack_example(const fs::path& image) {
    return {ORVANE_PACK_BINARY, kExamples + "gateways.csv", kExamples + "satellites.csv",
            kExamples + "users.csv", image.string()};
  }

  // Whether orvane-query answers a pair of the example network from `image`.
  static bool answers_the_example(const fs::path& image) {
    const testing::ChildOutcome answered = testing::run_child({ORVANE_QUERY_BINARY, image.string()},
                                                              "Start,Goal\nU0000099x,GW-Tokyo-A\n");
    return answered.status == 0 &&
           answered.out.starts_with(
               "{\"start\":\"U0000099x\",\"goal\":\"GW-Tokyo-A\",\"status\":\"ok\",");
  }

  // The names in `folder` and the kind of each, links not followed.
  static std::map<std::string, fs::file_type> listing(const fs::path& folder) {
    std::map<std::string, fs::file_type> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      names[entry.path().filename().string()] = entry.symlink_status().type();
    return names;
  }

  fs::path dir_;
  fs::path images_;
};

// Saving onto a FIFO, a directory, a device or a socket, or through a link onto one, would
// destroy or block on what the user named: each is refused before anything is written, and
// the node is still there, of its kind, with nothing beside it.
TEST_F(PackProgram, AnImageThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  ASSERT_EQ(::mkfifo((images_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(images_ / "folder");
  fs::create_symlink("fifo", images_ / "link-to-fifo");
  ASSERT_TRUE(testing::make_socket_node(images_ / "socket"));
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo", "a FIFO"},
               {"folder", "a directory"},
               {"socket", "a socket"},
               {"link-to-fifo", "a FIFO"},
               {"null", "a device"}};
  // A character device with the null device's numbers, where the system lets a test make one.
  const int no_device = testing::make_character_device(images_ / "null", 1, 3);
  const bool device = no_device == 0;
  const auto before = listing(images_);
  for (const auto& c : cases) {
    if (!device && std::string_view(c.name) == "null") continue;
    SCOPED_TRACE(c.name);
    const fs::path image = images_ / c.name;
    const testing::ChildOutcome packed = testing::run_child(pack_example(image));
    EXPECT_EQ(packed.status, kFatalStopStatus);
    EXPECT_EQ(packed.out, "");
    EXPECT_EQ(packed.err, "orvane-pack: image " + quoted_form(image.string()) +
                              ": not a regular file but " + c.kind + "\n");
    EXPECT_EQ(listing(images_), before);
    EXPECT_TRUE(fs::is_empty(images_ / "folder"));
  }
  if (!device) GTEST_SKIP() << "no device node could be made here: " << std::strerror(no_device);
}

// A link, and a link to that link, in one folder, naming an image in another: the file finally
// named is replaced by a whole image, and its temporary file was made beside it, so neither
// folder holds anything new; the links still name what they named.
TEST_F(PackProgram, ThroughSymbolicLinksTheFileTheyFinallyNameIsReplaced) {
  const fs::path targets = dir_ / "targets";
  fs::create_directory(targets);
  fs::create_symlink("../targets/net.img", images_ / "link");
  fs::create_symlink("link", images_ / "link-to-link");
  for (const char* name : {"link", "link-to-link"}) {
    SCOPED_TRACE(name);
    write_file(targets / "net.img", "not yet an image");
    const auto links = listing(images_);
    const auto target = listing(targets);
    const testing::ChildOutcome packed = testing::run_child(pack_example(images_ / name));
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out + packed.err, "");
    EXPECT_EQ(listing(images_), links);
    EXPECT_EQ(fs::read_symlink(images_ / "link"), "../targets/net.img");
    EXPECT_EQ(fs::read_symlink(images_ / "link-to-link"), "link");
    EXPECT_EQ(listing(targets), target);
    EXPECT_TRUE(answers_the_example(targets / "net.img"));
    EXPECT_TRUE(answers_the_example(images_ / name));
  }
}

}  // namespace
}  // namespace orvane
