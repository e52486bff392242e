// What every program but the five-argument command line answers the same way: -h and --help
// print the usage on standard output, --version the name and the version, with status 0; and
// a standard output that cannot take them is a failed write, not a success.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/version.h"
#include "support/child_process.h"

namespace orvane {
namespace {

struct Program {
  std::string name;
  std::string binary;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {{"orvane-pack", ORVANE_PACK_BINARY},
                                           {"orvane-query", ORVANE_QUERY_BINARY},
                                           {"orvane-netgen", ORVANE_NETGEN_BINARY}};
  return all;
}

TEST(ProgramManners, HelpAndVersionOnStandardOutput) {
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.name);
    for (const char* option : {"-h", "--help"}) {
      const testing::ChildOutcome help = testing::run_child({program.binary, option});
      EXPECT_EQ(help.status, 0) << help.err;
      EXPECT_TRUE(help.out.starts_with("usage: " + program.name + " ")) << help.out;
      EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
      EXPECT_TRUE(help.out.ends_with("\n"));
      EXPECT_EQ(help.err, "");
    }
    const testing::ChildOutcome shown = testing::run_child({program.binary, "--version"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, program.name + " " + std::string(version()) + "\n");
    EXPECT_EQ(shown.err, "");
  }
  // The version is the project's, in the form MAJOR.MINOR.PATCH.
  const std::string v(version());
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

// A standard output open for reading only loses the text: that is a failed write.
TEST(ProgramManners, AVersionThatCannotBeWrittenIsAFailure) {
  char folder[] = "/tmp/orvane-manners-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/out";
  {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
  }
  for (const Program& program : programs()) {
    if (program.name == "orvane-netgen") continue;  // its own status for a lost line, 2
    SCOPED_TRACE(program.name);
    testing::Child child({program.binary, "--version"}, "", [&file] {
      const int fd = ::open(file.c_str(), O_RDONLY);
      ::dup2(fd, STDOUT_FILENO);
    });
    const testing::ChildOutcome outcome = child.wait();
    EXPECT_EQ(outcome.status, 101);
    EXPECT_TRUE(outcome.err.starts_with(program.name + ": cannot write to standard output: "))
        << outcome.err;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane
