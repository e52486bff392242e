#include "driver/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "common/allocation_failure.h"
#include "common/utf8.h"
#include "driver/fatal_stop.h"
#include "loading/link_file_reader.h"
#include "loading/network_loader.h"
#include "output/route_output.h"
#include "search/route_search.h"

namespace orvane {
namespace {

constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";
constexpr std::string_view kUsage =
    "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)";

// The three link files in the order they are opened and loaded: gateway rows with their name
// columns swapped, then satellites, then users. Each has its own message when it fails to load.
struct LinkFile {
  std::string Args::*path;
  std::string_view noun;
  bool reverse;
  std::string_view message;
};
constexpr LinkFile kLinkFiles[] = {
    {&Args::gateway_file, "gateway", true, "Error Parsing Gateway Data."},
    {&Args::satellite_file, "satellite", false, "Error Parsing Sat Data."},
    {&Args::users_file, "user", false, "Error Parsing User Data."},
};

// What loading one link file came to, kept for the diagnostic of a missing route. `path`
// views the file's reader.
struct LoadedFile {
  std::string_view noun;
  std::string_view path;
  LoadStats stats;
};
using LoadedFiles = std::array<LoadedFile, std::size(kLinkFiles)>;

// The loading stage: the first failing file stops the run with its own message.
// REQUIRES: readers holds one reader per entry of kLinkFiles, in order.
Expected<LoadedFiles, RunError> load_network(std::vector<LinkFileReader>& readers,
                                             NodeRegistry& registry) {
  LoadedFiles loaded_files{};
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const LinkFile& file = kLinkFiles[i];
    Expected<LoadStats, FileLoadError> loaded = parse_reader_file(readers[i], file.reverse, registry);
    if (!loaded) {
      return unexpected(RunError::fatal(std::string(file.message) + ": " +
                                        describe(loaded.error(), readers[i].path())));
    }
    loaded_files[i] = LoadedFile{file.noun, readers[i].path(), *loaded};
  }
  return loaded_files;
}

// "1 row" or "2 rows".
std::string count_rows(std::uint64_t rows) {
  return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

// The lines after a missing route's first one: a file whose links are each written once
// records no hop at all, and only these counts show that it is the rule, not the search.
std::string describe_recording(const LoadedFiles& files) {
  std::string text;
  for (const LoadedFile& file : files) {
    text += "\n  the " + std::string(file.noun) + " file " + quoted_form(file.path) + ": " +
            count_rows(file.stats.hops_recorded) + " recorded a hop, " +
            count_rows(file.stats.rows_only_creating) + " only created nodes";
  }
  text +=
      "\n  a row records its hop only when its destination node already existed before it (the "
      "first row naming a node as destination only creates it)";
  return text;
}

std::string describe_search_failure(const NodeRegistry& registry, const SearchFailure& failure,
                                    const std::string& src_user, const std::string& dst_gateway,
                                    const LoadedFiles& files) {
  switch (failure.kind()) {
    case SearchFailure::Kind::NoRoute:
      break;
    case SearchFailure::Kind::FallingCycle: {
      // Only what was seen: going round the cycle lowered the node's cost, whether its hops
      // sum below zero or rounding made an exact sum of zero fall.
      const std::string node =
          quoted_form(registry.name(std::get<SearchFailure::FallingCycle>(failure.detail()).node));
      return "a cycle of hops through " + node + ", reachable from " + quoted_form(src_user) +
             ", lowered the cost of " + node + " (negative ranges), so a cheapest route to " +
             quoted_form(dst_gateway) + " would pass through " + node + " twice: none is given";
    }
    case SearchFailure::Kind::TooLong: {
      const auto& too_long = std::get<SearchFailure::TooLong>(failure.detail());
      return "negative ranges make the search from " + quoted_form(src_user) + " to " +
             quoted_form(dst_gateway) + " too long: it stopped after " +
             std::to_string(too_long.expansions) + " node expansions and " +
             std::to_string(too_long.steps) + " steps (expansions and hops looked at); a " +
             "search may take " + std::to_string(kSearchStepMultiple) + " times the network's " +
             std::to_string(registry.size()) + " nodes plus " +
             std::to_string(registry.hop_count()) + " hops plus one, plus " +
             std::to_string(kSearchStepFloor) + " steps";
    }
    case SearchFailure::Kind::OutOfMemory:
      return "out of memory in the search from " + quoted_form(src_user) + " to " +
             quoted_form(dst_gateway) + ": a request for " +
             std::to_string(std::get<SearchFailure::OutOfMemory>(failure.detail()).requested) +
             " bytes failed";
  }
  // A goal that no file names is a different mistake from one that no hop leads to.
  if (!registry.find(dst_gateway)) {
    return "no node is named " + quoted_form(dst_gateway) +
           ": the goal is in none of the three link files" + describe_recording(files);
  }
  return "no route from " + quoted_form(src_user) + " to " + quoted_form(dst_gateway) +
         ": both are in the network, but no chain of hops leads from the start to the goal" +
         describe_recording(files);
}

// The route stage: the start must be in the network and a route must exist.
Expected<void, RunError> find_and_write_route(const NodeRegistry& registry,
                                              const LoadedFiles& files, std::string src_user,
                                              std::string dst_gateway) {
  const std::optional<NodeId> start = registry.find(src_user);
  if (!start) {
    return unexpected(RunError::fatal("no node is named " + quoted_form(src_user) +
                                      ": the start is in none of the three link files"));
  }
  Expected<ShortestPath, SearchFailure> shortest_path =
      find_shortest_path(registry, *start, dst_gateway);
  if (!shortest_path) {
    return unexpected(RunError::fatal(
        describe_search_failure(registry, shortest_path.error(), src_user, dst_gateway, files)));
  }
  Expected<void, OsError> written;
  try {
    written = write_route(STDOUT_FILENO, registry, shortest_path->route);
  } catch (const std::bad_alloc&) {
    // The route is built whole before it is written, and a quoted name can take six bytes for
    // each byte of the name: writing can need more memory than loading did.
    return unexpected(RunError::writing_out_of_memory(last_failed_request(), std::move(src_user),
                                                      std::move(dst_gateway)));
  }
  if (!written) {
    return unexpected(
        RunError::fatal("cannot write the route to standard output: " + describe(written.error())));
  }
  return {};
}

// The status-1 messages go to standard output, where callers parse them; failing to write one
// is a fatal stop. `help`, for the person at the terminal, goes to standard error beside it.
ProgramOutcome report_and_fail(std::string_view prefix, std::string_view message,
                               std::string help) {
  std::string line;
  line.append(prefix).append(message).push_back('\n');
  if (auto written = write_all(STDOUT_FILENO, line); !written) {
    return ProgramOutcome::fatal_stop("cannot write to standard output: " +
                                      describe(written.error()));
  }
  return ProgramOutcome{1, std::move(help)};
}

ProgramOutcome run_checked(const std::vector<std::string_view>& arg_list, NodeRegistry& registry,
                           LoadProgress* progress) {
  for (std::size_t i = 0; i < arg_list.size(); ++i) {
    if (!is_valid_utf8(arg_list[i])) {
      return ProgramOutcome::fatal_stop("argument " + std::to_string(i) +
                                        " is not valid UTF-8 text");
    }
  }
  Expected<Args, std::string_view> args = Args::parse(arg_list);
  if (!args) {
    return report_and_fail("Problem parsing arguments: ", args.error(), std::string(kUsage));
  }
  if (Expected<void, RunError> result = run(std::move(*args), registry, progress); !result) {
    if (const RunError::OpenFailure* open_error = result.error().open_error()) {
      return report_and_fail("Error: ", describe(open_error->os_error),
                             "orvane: cannot open the " + std::string(open_error->file) + " file " +
                                 quoted_form(open_error->path));
    }
    return ProgramOutcome::fatal_stop(describe(result.error()));
  }
  return ProgramOutcome{0, {}};
}

}  // namespace

Expected<Args, std::string_view> Args::parse(const std::vector<std::string_view>& args) {
  if (args.size() != 6) return unexpected(kArgumentCountMessage);
  return Args{std::string(args[1]), std::string(args[2]), std::string(args[3]),
              std::string(args[4]), std::string(args[5])};
}

void prepare_process() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Lower descriptors are open by now, so the null device lands on `fd` itself.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) std::abort();
    if (null_fd != fd) {
      if (dup2(null_fd, fd) < 0) std::abort();
      close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit fails with EFBIG instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string describe(const RunError& error) {
  if (const std::string* diagnostic = error.diagnostic()) return *diagnostic;
  if (const RunError::OpeningOutOfMemory* opening = error.opening_out_of_memory()) {
    return "out of memory while opening the " + std::string(opening->file) + " file " +
           quoted_form(opening->path) + ": a request for " + std::to_string(opening->requested) +
           " bytes failed";
  }
  const RunError::WritingOutOfMemory& writing = *error.writing_out_of_memory();
  return "out of memory while writing the route from " + quoted_form(writing.start) + " to " +
         quoted_form(writing.goal) + ": a request for " + std::to_string(writing.requested) +
         " bytes failed";
}

Expected<void, RunError> run(Args args, NodeRegistry& registry, LoadProgress* progress) {
  std::vector<LinkFileReader> readers;
  for (const LinkFile& file : kLinkFiles) {
    std::string& path = args.*file.path;
    try {
      // Room for all three is taken with the first, so that it too counts as opening it.
      readers.reserve(std::size(kLinkFiles));
      Expected<LinkFileReader, OsError> opened = LinkFileReader::open(path);
      if (!opened) {
        return unexpected(RunError::open_failure(opened.error(), file.noun, std::move(path)));
      }
      readers.push_back(std::move(*opened));
    } catch (const std::bad_alloc&) {
      // Each reader maps its read buffer when it opens.
      return unexpected(
          RunError::opening_out_of_memory(last_failed_request(), file.noun, std::move(path)));
    }
  }

  if (progress != nullptr) {
    for (std::size_t i = 0; i < readers.size(); ++i)
      progress->watch(readers[i], kLinkFiles[i].noun);
  }
  Expected<LoadedFiles, RunError> loaded = load_network(readers, registry);
  // The terminal shows the diagnostic or the route alone, without the progress line.
  if (progress != nullptr) progress->finish();
  if (!loaded) return unexpected(std::move(loaded.error()));
  return find_and_write_route(registry, *loaded, std::move(args.src_user),
                              std::move(args.dst_gateway));
}

ProgramOutcome run_program(const std::vector<std::string_view>& args, NodeRegistry& registry,
                           LoadProgress* progress) {
  try {
    return run_checked(args, registry, progress);
  } catch (const std::bad_alloc&) {
    const std::size_t requested = last_failed_request();
    try {
      return ProgramOutcome::fatal_stop("out of memory: a request for " +
                                        std::to_string(requested) + " bytes failed");
    } catch (const std::bad_alloc&) {
      return ProgramOutcome::fatal_stop({});  // program_main still says it ran out of memory
    }
  }
}

int program_main(int argc, char** argv) {
  prepare_process();
  ProgramOutcome outcome;
  std::unique_ptr<LoadProgress> progress;
  try {
    progress = LoadProgress::for_terminal();
    const std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
    outcome = run_program(args, NODES(), progress.get());
  } catch (const std::bad_alloc&) {
    outcome = ProgramOutcome::fatal_stop({});
  }
  // The terminal shows the diagnostic alone, without the progress line.
  if (progress != nullptr) progress->finish();
  if (outcome.status == kFatalStopStatus) {
    fatal_stop(outcome.message.empty() ? std::string_view("out of memory")
                                       : std::string_view(outcome.message));
  }
  if (!outcome.message.empty()) {
    // Help for the person at the terminal: a courtesy, so failing to write it changes nothing.
    outcome.message.push_back('\n');
    static_cast<void>(write_all(STDERR_FILENO, outcome.message));
  }
  return outcome.status;
}

}  // namespace orvane
