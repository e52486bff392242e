#include "orvane/result_format.h"

#include <charconv>
#include <cmath>

#include "orvane/batch.h"

namespace orvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, unsigned code) {
  out += "\\u00";
  out += kHexDigits[code >> 4];
  out += kHexDigits[code & 0xF];
}

bool needs_csv_quotes(std::string_view text) noexcept {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

}  // namespace

std::string_view status_name(const Expected<Route, RouteFailure>& answer) noexcept {
  // Never written: the batch stops at such a pair.
  if (!answer && answer.error().kind() == RouteFailure::Kind::Damaged) return "damaged_image";
  return status_name(status_of(answer));
}

std::string_view result_header(ResultFormat format) noexcept {
  return format == ResultFormat::Csv ? "Start,Goal,Status,Cost,Hops,Route\n" : "";
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since a plain char may be negative for bytes from 0x80 up and would then pass the
    // test for controls below 0x20.
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_unicode_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 controls: legal raw in JSON, but no reader should meet them.
      append_unicode_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      // Bytes of longer UTF-8 sequences pass through one at a time, unchanged.
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

void append_csv_field(std::string& out, std::string_view text, bool quote_empty) {
  if (!needs_csv_quotes(text) && !(quote_empty && text.empty())) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_cost(std::string& out, double cost, ResultFormat format) {
  const bool json = format == ResultFormat::Jsonl;
  // JSON has no number for these: strings, as the common JSON mapping of a double writes them,
  // so a strict parser takes the line and float("Infinity") or Number("-Infinity") the cost.
  if (std::isnan(cost)) {
    out += json ? "\"NaN\"" : "nan";
  } else if (std::isinf(cost)) {
    out += cost < 0 ? (json ? "\"-Infinity\"" : "-inf") : (json ? "\"Infinity\"" : "inf");
  } else {
    char digits[32];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, cost);
    out.append(digits, written.ptr);
  }
}

namespace {

// One result line, whatever keeps the route's names: `count` of them, the i-th `name_of(i)`
// (none for a failed answer). A goal not known (a nearest search that took none) is null, or
// empty in CSV.
template <typename NameOf>
void append_line(std::string& out, ResultFormat format, std::string_view start,
                 std::string_view goal, bool goal_known, std::string_view status, bool routed,
                 double cost, std::size_t count, NameOf&& name_of) {
  if (format == ResultFormat::Csv) {
    append_csv_field(out, start);
    out += ',';
    append_csv_field(out, goal);
    out += ',';
    out += status;
    out += ',';
    if (routed) {
      append_cost(out, cost, format);
      out += ',';
      out += std::to_string(count - 1);
      out += ',';
      // The route as one CSV row of names: a list inside one field, read back by splitting the
      // field as a CSV line. Empty names are quoted, so a route of one empty name is no blank.
      std::string row;
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) row += ',';
        append_csv_field(row, name_of(i), true);
      }
      append_csv_field(out, row);
    } else {
      out += ",,";
    }
    out += '\n';
    return;
  }
  out += "{\"start\":";
  append_json_string(out, start);
  out += ",\"goal\":";
  if (goal_known) {
    append_json_string(out, goal);
  } else {
    out += "null";
  }
  out += ",\"status\":\"";
  out += status;
  out += "\",\"cost\":";
  if (routed) {
    append_cost(out, cost, format);
    out += ",\"hops\":";
    out += std::to_string(count - 1);
    out += ",\"route\":[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      append_json_string(out, name_of(i));
    }
    out += ']';
  } else {
    out += "null,\"hops\":null,\"route\":null";
  }
  out += "}\n";
}

void append_answer(std::string& out, ResultFormat format, const Network& network,
                   std::string_view start, std::string_view goal, bool goal_known,
                   const Expected<Route, RouteFailure>& answer) {
  const auto name_of = [&](std::size_t i) { return network.name(answer->nodes[i]); };
  append_line(out, format, start, goal, goal_known, status_name(answer), answer.has_value(),
              answer ? answer->cost : 0.0, answer ? answer->nodes.size() : 0, name_of);
}

}  // namespace

void append_result(std::string& out, ResultFormat format, const Network& network,
                   std::string_view start, std::string_view goal,
                   const Expected<Route, RouteFailure>& answer) {
  append_answer(out, format, network, start, goal, true, answer);
}

void append_nearest_result(std::string& out, ResultFormat format, const Network& network,
                           std::string_view start, std::string_view goal,
                           const Expected<Route, RouteFailure>& answer) {
  append_answer(out, format, network, start, goal, answer.has_value(), answer);
}

void append_result_of(std::string& out, ResultFormat format, std::string_view start,
                      std::string_view goal, RouteStatus status, double cost,
                      std::span<const std::string_view> route) {
  append_line(out, format, start, goal, true, status_name(status), status == RouteStatus::Ok, cost,
              route.size(), [route](std::size_t i) { return route[i]; });
}

}  // namespace orvane
