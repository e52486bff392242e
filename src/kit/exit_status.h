#pragma once
// The exit statuses every program shares.

namespace orvane {

// A fatal stop: something the run needed failed (a bad row, damage, a lost write).
inline constexpr int kFatalStopStatus = 101;

}  // namespace orvane
