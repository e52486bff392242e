// orvane-pack fails as the command line does on the same link files, under its own name, and
// on success writes an image that opens to the same network. Run as a program, it writes only
// the image: an IMAGE that is no regular file is refused and left as it was, through symbolic
// links the file they name is replaced, and a signal at any moment of a run leaves a whole
// image, the old one or the new, and no other file.

#include "pack/pack_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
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
#include "support/held_call.h"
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
  const Outcome three = pack({"orvane-pack", "a", "b", "c"});
  EXPECT_EQ(three.status, 1);
  EXPECT_EQ(three.out,
            "Problem parsing arguments: Not the correct number of input arguments. Number of "
            "input arguments should be 4.\n");
  EXPECT_EQ(three.err,
            "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; orvane-pack --series "
            "MANIFEST OUTDIR; see orvane-pack(1)\n");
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

// Whether `sig` is blocked in the thread `thread`, by the kernel's own account of its mask.
bool blocked_in(pid_t thread, int sig) {
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

// Where a signal finds orvane-pack: reading the link files (the user file a FIFO that the test
// has opened but feeds no whole row), flushing the image it wrote to the disk, or renaming it
// over the old one.
enum class Moment { Loading, Flushing, Renaming };

const char* name_of(Moment moment) {
  return moment == Moment::Loading    ? "loading"
         : moment == Moment::Flushing ? "flushing"
                                      : "renaming";
}

// The write end of `fifo`, once `child` has opened it to read; -1 if the child ended first.
int open_once_read(const fs::path& fifo, const testing::Child& child) {
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
      return -1;
    ::usleep(1000);
  }
}

// SIGINT, SIGTERM or SIGKILL at each moment of a run that replaces an image, held there
// deterministically: the run ends by that signal (never as a success), and the folder holds the
// old image, unchanged, or the whole new one, and nothing else. Once the temporary file has a
// name (where the file system has no unnamed files, from the start; else just before the
// rename) SIGINT and SIGTERM must wait for the save to finish or give up (they ended it there,
// leaving "IMAGE.tmp-PID-N" behind); only SIGKILL, which no program can catch, may leave that
// file, a whole image.
TEST_F(PackProgram, ASignalAtAnyMomentLeavesAWholeImageAndNoOtherFile) {
  const fs::path image = images_ / "net.img";
  const fs::path links = dir_ / "links";
  fs::create_directory(links);
  // The old image: a network of its own, so that which image is left shows.
  write_file(links / "old-gateways.csv", "Source,Dest,Range\nGW,S1,5\nGW,S1,5\n");
  write_file(links / "old-satellites.csv", "Source,Dest,Range\nS1,S1,1\n");
  write_file(links / "old-users.csv", "Source,Dest,Range\nU,S1,2\n");
  ASSERT_EQ(testing::run_child({ORVANE_PACK_BINARY, (links / "old-gateways.csv").string(),
                                (links / "old-satellites.csv").string(),
                                (links / "old-users.csv").string(), image.string()})
                .status,
            0);
  const std::string old_image = read_file(image);
  const fs::path fifo = links / "users.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int probe = ::open(images_.c_str(), O_TMPFILE | O_RDWR, 0600);
  const bool unnamed_files = probe >= 0;
  if (probe >= 0) ::close(probe);

  const struct {
    Moment moment;
    bool refuse_unnamed_files;  // as a file system without them does
    int signal;
    bool new_image;       // the save went on to its end before the signal took effect
    bool may_leave_file;  // SIGKILL after the temporary file was named
  } cases[] = {
      {Moment::Loading, false, SIGINT, false, false},
      {Moment::Loading, false, SIGTERM, false, false},
      {Moment::Loading, false, SIGKILL, false, false},
      {Moment::Flushing, false, SIGINT, false, false},
      {Moment::Flushing, false, SIGTERM, false, false},
      {Moment::Flushing, false, SIGKILL, false, false},
      {Moment::Flushing, true, SIGINT, false, false},
      {Moment::Flushing, true, SIGTERM, false, false},
      {Moment::Flushing, true, SIGKILL, false, true},
      {Moment::Renaming, false, SIGINT, true, false},
      {Moment::Renaming, false, SIGTERM, true, false},
      {Moment::Renaming, false, SIGKILL, false, true},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.moment)) + (c.refuse_unnamed_files ? ", named, " : ", ") +
                 strsignal(c.signal));
    const bool named = c.refuse_unnamed_files || !unnamed_files;
    if (c.signal == SIGKILL && c.moment != Moment::Loading && named && !c.may_leave_file) {
      skipped = true;  // a file system without unnamed files: the named file may be left
      continue;
    }
    write_file(image, old_image);
    std::vector<std::string> argv = pack_example(image);
    testing::ChildOutcome ended;
    if (c.moment == Moment::Loading) {
      argv[3] = fifo.string();
      testing::Child child(argv);
      const int feed = open_once_read(fifo, child);
      ASSERT_GE(feed, 0) << "orvane-pack ended before it read the user file";
      const std::string_view part = "Source,Dest,Range\nU0000099x,S5";
      ASSERT_EQ(::write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      ::kill(child.pid(), c.signal);
      ended = child.wait();
      ::close(feed);
    } else {
      testing::CallHolder holder(
          c.moment == Moment::Flushing ? testing::HeldCall::Fsync : testing::HeldCall::Rename,
          c.refuse_unnamed_files);
      testing::Child child(argv, "", [&] { holder.install_in_child(); });
      if (const std::string why = holder.take_over(); !why.empty()) GTEST_SKIP() << why;
      const pid_t thread = holder.wait_for_call();
      ASSERT_GT(thread, 0) << "orvane-pack ended before the call: " << child.wait().err;
      // The temporary file has a name from the start where unnamed files are refused.
      EXPECT_EQ(listing(images_).size(), named || c.moment == Moment::Renaming ? 2u : 1u);
      ::kill(child.pid(), c.signal);
      // A signal the program holds back cannot end the held call: the call must go on for the
      // program to act on the signal. One it does not hold ends the call, which must not go on.
      if (blocked_in(thread, c.signal)) holder.let_go();
      ended = child.wait();
    }
    EXPECT_EQ(ended.status, -c.signal) << ended.err;
    for (const auto& [name, kind] : listing(images_)) {
      if (name == "net.img") continue;
      const fs::path left = images_ / name;
      if (c.may_leave_file && name.starts_with("net.img.tmp-")) {
        EXPECT_EQ(testing::run_child({ORVANE_QUERY_BINARY, "--verify", left.string()}).status, 0)
            << name << " is not a whole image";
      } else {
        ADD_FAILURE() << name << " was left";
      }
      fs::remove(left);
    }
    if (c.new_image) {
      EXPECT_TRUE(answers_the_example(image));
    } else {
      EXPECT_TRUE(read_file(image) == old_image) << "the old image was changed";
    }
  }
  if (skipped) GTEST_SKIP() << "this file system has no unnamed files: SIGKILL may leave one named";
}

}  // namespace
}  // namespace orvane
