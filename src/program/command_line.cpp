#include "program/command_line.h"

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

#include "orvane/memory.h"
#include "orvane/text.h"
#include "program/fatal_stop.h"

namespace orvane {
namespace {

constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 5.";
constexpr std::string_view kUsage =
    "usage: orvane START GOAL GATEWAY_FILE SATELLITE_FILE USER_FILE; see orvane(1)";

// The route stage: the start must be in the network and a route must exist.
Expected<void, RunError> find_and_write_route(const Network& network, std::string src_user,
                                              std::string dst_gateway) {
  Searcher searcher(network);
  Expected<Route, RouteFailure> route = searcher.route(src_user, dst_gateway);
  if (!route) {
    return unexpected(RunError::no_route_found(route.error(), network, std::move(src_user),
                                               std::move(dst_gateway)));
  }
  Expected<void, OsError> written;
  try {
    written = write_route(STDOUT_FILENO, network, route->nodes);
  } catch (const std::bad_alloc&) {
    // The route is built whole before it is written, and a quoted name can take six bytes for
    // each byte of the name: writing can need more memory than loading did.
    return unexpected(RunError::writing_out_of_memory(last_failed_request(), std::move(src_user),
                                                      std::move(dst_gateway)));
  }
  if (!written) return unexpected(RunError::write_failure(written.error()));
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

ProgramOutcome run_checked(const std::vector<std::string_view>& arg_list, LoadProgress* progress) {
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
  if (Expected<void, RunError> result = run(std::move(*args), progress); !result) {
    if (const LoadError* open_failure = result.error().open_failure()) {
      return report_and_fail(
          "Error: ", describe(std::get<LoadError::OpenFailure>(open_failure->cause()).os_error),
          "orvane: cannot open the " + std::string(noun(open_failure->file())) + " file " +
              quoted_form(open_failure->path()));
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

const LoadError* RunError::open_failure() const noexcept {
  const auto* load = std::get_if<LoadFailure>(&detail_);
  if (load == nullptr || !std::holds_alternative<LoadError::OpenFailure>(load->error.cause())) {
    return nullptr;
  }
  return &load->error;
}

std::string describe(const RunError& error) {
  if (const auto* load = std::get_if<RunError::LoadFailure>(&error.detail())) {
    return describe(load->error);
  }
  if (const auto* none = std::get_if<RunError::NoRouteFound>(&error.detail())) {
    return describe(none->failure, none->network, none->start, none->goal);
  }
  if (const auto* write = std::get_if<RunError::WriteFailure>(&error.detail())) {
    return "cannot write the route to standard output: " + describe(write->os_error);
  }
  const auto& writing = std::get<RunError::WritingOutOfMemory>(error.detail());
  return "out of memory while writing the route from " + quoted_form(writing.start) + " to " +
         quoted_form(writing.goal) + ": a request for " + std::to_string(writing.requested) +
         " bytes failed";
}

std::optional<Network>& NODES() {
  // Created on first use and never destroyed: the network lives until the process ends, and
  // tearing down millions of entries at exit would only cost time.
  static std::optional<Network>* const network = new std::optional<Network>();
  return *network;
}

Expected<void, RunError> run(Args args, LoadProgress* progress) {
  LoadOptions options;
  if (progress != nullptr) {
    options.progress = [progress](const LoadProgressReport& report) { progress->report(report); };
  }
  Expected<Network, LoadError> loaded =
      load_network(LinkFiles{std::move(args.gateway_file), std::move(args.satellite_file),
                             std::move(args.users_file)},
                   options);
  // The terminal shows the diagnostic or the route alone, without the progress line.
  if (progress != nullptr) progress->finish();
  if (!loaded) return unexpected(RunError::load_failure(std::move(loaded.error())));
  NODES() = std::move(*loaded);
  return find_and_write_route(*NODES(), std::move(args.src_user), std::move(args.dst_gateway));
}

ProgramOutcome run_program(const std::vector<std::string_view>& args, LoadProgress* progress) {
  try {
    return run_checked(args, progress);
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
    outcome = run_program(args, progress.get());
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
