// orvane-netgen PRESET OUTDIR [--seed N] [--scale X] [--users N] [--gateways N]
//               [--at SECONDS | --series START STEP COUNT]
// Writes OUTDIR/gateways.csv, satellites.csv and users.csv (or, with --series, one folder of
// them per snapshot and OUTDIR/series.csv), prints "START GOAL" on standard output, and
// statistics on standard error. With --help (or -h) it prints its usage on standard
// output instead. Exit status 0 on success, 1 on a bad argument (named on standard error, above
// the usage), 2 if the network or standard output cannot be written.

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

#include "kit/process.h"
#include "kit/standard_options.h"
#include "network_generator.h"
#include "orvane/text.h"
#include "orvane/version.h"

namespace {

// The usage text spells this value out as "default 1", so the two must change together.
constexpr std::uint64_t kDefaultSeed = 1;

// Goes to standard output for --help and to standard error below a bad-argument message. It ends
// in a newline of its own, so callers add none. The ranges in it are typed by hand: they must
// follow kMinScale, kMaxScale and UINT32_MAX.
constexpr const char* kUsage =
    "usage: orvane-netgen PRESET OUTDIR [--seed N] [--scale X] [--users N] [--gateways N]\n"
    "                     [--at SECONDS | --series START STEP COUNT]\n"
    "Writes OUTDIR/gateways.csv, OUTDIR/satellites.csv and OUTDIR/users.csv and prints a user\n"
    "and a gateway with a route between them (START GOAL); see orvane-netgen(1).\n"
    "  PRESET     T (tiny example), S (one 1584-satellite shell, ~100k rows), M (~11k\n"
    "             satellites, 200k users, ~8M rows), L (~37k satellites, 1M users, ~40M rows),\n"
    "             XL (L with 10M users, ~400M rows)\n"
    "  --seed N   any unsigned 64-bit number (default 1); the output depends only on it\n"
    "  --scale X  1 <= X <= 100: multiplies the planes of every shell, the gateways and\n"
    "             the users (fewer planes would stretch the links between planes)\n"
    "  --users N, --gateways N\n"
    "             place N users or gateways (1 <= N <= 4294967295) instead of the preset's\n"
    "  --at SECONDS\n"
    "             the network SECONDS (any finite number) after the seed's instant, default 0\n"
    "  --series START STEP COUNT\n"
    "             COUNT snapshots at START + i * STEP seconds (STEP > 0) in OUTDIR/0000/ ...,\n"
    "             listed in OUTDIR/series.csv\n"
    "  -h, --help print this and exit\n"
    "  --version  print the version and exit\n";

// The argument list asked for the usage, or for the version.
struct Help {};
// Like Help it is empty: which alternative Parsed holds is the whole message.
struct Version {};

// The argument list asked for a network.
struct Request {
  // Final counts: --scale is applied first, then --users and --gateways replace the scaled
  // numbers.
  orvane::netgen::NetworkPreset preset;
  std::uint64_t seed = kDefaultSeed;
  std::string outdir;
  // Read only when `series` is empty; parse_arguments refuses --at together with --series.
  double at_s = 0.0;
  // If set, generate() makes a series. Its values are already checked: count at least 1, step
  // above 0, last time finite.
  std::optional<orvane::netgen::SeriesTimes> series;
};

// Why the argument list was refused. Each kind holds the argument as given; describe() is the
// one place that turns it into words.
class UsageError {
 public:
  struct MissingOperands {
    std::size_t given;  // 0 or 1 of PRESET and OUTDIR
  };
  struct ExtraOperand {
    std::string text;
  };
  struct UnknownOption {
    std::string text;
  };
  struct MissingValue {
    std::string option;
    // A view, unlike the strings around it, so it must refer to text that outlives the error;
    // parse_arguments passes string literals.
    std::string_view values;  // what the option takes, e.g. "START STEP COUNT"
  };
  struct BadPreset {
    std::string text;
  };
  struct BadSeed {
    std::string text;
  };
  struct BadScale {
    std::string text;
  };
  struct BadCount {  // --users, --gateways or the COUNT of --series
    std::string option;
    std::string text;
  };
  struct BadTime {  // --at or the START of --series
    std::string option;
    std::string text;
  };
  struct BadStep {
    std::string text;
  };
  struct EndlessSeries {  // every value is fine, but the last time is not finite
    std::string start, step, count;
  };
  struct AtWithSeries {};
  using Detail =
      std::variant<MissingOperands, ExtraOperand, UnknownOption, MissingValue, BadPreset, BadSeed,
                   BadScale, BadCount, BadTime, BadStep, EndlessSeries, AtWithSeries>;

