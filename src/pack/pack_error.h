#pragma once
// Why a run of orvane-pack failed: one typed value per kind of failure, carried unchanged to
// pack_report.h, the one place that renders it.

#include <cstddef>
#include <variant>

#include "orvane/image.h"
#include "orvane/load_error.h"
#include "program/diagnostic.h"

namespace orvane {

// Each kind holds exactly what its message needs. As for the command line, a wrong number of
// arguments and a link file that does not open end the run with status 1; every other kind is
// a fatal stop.
class PackError {
 public:
  // Argument `index` of the list (0 is the program's name) is not well-formed UTF-8.
  struct ArgumentNotUtf8 {
    std::size_t index;
  };
  // `given` arguments after the program's name, not four.
  struct ArgumentCount {
    std::size_t given;
  };
  // A link file did not open, or its rows did not load.
  struct LoadFailure {
    LoadError error;
  };
  // The image could not be saved.
  struct ImageFailure {
    ImageError error;
  };
  // A memory request of `requested` bytes failed outside the stages that name themselves.
  struct OutOfMemory {
    std::size_t requested;
  };
  using Detail =
      std::variant<ArgumentNotUtf8, ArgumentCount, LoadFailure, ImageFailure, OutOfMemory>;

  static PackError argument_not_utf8(std::size_t index) noexcept {
    return PackError(ArgumentNotUtf8{index});
  }
  static PackError argument_count(std::size_t given) noexcept {
    return PackError(ArgumentCount{given});
  }
  static PackError load_failure(LoadError error) {
    return PackError(LoadFailure{std::move(error)});
  }
  static PackError image(ImageError error) { return PackError(ImageFailure{std::move(error)}); }
  static PackError out_of_memory(std::size_t requested) noexcept {
    return PackError(OutOfMemory{requested});
  }

  const Detail& detail() const noexcept { return detail_; }
  // The link file that did not open, if that is what happened.
  const LoadError* open_failure() const noexcept;
  // 1 for a wrong argument count or a link file that did not open, else kFatalStopStatus.
  int exit_status() const noexcept;

 private:
  explicit PackError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
