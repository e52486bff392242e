// Runs the built program on small link files and checks its standard output bytes, standard
// error and exit status, including the faults of its environment.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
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

#include "orvane/network.h"
#include "orvane/search.h"
#include "output/quoted_form.h"

#include "support/address_sanitizer.h"
#include "support/disk_files.h"
namespace {

// A child still running after this long is taken to hang and ended by SIGALRM. Generous: a
// debug build on a busy two-core machine can take tens of seconds over the large-name cases.
constexpr unsigned kHangSeconds = 180;

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::write_file;

// OverFileSizeLimit: captured to a file that may not grow (RLIMIT_FSIZE 0).
enum class Stdout { Captured, Closed, Full, ReadOnly, BrokenPipe, OverFileSizeLimit };

struct Outcome {
  int status = -1;  // exit status, or -signal when killed
  std::string out;
  std::string err;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the three link files (gateways.csv, sats.csv, users.csv) into the test's folder.
  void files(std::string_view gateways, std::string_view sats, std::string_view users) {
    write_file(dir_ / "gateways.csv", gateways);
    write_file(dir_ / "sats.csv", sats);
    write_file(dir_ / "users.csv", users);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // The lines a missing route's diagnostic ends with: what each file of files() recorded, as
  // "N rows recorded a hop, M rows only created nodes", then the rule.
  std::string recording_lines(const char* gateways, const char* sats, const char* users) const {
    return "  the gateway file \"" + path("gateways.csv") + "\": " + gateways +
           "\n  the satellite file \"" + path("sats.csv") + "\": " + sats + "\n  the user file \"" +
           path("users.csv") + "\": " + users +
           "\n  a row records its hop only when its destination node already existed before it "
           "(the first row naming a node as destination only creates it)\n";
  }

  // The usual five arguments with the three files of files().
  Outcome route(const std::string& start, const std::string& goal, Stdout mode = Stdout::Captured) {
    return run({"orvane", start, goal, path("gateways.csv"), path("sats.csv"), path("users.csv")},
               mode);
  }

  // Runs the program with exactly `argv` (element 0 included).
  Outcome run(const std::vector<std::string>& argv, Stdout mode = Stdout::Captured) {
    const std::string out_path = path("stdout.txt");
    const std::string err_path = path("stderr.txt");
    int pipe_fds[2] = {-1, -1};
    if (mode == Stdout::BrokenPipe && pipe(pipe_fds) != 0) ADD_FAILURE() << "pipe";
    // Under the file-size limit standard error cannot be a file either: it goes to a pipe,
    // read once the program has ended (a diagnostic fits in the pipe's buffer).
    int err_pipe[2] = {-1, -1};
    if (mode == Stdout::OverFileSizeLimit && pipe(err_pipe) != 0) ADD_FAILURE() << "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
      // Standard error first, so that closing standard output below leaves it closed.
      const int err_fd = err_pipe[1] >= 0
                             ? err_pipe[1]
                             : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err_fd, STDERR_FILENO);
      close(err_fd);
      if (err_pipe[0] >= 0) close(err_pipe[0]);
      int out_fd = -1;
      switch (mode) {
        case Stdout::Captured:
          out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          break;
        case Stdout::OverFileSizeLimit: {
          out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          const rlimit no_growth = {0, 0};
          setrlimit(RLIMIT_FSIZE, &no_growth);
          break;
        }
        case Stdout::Closed:
          break;
        case Stdout::Full:
          out_fd = open("/dev/full", O_WRONLY);
          break;
        case Stdout::ReadOnly:
          write_file(out_path, "");
          out_fd = open(out_path.c_str(), O_RDONLY);
          break;
        case Stdout::BrokenPipe:
          close(pipe_fds[0]);  // the reader is gone before the program starts
          out_fd = pipe_fds[1];
          break;
      }
      if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
      if (mode == Stdout::Closed) close(STDOUT_FILENO);
      // The test runner may ignore SIGPIPE; the program must not rely on inheriting either way.
      signal(SIGPIPE, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      if (address_space_limit_ != 0) {
        const rlimit limit = {address_space_limit_, address_space_limit_};
        setrlimit(RLIMIT_AS, &limit);
      }
      // A program that hangs is ended by SIGALRM, which the status then shows.
      alarm(kHangSeconds);
      std::vector<char*> args;
      for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(ORVANE_BINARY, args.data());
      _exit(127);
    }
    if (mode == Stdout::BrokenPipe) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    if (err_pipe[1] >= 0) close(err_pipe[1]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    if (mode == Stdout::Captured || mode == Stdout::ReadOnly || mode == Stdout::OverFileSizeLimit) {
      outcome.out = read_file(out_path);
    }
    if (err_pipe[0] >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0)
        outcome.err.append(buf, static_cast<std::size_t>(n));
      close(err_pipe[0]);
    } else {
      outcome.err = read_file(err_path);
    }
    return outcome;
  }

