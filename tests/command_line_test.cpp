#include "driver/command_line.h"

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
  EXPECT_EQ(describe(RunError::opening_out_of_memory(1048592, "satellite", "sats\n.csv")),
            "out of memory while opening the satellite file \"sats\\n.csv\": a request for "
            "1048592 bytes failed");
  EXPECT_EQ(describe(RunError::writing_out_of_memory(94371889, "U\t1", "G\"W")),
            "out of memory while writing the route from \"U\\t1\" to \"G\\\"W\": a request for "
            "94371889 bytes failed");
  EXPECT_EQ(describe(RunError::fatal("no route from \"U\"")), "no route from \"U\"");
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
  NodeRegistry registry;
  const auto result = run(args("gateways.csv", "none.csv"), registry);
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error().open_error(), nullptr);
  EXPECT_EQ(result.error().open_error()->os_error.code, ENOENT);
  EXPECT_EQ(result.error().open_error()->file, "satellite");
  EXPECT_EQ(result.error().open_error()->path, (dir_ / "none.csv").string());
  EXPECT_EQ(registry.size(), 0u);  // nothing loaded before every file is open
}

TEST_F(RunStages, LaterStagesDoNotRunAfterAFailingOne) {
  // The gateway file is a folder: its read fails, so the satellite file is never loaded.
  std::filesystem::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "sats.csv") << "Source,Dest,Range\nA,B,1\n";
  NodeRegistry registry;
  const auto result = run(args("folder"), registry);
  ASSERT_FALSE(result.has_value());
  ASSERT_NE(result.error().diagnostic(), nullptr);
  const std::string& diagnostic = *result.error().diagnostic();
  EXPECT_EQ(diagnostic.rfind("Error Parsing Gateway Data.: read failure in ", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("(os error 21)"), std::string::npos) << diagnostic;
  EXPECT_EQ(registry.size(), 0u);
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
    NodeRegistry registry;
    const auto result = run(args(), registry);
    ASSERT_FALSE(result.has_value()) << c.what;
    ASSERT_NE(result.error().diagnostic(), nullptr) << c.what;
    EXPECT_NE(result.error().diagnostic()->find(c.message), std::string::npos)
        << c.what << ": " << *result.error().diagnostic();
  }
}

}  // namespace
}  // namespace orvane
