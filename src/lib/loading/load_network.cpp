#include <array>
#include <memory>
#include <new>
#include <vector>

#include "common/allocation_failure.h"
#include "common/content_hash.h"
#include "loading/link_file_reader.h"
#include "loading/network_loader.h"
#include "network/network_data.h"
#include "orvane/load_error.h"
#include "orvane/network.h"
#include "output/quoted_form.h"

namespace orvane {
namespace {

struct LinkFile {
  std::string LinkFiles::*path;
  std::string_view noun;
  bool reverse;  // gateway rows are read with their name columns swapped
  std::string_view message;
};
// Entries stand in the order of LinkFileKind's values, since a kind cast to an index picks its
// entry here and an index is cast back to a kind. The same order is the load order.
constexpr LinkFile kLinkFiles[] = {
    {&LinkFiles::gateway_file, "gateway", true, "Error Parsing Gateway Data."},
    {&LinkFiles::satellite_file, "satellite", false, "Error Parsing Sat Data."},
    {&LinkFiles::user_file, "user", false, "Error Parsing User Data."},
};

// What a reader's refills feed: the hash of the file's bytes, taken here because they are read
// once (a pipe gives them no second time, and a file may change after its load), and the
// progress callback, if any.
struct Watch {
  const LoadOptions* options;
  LoadProgressReport* report;
  LinkFileKind file;
  ContentHash content;
};

void on_read(void* context, std::string_view bytes, std::uint64_t bytes_read) noexcept {
  Watch& watch = *static_cast<Watch*>(context);
  if (watch.options->hash_files) watch.content.add(bytes);
  if (!watch.options->progress) return;
  watch.report->reading = watch.file;
  watch.report->files[static_cast<std::size_t>(watch.file)].read = bytes_read;
  watch.options->progress(*watch.report);
}

}  // namespace

std::string_view noun(LinkFileKind file) noexcept {
  return kLinkFiles[static_cast<std::size_t>(file)].noun;
}

std::string_view stage_message(LinkFileKind file) noexcept {
  return kLinkFiles[static_cast<std::size_t>(file)].message;
}

std::string describe(const LoadError& error) {
  const std::string file =
      "the " + std::string(noun(error.file())) + " file " + quoted_form(error.path());
  if (const auto* open = std::get_if<LoadError::OpenFailure>(&error.cause())) {
    return "cannot open " + file + ": " + describe(open->os_error);
  }
  if (const auto* memory = std::get_if<LoadError::OutOfMemoryOpening>(&error.cause())) {
    return "out of memory while opening " + file + ": " +
           describe_failed_request(memory->requested);
  }
  // The last cause left: std::get throws for any other, so a new cause needs its own branch above.
  return std::string(stage_message(error.file())) + ": " +
         describe(std::get<LoadError::RowsFailure>(error.cause()).error, error.path());
}

const std::string& LoadError::no_path() noexcept {
  static const std::string empty;
  return empty;
}

Expected<Network, LoadError> load_network(const LinkFiles& files, const LoadOptions& options) {
  std::array<LoadError::SharedPath, std::size(kLinkFiles)> paths;
  std::vector<LinkFileReader> readers;
  for (std::size_t i = 0; i < std::size(kLinkFiles); ++i) {
    const LinkFileKind file = static_cast<LinkFileKind>(i);
    try {
      paths[i] = std::make_shared<const std::string>(files.*kLinkFiles[i].path);
      // Room for all three is taken with the first, so that it too counts as opening it.
      readers.reserve(std::size(kLinkFiles));
      Expected<LinkFileReader, OsError> opened = LinkFileReader::open(*paths[i]);
      if (!opened) return unexpected(LoadError::open_failure(file, paths[i], opened.error()));
      readers.push_back(std::move(*opened));
    } catch (const std::bad_alloc&) {
      // Each reader maps its read buffer when it opens.
      return unexpected(LoadError::out_of_memory_opening(file, paths[i], last_failed_request()));
    }
  }

  std::shared_ptr<Network::Data> data;
  try {
    data = std::make_shared<Network::Data>();
    data->registry.emplace();
  } catch (const std::bad_alloc&) {
    // The network's first tables are the first thing loading the gateway file asks for.
    return unexpected(LoadError::rows_failure(
        LinkFileKind::Gateway, paths[0],
        FileLoadError::out_of_memory(last_failed_request(), RowPosition{})));
  }
  data->paths = paths;

  LoadProgressReport report{LinkFileKind::Gateway, {}};
  std::array<Watch, std::size(kLinkFiles)> watches{};
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (options.progress) report.files[i] = {readers[i].path(), readers[i].file_size(), 0};
    watches[i] = Watch{&options, &report, static_cast<LinkFileKind>(i), {}};
    readers[i].on_read(&on_read, &watches[i]);
  }
  if (options.progress) options.progress(report);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    Expected<LoadStats, FileLoadError> loaded =
        parse_reader_file(readers[i], kLinkFiles[i].reverse, *data->registry);
    if (!loaded) {
      return unexpected(LoadError::rows_failure(static_cast<LinkFileKind>(i), paths[i],
                                                std::move(loaded.error())));
    }
    data->stats[i] = *loaded;
    if (options.hash_files) {
      const ContentHash& content = watches[i].content;
      data->contents[i] = FileContent{content.length(), content.finish(), true};
    }
  }
  data->view = data->registry->view();
  return Network(std::move(data));
}

}  // namespace orvane