  fs::path dir_;
  rlim_t address_space_limit_ = 0;  // RLIMIT_AS of the program when not 0
};

constexpr const char* kHeader = "Source,Dest,Range\n";

std::string with_header(std::string_view rows) {
  return std::string(kHeader) + std::string(rows);
}

// A small network with one route from User to GW through three satellites. The first gateway
// row records nothing, since GW does not exist yet.
#define FOUR_HOP_NETWORK_FILES                                       \
  files(with_header("GW,Sat3,100\nGW,Sat4,400\n"),                   \
        with_header("Sat3,Sat4,100\nSat5,Sat3,50\nSat5,Sat4,300\n"), \
        with_header("User,Sat5,10\n"))

TEST_F(EndToEnd, PrintsTheRouteThroughThreeSatellites) {
  FOUR_HOP_NETWORK_FILES;
  const Outcome o = route("User", "GW");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\"User\"\n\"Sat5\"\n\"Sat3\"\n\"Sat4\"\n\"GW\"\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(EndToEnd, StartEqualToGoalIsOneLine) {
  FOUR_HOP_NETWORK_FILES;
  const Outcome o = route("Sat5", "Sat5");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "\"Sat5\"\n");
}

TEST_F(EndToEnd, TiesAreBrokenByTheQueueDiscipline) {
  // Three creation rows make every node exist, then S gets hops to A, B, C, D of equal cost.
  files(kHeader, with_header("G,A,0\nB,C,0\nD,S,0\nS,A,1\nS,B,1\nS,C,1\nS,D,1\nB,G,1\nC,G,1\n"),
        kHeader);
  EXPECT_EQ(route("S", "G").out, "\"S\"\n\"C\"\n\"G\"\n");
}

TEST_F(EndToEnd, NaNHopsComeAfterEveryNumber) {
  files(kHeader, with_header("G,A,0\nB,S,0\nS,A,NaN\nS,B,5\nA,G,1\nB,G,100\n"), kHeader);
  EXPECT_EQ(route("S", "G").out, "\"S\"\n\"B\"\n\"G\"\n");
  files(kHeader, with_header("G,A,0\nS,A,nan\nA,G,1\n"), kHeader);
  EXPECT_EQ(route("S", "G").out, "\"S\"\n\"A\"\n\"G\"\n");
}

TEST_F(EndToEnd, NamesAreWrittenInQuotedForm) {
  files(kHeader, with_header("\"G\"\"\t1\",\"A\nB\",0\n\"A\nB\",\"G\"\"\t1\",2\n"), kHeader);
  const Outcome o = route("A\nB", "G\"\t1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\"A\\nB\"\n\"G\\\"\\t1\"\n");
}

TEST_F(EndToEnd, WrongArgumentCountIsStatusOneWithTheSynopsis) {
  // What a new user tries first, and counts off by one either way.
  std::vector<std::vector<std::string>> cases = {
      {"orvane"}, {"orvane", "--help"}, {"orvane", "-h"}, {"orvane", "--version"}};
  for (std::size_t count : {4u, 6u}) {
    cases.push_back({"orvane"});
    for (std::size_t i = 0; i < count; ++i)
      cases.back().push_back(path("missing.csv"));
  }
  for (const auto& argv : cases) {
    const Outcome o = run(argv);
    EXPECT_EQ(o.status, 1) << argv.size();
    EXPECT_EQ(o.out,
              "Problem parsing arguments: Not the correct number of input arguments. Number of "
              "input arguments should be 5.\n");
    EXPECT_EQ(o.err,
              "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)\n");
  }
}

