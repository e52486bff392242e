/*
 * Carries one run of the program from its argument list to its exit status. query_main prepares
 * the process and calls run_query, which wraps run_checked so that a failed allocation becomes an
 * ordinary QueryError. run_checked parses the arguments and picks the path: help, verification and
 * a series each finish on their own, while the rest opens the pairs, gets a network, takes parts
 * out of it if asked and streams the pairs through run_batch. Failures travel up as Expected
 * values, and NetworkDamage thrown by a name or hop lookup is turned into one next to that lookup.
 */
#include "query/query_command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "kit/arguments.h"
#include "kit/load_progress.h"
#include "kit/run_main.h"
#include "kit/write_all.h"
#include "network/network_damage.h"
#include "network/network_view.h"
#include "orvane/image.h"
#include "orvane/memory.h"
#include "orvane/query_pairs.h"
#include "orvane/text.h"
#include "query/batch_progress.h"
#include "query/query_batch.h"
#include "query/query_report.h"
#include "query/query_series.h"

namespace orvane {
namespace {

// The pairs file, or standard input for "-" (a copy of `in_fd`, so closing it leaves `in_fd`).
Expected<QueryPairReader, OsError> open_pairs(const std::string& path, int in_fd,
                                              PairColumns columns) {
  // Only the exact text "-" means standard input; a file that really bears that name can still be
  // given as "./-".
  if (path != "-") return QueryPairReader::open(path, columns);
  return QueryPairReader::open_copy(in_fd, path, columns);
}

// Every name of the one-column file of names at `path` (the goals), read before the batch.
Expected<std::vector<std::string>, QueryError> read_names(const std::string& path, int in_fd,
                                                          NamesFile file, std::string_view column) {
  // The pair reader serves for one column too: the second column name is left empty, so each name
  // arrives in row.start even when the column is called Goal.
  Expected<QueryPairReader, OsError> reader = open_pairs(path, in_fd, PairColumns{column, {}});
  if (!reader) return unexpected(QueryError::pairs_not_opened(reader.error(), path, file));
  std::vector<std::string> names;
  for (;;) {
    QueryPair row;
    const QueryPairReader::Outcome outcome = reader->next(row);
    if (outcome == QueryPairReader::Outcome::End) return names;
    if (outcome == QueryPairReader::Outcome::Error)
      return unexpected(QueryError::bad_names(file, reader->error(), reader->path()));
    // Each name gets a string of its own, because the reader ends with this function while the
    // list lives on. File order and repeated names are kept.
    names.emplace_back(row.start);
  }
}

// How many pairs a regular pairs file holds, read once more beforehand, for a progress line
// that can say how many remain; none for a pipe (it cannot be read twice) or a bad file (whose
// row the batch reports).
std::optional<std::uint64_t> count_pairs(const QueryArgs& args, const QueryPairReader& pairs,
                                         bool nearest) {
  // "-" is left out even when standard input is redirected from a regular file: there is no path
  // by which to open it a second time.
  if (!pairs.is_regular_file() || args.pairs.empty() || args.pairs == "-") return std::nullopt;
  // Opening by path gives the count a file position of its own, so `pairs` still stands at its
  // first row when the batch starts. A nearest run asks for Start alone, since its file need not
  // have a Goal column.
  Expected<QueryPairReader, OsError> again = QueryPairReader::open(
      args.pairs, nearest ? PairColumns{"Start", {}} : PairColumns{"Start", "Goal"});
  if (!again) return std::nullopt;
  std::uint64_t count = 0;
  // The `continue` below belongs to this loop, not to the switch; the other two outcomes return,
  // so control never leaves the loop at its end.
  for (QueryPair pair;;) {
    switch (again->next(pair)) {
      case QueryPairReader::Outcome::Pair:
        ++count;
        continue;
      case QueryPairReader::Outcome::End:
        return count;
      case QueryPairReader::Outcome::Error:
        return std::nullopt;
    }
  }
}

// Damage met while a parts file's row is looked up: the image's diagnostic, never a name "no
// node bears" or a pair "no hop joins" that a damaged block only hid.
QueryError damage_met(const Network& network, const NetworkDamage& damage) {
  return QueryError::image(ImageError::damaged(network.image_path(), damage.check, damage.offset));
}

// Has three results, so callers test the outer value first: an error means damage stopped the
// lookup, an empty optional means no node bears the name, and otherwise it holds the node's id.
Expected<std::optional<NodeId>, QueryError> find_part(const Network& network,
                                                      std::string_view name) {
  try {
    return network.view().find(name);
  } catch (const NetworkDamage& damage) {
    return unexpected(damage_met(network, damage));
  }
}

// Looks only among the hops listed for `source`, so direction counts: a hop from A to B does not
// make the pair B, A valid.
Expected<bool, QueryError> hop_joins(const Network& network, NodeId source, NodeId dest) {
  try {
    bool found = false;
    // The callback cannot stop the walk, so `|=` is what keeps an earlier match from being
    // overwritten by a later hop to another node. Damage met after a match still turns the result
    // into an error.
    network.view().for_each_hop(source, [&](const Hop& hop) { found |= hop.dest == dest; });
    return found;
  } catch (const NetworkDamage& damage) {
    return unexpected(damage_met(network, damage));
  }
}

// The network with the parts the files name taken out: every name looked up as its row is
// read, so that a name no node bears, or a pair no hop joins, is the row's diagnostic.
Expected<Network, QueryError> take_parts_out(const Network& network, const QueryArgs& args,
                                             int in_fd) {
  std::vector<NodeId> nodes;
  std::vector<HopEnds> hops;
  // The nodes file is read in full before the hops file, so when both hold a bad row the one in
  // the nodes file is reported. Either file may be absent, which its empty path shows.
  for (const bool of_hops : {false, true}) {
    const std::string& path = of_hops ? args.without_hops : args.without_nodes;
    if (path.empty()) continue;
    const NamesFile file = of_hops ? NamesFile::WithoutHops : NamesFile::WithoutNodes;
    Expected<QueryPairReader, OsError> reader =
        open_pairs(path, in_fd, of_hops ? PairColumns{"Source", "Dest"} : PairColumns{"Node", {}});
    if (!reader) return unexpected(QueryError::pairs_not_opened(reader.error(), path, file));
    for (;;) {
      QueryPair row;
      const QueryPairReader::Outcome outcome = reader->next(row);
      if (outcome == QueryPairReader::Outcome::End) break;
      if (outcome == QueryPairReader::Outcome::Error)
        return unexpected(QueryError::bad_names(file, reader->error(), reader->path()));
      // row.start is the node's name in a nodes file and the source's name in a hops file, so this
      // lookup serves both; only a hops row goes on to look at row.goal.
      const Expected<std::optional<NodeId>, QueryError> found = find_part(network, row.start);
      if (!found) return unexpected(found.error());
      const std::optional<NodeId> first = *found;
      if (!first) {
        return unexpected(
            QueryError::unknown_part(file, path, reader->position(), reader->field(false),
                                     of_hops ? "Source" : "Node", std::string(row.start)));
      }
      if (!of_hops) {
        nodes.push_back(*first);
        continue;
      }
      const Expected<std::optional<NodeId>, QueryError> found_dest = find_part(network, row.goal);
      if (!found_dest) return unexpected(found_dest.error());
      const std::optional<NodeId> second = *found_dest;
      if (!second) {
        return unexpected(QueryError::unknown_part(
            file, path, reader->position(), reader->field(true), "Dest", std::string(row.goal)));
      }
      // Names are looked up in the full network, not in one already lacking the listed nodes. A
      // hop may therefore be listed although one of its ends is in the nodes file as well.
      const Expected<bool, QueryError> joined = hop_joins(network, *first, *second);
      if (!joined) return unexpected(joined.error());
      if (!*joined) {
        return unexpected(QueryError::no_hop(file, path, reader->position(), reader->field(false),
                                             reader->field(true), std::string(row.start),
                                             std::string(row.goal)));
      }
      hops.push_back(HopEnds{*first, *second});
    }
  }
  // Both lists are applied in one call once every row has passed, so a bad row late in either file
  // never yields a partly reduced network.
  return network.without(nodes, hops);
}

Expected<Network, QueryError> load_links(const LinkFiles& files, LoadProgress* progress) {
  // orvane-query saves no image, so it need not hash the files it reads.
  LoadOptions options;
  options.hash_files = false;
  Expected<Network, LoadError> loaded = load_showing(files, progress, options);
  if (loaded) return std::move(*loaded);
  return unexpected(QueryError::load_failure(std::move(loaded.error())));
}

Expected<void, QueryError> series_command(const QueryArgs& args, int in_fd, int out_fd,
                                          BatchProgress* batch_progress) {
  // The manifest comes first, so a bad one is reported before the pairs are opened or anything is
  // read from standard input.
  Expected<SeriesManifest, SeriesError> manifest = read_series_manifest(args.series);
  if (!manifest) return unexpected(QueryError::series(std::move(manifest.error())));
  Expected<QueryPairReader, OsError> pairs = open_pairs(args.pairs, in_fd, PairColumns{});
  if (!pairs) return unexpected(QueryError::pairs_not_opened(pairs.error(), args.pairs));
  SeriesQueryOptions options;
  options.format = args.format;
  options.jobs = args.jobs;
  options.changes = args.changes;
  if (batch_progress != nullptr) {
    // Each pair is counted once for each manifest row: 500 pairs over 12 rows give a total of
    // 6,000. Without a count no total is set, and the updates still arrive.
    if (const std::optional<std::uint64_t> total = count_pairs(args, *pairs, false))
      batch_progress->set_total(*total * manifest->rows.size());
    options.progress = [batch_progress](std::uint64_t answered) {
      batch_progress->update(answered);
    };
  }
  Expected<std::uint64_t, QueryError> answered = run_series(*manifest, *pairs, options, out_fd);
  // Comes before the result is tested, so the progress display is finished on failure as well as
  // on success.
  if (batch_progress != nullptr) batch_progress->finish();
  if (!answered) return unexpected(std::move(answered.error()));
  return {};
}

Expected<void, QueryError> run_checked(const std::vector<std::string_view>& arg_list, int in_fd,
                                       int out_fd, LoadProgress* load_progress,
                                       BatchProgress* batch_progress) {
  // Runs ahead of parsing, so the names and paths taken from the arguments, and the diagnostics
  // that quote them, are known to be UTF-8.
  if (const std::optional<std::size_t> bad = first_argument_not_utf8(arg_list))
    return unexpected(QueryError::argument_not_utf8(*bad));
  // The library may answer 0 when it cannot tell the number of cores; one job is the default then,
  // as a batch needs at least one.
  const unsigned cores = std::thread::hardware_concurrency();
  Expected<QueryArgs, QueryError> args = QueryArgs::parse(arg_list, cores > 0 ? cores : 1);
  if (!args) return unexpected(std::move(args.error()));
  // Must be tested before the mode: parse() returns early for --help without checking the other
  // arguments, so the mode and the file names may not describe a runnable job.
  if (args->help) {
    std::string text(query_help());
    text += '\n';
    if (auto written = write_all(out_fd, text); !written)
      return unexpected(QueryError::write_failure(written.error()));
    return {};
  }
  if (args->mode == QueryArgs::Mode::Verify) return verify_image_command(args->image, out_fd);
  if (args->mode == QueryArgs::Mode::Series)
    return series_command(*args, in_fd, out_fd, batch_progress);

  // The optional tells "no --nearest" from "a goals file without names". An empty list still
  // selects nearest mode and a pairs file with starts only.
  std::optional<std::vector<std::string>> goals;
  if (!args->nearest.empty()) {
    Expected<std::vector<std::string>, QueryError> read =
        read_names(args->nearest, in_fd, NamesFile::Goals, "Goal");
    if (!read) return unexpected(std::move(read.error()));
    goals = std::move(*read);
  }
  // Opened before the network is loaded, so a mistyped pairs path fails at once rather than after
  // a long load. No row is read yet.
  Expected<QueryPairReader, OsError> pairs = open_pairs(
      args->pairs, in_fd, goals ? PairColumns{"Start", {}} : PairColumns{"Start", "Goal"});
  if (!pairs) return unexpected(QueryError::pairs_not_opened(pairs.error(), args->pairs));
  Expected<Network, QueryError> network = args->mode == QueryArgs::Mode::Image
                                              ? open_image_network(args->image)
                                              : load_links(args->links, load_progress);
  if (!network) return unexpected(std::move(network.error()));
  if (!args->without_nodes.empty() || !args->without_hops.empty()) {
    Expected<Network, QueryError> reduced = take_parts_out(*network, *args, in_fd);
    if (!reduced) return unexpected(std::move(reduced.error()));
    // The reduced network takes the place of the full one, so the batch and the check after it
    // both work on what is left.
    network = std::move(*reduced);
  }

  QueryBatchOptions options;
  options.format = args->format;
  options.jobs = args->jobs;
  if (goals) {
    options.nearest = true;
    // These are views into the strings of `goals`, not copies. `goals` must stay alive and
    // unchanged until run_batch returns, which is why it is declared at the level of the whole
    // function.
    options.nearest_of.assign(goals->begin(), goals->end());
  }
  if (batch_progress != nullptr) {
    if (const std::optional<std::uint64_t> total = count_pairs(*args, *pairs, goals.has_value()))
      batch_progress->set_total(*total);
    options.progress = [batch_progress](std::uint64_t answered) {
      batch_progress->update(answered);
    };
  }
  Expected<std::uint64_t, BatchError> answered = run_batch(*network, *pairs, options, out_fd);
  // Finished before any of the returns below, so no diagnostic is reported while the progress
  // display is still running.
  if (batch_progress != nullptr) batch_progress->finish();
  // A file written to in place explains any failure the batch met, and spoils its success.
  if (auto same = check_image_unchanged(*network); !same)
    return unexpected(QueryError::image(std::move(same.error())));
  if (!answered) return unexpected(QueryError::batch(std::move(answered.error())));
  return {};
}

// Counts the inputs that would share standard input, where the first reader would take the rows
// meant for the second. The default counts too: `--nearest - IMAGE` names no pairs file, so pairs
// is "-" as well and the count is 2. An option not given has an empty path and adds nothing.
bool reads_stdin_twice(const QueryArgs& args) {
  int readers = 0;
  for (const std::string* path :
       {&args.pairs, &args.nearest, &args.without_nodes, &args.without_hops})
    readers += *path == "-";
  return readers > 1;
}

// Accepts plain decimal digits for 1 to 1024 and nothing else. "8" gives 8; "8x" stops before the
// end of the text, "+8" and the empty text hold no number at the start, a number too large for
// `unsigned` sets an error, and "0" and "1025" are out of range.
std::optional<unsigned> parse_jobs(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs == 0 || jobs > 1024)
    return std::nullopt;
  return jobs;
}

}  // namespace

