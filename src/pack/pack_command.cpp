#include "pack/pack_command.h"

#include <unistd.h>

#include <csignal>
#include <memory>
#include <new>

#include "orvane/image.h"
#include "orvane/memory.h"
#include "orvane/network.h"
#include "orvane/text.h"
#include "program/write_all.h"

namespace orvane {
namespace {

constexpr std::string_view kArgumentCountMessage =
    "Not the correct number of input arguments. Number of input arguments should be 4.";
constexpr std::string_view kUsage =
    "usage: orvane-pack GATEWAY_FILE SATELLITE_FILE USER_FILE IMAGE; see orvane-pack(1)";
constexpr std::string_view kName = "orvane-pack: ";

PackOutcome fatal(std::string message) {
  return PackOutcome{kPackFatalStatus, {}, std::string(kName) + message + "\n"};
}

PackOutcome pack(const std::vector<std::string_view>& args, LoadProgress* progress) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) {
      return fatal("argument " + std::to_string(i) + " is not valid UTF-8 text");
    }
  }
  if (args.size() != 5) {
    return PackOutcome{1, "Problem parsing arguments: " + std::string(kArgumentCountMessage) + "\n",
                       std::string(kUsage) + "\n"};
  }
  Expected<Network, LoadError> loaded =
      load_showing({std::string(args[1]), std::string(args[2]), std::string(args[3])}, progress);
  if (!loaded) {
    const LoadError& error = loaded.error();
    if (const auto* open = std::get_if<LoadError::OpenFailure>(&error.cause())) {
      return PackOutcome{1, "Error: " + describe(open->os_error) + "\n",
                         std::string(kName) + "cannot open the " + std::string(noun(error.file())) +
                             " file " + quoted_form(error.path()) + "\n"};
    }
    return fatal(describe(error));
  }
  if (Expected<void, ImageError> saved = save_image(*loaded, std::string(args[4])); !saved) {
    return fatal(describe(saved.error()));
  }
  return PackOutcome{};
}

}  // namespace

PackOutcome run_pack(const std::vector<std::string_view>& args, LoadProgress* progress) {
  try {
    return pack(args, progress);
  } catch (const std::bad_alloc&) {
    const std::size_t requested = last_failed_request();
    try {
      return fatal("out of memory: a request for " + std::to_string(requested) + " bytes failed");
    } catch (const std::bad_alloc&) {
      return PackOutcome{kPackFatalStatus, {}, {}};  // pack_main then says so in fixed words
    }
  }
}

int pack_main(int argc, char** argv) {
  // An image past the file-size limit is then a failed write with its diagnostic, not a
  // process killed by the signal.
  std::signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<LoadProgress> progress = LoadProgress::for_terminal("orvane-pack");
  const std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
  const PackOutcome outcome = run_pack(args, progress.get());
  if (progress != nullptr) progress->finish();
  // Nowhere is left to report a failure to write these.
  static_cast<void>(write_all(STDOUT_FILENO, outcome.out));
  static_cast<void>(write_all(STDERR_FILENO, outcome.status != 0 && outcome.err.empty()
                                                 ? std::string_view("orvane-pack: out of memory\n")
                                                 : std::string_view(outcome.err)));
  return outcome.status;
}

}  // namespace orvane
