#pragma once
// Why a run of orvane-pack failed: one typed value per kind of failure, carried unchanged to
// pack_report.h, the one place that renders it.

#include <cstddef>
#include <variant>

#include "kit/loading_program_error.h"
#include "orvane/image.h"
#include "orvane/load_error.h"

namespace orvane {

// Each kind holds exactly what its message needs; the status follows LoadingProgramError's rule.
class PackError : public LoadingProgramError<PackError> {
 public:
  // The image could not be saved.
  struct ImageFailure {
    ImageError error;
  };
  using Detail =
      std::variant<ArgumentNotUtf8, ArgumentCount, LoadFailure, ImageFailure, OutOfMemory>;

  static PackError image(ImageError error) { return PackError(ImageFailure{std::move(error)}); }

  const Detail& detail() const noexcept { return detail_; }

 private:
  friend class LoadingProgramError<PackError>;
  explicit PackError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
