#pragma once
// The lines orvane-query writes for its answers, for any client that writes the same: JSON
// Lines or CSV, one line a pair, costs in the shortest form that reads back to the same double.

#include <span>
#include <string>
#include <string_view>

#include "orvane/batch.h"
#include "orvane/expected.h"
#include "orvane/network.h"
#include "orvane/search.h"

namespace orvane {

enum class ResultFormat : unsigned char { Jsonl, Csv };

// The status a result carries, by the table of orvane/batch.h ("ok", "no_route", ...).
std::string_view status_name(const Expected<Route, RouteFailure>& answer) noexcept;

// What comes before the first result: the CSV header line, or nothing for JSON Lines.
std::string_view result_header(ResultFormat format) noexcept;

// Appends one result line (with its line feed) for the pair `start`, `goal` and its answer over
// `network`. A failed query's cost, hops and route are null in JSON and empty in CSV.
void append_result(std::string& out, ResultFormat format, const Network& network,
                   std::string_view start, std::string_view goal,
                   const Expected<Route, RouteFailure>& answer);

// The same for the nearest goal of a set: `goal` is the goal the search chose, which a failed
// search has none of (null in JSON, empty in CSV).
void append_nearest_result(std::string& out, ResultFormat format, const Network& network,
                           std::string_view start, std::string_view goal,
                           const Expected<Route, RouteFailure>& answer);

// The line append_result writes, from an answer's parts kept without its network: its
// status, and for a route (status Ok) its cost and its nodes' names, the start first.
void append_result_of(std::string& out, ResultFormat format, std::string_view start,
                      std::string_view goal, RouteStatus status, double cost,
                      std::span<const std::string_view> route);

// A JSON string: `"`, `\` and the control characters (C0, DEL and C1) escaped, every other
// byte as it is. REQUIRES: `text` is UTF-8 (names are).
void append_json_string(std::string& out, std::string_view text);

// A CSV field by the link files' rules: quoted, with `"` doubled, when it holds a comma, a
// quote, CR or LF, or when it is empty and `quote_empty` (so that a lone empty field is not a
// blank line).
void append_csv_field(std::string& out, std::string_view text, bool quote_empty = false);

// The shortest decimal that reads back to `cost` (std::to_chars). Infinities and NaN are
// `Infinity`, `-Infinity` and `NaN` in JSON (Python's json reads them), `inf`, `-inf` and
// `nan` in CSV (as a Range is written); NaN's sign is not kept.
void append_cost(std::string& out, double cost, ResultFormat format);

}  // namespace orvane
