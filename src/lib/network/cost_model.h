#pragma once
// The cost model: the class of a node, the weight of each class, the cost of a hop, and the
// order in which costs compare. To change what a hop costs, this is the one file to edit.

#include <cmath>
#include <string_view>

#include "network/hop_range.h"
#include "orvane/node.h"

namespace orvane {

// A final decimal digit d selects Starmander, Starmeleon or Starzard by d mod 3; any other
// last character, and the empty name, selects UserOrGatewayStation.
constexpr TargetType determine_target_type(std::string_view target_name) noexcept {
  // A UTF-8 continuation byte is never an ASCII digit, so the last byte decides whether the
  // last character is a digit.
  if (target_name.empty()) return TargetType::UserOrGatewayStation;
  const char last = target_name.back();
  if (last < '0' || last > '9') return TargetType::UserOrGatewayStation;
  return static_cast<TargetType>((last - '0') % 3);
}

// The weight of each class: exactly these decimal constants, rounded to binary64.
constexpr double determine_type_weight(TargetType t_type) noexcept {
  switch (t_type) {
    case TargetType::Starmander:
      return 2.718;
    case TargetType::Starmeleon:
      return 3.141;
    case TargetType::Starzard:
      return 4.04;
    case TargetType::UserOrGatewayStation:
      break;
  }
  return 1999.9;
}

// A hop's cost: its range times the weight of the class of the node it leads to, one binary64
// multiplication.
constexpr double get_target_traversal_cost(double t_distance, TargetType t_type) noexcept {
  return t_distance * determine_type_weight(t_type);
}

// The cost of a stored hop of this Range leading to a node of class `t_type`: the one way a
// network turns a Range into a cost, whether the cost is stored whole or worked out from the
// short form each time the hop is visited.
inline double range_cost(HopRange range, TargetType t_type) noexcept {
  return get_target_traversal_cost(range.value(), t_type);
}

// Costs are ordered totally: numbers as IEEE numbers (-0.0 == +0.0), every NaN after every
// number and all NaNs equal, so a NaN hop never looks cheap and never stalls the search.
inline bool hop_cost_less(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace orvane
