#pragma once
// What the errors of the programs that load link files share (orvane, orvane-pack and
// orvane-query): the kinds they all have, their named constructors, and the rule for the exit
// status. A wrong number of arguments and a link file that does not open end the run with
// status 1, since the caller fixes them in the command; every other kind is a fatal stop (a
// program with kinds of its own gives its own rule for them).

#include <cstddef>
#include <variant>

#include "kit/diagnostic.h"
#include "orvane/load_error.h"

namespace orvane {

// Error derives from LoadingProgramError<Error>, lists these kinds (and its own) in its Detail
// variant, befriends this base and gives detail().
template <typename Error>
class LoadingProgramError {
 public:
  // Argument `index` of the list (0 is the program's name) is not well-formed UTF-8.
  struct ArgumentNotUtf8 {
    std::size_t index;
  };
  // `given` arguments after the program's name, not the number the program takes.
  struct ArgumentCount {
    std::size_t given;
  };
  // A link file did not open, or its rows did not load.
  struct LoadFailure {
    LoadError error;
  };
  // A memory request of `requested` bytes failed outside the stages that name themselves.
  struct OutOfMemory {
    std::size_t requested;
  };

  static Error argument_not_utf8(std::size_t index) noexcept {
    return Error(ArgumentNotUtf8{index});
  }
  static Error argument_count(std::size_t given) noexcept { return Error(ArgumentCount{given}); }
  static Error load_failure(LoadError error) { return Error(LoadFailure{std::move(error)}); }
  static Error out_of_memory(std::size_t requested) noexcept {
    return Error(OutOfMemory{requested});
  }

  // The link file that did not open, if that is what happened.
  const LoadError* open_failure() const noexcept {
    const auto* load = std::get_if<LoadFailure>(&self().detail());
    if (load == nullptr || !std::holds_alternative<LoadError::OpenFailure>(load->error.cause())) {
      return nullptr;
    }
    return &load->error;
  }
  // 1 for a wrong argument count or a link file that did not open, else kFatalStopStatus.
  int exit_status() const noexcept {
    return std::holds_alternative<ArgumentCount>(self().detail()) || open_failure() != nullptr
               ? 1
               : kFatalStopStatus;
  }

 private:
  const Error& self() const noexcept { return static_cast<const Error&>(*this); }
};

}  // namespace orvane
