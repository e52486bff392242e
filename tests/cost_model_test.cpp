/*
 * Checks how a hop's cost is built and ordered: a target name's last character picks a class, the
 * class gives a weight, and range times weight is the cost that the hop order then compares. The
 * tests call free functions on literal values and share no state, so they can run in any order.
 */
#include "network/cost_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the final digit counts, grouped by its remainder modulo 3: "Sat12" ends in 2 and is
// Starzard, though 12 itself is divisible by 3. The prefix plays no part, as "User1" shows.
TEST(TargetType, LastCharacterDecidesTheClass) {
  const struct {
    std::string_view name;
    TargetType type;
  } cases[] = {
      {"Sat0", TargetType::Starmander},
      {"Sat3", TargetType::Starmander},
      {"Sat6", TargetType::Starmander},
      {"Sat9", TargetType::Starmander},
      {"Sat1", TargetType::Starmeleon},
      {"Sat4", TargetType::Starmeleon},
      {"User1", TargetType::Starmeleon},
      {"Sat7", TargetType::Starmeleon},
      {"Sat2", TargetType::Starzard},
      {"Sat12", TargetType::Starzard},
      {"Sat8", TargetType::Starzard},
      {"Gate-A", TargetType::UserOrGatewayStation},
      {"Sat", TargetType::UserOrGatewayStation},
      {"Sat+", TargetType::UserOrGatewayStation},
      {"Sat-", TargetType::UserOrGatewayStation},
      {"Sat ", TargetType::UserOrGatewayStation},
      {"", TargetType::UserOrGatewayStation},
      {"Caf\xC3\xA9", TargetType::UserOrGatewayStation},  // two-byte last character
      {"Sat\xD9\xA3", TargetType::UserOrGatewayStation},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(determine_target_type(c.name), c.type) << c.name;
  }
}

TEST(TargetType, WeightsAreTheExactDecimalConstants) {
  // EXPECT_EQ compares doubles without tolerance, so a weight narrowed to float would fail here.
  EXPECT_EQ(determine_type_weight(TargetType::Starmander), 2.718);
  EXPECT_EQ(determine_type_weight(TargetType::Starmeleon), 3.141);
  EXPECT_EQ(determine_type_weight(TargetType::Starzard), 4.04);
  EXPECT_EQ(determine_type_weight(TargetType::UserOrGatewayStation), 1999.9);
  // One rounded binary64 product, not the decimal 6.06.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(get_target_traversal_cost(1.5, TargetType::Starzard)),
            std::bit_cast<std::uint64_t>(6.0600000000000005));
  EXPECT_TRUE(std::isnan(get_target_traversal_cost(kNaN, TargetType::Starmander)));
  // A negative range keeps its sign: -2.0 * 2.718 is -5.436, neither clamped nor rejected.
  EXPECT_EQ(get_target_traversal_cost(-2.0, TargetType::Starmander), -5.436);
}

TEST(HopCostOrder, NaNAfterEveryNumberAndZerosEqual) {
  EXPECT_TRUE(hop_cost_less(1.0, 2.0));
  EXPECT_TRUE(hop_cost_less(-kInf, 0.0));
  // Plain < is false for any comparison with NaN, so the order has to place NaN last explicitly.
  EXPECT_TRUE(hop_cost_less(kInf, kNaN));
  EXPECT_TRUE(hop_cost_less(-1.0, -kNaN));
  EXPECT_FALSE(hop_cost_less(kNaN, kInf));
  // NaNs tie whatever their sign bit; neither direction may be true.
  EXPECT_FALSE(hop_cost_less(kNaN, -kNaN));
  EXPECT_FALSE(hop_cost_less(-kNaN, kNaN));
  EXPECT_FALSE(hop_cost_less(-0.0, 0.0));
  EXPECT_FALSE(hop_cost_less(0.0, -0.0));
  EXPECT_FALSE(hop_cost_less(2.0, 1.0));
}

}  // namespace
}  // namespace orvane