TEST_F(EndToEnd, FirstFileThatCannotBeOpenedIsReported) {
  const std::string missing = "Error: " + std::string(std::strerror(ENOENT)) + " (os error 2)\n";
  // Malformed files that exist are never read when a later file is missing.
  files("no header,,\n\xff\n", "x\n1,2\n", "unused");
  const struct {
    std::vector<std::string> argv;
    std::string help;  // which file, by its path, on standard error
  } cases[] = {
      {{"orvane", "U", "G", path("none.csv"), path("sats.csv"), path("users.csv")},
       "orvane: cannot open the gateway file \"" + path("none.csv") + "\"\n"},
      {{"orvane", "U", "G", path("gateways.csv"), path("none.csv"), path("users.csv")},
       "orvane: cannot open the satellite file \"" + path("none.csv") + "\"\n"},
      {{"orvane", "U", "G", path("gateways.csv"), path("sats.csv"), path("none.csv")},
       "orvane: cannot open the user file \"" + path("none.csv") + "\"\n"},
      {{"orvane", "U", "G", "", path("sats.csv"), path("users.csv")},
       "orvane: cannot open the gateway file \"\"\n"},
      {{"orvane", "U", "G", path("gateways.csv"), path("sats.csv"), "a\tb\"c"},
       "orvane: cannot open the user file \"a\\tb\\\"c\"\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.argv);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, missing);
    EXPECT_EQ(o.err, c.help);
  }
}

TEST_F(EndToEnd, FilesAfterTheFirstMissingOneAreNotOpened) {
  // Opening a FIFO that has no writer blocks: a program that tried to open the user file
  // after the missing satellite file would hang instead of reporting error 2.
  files(kHeader, kHeader, "");
  fs::remove(dir_ / "users.csv");
  ASSERT_EQ(mkfifo(path("users.csv").c_str(), 0600), 0);
  const Outcome o =
      run({"orvane", "U", "G", path("gateways.csv"), path("none.csv"), path("users.csv")});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Error: " + std::string(std::strerror(ENOENT)) + " (os error 2)\n");
}

TEST_F(EndToEnd, UnreadableFileStopsWithItsStageMessage) {
  const char* messages[] = {"Error Parsing Gateway Data.", "Error Parsing Sat Data.",
                            "Error Parsing User Data."};
  for (int which = 0; which < 3; ++which) {
    FOUR_HOP_NETWORK_FILES;
    const char* names[] = {"gateways.csv", "sats.csv", "users.csv"};
    fs::remove(dir_ / names[which]);
    fs::create_directory(dir_ / names[which]);
    const Outcome o = route("User", "GW");
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(messages[which]), std::string::npos) << o.err;
    fs::remove(dir_ / names[which]);
  }
}

TEST_F(EndToEnd, BadRowStopsWithPositionAndData) {
  files(kHeader, with_header("A,B,1\nA,B,2\nB,A,3\nA,B\n"), with_header("bad"));
  const Outcome o = route("A", "B");
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");
  for (const char* part :
       {"Error Parsing Sat Data.: ", "field-count mismatch", "sats.csv", "line 5", "byte 36",
        "record 4", "expected 3 fields as in the header, found 2"}) {
    EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;
  }
  files(kHeader, kHeader, with_header("U,V, 1\n"));
  const Outcome number = route("U", "V");
  EXPECT_EQ(number.status, 101);
  EXPECT_NE(number.err.find("Error Parsing User Data.: "), std::string::npos);
  EXPECT_NE(number.err.find("invalid float literal"), std::string::npos) << number.err;
}

TEST_F(EndToEnd, HeaderAndRangeMistakesShowTheColumnAndTheText) {
  const struct {
    const char* what;
    std::string users;
    std::vector<std::string> parts;
  } cases[] = {
      {"header in lower case",
       "source,dest,range\nUser,Sat5,10\n",
       {"Error Parsing User Data.", "users.csv\" at line 2, byte 18, record 1",
        "missing field `Source`: the header on line 1 lacks it; its 3 columns are \"source\", "
        "\"dest\", \"range\"\n"}},
      {"header split by semicolons",
       "Source;Dest;Range\nUser;Sat5;10\n",
       {"Error Parsing User Data.", "line 2",
        "missing field `Source`: the header on line 1 lacks it; its 1 column is "
        "\"Source;Dest;Range\"\n"}},
      {"header after a blank line",
       "\nsource,Dest,Range\nUser,Sat5,10\n",
       {"missing field `Source`: the header on line 2 lacks it"}},
      {"bad Range",
       "Source,Dest,Range\nUser,Sat5,10 km\n",
       {"Error Parsing User Data.", "line 2, byte 18, record 1",
        ": column 3 \"Range\": invalid float literal: \"10 km\"\n"}},
      {"Range first, quoted field",
       "Range,Source,Dest\n\"1,5\",User,Sat5\n",
       {": column 1 \"Range\": invalid float literal: \"1,5\"\n"}},
      {"long Range cut",
       "Source,Dest,Range\nUser,Sat5," + std::string(500, '9') + "x\n",
       {": column 3 \"Range\": invalid float literal: \"" + std::string(48, '9') +
        "\"... (501 bytes)\n"}},
      {"text that is not UTF-8",
       "Source,Note,Dest,Range\nUser,caf\xE9,Sat5,10\n",
       {": column 2 \"Note\" is not valid UTF-8 after its first 3 bytes: \"caf\\xe9\"\n"}},
  };
  for (const auto& c : cases) {
    files(with_header("GW,Sat3,100\nGW,Sat4,400\n"),
          with_header("Sat3,Sat4,100\nSat5,Sat3,50\nSat5,Sat4,300\n"), c.users);
    const Outcome o = route("User", "GW");
    EXPECT_EQ(o.status, 101) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    for (const std::string& part : c.parts)
      EXPECT_NE(o.err.find(part), std::string::npos) << c.what << ": " << part << " in " << o.err;
  }
}

