#pragma once
// The start and the end that orvane-pack and orvane-query share: the process prepared, the
// standard options answered, the run with a failed memory request made an outcome of its own,
// and the outcome rendered into an exit status by the program's one renderer.

#include <new>
#include <string_view>
#include <vector>

#include "kit/process.h"
#include "kit/standard_options.h"
#include "orvane/memory.h"

namespace orvane {

struct ProgramFace {
  std::string_view name;  // "orvane-pack"
  std::string_view help;  // what --help prints
  // Where -h, --help and --version are taken: only as the one argument (where every argument
  // is an operand that may be any file name), or anywhere before "--".
  enum class StandardOptions : unsigned char { Alone, Anywhere } standard_options;
};

// Runs `run(args)` (args[0] the program's name), which returns an Expected<void, Error>, and
// returns `report(outcome)`, the exit status. Error::out_of_memory(size) stands for a failed
// request anywhere in the run.
template <typename Run, typename Report>
int run_main(int argc, char** argv, const ProgramFace& face, Run&& run, Report&& report) {
  prepare_process();
  const std::vector<std::string_view> args(argv, argv + (argc > 0 ? argc : 0));
  const StandardOption option =
      face.standard_options == ProgramFace::StandardOptions::Anywhere
          ? standard_option_of(args)
          : (args.size() == 2 ? standard_option(args[1]) : StandardOption::None);
  if (option != StandardOption::None)
    return answer_standard_option(option, face.name, face.help, STDOUT_FILENO, STDERR_FILENO);
  using Outcome = decltype(run(args));
  Outcome outcome;
  try {
    outcome = run(args);
  } catch (const std::bad_alloc&) {
    outcome = unexpected(Outcome::error_type::out_of_memory(last_failed_request()));
  }
  return report(outcome);
}

}  // namespace orvane