// Works in two passes: the loop gathers options and positional arguments in any order, then the
// code after it checks how they combine and gives the positional ones their meaning. `A B C
// --links` thus equals `--links A B C`. When an option is repeated the last value holds.
Expected<QueryArgs, QueryError> QueryArgs::parse(const std::vector<std::string_view>& args,
                                                 unsigned default_jobs) {
  QueryArgs parsed;
  parsed.jobs = default_jobs;
  std::vector<std::string_view> positional;
  bool links = false;
  bool verify = false;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Only two dashes begin an option, so "-" and even "-x" are positional. After a bare "--"
    // everything is positional, which lets a file name begin with two dashes.
    if (options_end || arg == "-" || !arg.starts_with("--")) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // --name=value or --name value.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first equals sign only, so a path may contain others: "--nearest=a=b" gives
    // the value "a=b".
    if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    // Moves `i` past the argument it takes, so the loop does not see that argument again. It must
    // be called at most once for an option. "--format=" has an empty value of its own and does not
    // reach for the next argument.
    const auto take_value = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // Options without a value match only when none was attached: "--help=x" passes all four such
    // tests and ends as an unknown option.
    if (name == "--help" && !value) {
      parsed.help = true;
    } else if (name == "--links" && !value) {
      links = true;
    } else if (name == "--verify" && !value) {
      verify = true;
    } else if (name == "--changes" && !value) {
      parsed.changes = true;
    } else if (name == "--series") {
      const std::optional<std::string_view> path = take_value();
      // An empty path is refused here because an empty string in QueryArgs stands for "option not
      // given"; letting it through would silently drop the option. The other options that take a
      // path do the same.
      if (!path || path->empty())
        return unexpected(QueryError::usage(UsageProblem::SeriesArguments));
      parsed.series = *path;
    } else if (name == "--format") {
      const std::optional<std::string_view> format = take_value();
      // An empty optional equals no text, so a missing value falls through to the same error as an
      // unknown format.
      if (format == "jsonl") {
        parsed.format = ResultFormat::Jsonl;
      } else if (format == "csv") {
        parsed.format = ResultFormat::Csv;
      } else {
        return unexpected(QueryError::usage(UsageProblem::FormatValue));
      }
    } else if (name == "--nearest") {
      const std::optional<std::string_view> path = take_value();
      if (!path || path->empty()) return unexpected(QueryError::usage(UsageProblem::NearestValue));
      parsed.nearest = *path;
    } else if (name == "--without-nodes" || name == "--without-hops") {
      const std::optional<std::string_view> path = take_value();
      if (!path || path->empty()) return unexpected(QueryError::usage(UsageProblem::WithoutValue));
      (name == "--without-nodes" ? parsed.without_nodes : parsed.without_hops) = *path;
    } else if (name == "--jobs") {
      const std::optional<std::string_view> text = take_value();
      const std::optional<unsigned> jobs = text ? parse_jobs(*text) : std::nullopt;
      if (!jobs) return unexpected(QueryError::usage(UsageProblem::JobsValue));
      parsed.jobs = *jobs;
    } else {
      return unexpected(QueryError::unknown_option(std::string(arg)));
    }
  }
  // Help wins over every check of combinations below, so `--links --help` without files shows the
  // help. A faulty option anywhere in the list has already failed in the loop.
  if (parsed.help) return parsed;
  if (!parsed.series.empty()) {
    // Parts taken out and nearest goals would need the names looked up at every snapshot.
    if (links || verify || positional.size() > 1 || !parsed.nearest.empty() ||
        !parsed.without_nodes.empty() || !parsed.without_hops.empty())
      return unexpected(QueryError::usage(UsageProblem::SeriesArguments));
    parsed.mode = Mode::Series;
    // With no positional argument, pairs keeps its default "-" and is read from standard input;
    // the other modes that answer pairs do likewise.
    if (positional.size() == 1) parsed.pairs = positional[0];
    return parsed;
  }
  // A series has returned by now, so --changes here means it was given without one.
  if (parsed.changes) return unexpected(QueryError::usage(UsageProblem::ChangesAlone));
  if (links && verify) return unexpected(QueryError::usage(UsageProblem::LinksWithVerify));
  if (verify) {
    if (positional.size() != 1) return unexpected(QueryError::usage(UsageProblem::VerifyArguments));
    parsed.mode = Mode::Verify;
    parsed.image = positional[0];
    return parsed;
  }
  if (links) {
    // Three link files, then optionally the pairs file. The mode is not set because Links is its
    // default.
    if (positional.size() < 3 || positional.size() > 4) {
      return unexpected(QueryError::usage(UsageProblem::LinksArguments));
    }
    parsed.links = LinkFiles{std::string(positional[0]), std::string(positional[1]),
                             std::string(positional[2])};
    if (positional.size() == 4) parsed.pairs = positional[3];
    if (reads_stdin_twice(parsed)) return unexpected(QueryError::usage(UsageProblem::StdinTwice));
    return parsed;
  }
  // What is left is an image, optionally followed by a pairs file; with neither --links nor an
  // image there is nothing to search.
  if (positional.empty() || positional.size() > 2)
    return unexpected(QueryError::usage(UsageProblem::NoNetwork));
  parsed.mode = Mode::Image;
  parsed.image = positional[0];
  if (positional.size() == 2) parsed.pairs = positional[1];
  if (reads_stdin_twice(parsed)) return unexpected(QueryError::usage(UsageProblem::StdinTwice));
  return parsed;
}