// One quoted form for every path and name the program shows: byte 0x01 in a folder's name, in
// a node's name and in a start that is in no file is written \u{1} in each message alike.
TEST_F(EndToEnd, OneByteIsWrittenAlikeInEveryMessage) {
  const fs::path odd = dir_ / "odd\x01";
  fs::create_directory(odd);
  write_file(odd / "sats.csv", with_header("A,B\n"));
  const std::string odd_folder = "\"" + dir_.string() + "/odd\\u{1}/";
  files(with_header("GW,Sat3,100\nGW,S\x01,400\n"),
        with_header("Sat3,S\x01,100\nSat5,Sat3,50\nSat5,S\x01,300\n"),
        with_header("User,Sat5,10\n"));
  const struct {
    const char* what;
    std::vector<std::string> argv;
    int status;
    std::string out;
    std::string err_start;
  } cases[] = {
      {"a path that does not open",
       {"orvane", "User", "GW", path("gateways.csv"), (odd / "none.csv").string(),
        path("users.csv")},
       1,
       "Error: " + std::string(std::strerror(ENOENT)) + " (os error 2)\n",
       "orvane: cannot open the satellite file " + odd_folder + "none.csv\"\n"},
      {"a path in a reader error",
       {"orvane", "User", "GW", path("gateways.csv"), (odd / "sats.csv").string(),
        path("users.csv")},
       101,
       "",
       "orvane: Error Parsing Sat Data.: field-count mismatch in " + odd_folder + "sats.csv\""},
      {"a name in the route",
       {"orvane", "User", "GW", path("gateways.csv"), path("sats.csv"), path("users.csv")},
       0,
       "\"User\"\n\"Sat5\"\n\"Sat3\"\n\"S\\u{1}\"\n\"GW\"\n",
       ""},
      {"a start in no file",
       {"orvane", "User\x01", "GW", path("gateways.csv"), path("sats.csv"), path("users.csv")},
       101,
       "",
       "orvane: no node is named \"User\\u{1}\": the start is in none of the three link files\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.argv);
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << c.what << ": " << o.err;
    EXPECT_EQ(o.err.empty(), c.err_start.empty()) << c.what << ": " << o.err;
  }
}

TEST_F(EndToEnd, StartOrGoalInNoFileIsToldApartFromNoRoute) {
  FOUR_HOP_NETWORK_FILES;
  // Only a missing goal or route comes with what each file recorded.
  const std::string recorded = recording_lines("1 row recorded a hop, 1 row only created nodes",
                                               "3 rows recorded a hop, 0 rows only created nodes",
                                               "1 row recorded a hop, 0 rows only created nodes");
  const struct {
    std::string start;
    std::string goal;
    std::string diagnostic;
  } cases[] = {
      {"Nobody", "GW",
       "no node is named \"Nobody\": the start is in none of the three link files\n"},
      {"Nobody", "Nowhere",
       "no node is named \"Nobody\": the start is in none of the three link files\n"},
      {"User", "GW-Nowhere",
       "no node is named \"GW-Nowhere\": the goal is in none of the three link files\n" + recorded},
      {"User", "gw",
       "no node is named \"gw\": the goal is in none of the three link files\n" + recorded},
      {"GW", "User",
       "no route from \"GW\" to \"User\": both are in the network, but no chain of hops leads "
       "from the start to the goal\n" +
           recorded},
  };
  for (const auto& c : cases) {
    const Outcome o = route(c.start, c.goal);
    EXPECT_EQ(o.status, 101) << c.start << " " << c.goal;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "orvane: " + c.diagnostic);
  }
}

TEST_F(EndToEnd, NoRouteCountsTheRowsThatRecordedAHopInEachFile) {
  const std::string no_route =
      "orvane: no route from \"User\" to \"GW\": both are in the network, but no chain of hops "
      "leads from the start to the goal\n";
  const std::string no_goal =
      "orvane: no node is named \"GW-B\": the goal is in none of the three link files\n";
  // Each link written once, each to a node not named before it: the route is all there to
  // read, and not one hop is recorded.
  files(kHeader, with_header("User,Sat1,10\nSat1,Sat2,50\nSat2,GW,100\n"), kHeader);
  const std::string none_recorded =
      recording_lines("0 rows recorded a hop, 0 rows only created nodes",
                      "0 rows recorded a hop, 3 rows only created nodes",
                      "0 rows recorded a hop, 0 rows only created nodes");
  for (const auto& [goal, first_line] : {std::pair{"GW", no_route}, std::pair{"GW-B", no_goal}}) {
    const Outcome o = route("User", goal);
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, first_line + none_recorded);
  }

  // The gateway file names Sat2 and GW first, so the satellite rows into them record hops, as
  // does the user file's row into Sat1; but the user's own link came first into Sat1 and only
  // created it.
  const std::string gateways = with_header("GW,Sat2,100\n");
  const std::string sats = with_header("User,Sat1,10\nSat1,Sat2,50\nSat2,GW,100\n");
  files(gateways, sats, with_header("Sat3,Sat1,5\n"));
  const Outcome mixed = route("User", "GW");
  EXPECT_EQ(mixed.status, 101);
  EXPECT_EQ(mixed.out, "");
  EXPECT_EQ(mixed.err,
            no_route + recording_lines("0 rows recorded a hop, 1 row only created nodes",
                                       "2 rows recorded a hop, 1 row only created nodes",
                                       "1 row recorded a hop, 0 rows only created nodes"));
  // Writing the user's link once more records it, and the route is found.
  files(gateways, sats, with_header("Sat3,Sat1,5\nUser,Sat1,10\n"));
  const Outcome found = route("User", "GW");
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "\"User\"\n\"Sat1\"\n\"Sat2\"\n\"GW\"\n");
}

