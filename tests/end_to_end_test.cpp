// Runs the built program on small link files and checks its standard output bytes, standard
// error and exit status, including the faults of its environment.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Stdout { Captured, Closed, Full, ReadOnly, BrokenPipe };

struct Outcome {
  int status = -1;  // exit status, or -signal when killed
  std::string out;
  std::string err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
    const pid_t pid = fork();
    if (pid == 0) {
      // Standard error first, so that closing standard output below leaves it closed.
      const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err_fd, STDERR_FILENO);
      close(err_fd);
      int out_fd = -1;
      switch (mode) {
        case Stdout::Captured:
          out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          break;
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
      // A program that hangs is ended by SIGALRM, which the status then shows.
      alarm(20);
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
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
    if (mode == Stdout::Captured || mode == Stdout::ReadOnly) outcome.out = read_file(out_path);
    outcome.err = read_file(err_path);
    return outcome;
  }

  fs::path dir_;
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

TEST_F(EndToEnd, WrongArgumentCountIsStatusOne) {
  for (std::size_t count : {0u, 4u, 6u}) {
    std::vector<std::string> argv = {"orvane"};
    for (std::size_t i = 0; i < count; ++i)
      argv.push_back(path("missing.csv"));
    const Outcome o = run(argv);
    EXPECT_EQ(o.status, 1) << count;
    EXPECT_EQ(o.out,
              "Problem parsing arguments: Not the correct number of input arguments. Number of "
              "input arguments should be 5.\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(EndToEnd, FirstFileThatCannotBeOpenedIsReported) {
  const std::string missing = "Error: " + std::string(std::strerror(ENOENT)) + " (os error 2)\n";
  // Malformed files that exist are never read when a later file is missing.
  files("no header,,\n\xff\n", "x\n1,2\n", "unused");
  const std::vector<std::vector<std::string>> cases = {
      {"orvane", "U", "G", path("none.csv"), path("sats.csv"), path("users.csv")},
      {"orvane", "U", "G", path("gateways.csv"), path("none.csv"), path("users.csv")},
      {"orvane", "U", "G", path("gateways.csv"), path("sats.csv"), path("none.csv")},
      {"orvane", "U", "G", "", path("sats.csv"), path("users.csv")},
  };
  for (const auto& argv : cases) {
    const Outcome o = run(argv);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, missing);
    EXPECT_EQ(o.err, "");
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

TEST_F(EndToEnd, MissingStartOrNoRouteIsAFatalStop) {
  FOUR_HOP_NETWORK_FILES;
  for (const auto& [start, goal] : std::vector<std::pair<std::string, std::string>>{
           {"Nobody", "GW"}, {"GW", "User"}, {"User", "Nowhere"}, {"User", "gw"}}) {
    const Outcome o = route(start, goal);
    EXPECT_EQ(o.status, 101) << start << " " << goal;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(start), std::string::npos) << o.err;
  }
}

TEST_F(EndToEnd, FallingCycleIsAFatalStop) {
  files(kHeader, with_header("B,A,0\nS,A,1\nA,B,-2\nB,A,1\n"), kHeader);
  const Outcome o = route("S", "G");
  EXPECT_EQ(o.status, 101);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("negative-cost cycle"), std::string::npos) << o.err;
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

  const Outcome read_only = route("User", "GW", Stdout::ReadOnly);
  EXPECT_EQ(read_only.status, 0);  // EBADF: the lines count as written
  EXPECT_EQ(read_only.out, "");
  EXPECT_EQ(read_only.err, "");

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

}  // namespace
