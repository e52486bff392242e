#include "program/command_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

constexpr std::string_view kCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";

TEST(ArgsParse, NeedsExactlyFiveArguments) {
  const std::vector<std::vector<std::string_view>> refused = {
      {},
      {"orvane"},
      {"orvane", "a", "b", "c", "d"},
      {"orvane", "a", "b", "c", "d", "e", "f"},
  };
  for (const auto& args : refused) {
    auto parsed = Args::parse(args);
    ASSERT_FALSE(parsed.has_value()) << args.size();
    EXPECT_EQ(parsed.error(), kCountMessage);
  }
}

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
  EXPECT_EQ(describe(RunError::writing_out_of_memory(94371889, "U\t1", "G\"W")),
            "out of memory while writing the route from \"U\\t1\" to \"G\\\"W\": a request for "
            "94371889 bytes failed");
}

// Three link files in a folder of their own, removed with it.
class RunStages : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"gateways.csv", "sats.csv", "users.csv"}) {
      std::ofstream(dir_ / name) << "Source,Dest,Range\n";
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Args args(std::string gateways = "gateways.csv", std::string sats = "sats.csv") const {
    return Args{"U", "G", (dir_ / gateways).string(), (dir_ / sats).string(),
                (dir_ / "users.csv").string()};
  }

  std::filesystem::path dir_;
};

TEST_F(RunStages, AFileThatDoesNotOpenIsAnOpenFailure) {
  NODES().reset();
  const auto result = run(args("gateways.csv", "none.csv"));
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
  std::ofstream(dir_ / "sats.csv") << "Source,Dest,Range\nA,B,1\n";
  NODES().reset();
  const auto result = run(args("folder"));
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().open_failure(), nullptr);
  const std::string diagnostic = describe(result.error());
  EXPECT_EQ(diagnostic.rfind("Error Parsing Gateway Data.: read failure in ", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("(os error 21)"), std::string::npos) << diagnostic;
  EXPECT_FALSE(NODES().has_value());
}

TEST_F(RunStages, EachStageFailureNamesItsStage) {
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
    std::ofstream(dir_ / "sats.csv") << c.sats;
    const auto result = run(args());
    ASSERT_FALSE(result.has_value()) << c.what;
    ASSERT_EQ(result.error().open_failure(), nullptr) << c.what;
    EXPECT_NE(describe(result.error()).find(c.message), std::string::npos)
        << c.what << ": " << describe(result.error());
  }
}

}  // namespace
}  // namespace orvane