// Runs the program on the four-hop network with the user file a FIFO that this process feeds
// in two parts: the second only after the program has read the first and a further 1.2 s have
// passed, so loading takes more than a second however fast the machine is. With `terminal`,
// standard output and standard error share one pseudo-terminal in raw mode (bytes pass as they
// are), and `out` is all it showed; else each goes to its own file.
class SlowLoad : public EndToEnd {
 protected:
  Outcome run_slowly(bool terminal) {
    FOUR_HOP_NETWORK_FILES;
    fs::remove(dir_ / "users.csv");
    if (mkfifo(path("users.csv").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";

    int master = -1;
    int slave = -1;
    if (terminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) ADD_FAILURE() << "pty";
      slave = open(ptsname(master), O_RDWR | O_NOCTTY);
      termios mode{};
      tcgetattr(slave, &mode);
      cfmakeraw(&mode);
      tcsetattr(slave, TCSANOW, &mode);
      const winsize wide{24, 300, 0, 0};  // the whole line fits, however long the path
      ioctl(master, TIOCSWINSZ, &wide);
    }
    const std::string err_path = path("stderr.txt");
    const std::string out_path = path("stdout.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      if (terminal) {
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(slave);
        close(master);
        // A terminal that can erase a line, whatever the one running the tests says it is.
        setenv("TERM", "xterm", 1);
      } else {
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
      }
      alarm(kHangSeconds);
      execl(ORVANE_BINARY, "orvane", "User", "GW", path("gateways.csv").c_str(),
            path("sats.csv").c_str(), path("users.csv").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (terminal) close(slave);

    const int feed = open(path("users.csv").c_str(), O_WRONLY);  // waits for the program
    write_all_of(feed, kHeader);
    // Until the program has taken the first part, so the second comes in a later read.
    int unread = 1;
    for (int tries = 0; tries < 20000 && unread > 0; ++tries) {
      ioctl(feed, FIONREAD, &unread);
      if (unread > 0) usleep(1000);
    }
    usleep(1'200'000);
    write_all_of(feed, "User,Sat5,10\n");
    close(feed);

    Outcome outcome;
    if (terminal) {
      char buf[4096];
      ssize_t n;
      // The pseudo-terminal reports EIO once the program has ended and all it wrote is read.
      while ((n = read(master, buf, sizeof buf)) > 0)
        outcome.out.append(buf, static_cast<std::size_t>(n));
      close(master);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    if (!terminal) {
      outcome.out = read_file(out_path);
      outcome.err = read_file(err_path);
    }
    return outcome;
  }

  static void write_all_of(int fd, std::string_view bytes) {
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "write to the FIFO";
  }
};

constexpr std::string_view kFourHopRoute = "\"User\"\n\"Sat5\"\n\"Sat3\"\n\"Sat4\"\n\"GW\"\n";

TEST_F(SlowLoad, ATerminalShowsProgressThenOnlyTheRoute) {
  const Outcome o = run_slowly(true);
  EXPECT_EQ(o.status, 0) << o.out;
  const std::string erase = "\r\x1b[K";
  const std::size_t drawn =
      o.out.find(erase + "orvane: reading the user file \"" + path("users.csv") + "\": ");
  ASSERT_EQ(drawn, 0u) << o.out;
  // The line is redrawn in place, erased, and the route follows alone.
  const std::size_t erased = o.out.rfind(erase);
  EXPECT_EQ(o.out.substr(erased), erase + std::string(kFourHopRoute)) << o.out;
  EXPECT_EQ(o.out.substr(0, erased).find('\n'), std::string::npos) << o.out;
  // A FIFO has no size to show: the bytes read so far (both parts) and the rate.
  EXPECT_NE(o.out.find("\": 31 bytes, ", drawn), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" bytes/s" + erase, drawn), std::string::npos) << o.out;
}

TEST_F(SlowLoad, NoProgressWhenStandardErrorIsAFile) {
  const Outcome o = run_slowly(false);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kFourHopRoute);
  EXPECT_EQ(o.err, "");
}

TEST_F(EndToEnd, FallingCycleIsAFatalStopThatSaysWhatWasSeen) {
  // Whether the cycle's hops sum below zero, hold -inf, or sum to zero exactly but round
  // down, the stop says only that going round lowered the node's cost.
  const struct {
    const char* what;
    const char* sats;
    const char* node;
  } cases[] = {
      {"sum below zero", "B,A,0\nS,A,1\nA,B,-2\nB,A,1\n", "A"},
      {"-inf self-loop", "S,A,1\nS,A,1\nA,A,-inf\n", "A"},
      {"zero sum rounded down", "Ax,Bx,0\nS,Ax,0.5\nAx,Bx,-520.812\nBx,Ax,520.812\n", "Ax"},
  };
  for (const auto& c : cases) {
    files(kHeader, with_header(c.sats), kHeader);
    const Outcome o = route("S", "G");
    const std::string node = std::string("\"") + c.node + "\"";
    EXPECT_EQ(o.status, 101) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
    EXPECT_EQ(o.err, "orvane: a cycle of hops through " + node +
                         ", reachable from \"S\", lowered the cost of " + node +
                         " (negative ranges), so a cheapest route to \"G\" would pass through " +
                         node + " twice: none is given\n")
        << c.what;
  }
}

TEST_F(EndToEnd, NegativeRangesThatKeepLoweringCostsStopTheSearch) {
  // Each level's detour Wi is cheaper than its direct hop, and the deeper detours are taken
  // first, so every level doubles the expansions: 30 levels would take minutes. All names end
  // in 'x', one class.
  constexpr int kLevels = 30;
  std::string sats = kHeader;
  const auto v = [](int i) { return "V" + std::to_string(i) + "x"; };
  const auto w = [](int i) { return "W" + std::to_string(i) + "x"; };
  for (int i = 0; i <= kLevels; ++i)  // rows that create the nodes, so later rows record
    sats += v(i) + "," + v(i) + ",0\n" + w(i) + "," + w(i) + ",0\n";
  for (int i = 0; i < kLevels; ++i) {
    const long long c = (kLevels - i) * (1LL << kLevels);
    sats += v(i) + "," + v(i + 1) + ",0\n" + v(i) + "," + w(i) + "," + std::to_string(c) + "\n";
    sats += w(i) + "," + v(i + 1) + ",-" + std::to_string(c + (1LL << (kLevels - 1 - i))) + "\n";
  }
  files(with_header("GW,GW,0\n"), sats, with_header("U,V0x,1\nU,V0x,1\n"));
  const Outcome o = route("U", "GW");
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("negative ranges make the search from \"U\" to \"GW\" too long"),
            std::string::npos)
      << o.err;
}

