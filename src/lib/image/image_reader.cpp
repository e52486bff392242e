// open_image and verify_image: map the file, check it, and hand the network views into the
// mapping.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "image/image_layout.h"
#include "network/network_damage.h"
#include "network/network_data.h"

#include "common/os_io.h"
#include "image/file_kind.h"

namespace orvane {
namespace {

// The `size` bytes of the open file `fd` (closed here) read into pages of the process's own,
// made read-only after: the file may change from then on without any effect.
Expected<MappedFile, ImageError> read_whole(int fd, std::uint64_t size, const std::string& path) {
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) {
    const int code = errno;
    close(fd);
    return unexpected(ImageError::os_failure(path, ImageError::Step::Map, {code}));
  }
  MappedFile owned(bytes, size);
  auto* at = static_cast<unsigned char*>(bytes);
  for (std::uint64_t done = 0; done < size;) {
    const ssize_t got = pread(fd, at + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // a read that failed, or a file cut short while it was read
      const int code = got < 0 ? errno : EIO;
      close(fd);
      return unexpected(ImageError::os_failure(path, ImageError::Step::Map, {code}));
    }
    done += static_cast<std::uint64_t>(got);
  }
  close(fd);
  mprotect(bytes, size, PROT_READ);
  return owned;
}

// The whole file mapped read-only, and held open in `watched`; pages are read only as they are
// touched. With `into_memory`, read whole into pages of the process's own instead.
Expected<MappedFile, ImageError> map_file(const std::string& path, bool into_memory,
                                          WatchedFile& watched) {
  // Only a regular file is opened: a FIFO would wait for a writer, and a device's driver acts
  // on an open, or fails it where there is none with a text that says nothing of the mistake.
  struct stat named {};
  if (stat_path(path, named) == 0 && !S_ISREG(named.st_mode))
    return unexpected(ImageError::not_regular_file(path, not_regular_kind(named.st_mode)));
  // O_NONBLOCK: a FIFO put in the file's place since must not hold the open waiting for a
  // writer (it is then refused below); a regular file's reads ignore the flag.
  const int fd = open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(ImageError::os_failure(path, ImageError::Step::Open, {errno}));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return unexpected(ImageError::os_failure(path, ImageError::Step::Open, {code}));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return unexpected(ImageError::not_regular_file(path, not_regular_kind(info.st_mode)));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < image_format::kTableEnd) {
    close(fd);
    return unexpected(ImageError::malformed(path, ImageError::Check::TooShort, -1, size));
  }
  if (into_memory) return read_whole(fd, size, path);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (bytes == MAP_FAILED) {
    const int code = errno;
    close(fd);
    return unexpected(ImageError::os_failure(path, ImageError::Step::Map, {code}));
  }
  watched = WatchedFile(fd, info);
  return MappedFile(bytes, size);
}

// What a link file's record says of its rows, and of the bytes its load read.
FileStats stats_of(const image_format::FileRecord& record) noexcept {
  return {record.hops_recorded, record.rows_only_creating};
}
FileContent content_of(const image_format::FileRecord& record) noexcept {
  return {record.source_size, record.source_hash,
          (record.flags & image_format::kSourceHashed) != 0};
}

// The mapping, its layout and its files' records, with the checks opening makes passed, and
// what proves its blocks as they are read (none where every one was checked at once).
struct Opened {
  MappedFile file;
  WatchedFile watched;
  ImageLayout layout;
  ImageFiles files;
  std::optional<BlockProof> proof;
};

