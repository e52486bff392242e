#include "command_line.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(kCountMessage.size(), 81u);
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

}  // namespace
}  // namespace orvane
