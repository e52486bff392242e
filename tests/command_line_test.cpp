/*
 * Tests the path from an argument list to an exit status: parsing, the text of errors, what goes
 * to which stream, and the order in which a run's stages fail. The reporting tests hand report_run
 * ready-made outcomes and read back what it wrote through pipes. The RunStages tests call
 * run_program on small link files in a temporary folder and look at the error it returns. The
 * nodes reached through NODES() outlive a run, so a test that expects none resets them first.
 */
#include "program/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program/run_report.h"
#include "support/pipe.h"

namespace orvane {
namespace {

constexpr std::string_view kCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";

TEST(ArgsParse, NeedsExactlyFiveArguments) {
  const struct {
    std::vector<std::string_view> args;
    // An empty list also counts as 0, so the count must not be the list's size less one, which
    // would wrap round for an unsigned size.
    std::size_t given;  // arguments after the program's name
  } refused[] = {
      {{}, 0},
      {{"orvane"}, 0},
      {{"orvane", "a", "b", "c", "d"}, 4},
      {{"orvane", "a", "b", "c", "d", "e", "f"}, 6},
  };
  for (const auto& c : refused) {
    auto parsed = Args::parse(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.args.size();
    const auto* count = std::get_if<RunError::ArgumentCount>(&parsed.error().detail());
    ASSERT_NE(count, nullptr) << c.args.size();
    EXPECT_EQ(count->given, c.given);
    EXPECT_EQ(parsed.error().exit_status(), 1);
    EXPECT_EQ(describe(parsed.error()), kCountMessage);
  }
}

// Parsing checks the number of arguments and nothing else: a start equal to the goal, an empty
// path and a file that does not exist all pass, and come back in the order given.
TEST(ArgsParse, CopiesTheFiveArgumentsUnchecked) {
  auto parsed = Args::parse({"ignored", "User7", "User7", "", "no such file", "u.csv"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->src_user, "User7");
  EXPECT_EQ(parsed->dst_gateway, "User7");
  EXPECT_EQ(parsed->gateway_file, "");
  EXPECT_EQ(parsed->satellite_file, "no such file");
  EXPECT_EQ(parsed->users_file, "u.csv");
}

TEST(RunErrorDescribe, OutOfMemoryNamesTheStageAndTheFileOrTheRoute) {
  // Paths and names are quoted, so none can break the diagnostic's line.
  EXPECT_EQ(
      describe(RunError::load_failure(LoadError::out_of_memory_opening(
          LinkFileKind::Satellite, std::make_shared<const std::string>("sats\n.csv"), 1048592))),
      "out of memory while opening the satellite file \"sats\\n.csv\": a request for "
      "1048592 bytes failed");
  // The tab and the double quote inside the names come out as \t and \", so the quotes round each
  // name still show where it ends.
  EXPECT_EQ(describe(RunError::writing_out_of_memory(94371889, "U\t1", "G\"W")),
            "out of memory while writing the route from \"U\\t1\" to \"G\\\"W\": a request for "
            "94371889 bytes failed");
}

TEST(RunProgram, TheFirstArgumentThatIsNotUtf8IsNamedByItsIndex) {
  // The bad bytes differ in kind: C3 opens a two-byte sequence that never continues, FF occurs
  // nowhere in UTF-8, and ED A0 80 would encode a surrogate. The second list is bad at both 2 and
  // 4, and the lower index wins.
  const struct {
    std::vector<std::string_view> args;
    std::size_t index;
  } cases[] = {
      {{"orvane\xC3", "U", "G", "g", "s", "u"}, 0},
      {{"orvane", "U", "G\xFF", "g", "s\xC3", "u"}, 2},
      {{"orvane", "U", "G", "g", "s", "u", "\xED\xA0\x80"}, 6},  // before the count
  };
  for (const auto& c : cases) {
    const auto result = run_program(c.args);
    ASSERT_FALSE(result.has_value()) << c.index;
    const auto* argument = std::get_if<RunError::ArgumentNotUtf8>(&result.error().detail());
    ASSERT_NE(argument, nullptr) << c.index;
    EXPECT_EQ(argument->index, c.index);
  }
}

// What report_run wrote to each stream, and the status it returned.
struct Report {
  int status;
  std::string out;
  std::string err;
};

// Both pipes are drained only once report_run has returned, so a case's text should stay small
// enough to wait in a pipe.
Report report(const Expected<void, RunError>& outcome) {
  testing::Pipe out;
  testing::Pipe err;
  const int status = report_run(outcome, out.writer(), err.writer());
  return {status, out.drain(), err.drain()};
}

TEST(ReportRun, StatusOneGoesToStandardOutputAndEveryFatalStopToStandardError) {
  const std::string long_path(300, 'p');  // past the line built without allocating
  // The expected texts rest on the platform: SIZE_MAX prints as 2^64 - 1 only where std::size_t
  // has 64 bits, and the numbers after "os error" are those of Linux.
  const struct {
    const char* what;
    Expected<void, RunError> outcome;
    Report want;
  } cases[] = {
      {"success", {}, {0, "", ""}},
      {"argument count",
       unexpected(RunError::argument_count(4)),
       {1, "Problem parsing arguments: " + std::string(kCountMessage) + "\n",
        "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)\n"}},
      {"open failure",
       unexpected(RunError::load_failure(LoadError::open_failure(
           LinkFileKind::Satellite, std::make_shared<const std::string>("s\n.csv"),
           OsError{ENOENT}))),
       {1, "Error: No such file or directory (os error 2)\n",
        "orvane: cannot open the satellite file \"s\\n.csv\"\n"}},
      {"argument not UTF-8",
       unexpected(RunError::argument_not_utf8(3)),
       {101, "", "orvane: argument 3 is not valid UTF-8 text\n"}},
      {"route not written",
       unexpected(RunError::write_failure(OsError{EPIPE})),
       {101, "", "orvane: cannot write the route to standard output: Broken pipe (os error 32)\n"}},
      {"out of memory, the largest request",
       unexpected(RunError::out_of_memory(SIZE_MAX)),
       {101, "", "orvane: out of memory: a request for 18446744073709551615 bytes failed\n"}},
      {"a long diagnostic",
       unexpected(RunError::load_failure(LoadError::out_of_memory_opening(
           LinkFileKind::Gateway, std::make_shared<const std::string>(long_path), 7))),
       {101, "",
        "orvane: out of memory while opening the gateway file \"" + long_path +
            "\": a request for 7 bytes failed\n"}},
  };
  for (const auto& c : cases) {
    const Report got = report(c.outcome);
    EXPECT_EQ(got.status, c.want.status) << c.what;
    EXPECT_EQ(got.out, c.want.out) << c.what;
    EXPECT_EQ(got.err, c.want.err) << c.what;
    // Success holds no error to ask. For the rest, the status the error gives by itself must agree
    // with the one report_run returned.
    if (!c.outcome) {
      EXPECT_EQ(c.outcome.error().exit_status(), c.want.status) << c.what;
    }
  }
}

TEST(ReportRun, AStatusOneMessageThatCannotBeWrittenIsAFatalStop) {
  // Opening /dev/full succeeds but each write to it fails with ENOSPC, which gives a standard
  // output that breaks only when the message is written.
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  testing::Pipe err;
  // On a working stream this outcome returns 1. Here the failed write replaces both the status and
  // the text on standard error.
  const int status = report_run(unexpected(RunError::argument_count(0)), full, err.writer());
  ::close(full);
  EXPECT_EQ(status, kFatalStopStatus);
  // No help: it stands beside a message that is not there.
  EXPECT_EQ(err.drain(),
            "orvane: cannot write to standard output: No space left on device (os error 28)\n");
}

// Three link files in a folder of their own, removed with it.
class RunStages : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/orvane-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Each file starts with its header and no rows, which lets a test rewrite just the file it is
    // about.
    for (const char* name : {"gateways.csv", "sats.csv", "users.csv"}) {
      std::ofstream(dir_ / name) << "Source,Dest,Range\n";
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // run_program with the start "U", the goal "G" and these files of the folder.
  Expected<void, RunError> run(std::string gateways = "gateways.csv",
                               std::string sats = "sats.csv") {
    // run_program takes string_views, so the paths are kept in a member; views of the temporary
    // strings would dangle before the call.
    paths_ = {(dir_ / gateways).string(), (dir_ / sats).string(), (dir_ / "users.csv").string()};
    return run_program({"orvane", "U", "G", paths_[0], paths_[1], paths_[2]});
  }

  std::filesystem::path dir_;
  std::vector<std::string> paths_;
};

TEST_F(RunStages, AFileThatDoesNotOpenIsAnOpenFailure) {
  // Clears nodes an earlier test may have loaded, which would make the last check fail for the
  // wrong reason.
  NODES().reset();
  const auto result = run("gateways.csv", "none.csv");
  ASSERT_FALSE(result.has_value());
  const LoadError* open_failure = result.error().open_failure();
  ASSERT_NE(open_failure, nullptr);
  EXPECT_EQ(std::get<LoadError::OpenFailure>(open_failure->cause()).os_error.code, ENOENT);
  EXPECT_EQ(open_failure->file(), LinkFileKind::Satellite);
  EXPECT_EQ(open_failure->path(), (dir_ / "none.csv").string());
  EXPECT_FALSE(NODES().has_value());  // nothing loaded before every file is open
}

TEST_F(RunStages, LaterStagesDoNotRunAfterAFailingOne) {
  // The gateway file is a folder: its read fails, so the satellite file is never loaded.
  std::filesystem::create_directory(dir_ / "folder");
  // A good row, so that loading this file by mistake would have something to put in NODES() and
  // the last check would notice.
  std::ofstream(dir_ / "sats.csv") << "Source,Dest,Range\nA,B,1\n";
  NODES().reset();
  const auto result = run("folder");
  ASSERT_FALSE(result.has_value());
  // A folder can be opened for reading, and only the read fails, with EISDIR (21). The error
  // therefore belongs to the gateway stage and is no open failure.
  ASSERT_EQ(result.error().open_failure(), nullptr);
  const std::string diagnostic = describe(result.error());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(diagnostic.rfind("Error Parsing Gateway Data.: read failure in ", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("(os error 21)"), std::string::npos) << diagnostic;
  EXPECT_FALSE(NODES().has_value());
}

TEST_F(RunStages, EachStageFailureNamesItsStage) {
  // Each row gets one stage further than the one before: a row with two fields instead of three,
  // then no U, then U but no G, and last both names without a route. The repeated U,B,1 shows that
  // a duplicate link does not stop the load.
  const struct {
    const char* what;
    const char* sats;
    const char* message;
  } cases[] = {
      {"bad satellite row", "Source,Dest,Range\nA,B\n",
       "Error Parsing Sat Data.: field-count mismatch in "},
      {"start not loaded", "Source,Dest,Range\nA,B,1\n",
       "no node is named \"U\": the start is in none of the three link files"},
      {"goal not loaded", "Source,Dest,Range\nU,B,1\nU,B,1\n",
       "no node is named \"G\": the goal is in none of the three link files"},
      {"no route", "Source,Dest,Range\nU,G,1\n", "no route from \"U\" to \"G\": both are"},
  };
  for (const auto& c : cases) {
    // Opening the stream truncates the previous case's rows, and the temporary closes at the end
    // of the statement, so the text is on file before run() reads it.
    std::ofstream(dir_ / "sats.csv") << c.sats;
    const auto result = run();
    ASSERT_FALSE(result.has_value()) << c.what;
    ASSERT_EQ(result.error().open_failure(), nullptr) << c.what;
    // The table holds only part of each diagnostic, hence a search and not a comparison of the
    // whole text.
    EXPECT_NE(describe(result.error()).find(c.message), std::string::npos)
        << c.what << ": " << describe(result.error());
  }
}

}  // namespace
}  // namespace orvane