  // The factories are the way to build an error from outside, as the constructor is private. They
  // copy the argument text into strings, so those parts of an error do not depend on the argument
  // list.
  static UsageError missing_operands(std::size_t given) { return {MissingOperands{given}}; }
  static UsageError extra_operand(std::string_view text) {
    return {ExtraOperand{std::string(text)}};
  }
  static UsageError unknown_option(std::string_view text) {
    return {UnknownOption{std::string(text)}};
  }
  static UsageError missing_value(std::string_view option, std::string_view values) {
    return {MissingValue{std::string(option), values}};
  }
  static UsageError bad_preset(std::string_view text) { return {BadPreset{std::string(text)}}; }
  static UsageError bad_seed(std::string_view text) { return {BadSeed{std::string(text)}}; }
  static UsageError bad_scale(std::string_view text) { return {BadScale{std::string(text)}}; }
  static UsageError bad_count(std::string_view option, std::string_view text) {
    return {BadCount{std::string(option), std::string(text)}};
  }
  static UsageError bad_time(std::string_view option, std::string_view text) {
    return {BadTime{std::string(option), std::string(text)}};
  }
  static UsageError bad_step(std::string_view text) { return {BadStep{std::string(text)}}; }
  static UsageError endless_series(std::string_view start, std::string_view step,
                                   std::string_view count) {
    return {EndlessSeries{std::string(start), std::string(step), std::string(count)}};
  }
  static UsageError at_with_series() { return {AtWithSeries{}}; }

  const Detail& detail() const noexcept { return detail_; }