Expected<Network, QueryError> open_image_network(const std::string& path) {
  Expected<Network, ImageError> opened = open_image(path);
  if (opened) return std::move(*opened);
  return unexpected(QueryError::image(std::move(opened.error())));
}

Expected<void, QueryError> verify_image_command(const std::string& path, int out_fd) {
  Expected<ImageSummary, ImageError> verified = verify_image(path);
  if (!verified) return unexpected(QueryError::image(std::move(verified.error())));
  // The whole summary is built before anything is written, so an image that fails its checks
  // leaves `out_fd` untouched.
  std::string text =
      "ok: image " + quoted_form(path) + ", version " + std::to_string(verified->version) + ", " +
      std::to_string(verified->file_size) + " bytes, " + std::to_string(verified->node_count) +
      " nodes, " + std::to_string(verified->hop_count) + " hops\n";
  for (const ImageSummary::SourceFile& file : verified->files) {
    text += "  " + quoted_form(file.path) + ": " + std::to_string(file.stats.hops_recorded) +
            " hops recorded, " + std::to_string(file.stats.rows_only_creating) +
            " rows only creating nodes";
    // The size is shown only for a source file whose content was hashed.
    if (file.content.hashed) text += ", " + std::to_string(file.content.size) + " bytes";
    text += '\n';
  }
  if (auto written = write_all(out_fd, text); !written)
    return unexpected(QueryError::write_failure(written.error()));
  return {};
}