TEST_F(EndToEnd, WriteOverTheFileSizeLimitIsAFailedWrite) {
  FOUR_HOP_NETWORK_FILES;
  const Outcome o = route("User", "GW", Stdout::OverFileSizeLimit);
  EXPECT_EQ(o.status, 101);  // not killed by SIGXFSZ
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find(std::strerror(EFBIG)), std::string::npos) << o.err;
}

TEST_F(EndToEnd, OutOfMemoryNamesTheStageTheFileTheRowAndTheSize) {
  ORVANE_SKIP_UNDER_ASAN();
  // A header row that never ends: the row buffer grows until a request fails.
  files("", kHeader, kHeader);
  address_space_limit_ = rlim_t{128} << 20;
  const Outcome o = run({"orvane", "U", "GW", "/dev/zero", path("sats.csv"), path("users.csv")});
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");
  for (const char* part : {"Error Parsing Gateway Data.", "out of memory in \"/dev/zero\"",
                           "at line 1, byte 0", "bytes failed"}) {
    EXPECT_NE(o.err.find(part), std::string::npos) << part << "\n" << o.err;
  }
  // The size is the failed request's own, recorded where the buffer grows.
  EXPECT_EQ(o.err.find("a request for 0 bytes"), std::string::npos) << o.err;
}

// The N of "...: a request for N bytes failed\n" ending `err`, or 0 if it does not end so.
std::uint64_t failed_request(const std::string& err) {
  const std::string tail = " bytes failed\n";
  const std::size_t at = err.rfind(": a request for ");
  if (at == std::string::npos || !err.ends_with(tail)) return 0;
  return std::strtoull(err.c_str() + at + 16, nullptr, 10);
}