 private:
  // Must stay non-explicit: the factories return a braced kind, which converts to Detail and then
  // to UsageError through this constructor.
  UsageError(Detail detail) : detail_(std::move(detail)) {}
  Detail detail_;
};

using Parsed = std::variant<Help, Version, Request, UsageError>;

// Merges several lambdas into one callable by inheriting from them and exposing every call
// operator, so std::visit picks the overload for the kind held. A kind added to Detail without a
// lambda in describe() then fails to compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Lets describe() write Overloaded{...} without template arguments, which it could not name, as
// lambda types have no spelling.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// One line naming the argument and what was wrong with it.
std::string describe(const UsageError& error) {
  // std::visit needs the same return type from every lambda. Those that return bare literals
  // therefore declare std::string; left to deduction they would return const char*.
  return std::visit(
      Overloaded{
          [](const UsageError::MissingOperands& e) -> std::string {
            return e.given == 0 ? "missing PRESET and OUTDIR" : "missing OUTDIR";
          },
          [](const UsageError::ExtraOperand& e) {
            return "unexpected argument " + orvane::quoted_form(e.text) +
                   " after PRESET and OUTDIR";
          },
          [](const UsageError::UnknownOption& e) {
            // Typed by hand: a new option has to be added here as well as in parse_arguments and
            // in the usage.
            return "unknown option " + orvane::quoted_form(e.text) +
                   ": expected --seed, --scale, --users, --gateways, --at, --series or --help";
          },
          [](const UsageError::MissingValue& e) {
            return "option " + orvane::quoted_form(e.option) + " needs " + std::string(e.values);
          },
          [](const UsageError::BadPreset& e) {
            std::string names;
            // Built from the generator's own list, so a new preset shows up here by itself;
            // currently it gives "T, S, M, L, XL".
            for (const std::string_view name : orvane::netgen::kPresetNames) {
              if (!names.empty()) names += ", ";
              names += name;
            }
            return "bad preset " + orvane::quoted_form(e.text) + ": expected one of " + names;
          },
          [](const UsageError::BadSeed& e) {
            return "bad seed " + orvane::quoted_form(e.text) +
                   ": expected a whole number from 0 to " + std::to_string(UINT64_MAX);
          },
          [](const UsageError::BadScale& e) {
            char range[64];
            // %g drops trailing zeros, so the bounds 1.0 and 100.0 read "1 to 100".
            std::snprintf(range, sizeof range, "%g to %g", orvane::netgen::kMinScale,
                          orvane::netgen::kMaxScale);
            return "bad scale " + orvane::quoted_form(e.text) + ": expected a number from " + range;
          },
          [](const UsageError::BadCount& e) {
            // The option is not quoted because it is one of the parser's own literals, not text
            // from the user.
            return "bad count " + orvane::quoted_form(e.text) + " for " + e.option +
                   ": expected a whole number from 1 to " + std::to_string(UINT32_MAX);
          },
          [](const UsageError::BadTime& e) {
            return "bad time " + orvane::quoted_form(e.text) + " for " + e.option +
                   ": expected a finite number of seconds";
          },
          [](const UsageError::BadStep& e) {
            return "bad step " + orvane::quoted_form(e.text) +
                   " for --series: expected a finite number of seconds above 0";
          },
          [](const UsageError::EndlessSeries& e) {
            return "bad series " + orvane::quoted_form(e.start) + " " +
                   orvane::quoted_form(e.step) + " " + orvane::quoted_form(e.count) +
                   ": the time of the last snapshot is not finite";
          },
          [](const UsageError::AtWithSeries&) -> std::string {
            return "--at and --series cannot be given together";
          },
      },
      error.detail());
}

// The whole of `text` as a number, or nullopt.
template <typename Number>
std::optional<Number> parse_whole(std::string_view text) {
  // from_chars ignores the locale and accepts neither leading blanks nor a plus sign; for an
  // unsigned Number it also refuses a minus sign. For double it does accept "inf" and "nan", so
  // callers must test the range or finiteness themselves.
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text or a value too large for Number sets ec. Trailing characters leave `end` short:
  // "12x" parses as 12 but stops at the x, so it is refused too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `args` excludes the program's name. Options may come before, between or after the two
// operands; --help anywhere an option may stand wins over any mistake in the rest.
Parsed parse_arguments(const std::vector<std::string_view>& args) {
  // Works in two passes: the loop only sorts the arguments into operands and option texts, and the
  // values are converted after it. That way a bad value early in the list cannot hide a later
  // --help.
  std::vector<std::string_view> operands;
  // An empty optional means the option was not given. A repeated option overwrites the earlier
  // text, so --seed 3 --seed 4 uses 4.
  std::optional<std::string_view> seed_text, scale_text, users_text, gateways_text, at_text;
  std::optional<std::array<std::string_view, 3>> series_text;
  std::optional<UsageError> first_error;
  // Keeps the first mistake and lets the loop go on instead of returning, because a later --help
  // must still win: --bogus --help yields Help.
  const auto note = [&first_error](UsageError error) {
    if (!first_error) first_error = std::move(error);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Tested before the program's own options. Option values are skipped by advancing i and never
    // get here, so in --seed --help the second word is the seed's text, not a request for help.
    switch (orvane::standard_option(arg)) {
      case orvane::StandardOption::Help:
        return Help{};
      case orvane::StandardOption::Version:
        return Version{};
      case orvane::StandardOption::None:
        break;
    }
    // Points at the slot the option fills, so the five options with one value share the code
    // below; null means the argument is something else.
    std::optional<std::string_view>* single = arg == "--seed"       ? &seed_text
                                              : arg == "--scale"    ? &scale_text
                                              : arg == "--users"    ? &users_text
                                              : arg == "--gateways" ? &gateways_text
                                              : arg == "--at"       ? &at_text
                                                                    : nullptr;
    if (single != nullptr) {
      if (i + 1 == args.size()) {
        note(UsageError::missing_value(arg, "a value"));
      } else {
        *single = args[++i];
      }
    } else if (arg == "--series") {
      // Three values, taken as they come: a negative START is a value, not an option.
      if (args.size() - i <= 3) {
        // args.size() - i counts the option itself, so three values need at least 4. For T out
        // --series 0 10 the size is 5 and i is 2, which leaves 3: a value is missing.
        note(UsageError::missing_value(arg, "START STEP COUNT"));
        // Ends the loop, as the words left are an incomplete set of values and would otherwise be
        // misread as operands or unknown options.
        i = args.size();
      } else {
        series_text = {args[i + 1], args[i + 2], args[i + 3]};
        // Leaves i on COUNT; the loop's own increment then moves past it.
        i += 3;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" or an empty argument does not come here but counts as an operand. A negative
      // number does come here unless an option has taken it as its value.
      note(UsageError::unknown_option(arg));
    } else if (operands.size() < 2) {
      operands.push_back(arg);
    } else {
      note(UsageError::extra_operand(arg));
    }
  }
  // Comes before the operand count, so a mistyped option is reported even if PRESET or OUTDIR is
  // missing as well.
  if (first_error) return *std::move(first_error);
  if (operands.size() < 2) return UsageError::missing_operands(operands.size());

  const std::string_view preset_name = operands[0];
  bool known = false;
  for (const std::string_view name : orvane::netgen::kPresetNames)
    known = known || name == preset_name;
  // The match is exact, so "xl" is refused.
  if (!known) return UsageError::bad_preset(preset_name);

  Request request;
  if (seed_text) {
    const auto seed = parse_whole<std::uint64_t>(*seed_text);
    if (!seed) return UsageError::bad_seed(*seed_text);
    request.seed = *seed;
  }
  double scale = 1.0;
  if (scale_text) {
    const auto value = parse_whole<double>(*scale_text);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!value || !(*value >= orvane::netgen::kMinScale && *value <= orvane::netgen::kMaxScale))
      return UsageError::bad_scale(*scale_text);
    scale = *value;
  }
  // The name and the scale were both checked against the generator's own bounds above.
  request.preset = *orvane::netgen::preset_by_name(preset_name, scale);
  // Runs after scaling, so --scale 2 --users 500 places 500 users, not 1000. Each tuple carries a
  // pointer into request.preset, through which the loop stores the count.
  for (const auto& [option, text, count] :
       {std::tuple{"--users", users_text, &request.preset.users},
        std::tuple{"--gateways", gateways_text, &request.preset.gateways}}) {
    if (!text) continue;
    const auto value = parse_whole<std::uint32_t>(*text);
    // 4294967296 does not fit 32 bits and already fails in parse_whole; 0 parses and needs its own
    // test.
    if (!value || *value == 0) return UsageError::bad_count(option, *text);
    *count = *value;
  }
  // Checked before either text is converted, so the conflict is reported even if one of the times
  // is malformed.
  if (at_text && series_text) return UsageError::at_with_series();
  if (at_text) {
    const auto value = parse_whole<double>(*at_text);
    if (!value || !std::isfinite(*value)) return UsageError::bad_time("--at", *at_text);
    request.at_s = *value;
  }
  if (series_text) {
    const auto [start_text, step_text, count_text] = *series_text;
    const auto start = parse_whole<double>(start_text);
    if (!start || !std::isfinite(*start)) return UsageError::bad_time("--series", start_text);
    const auto step = parse_whole<double>(step_text);
    if (!step || !std::isfinite(*step) || !(*step > 0)) return UsageError::bad_step(step_text);
    const auto count = parse_whole<std::uint32_t>(count_text);
    if (!count || *count == 0) return UsageError::bad_count("--series", count_text);
    request.series = orvane::netgen::SeriesTimes{*start, *step, *count};
    // Times do not decrease with i, as the step is above 0, so testing the last one covers the
    // series. Finite values can still overflow: START 0, STEP 1e308 and COUNT 3 put the last at
    // 2e308, beyond a double. The count was checked above, so count - 1 cannot wrap.
    if (!std::isfinite(request.series->at(*count - 1)))
      return UsageError::endless_series(start_text, step_text, count_text);
  }
  // Not checked here: a folder that cannot be created is reported by the generator and ends in
  // status 2, not 1.
  request.outdir = std::string(operands[1]);
  return request;
}

void print_file(const orvane::netgen::LinkFileStats& file) {
  std::fprintf(stderr, "  %-40s %12llu rows %14llu bytes\n", file.path.string().c_str(),
               static_cast<unsigned long long>(file.rows),
               static_cast<unsigned long long>(file.bytes));
}

// Status 0 if everything written to standard output reached it, else 2 with a message: a
// script that reads START GOAL (or the usage) must not take a lost line for success.
int finish_standard_output() {
  // Output is buffered, so a write error may first appear at this flush. ferror also catches an
  // earlier failed write that left nothing to flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "orvane-netgen: cannot write to standard output: %s\n",
               std::strerror(errno));
  return 2;
}

// A series prints START GOAL of its first snapshot and only totals, to keep standard error short.
int generate_series(const Request& request) {
  // REQUIRES: request.series is set; generate() tests it before calling.
  const orvane::netgen::SeriesTimes& times = *request.series;
  const orvane::netgen::SeriesResult result =
      orvane::netgen::generate_series(request.preset, request.seed, times, request.outdir);
  // Returns before anything goes to standard output, so a script never reads a START GOAL of a
  // failed run.
  if (!result.ok()) {
    std::fprintf(stderr, "orvane-netgen: %s\n", result.error.c_str());
    return 2;
  }
  std::printf("%s %s\n", result.start.c_str(), result.goal.c_str());
  // The array starts zeroed and to_chars may not touch its last byte, so the text always ends in a
  // NUL and can go to %s.
  const auto shortest = [](double value) {
    std::array<char, 64> text{};
    std::to_chars(text.data(), text.data() + text.size() - 1, value);
    return text;
  };
  // The arrays returned by shortest() are temporaries that live until this call ends, so their
  // data() stays valid for it. The file count is three per snapshot, e.g. 30 for 10 snapshots, and
  // leaves out the manifest.
  std::fprintf(stderr,
               "preset %s, seed %llu: %llu satellites, %llu snapshots from %s s every %s s\n"
               "  total %llu rows, %llu bytes in %llu link files listed in %s, %.2f s\n",
               request.preset.name.c_str(), static_cast<unsigned long long>(request.seed),
               static_cast<unsigned long long>(result.satellites),
               static_cast<unsigned long long>(result.snapshots), shortest(times.start_s).data(),
               shortest(times.step_s).data(), static_cast<unsigned long long>(result.rows),
               static_cast<unsigned long long>(result.bytes),
               static_cast<unsigned long long>(3 * result.snapshots),
               result.manifest.string().c_str(), result.seconds);
  // Called last, so the statistics appear even if standard output fails, and its status becomes
  // the program's.
  return finish_standard_output();
}

int generate(const Request& request) {
  if (request.series) return generate_series(request);
  const orvane::netgen::NetworkResult result =
      orvane::netgen::generate_network(request.preset, request.seed, request.outdir, request.at_s);
  if (!result.ok()) {
    std::fprintf(stderr, "orvane-netgen: %s\n", result.error.c_str());
    return 2;
  }
  std::printf("%s %s\n", result.start.c_str(), result.goal.c_str());

  // Includes the creation rows, so the hops recorded on loading are this total less creation_rows.
  const auto rows = result.gateway_file.rows + result.satellite_file.rows + result.user_file.rows;
  const auto bytes =
      result.gateway_file.bytes + result.satellite_file.bytes + result.user_file.bytes;
  std::fprintf(stderr,
               "preset %s, seed %llu: %llu satellites, %llu linked gateways, %llu linked users\n",
               request.preset.name.c_str(), static_cast<unsigned long long>(request.seed),
               static_cast<unsigned long long>(result.satellites),
               static_cast<unsigned long long>(result.linked_gateways),
               static_cast<unsigned long long>(result.linked_users));
  print_file(result.gateway_file);
  print_file(result.satellite_file);
  print_file(result.user_file);
  std::fprintf(
      stderr,
      "  total %llu rows (%llu creation rows), %llu bytes, %.2f s; lowest link altitude "
      "%.0f km\n",
      static_cast<unsigned long long>(rows), static_cast<unsigned long long>(result.creation_rows),
      static_cast<unsigned long long>(bytes), result.seconds, result.lowest_link_altitude_km);
  return finish_standard_output();
}

}  // namespace

int main(int argc, char** argv) {
  // As every program: a stream closed at start takes its output silently, and a lost reader
  // is a failed write.
  orvane::prepare_process();
  // The views point into argv, which lasts as long as the program. With no arguments the list is
  // empty and the result is a missing-operands error.
  const Parsed parsed = parse_arguments(std::vector<std::string_view>(argv + 1, argv + argc));
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "orvane-netgen: %s\n%s", describe(*error).c_str(), kUsage);
    return 1;
  }
  if (std::holds_alternative<Help>(parsed)) {
    std::fputs(kUsage, stdout);
    return finish_standard_output();
  }
  if (std::holds_alternative<Version>(parsed)) {
    std::printf("orvane-netgen %s\n", std::string(orvane::version()).c_str());
    return finish_standard_output();
  }
  // Cannot throw, because the other three alternatives have returned above; a new alternative in
  // Parsed needs its own branch before this line.
  return generate(std::get<Request>(parsed));
}