Expected<void, QueryError> run_query(const std::vector<std::string_view>& args, int in_fd,
                                     int out_fd, LoadProgress* load_progress,
                                     BatchProgress* batch_progress) {
  try {
    return run_checked(args, in_fd, out_fd, load_progress, batch_progress);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc carries no size, so it is fetched from the allocation record. The stack of
    // run_checked is already unwound here, so the reader and network it held are gone before the
    // error is made.
    return unexpected(QueryError::out_of_memory(last_failed_request()));
  }
}

namespace {

// An image is read where it is mapped: one truncated or rewritten in place by another program
// while this one reads it turns a read into SIGBUS. That ends the program with a diagnostic
// and the fatal-stop status, rather than a bare signal death; only async-signal-safe calls.
void on_changed_image(int) {
  // A constant array needs no construction or allocation inside the handler, and its length is
  // known without a call; the 1 taken off below is the closing zero byte.
  static constexpr char kMessage[] =
      "orvane-query: the image was truncated or rewritten in place while it was read; replace "
      "an image by renaming a new file over it (as orvane-pack does), never by writing into it\n";
  // A failed write cannot be reported from here, so its result is dropped. The handler must not
  // return: the read that faulted would run again and fault again.
  const ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(kFatalStopStatus);
}

// Whether the run failed only because the reader of the results went away (EPIPE): a pipe
// into `head`, say, which has all it wanted.
bool reader_gone(const Expected<void, QueryError>& outcome) {
  // Two shapes of failure hold a write error: one met directly, as when the help or an image's
  // summary is written, and one wrapped in the batch's own error. Any other failure, or another
  // error code such as a full disk, gives false and is reported as usual.
  if (outcome) return false;
  const QueryError::Detail& detail = outcome.error().detail();
  if (const auto* write = std::get_if<QueryError::WriteFailure>(&detail))
    return write->os_error.code == EPIPE;
  if (const auto* batch = std::get_if<QueryError::BatchFailure>(&detail)) {
    const auto* write = std::get_if<BatchError::WriteFailure>(&batch->error.detail());
    return write != nullptr && write->os_error.code == EPIPE;
  }
  return false;
}

}  // namespace