// With `hashes`, every section's and block's hash is checked before anything in the sections
// is read; else the blocks the opening reads are proven, and the rest are left to the reads.
Expected<Opened, ImageError> open_checked(const std::string& path, bool hashes,
                                          bool into_memory = false) {
  WatchedFile watched;
  Expected<MappedFile, ImageError> file = map_file(path, into_memory, watched);
  if (!file) return unexpected(std::move(file.error()));
  Expected<ImageLayout, ImageError> layout = check_layout(file->bytes(), file->size(), path);
  if (!layout) return unexpected(std::move(layout.error()));
  std::optional<BlockProof> proof;
  if (hashes) {
    if (auto ok = check_hashes(*layout, path); !ok) return unexpected(std::move(ok.error()));
  } else {
    if (auto ok = check_block_hashes(*layout, path); !ok) return unexpected(std::move(ok.error()));
    proof.emplace(layout->proof());
    const std::uint64_t files_at = layout->offset(image_format::Section::Files);
    try {
      proof->prove(layout->base + files_at, layout->length(image_format::Section::Files));
    } catch (const NetworkDamage& damage) {
      return unexpected(ImageError::damaged(path, damage.check, damage.offset));
    }
  }
  Expected<ImageFiles, ImageError> files = read_files(*layout, path);
  if (!files) return unexpected(std::move(files.error()));
  const BlockProof* const proving = proof ? &*proof : nullptr;
  if (auto ok = check_name_frame(*layout, path, proving); !ok) {
    return unexpected(std::move(ok.error()));
  }
  return Opened{std::move(*file), std::move(watched), *layout, std::move(*files), std::move(proof)};
}

Expected<std::shared_ptr<Network::Data>, ImageError> open(const std::string& path,
                                                          bool into_memory) {
  Expected<Opened, ImageError> opened = open_checked(path, false, into_memory);
  if (!opened) return unexpected(std::move(opened.error()));
  auto data = std::make_shared<Network::Data>();
  for (std::size_t i = 0; i < 3; ++i) {
    const image_format::FileRecord& record = opened->files.records[i];
    data->paths[i] = std::make_shared<const std::string>(std::move(opened->files.paths[i]));
    data->stats[i] = stats_of(record);
    // Saving this network again copies them: its link files are never read.
    data->contents[i] = content_of(record);
  }
  data->image_path = path;
  data->image_checksum = opened->layout.header.checksum;
  const std::uint32_t flags = opened->layout.header.flags;
  if ((flags & image_format::kCostSignKnown) != 0)
    data->negative_known = (flags & image_format::kNegativeCosts) != 0;
  data->image = std::move(opened->file);
  data->image_file = std::move(opened->watched);
  data->proof = std::move(opened->proof);
  data->view = opened->layout.view(&*data->proof);
  return data;
}

}  // namespace

Expected<Network, ImageError> open_image(const std::string& path) {
  return open_image(path, ImageOpenOptions{});
}

Expected<Network, ImageError> open_image(const std::string& path, const ImageOpenOptions& options) {
  try {
    Expected<std::shared_ptr<Network::Data>, ImageError> data = open(path, options.into_memory);
    if (!data) return unexpected(std::move(data.error()));
    return Network(std::move(*data));
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(path, ImageError::Step::Map, {ENOMEM}));
  }
}

namespace {

Expected<ImageSummary, ImageError> verify(const std::string& path) {
  Expected<Opened, ImageError> opened = open_checked(path, true);
  if (!opened) return unexpected(std::move(opened.error()));
  if (auto ok = check_nodes(opened->layout, path); !ok) return unexpected(std::move(ok.error()));
  if (auto ok = check_everything(opened->layout, opened->files, path); !ok) {
    return unexpected(std::move(ok.error()));
  }
  const image_format::Header& header = opened->layout.header;
  ImageSummary summary;
  summary.version = header.version;
  summary.file_size = opened->layout.size;
  summary.node_count = header.node_count;
  summary.hop_count = header.hop_count;
  for (std::size_t i = 0; i < 3; ++i) {
    const image_format::FileRecord& record = opened->files.records[i];
    summary.files[i] = {opened->files.paths[i],
                        FileStats{record.hops_recorded, record.rows_only_creating},
                        FileContent{record.source_size, record.source_hash,
                                    (record.flags & image_format::kSourceHashed) != 0}};
  }
  return summary;
}

}  // namespace

Expected<void, ImageError> check_image_unchanged(const Network& network) {
  const Network::Data& data = *network.data_;
  const Network::Data& whole = data.base ? *data.base : data;
  if (whole.image_file.changed()) return unexpected(ImageError::changed_in_use(whole.image_path));
  return {};
}

Expected<ImageSummary, ImageError> verify_image(const std::string& path) {
  try {
    return verify(path);
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(path, ImageError::Step::Map, {ENOMEM}));
  }
}

}  // namespace orvane
