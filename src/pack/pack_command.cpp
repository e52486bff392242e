/*
 * Packs link files into network images, either one network named by four operands or, with
 * --series, a manifest's snapshots into a folder with a series.csv beside them. Control runs from
 * pack_main through run_main to run_pack, which turns a failed allocation into a PackError, and on
 * to the form that the arguments select. Failures travel back as PackError values, and the report
 * is made once at the end. In the series form, threads share a counter of snapshots and the index
 * of the earliest failure.
 */
#include "pack/pack_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "kit/arguments.h"
#include "kit/run_main.h"
#include "kit/standard_options.h"
#include "orvane/image.h"
#include "orvane/memory.h"
#include "orvane/network.h"
#include "orvane/series.h"
#include "orvane/text.h"
#include "pack/pack_report.h"

namespace orvane {
namespace {

// OUTDIR made where it is not there yet; one that is there must be a directory.
Expected<void, PackError> make_out_dir(const std::string& path) {
  // mkdir would stop at an embedded NUL and make a directory of a shorter name, so such a path is
  // refused as EINVAL without a call.
  if (path.find('\0') == std::string::npos && ::mkdir(path.c_str(), 0777) == 0) return {};
  const int made = path.find('\0') == std::string::npos ? errno : EINVAL;
  struct stat info {};
  // stat follows symbolic links, so a link to a directory is accepted too. Any other mkdir error
  // is reported as it came.
  if (made == EEXIST && ::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return unexpected(PackError::out_dir(path, OsError{ENOTDIR}));
  }
  return unexpected(PackError::out_dir(path, OsError{made}));
}

// "0042.orvane": the index zero-padded to `width` digits.
std::string image_name(std::size_t index, std::size_t width) {
  std::string digits = std::to_string(index);
  // The test keeps the unsigned subtraction from wrapping when the index has more digits than
  // `width`. Index 42 at width 4 gets two zeros.
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits + ".orvane";
}

// Loads and saves snapshot `index`, or says why it failed.
std::optional<PackError> pack_snapshot(const SeriesRow& row, const std::string& image) {
  // Caught here because this runs on pool threads, where an escaping exception would call
  // std::terminate.
  try {
    Expected<Network, LoadError> loaded = load_network(row.links);
    if (!loaded) return PackError::load_failure(std::move(loaded.error()));
    if (Expected<void, ImageError> saved = save_image(*loaded, image); !saved)
      return PackError::image(std::move(saved.error()));
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return PackError::out_of_memory(last_failed_request());
  }
}

// Every snapshot packed by a pool of threads, each taking whole snapshots in turn. The failure
// reported is the earliest snapshot's that failed, whatever the timing: a thread takes no
// snapshot past one known to fail, but those before it are still packed and checked.
Expected<void, PackError> pack_series(const std::string& manifest_path,
                                      const std::string& out_dir) {
  Expected<SeriesManifest, SeriesError> manifest = read_series_manifest(manifest_path);
  if (!manifest) return unexpected(PackError::series(std::move(manifest.error())));
  if (manifest->kind != SeriesKind::LinkFiles)
    return unexpected(PackError::images_manifest(manifest_path));
  if (Expected<void, PackError> made = make_out_dir(out_dir); !made) return made;

  const std::vector<SeriesRow>& rows = manifest->rows;
  // Wide enough for the highest index, so names sort in row order: 10000 rows end at 9999 and keep
  // 4 digits, 10001 rows need 5.
  const std::size_t width = std::max<std::size_t>(4, std::to_string(rows.size() - 1).size());
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    names.push_back(image_name(i, width));
  const std::string folder = out_dir.ends_with('/') ? out_dir : out_dir + '/';

  std::atomic<std::size_t> next{0};
  // rows.size() stands for no failure yet; the value only ever falls.
  std::atomic<std::size_t> failed_at{rows.size()};
  std::mutex failure_lock;
  std::optional<PackError> failure;
  const auto work = [&] {
    // Indices are handed out in rising order, so whoever stops at a failed index knows that every
    // lower one is already taken and will be finished.
    for (std::size_t i = next.fetch_add(1); i < rows.size() && i < failed_at.load();
         i = next.fetch_add(1)) {
      std::optional<PackError> failed = pack_snapshot(rows[i], folder + names[i]);
      if (!failed) continue;
      const std::lock_guard<std::mutex> hold(failure_lock);
      // Tested again under the lock, as another thread may have failed meanwhile. If 7 fails first
      // and then 5, 5 replaces it; a later failure of 6 is dropped.
      if (i < failed_at.load()) {
        failed_at = i;
        failure = std::move(failed);
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(cores, rows.size());
  std::vector<std::thread> pool;
  pool.reserve(threads);
  // Starts at 1 because the calling thread is one of the workers.
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the same images
    }
  }
  work();
  // After the joins no thread writes `failure` any more, so it is read without the lock.
  for (std::thread& thread : pool)
    thread.join();
  if (failure) return unexpected(std::move(*failure));

  // Written only once every image is saved, and with names relative to the folder. A failed run
  // leaves the images already saved in place.
  std::vector<SeriesImageEntry> entries;
  entries.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    entries.push_back({rows[i].time_text, names[i]});
  if (Expected<void, SeriesError> written = write_image_manifest(folder + "series.csv", entries);
      !written)
    return unexpected(PackError::series(std::move(written.error())));
  return {};
}

Expected<void, PackError> pack(const std::vector<std::string_view>& args, LoadProgress* progress) {
  if (const std::optional<std::size_t> bad = first_argument_not_utf8(args))
    return unexpected(PackError::argument_not_utf8(*bad));
  if (args.size() >= 2 && args[1] == "--series") {
    if (args.size() != 4) return unexpected(PackError::series_arguments(args.size() - 2));
    return pack_series(std::string(args[2]), std::string(args[3]));
  }
  // args[0] is not an operand, so five entries mean three link files and the image to write.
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
  // Declared outside both callbacks because the first fills it and the second finishes it.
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