// Hands run_main two steps: the first prepares the process and runs the query, the second turns
// its outcome into the exit status.
void query_main(int argc, char** argv) {
  const ProgramFace face{"orvane-query", query_help(), ProgramFace::StandardOptions::Anywhere};
  const int status = run_main(
      argc, argv, face,
      [](const std::vector<std::string_view>& args) {
        // The braces zero the structure, leaving no flags and an empty signal mask. The handler is
        // installed before run_query can map an image.
        struct sigaction changed {};
        changed.sa_handler = on_changed_image;
        ::sigaction(SIGBUS, &changed, nullptr);
        // Into a pipe, results leave in runs of up to a megabyte: with the pipe's default 64 KiB
        // the writer waits on its reader every few hundred lines. Where refused, the default.
        if (struct stat out{}; ::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode))
          static_cast<void>(::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20));
        // Both displays are owned here and outlive the run; run_query only borrows them through
        // bare pointers.
        const std::unique_ptr<LoadProgress> load_progress =
            LoadProgress::for_terminal("orvane-query");
        const std::unique_ptr<BatchProgress> batch_progress = BatchProgress::for_terminal();
        return run_query(args, STDIN_FILENO, STDOUT_FILENO, load_progress.get(),
                         batch_progress.get());
      },
      [](const Expected<void, QueryError>& outcome) {
        if (reader_gone(outcome)) {
          // Quietly, as `seq 1000000 | head` ends: the signal a write to a pipe without a
          // reader sends, which the shell takes for what it is.
          std::signal(SIGPIPE, SIG_DFL);
          // With the default action restored this ends the process, so no diagnostic is printed
          // for a reader that left. A shell shows it as status 141, which is 128 plus signal 13.
          std::raise(SIGPIPE);
        }
        return report_query(outcome, STDERR_FILENO);
      });
  // At once, as for every outcome: nothing the program buffered reaches the streams after the
  // diagnostic, and no static destructor runs.
  ::_exit(status);
}

}  // namespace orvane
