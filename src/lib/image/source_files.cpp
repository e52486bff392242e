#include "image/source_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/content_hash.h"

#include "common/os_io.h"

namespace orvane {
namespace {

using namespace image_format;

constexpr LinkFileKind kFiles[] = {LinkFileKind::Gateway, LinkFileKind::Satellite,
                                   LinkFileKind::User};

std::uint64_t padded(std::uint64_t length) noexcept {
  return (length + 7) / 8 * 8;
}

// Reads the link file at `path` again to hash it.
Expected<FileRecord, ImageError> source_record(const std::string& path, const std::string& image,
                                               const FileStats& stats) {
  FileRecord record{stats.hops_recorded,
                    stats.rows_only_creating,
                    0,
                    0,
                    0,
                    static_cast<std::uint32_t>(path.size())};
  // O_NONBLOCK: a named pipe must not block the save waiting for a writer (it is then found
  // not to be a regular file); a regular file's reads ignore the flag.
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return unexpected(ImageError::os_failure(image, ImageError::Step::ReadSource, {errno}));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return record;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Never larger than the file (small files are common in tests and fuzzing), and not zeroed:
  // read() fills what is hashed.
  const std::size_t capacity =
      std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 1, std::size_t{1} << 20);
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  ContentHash hash;
  for (;;) {
    const ssize_t got = read(fd, buffer.get(), capacity);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      close(fd);
      return unexpected(ImageError::os_failure(image, ImageError::Step::ReadSource, {code}));
    }
    hash.add(buffer.get(), static_cast<std::size_t>(got));
    record.source_size += static_cast<std::uint64_t>(got);
  }
  close(fd);
  record.source_hash = hash.finish();
  record.flags = kSourceHashed;
  return record;
}

}  // namespace

std::uint64_t files_section_length(const Network& network) noexcept {
  std::uint64_t length = 0;
  for (const LinkFileKind file : kFiles) {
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
      Expected<FileRecord, ImageError> record =
          source_record(path, image, network.file_stats(file));
      if (!record) return unexpected(std::move(record.error()));
      const auto* head = reinterpret_cast<const unsigned char*>(&*record);
      bytes.insert(bytes.end(), head, head + sizeof(FileRecord));
      bytes.insert(bytes.end(), path.begin(), path.end());
      bytes.resize(padded(bytes.size()), 0);
    }
    return {};
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(image, ImageError::Step::OutOfMemory, {ENOMEM}));
  }
}

}  // namespace orvane
