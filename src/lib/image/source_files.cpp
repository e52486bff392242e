/*
 * Serializes what the network holds on its link files into one run of bytes: per file a raw
 * record, its path, then zeros up to a multiple of 8. The length function and the writer walk the
 * same list in the same order, so the size can be had without building the bytes.
 */
#include "image/source_files.h"

#include <cerrno>
#include <new>

namespace orvane {
namespace {

using namespace image_format;

constexpr LinkFileKind kFiles[] = {LinkFileKind::Gateway, LinkFileKind::Satellite,
                                   LinkFileKind::User};

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8, 9 becomes 16.
std::uint64_t padded(std::uint64_t length) noexcept {
  return (length + 7) / 8 * 8;
}

FileRecord record_of(const Network& network, LinkFileKind file) noexcept {
  const FileStats& stats = network.file_stats(file);
  const FileContent& content = network.file_content(file);
  return FileRecord{stats.hops_recorded,
                    stats.rows_only_creating,
                    content.size,
                    content.hash,
                    content.hashed ? kSourceHashed : 0,
                    static_cast<std::uint32_t>(network.file_path(file).size())};
}

}  // namespace

std::uint64_t files_section_length(const Network& network) noexcept {
  std::uint64_t length = 0;
  for (const LinkFileKind file : kFiles) {
    // Matches what files_section() writes only while sizeof(FileRecord) is a multiple of 8, since
    // that pads the running total, not the path alone.
    length += sizeof(FileRecord) + padded(network.file_path(file).size());
  }
  return length;
}

Expected<void, ImageError> files_section(const Network& network, const std::string& image,
                                         std::vector<unsigned char>& bytes) noexcept {
  try {
    bytes.clear();
    bytes.reserve(files_section_length(network));
    for (const LinkFileKind file : kFiles) {
      const std::string& path = network.file_path(file);
      const FileRecord record = record_of(network, file);
      const auto* head = reinterpret_cast<const unsigned char*>(&record);
      bytes.insert(bytes.end(), head, head + sizeof(FileRecord));
      // No terminator is written; a reader needs the record's path length to tell path from
      // padding.
      bytes.insert(bytes.end(), path.begin(), path.end());
      bytes.resize(padded(bytes.size()), 0);
    }
    return {};
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(image, ImageError::Step::OutOfMemory, {ENOMEM}));
  }
}

}  // namespace orvane