TEST_F(EndToEnd, OutOfMemoryWhileOpeningNamesTheFile) {
  ORVANE_SKIP_UNDER_ASAN();
  // Each reader maps its 1 MB read buffer as its file opens, so as the address-space limit
  // rises past what the program needs to start, opening fails at the gateway, the satellite,
  // then the user file, and then the run goes on to find no start. The steps are finer than
  // a buffer, so every file's turn is seen, whatever the program needs to start.
  files(kHeader, kHeader, kHeader);
  const std::string opening[] = {
      "orvane: out of memory while opening the gateway file \"" + path("gateways.csv") + "\": ",
      "orvane: out of memory while opening the satellite file \"" + path("sats.csv") + "\": ",
      "orvane: out of memory while opening the user file \"" + path("users.csv") + "\": "};
  const std::string no_start =
      "orvane: no node is named \"U\": the start is in none of the three link files\n";
  std::size_t seen[3] = {};
  std::size_t latest = 0;   // the latest file named so far
  bool all_opened = false;  // a run got past opening
  bool ran_to_the_end = false;
  for (rlim_t limit = rlim_t{2} << 20; limit <= rlim_t{64} << 20 && !ran_to_the_end;
       limit += rlim_t{64} << 10) {
    address_space_limit_ = limit;
    const Outcome o = route("U", "G");
    std::size_t file = 0;
    while (file < 3 && !o.err.starts_with(opening[file]))
      ++file;
    // Until the first file's turn the program may fail to start at all (the dynamic loader or
    // the C++ runtime gives up, even the arguments may not fit); from then on, every run is
    // a fatal stop.
    if (file == 3 && seen[0] == 0) continue;
    EXPECT_EQ(o.status, 101) << "under " << limit << " bytes: " << o.err;
    EXPECT_EQ(o.out, "") << limit;
    if (file < 3) {
      EXPECT_FALSE(all_opened) << "under " << limit << " bytes: " << o.err;
      EXPECT_GE(file, latest) << "under " << limit << " bytes: " << o.err;
      latest = file;
      ++seen[file];
      // The buffer's own request, recorded where it is mapped.
      EXPECT_GE(failed_request(o.err), std::uint64_t{1} << 20) << o.err;
      continue;
    }
    // Past opening, loading may still run out of memory, but it names its stage too.
    all_opened = true;
    ran_to_the_end = o.err == no_start;
    EXPECT_FALSE(o.err.starts_with("orvane: out of memory: ")) << limit << ": " << o.err;
  }
  EXPECT_TRUE(ran_to_the_end);
  for (std::size_t file = 0; file < 3; ++file)
    EXPECT_GT(seen[file], 0u) << opening[file];
}

TEST_F(EndToEnd, OutOfMemoryWhileWritingNamesTheRoute) {
  ORVANE_SKIP_UNDER_ASAN();
  // A route through a node named by 8 MB of NUL bytes: loaded in about 60 MB of address space,
  // but its quoted form, built whole before it is written, takes 40 MB more ("\u{0}" for each
  // byte) and grows by doubling. Writing fails from a limit of about 60 MB to one of about
  // 140 MB; 96 MB leaves room either side.
  const std::string name(std::size_t{8} << 20, '\0');
  files(with_header("G,G,0\n"), with_header(name + ",G,1\n"), with_header("U," + name + ",1\n"));
  address_space_limit_ = rlim_t{96} << 20;
  const Outcome o = route("U", "G");
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");  // the route is written whole or not at all
  const std::string stage =
      "orvane: out of memory while writing the route from \"U\" to \"G\": a request for ";
  EXPECT_EQ(o.err.substr(0, stage.size()), stage) << o.err.substr(0, 300);
  EXPECT_GT(failed_request(o.err), name.size()) << o.err.substr(0, 300);
}

TEST_F(EndToEnd, ArgumentsMustBeUtf8) {
  FOUR_HOP_NETWORK_FILES;
  std::vector<std::string> good = {"orvane",         "User",           "GW", path("gateways.csv"),
                                   path("sats.csv"), path("users.csv")};
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::vector<std::string> argv = good;
    argv[i] += "\xC3";
    const Outcome o = run(argv);
    EXPECT_EQ(o.status, 101) << i;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err, "");
  }
}

TEST_F(EndToEnd, StandardOutputFaults) {
  FOUR_HOP_NETWORK_FILES;
  const Outcome closed = route("User", "GW", Stdout::Closed);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");

  const Outcome full = route("User", "GW", Stdout::Full);
  EXPECT_EQ(full.status, 101);
  EXPECT_NE(full.err, "");

  const Outcome gone = route("User", "GW", Stdout::BrokenPipe);
  EXPECT_EQ(gone.status, 101);  // not killed by SIGPIPE
  EXPECT_NE(gone.err, "");

  // Open, but not for writing: the route is lost, so the run failed (it ended with status 0).
  const Outcome read_only = route("User", "GW", Stdout::ReadOnly);
  EXPECT_EQ(read_only.status, 101);
  EXPECT_EQ(read_only.out, "");
  EXPECT_TRUE(read_only.err.starts_with("orvane: ")) << read_only.err;
  EXPECT_NE(read_only.err.find("Bad file descriptor"), std::string::npos) << read_only.err;

  // A status-1 message that cannot be written becomes a fatal stop.
  const Outcome message = run({"orvane"}, Stdout::Full);
  EXPECT_EQ(message.status, 101);
}

