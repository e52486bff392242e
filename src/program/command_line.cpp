#include "program/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>

#include "kit/arguments.h"
#include "kit/process.h"
#include "kit/write_all.h"
#include "orvane/load_error.h"
#include "orvane/memory.h"
#include "orvane/search.h"
#include "orvane/text.h"
#include "program/run_report.h"
#include "program/write_route.h"

namespace orvane {
namespace {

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

}  // namespace

Expected<Args, RunError> Args::parse(const std::vector<std::string_view>& args) {
  if (args.size() != 6) {
    return unexpected(RunError::argument_count(args.empty() ? 0 : args.size() - 1));
  }
  return Args{std::string(args[1]), std::string(args[2]), std::string(args[3]),
              std::string(args[4]), std::string(args[5])};
}

std::optional<Network>& NODES() {
  // Created on first use and never destroyed: the network lives until the process ends, and
  // tearing down millions of entries at exit would only cost time.
  static std::optional<Network>* const network = new std::optional<Network>();
  return *network;
}

Expected<void, RunError> run_program(const std::vector<std::string_view>& arg_list,
                                     LoadProgress* progress) {
  try {
    if (const std::optional<std::size_t> bad = first_argument_not_utf8(arg_list))
      return unexpected(RunError::argument_not_utf8(*bad));
    Expected<Args, RunError> args = Args::parse(arg_list);
    if (!args) return unexpected(std::move(args.error()));
    // The route command saves no image, so it need not hash the files it reads.
    LoadOptions options;
    options.hash_files = false;
    Expected<Network, LoadError> loaded =
        load_showing(LinkFiles{std::move(args->gateway_file), std::move(args->satellite_file),
                               std::move(args->users_file)},
                     progress, options);
    if (!loaded) return unexpected(RunError::load_failure(std::move(loaded.error())));
    NODES() = std::move(*loaded);
    return find_and_write_route(*NODES(), std::move(args->src_user), std::move(args->dst_gateway));
  } catch (const std::bad_alloc&) {
    return unexpected(RunError::out_of_memory(last_failed_request()));
  }
}

int program_main(int argc, char** argv) {
  prepare_process();
  Expected<void, RunError> outcome;
  std::unique_ptr<LoadProgress> progress;
  try {
    progress = LoadProgress::for_terminal("orvane");
    const std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
    outcome = run_program(args, progress.get());
  } catch (const std::bad_alloc&) {
    outcome = unexpected(RunError::out_of_memory(last_failed_request()));
  }
  // The terminal shows the diagnostic alone, without the progress line.
  if (progress != nullptr) progress->finish();
  const int status = report_run(outcome, STDOUT_FILENO, STDERR_FILENO);
  // At once: nothing buffered by the program is flushed, so nothing more reaches standard
  // output, and no destructor runs over a state the failure may have left half-built.
  if (status == kFatalStopStatus) ::_exit(status);
  return status;
}

}  // namespace orvane
