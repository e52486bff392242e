#include "pack/pack_command.h"

#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "kit/arguments.h"
#include "kit/run_main.h"
#include "kit/standard_options.h"
#include "orvane/image.h"
#include "orvane/memory.h"
#include "orvane/network.h"
#include "orvane/text.h"
#include "pack/pack_report.h"

namespace orvane {
namespace {

Expected<void, PackError> pack(const std::vector<std::string_view>& args, LoadProgress* progress) {
  if (const std::optional<std::size_t> bad = first_argument_not_utf8(args))
    return unexpected(PackError::argument_not_utf8(*bad));
  if (args.size() != 5) {
    return unexpected(PackError::argument_count(args.empty() ? 0 : args.size() - 1));
  }
  Expected<Network, LoadError> loaded =
      load_showing({std::string(args[1]), std::string(args[2]), std::string(args[3])}, progress);
  if (!loaded) return unexpected(PackError::load_failure(std::move(loaded.error())));
  if (Expected<void, ImageError> saved = save_image(*loaded, std::string(args[4])); !saved) {
    return unexpected(PackError::image(std::move(saved.error())));
  }
  return {};
}

}  // namespace

Expected<void, PackError> run_pack(const std::vector<std::string_view>& args,
                                   LoadProgress* progress) {
  try {
    return pack(args, progress);
  } catch (const std::bad_alloc&) {
    return unexpected(PackError::out_of_memory(last_failed_request()));
  }
}

int pack_main(int argc, char** argv) {
  // The standard options only alone on the line: four operands may be files of any name.
  const ProgramFace face{"orvane-pack", pack_help(), ProgramFace::StandardOptions::Alone};
  std::unique_ptr<LoadProgress> progress;
  return run_main(
      argc, argv, face,
      [&progress](const std::vector<std::string_view>& args) {
        progress = LoadProgress::for_terminal("orvane-pack");
        return run_pack(args, progress.get());
      },
      [&progress](const Expected<void, PackError>& outcome) {
        // The terminal shows the diagnostic alone, without the progress line.
        if (progress != nullptr) progress->finish();
        return report_pack(outcome, STDOUT_FILENO, STDERR_FILENO);
      });
}

}  // namespace orvane
