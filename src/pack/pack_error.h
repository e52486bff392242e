#pragma once
// Why a run of orvane-pack failed: one typed value per kind of failure, carried unchanged to
// pack_report.h, the one place that renders it.

#include <cstddef>
#include <string>
#include <variant>

#include "kit/loading_program_error.h"
#include "orvane/image.h"
#include "orvane/load_error.h"
#include "orvane/os_error.h"
#include "orvane/series.h"

namespace orvane {

// Each kind holds exactly what its message needs; the status follows LoadingProgramError's rule.
class PackError : public LoadingProgramError<PackError> {
 public:
  // The image could not be saved.
  struct ImageFailure {
    ImageError error;
  };
  // --series without exactly MANIFEST and OUTDIR after it (`given` arguments after --series).
  struct SeriesArguments {
    std::size_t given;
  };
  // The series manifest did not open, or a row of it is wrong.
  struct SeriesFailure {
    SeriesError error;
  };
  // The manifest lists images, which are packed already.
  struct ImagesManifest {
    std::string path;
  };
  // OUTDIR could not be made, or is there and no directory.
  struct OutDirFailure {
    std::string path;
    OsError os_error;
  };
  using Detail =
      std::variant<ArgumentNotUtf8, ArgumentCount, LoadFailure, ImageFailure, SeriesArguments,
                   SeriesFailure, ImagesManifest, OutDirFailure, OutOfMemory>;

  static PackError image(ImageError error) { return PackError(ImageFailure{std::move(error)}); }
  static PackError series_arguments(std::size_t given) noexcept {
    return PackError(SeriesArguments{given});
  }
  static PackError series(SeriesError error) { return PackError(SeriesFailure{std::move(error)}); }
  static PackError images_manifest(std::string path) {
    return PackError(ImagesManifest{std::move(path)});
  }
  static PackError out_dir(std::string path, OsError os_error) {
    return PackError(OutDirFailure{std::move(path), os_error});
  }

  const Detail& detail() const noexcept { return detail_; }
  // The shared rule, and status 1 for the mistakes of a --series command: its arguments, a
  // manifest that does not open or lists images.
  int exit_status() const noexcept {
    if (std::holds_alternative<SeriesArguments>(detail_) ||
        std::holds_alternative<ImagesManifest>(detail_))
      return 1;
    if (const auto* series = std::get_if<SeriesFailure>(&detail_))
      return std::holds_alternative<SeriesError::OpenFailure>(series->error.detail())
                 ? 1
                 : kFatalStopStatus;
    return LoadingProgramError<PackError>::exit_status();
  }

 private:
  friend class LoadingProgramError<PackError>;
  explicit PackError(Detail detail) noexcept : detail_(std::move(detail)) {}
  Detail detail_;
};

}  // namespace orvane
