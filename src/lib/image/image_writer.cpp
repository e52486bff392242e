// save_image: the network's columns written as they lie, beside a name index sorted by bytes
// and the link files' records, to a temporary file that is renamed into place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "image/content_hash.h"
#include "image/image_format.h"
#include "network/network_view.h"
#include "orvane/image.h"

namespace orvane {
namespace {

using namespace image_format;

struct Piece {
  const void* bytes;
  std::uint64_t length;
};

// The ids of the names in byte order. Sorting pairs of (first 8 bytes as a big-endian number,
// id) keeps most comparisons off the names; equal prefixes fall back to the whole names.
std::vector<NodeId> sorted_names(const NameView& names) {
  struct Key {
    std::uint64_t prefix;
    NodeId id;
  };
  std::vector<Key> keys(names.size());
  for (std::size_t id = 0; id < names.size(); ++id) {
    const std::string_view name = names.name(static_cast<NodeId>(id));
    unsigned char head[8] = {};
    std::memcpy(head, name.data(), std::min<std::size_t>(name.size(), 8));
    std::uint64_t prefix = 0;
    for (const unsigned char byte : head)
      prefix = prefix << 8 | byte;
    keys[id] = Key{prefix, static_cast<NodeId>(id)};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return names.name(a.id) < names.name(b.id);
  });
  std::vector<NodeId> ids(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    ids[i] = keys[i].id;
  return ids;
}

// Reads the link file at `path` once more to hash it. A file that is not a regular file
// (a pipe cannot be read twice) is recorded with no hash.
Expected<FileRecord, ImageError> source_record(const std::string& path, const std::string& image,
                                               const FileStats& stats) {
  FileRecord record{stats.hops_recorded,
                    stats.rows_only_creating,
                    0,
                    0,
                    0,
                    static_cast<std::uint32_t>(path.size())};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unexpected(ImageError::os_failure(image, ImageError::Step::ReadSource, {errno}));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return record;
  }
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  ContentHash hash;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      close(fd);
      return unexpected(ImageError::os_failure(image, ImageError::Step::ReadSource, {code}));
    }
    hash.add(buffer.data(), static_cast<std::size_t>(got));
    record.source_size += static_cast<std::uint64_t>(got);
  }
  close(fd);
  record.source_hash = hash.finish();
  record.flags = kSourceHashed;
  return record;
}

Expected<std::vector<unsigned char>, ImageError> files_section(const Network& network,
                                                               const std::string& image) {
  std::vector<unsigned char> bytes;
  for (const LinkFileKind file :
       {LinkFileKind::Gateway, LinkFileKind::Satellite, LinkFileKind::User}) {
    const std::string& path = network.file_path(file);
    Expected<FileRecord, ImageError> record = source_record(path, image, network.file_stats(file));
    if (!record) return unexpected(std::move(record.error()));
    const auto* head = reinterpret_cast<const unsigned char*>(&*record);
    bytes.insert(bytes.end(), head, head + sizeof(FileRecord));
    bytes.insert(bytes.end(), path.begin(), path.end());
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  }
  return bytes;
}

Expected<void, ImageError> write_fully(int fd, const void* bytes, std::uint64_t length,
                                       const std::string& image) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const ssize_t wrote = write(fd, p, std::min<std::uint64_t>(length, std::uint64_t{1} << 30));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
    }
    p += wrote;
    length -= static_cast<std::uint64_t>(wrote);
  }
  return {};
}

// Writes the header, the table and each section at its offset, zero bytes between.
Expected<void, ImageError> write_image(int fd, const Header& header,
                                       const std::array<SectionEntry, kSectionCount>& table,
                                       const std::array<Piece, kSectionCount>& pieces,
                                       const std::string& image) {
  static constexpr unsigned char kZeros[kAlignment] = {};
  if (auto done = write_fully(fd, &header, sizeof header, image); !done) return done;
  if (auto done = write_fully(fd, table.data(), sizeof table, image); !done) return done;
  std::uint64_t at = kTableEnd;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    if (auto done = write_fully(fd, kZeros, table[i].offset - at, image); !done) return done;
    if (auto done = write_fully(fd, pieces[i].bytes, pieces[i].length, image); !done) return done;
    at = table[i].offset + pieces[i].length;
  }
  return {};
}

// A new file beside `image`, created with O_EXCL under a name no other save uses.
Expected<std::pair<int, std::string>, ImageError> create_temporary(const std::string& image) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::string name = image + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(name)};
    if (errno != EEXIST) {
      return unexpected(ImageError::os_failure(image, ImageError::Step::Create, {errno}));
    }
  }
}

Expected<void, ImageError> save(const Network& network, const std::string& image) {
  const NetworkView& view = network.view();
  const NameView& names = view.names();
  const HopColumns hops = view.hops().columns();
  const std::uint64_t n = names.size();
  const std::vector<NodeId> index = sorted_names(names);
  Expected<std::vector<unsigned char>, ImageError> files = files_section(network, image);
  if (!files) return unexpected(std::move(files.error()));
  const std::uint64_t words = mark_words(hops.hop_count);
  const std::array<Piece, kSectionCount> pieces = {{
      {files->data(), files->size()},
      {names.bytes(), n == 0 ? 0 : names.ends()[n]},
      {names.ends(), (n + 1) * 8},
      {names.types(), n},
      {index.data(), n * 4},
      {hops.first_run, n * 4},
      {hops.runs, hops.run_count * sizeof(HopRun)},
      {hops.hops, hops.hop_count * sizeof(StoredHop)},
      {hops.whole_marks, words * 8},
      {hops.whole_before, words * 4},
      {hops.whole_low, hops.whole_count * 4},
  }};
  static constexpr std::uint64_t kNoEnds[1] = {0};
  std::array<Piece, kSectionCount> safe = pieces;
  if (n == 0) safe[2] = {kNoEnds, 8};  // a view of no names may have no ends array at all

  std::array<SectionEntry, kSectionCount> table{};
  std::uint64_t at = kTableEnd;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    at = align_up(at);
    table[i] = {at, safe[i].length, content_hash(safe[i].bytes, safe[i].length)};
    at += safe[i].length;
  }
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.byte_order = kByteOrderMark;
  header.node_count = n;
  header.hop_count = hops.hop_count;
  header.run_count = hops.run_count;
  header.whole_count = hops.whole_count;
  header.section_count = kSectionCount;
  ContentHash checksum;
  checksum.add(reinterpret_cast<const unsigned char*>(&header), sizeof header);
  checksum.add(reinterpret_cast<const unsigned char*>(table.data()), sizeof table);
  header.checksum = checksum.finish();

  Expected<std::pair<int, std::string>, ImageError> temporary = create_temporary(image);
  if (!temporary) return unexpected(std::move(temporary.error()));
  const auto [fd, name] = std::move(*temporary);
  Expected<void, ImageError> written = write_image(fd, header, table, safe, image);
  // Data on disk before the name: a crash after the rename must not find a file of holes.
  if (written && fsync(fd) != 0) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
  }
  if (close(fd) != 0 && written) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
  }
  if (written && rename(name.c_str(), image.c_str()) != 0) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Rename, {errno}));
  }
  if (!written) unlink(name.c_str());
  return written;
}

}  // namespace

Expected<void, ImageError> save_image(const Network& network, const std::string& path) {
  try {
    return save(network, path);
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(path, ImageError::Step::OutOfMemory, {ENOMEM}));
  }
}

}  // namespace orvane