TEST_F(EndToEnd, BundledExampleRuns) {
  const fs::path examples = fs::path(ORVANE_SOURCE_DIR) / "examples";
  if (!fs::exists(examples / "gateways.csv")) GTEST_SKIP() << "no example network yet";
  std::ifstream pair_file(examples / "route.txt");
  std::string start, goal;
  pair_file >> start >> goal;
  const Outcome o =
      run({"orvane", start, goal, (examples / "gateways.csv").string(),
           (examples / "satellites.csv").string(), (examples / "users.csv").string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, start.size() + 3), "\"" + start + "\"\n");
  EXPECT_EQ(o.out.substr(o.out.size() - goal.size() - 3), "\"" + goal + "\"\n");
}

// The library answers as the command line does: the same route, or the same diagnostic.
class LibraryAgainstCommandLine : public EndToEnd {
 protected:
  void expect_same(const orvane::LinkFiles& files,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    using namespace orvane;
    Expected<Network, LoadError> network = load_network(files);
    ASSERT_TRUE(network.has_value()) << describe(network.error());
    Searcher searcher(*network);
    for (const auto& [start, goal] : pairs) {
      const Outcome o =
          run({"orvane", start, goal, files.gateway_file, files.satellite_file, files.user_file});
      const Expected<Route, RouteFailure> route = searcher.route(start, goal);
      if (route) {
        std::string lines;
        for (const NodeId node : route->nodes)
          lines += quoted_form(network->name(node)) + "\n";
        EXPECT_EQ(o.status, 0) << start << " to " << goal << ": " << o.err;
        EXPECT_EQ(o.out, lines) << start << " to " << goal;
      } else {
        EXPECT_EQ(o.status, 101) << start << " to " << goal;
        EXPECT_EQ(o.err, "orvane: " + describe(route.error(), *network, start, goal) + "\n");
      }
    }
    // One search for a start's goals answers each as route() does, unknown names too.
    std::map<std::string_view, std::vector<std::string_view>> goals_of;
    for (const auto& [start, goal] : pairs)
      goals_of[start].push_back(goal);
    for (const auto& [start, goals] : goals_of) {
      const std::vector<Expected<Route, RouteFailure>> batch = searcher.routes_from(start, goals);
      ASSERT_EQ(batch.size(), goals.size());
      for (std::size_t i = 0; i < goals.size(); ++i) {
        const Expected<Route, RouteFailure> alone = searcher.route(start, goals[i]);
        ASSERT_EQ(batch[i].has_value(), alone.has_value()) << start << " to " << goals[i];
        if (alone) {
          EXPECT_EQ(batch[i]->nodes, alone->nodes) << start << " to " << goals[i];
          EXPECT_EQ(std::bit_cast<std::uint64_t>(batch[i]->cost),
                    std::bit_cast<std::uint64_t>(alone->cost))
              << start << " to " << goals[i];
        } else {
          EXPECT_EQ(batch[i].error().detail(), alone.error().detail())
              << start << " to " << goals[i];
        }
      }
    }
  }
};

TEST_F(LibraryAgainstCommandLine, EveryGatewayOfTheBundledExample) {
  const fs::path examples = fs::path(ORVANE_SOURCE_DIR) / "examples";
  const orvane::LinkFiles files{(examples / "gateways.csv").string(),
                                (examples / "satellites.csv").string(),
                                (examples / "users.csv").string()};
  auto network = orvane::load_network(files);
  ASSERT_TRUE(network.has_value());
  std::vector<std::pair<std::string, std::string>> pairs = {{"U0000099x", "Nowhere"},
                                                            {"Nobody", "GW-Tokyo-A"}};
  std::vector<std::string> gateways, users;
  for (orvane::NodeId id = 0; id < network->node_count(); ++id) {
    const std::string name(network->name(id));
    if (name.rfind("GW-", 0) == 0) gateways.push_back(name);
    if (name.rfind("U", 0) == 0 && id % 16 == 0) users.push_back(name);
  }
  ASSERT_GT(gateways.size(), 5u);
  for (const std::string& user : users) {
    for (const std::string& gateway : gateways)
      pairs.emplace_back(user, gateway);
  }
  expect_same(files, pairs);
}

TEST_F(LibraryAgainstCommandLine, NegativeRangesAndMissingRoutes) {
  files(with_header("GW,GW,0\nGW,B,1\nGW,B,1\n"),
        with_header("B,A,0\nS,A,1\nA,B,-2\nB,A,1\nC,C,0\nS,C,1\nC,D,5\nD,C,-5\n"),
        with_header("U,S,1\nU,S,1\nU,C,1\n"));
  expect_same({path("gateways.csv"), path("sats.csv"), path("users.csv")}, {{"U", "GW"},
                                                                            {"U", "D"},
                                                                            {"U", "Nowhere"},
                                                                            {"S", "U"},
                                                                            {"C", "D"},
                                                                            {"Nobody", "GW"},
                                                                            {"GW", "GW"}});
}

}  // namespace
