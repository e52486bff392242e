// Series manifests: arbitrary bytes read as a manifest, which must end in a manifest or one
// error that describe() renders, never a crash, a hang or a read out of bounds. A manifest read
// keeps the promises of its header: a snapshot at least, finite times strictly increasing,
// each time's text reading back to its value, and the files of its own kind.
//
// Relative paths are resolved against /proc/self/fd/, where few names exist: most rows end at
// their file, and the rows before them are still read whole.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvane/series.h"
#include "support/fuzz_check.h"
#include "support/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::testing::MemoryPath file(orvane::testing::as_text(data, size));
  const orvane::Expected<orvane::SeriesManifest, orvane::SeriesError> read =
      orvane::read_series_manifest(file.path());
  if (!read) {
    const std::string text = orvane::describe(read.error());
    FUZZ_CHECK(!text.empty() && text.find('\n') == std::string::npos, "a diagnostic of %zu bytes",
               text.size());
    FUZZ_CHECK(read.error().path() == file.path(), "the error names another manifest");
    return 0;
  }
  FUZZ_CHECK(!read->rows.empty(), "a manifest of no snapshot");
  for (std::size_t i = 0; i < read->rows.size(); ++i) {
    const orvane::SeriesRow& row = read->rows[i];
    FUZZ_CHECK(std::isfinite(row.time), "row %zu: a time that is not finite", i);
    FUZZ_CHECK(std::strtod(row.time_text.c_str(), nullptr) == row.time,
               "row %zu: the time's text reads back to another value", i);
    FUZZ_CHECK(i == 0 || row.time > read->rows[i - 1].time, "row %zu: a time not after", i);
    const bool images = read->kind == orvane::SeriesKind::Images;
    FUZZ_CHECK(images != row.image.empty() && images == row.links.gateway_file.empty(),
               "row %zu: files of the other kind", i);
  }
  return 0;
}
