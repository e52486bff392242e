// save_image: the network's columns written as they lie, beside a name index sorted by bytes
// and the link files' records, to a temporary file that is renamed into place. Sorting the
// names runs beside the writing.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/content_hash.h"
#include "image/image_format.h"
#include "image/source_files.h"
#include "network/network_view.h"
#include "orvane/image.h"

#include "common/os_io.h"
#include "image/file_kind.h"

namespace orvane {
namespace {

using namespace image_format;

// Sections this long start on a block boundary, so that their whole blocks can be written
// straight from the network's memory to the disk (O_DIRECT): copying them into the page cache
// would take most of a save, and flushing them again most of the rest.
constexpr std::uint64_t kDirectLength = std::uint64_t{1} << 20;
constexpr std::uint64_t kBlock = 4096;

struct Piece {
  const void* bytes;
  std::uint64_t length;
};

// The ids of the names in byte order. Sorting pairs of (first 8 bytes as a big-endian number,
// id) keeps most comparisons off the names; equal prefixes fall back to the whole names. A
// network opened from an image has its order already, and copies it as it is: its names are
// not read, so an image with damaged names is saved as it was, never read out of bounds.
std::vector<NodeId> sorted_names(const NameView& names) {
  if (names.sorted() != nullptr) return {names.sorted(), names.sorted() + names.size()};
  struct Key {
    std::uint64_t prefix;
    NodeId id;
  };
  std::vector<Key> keys(names.size());
  for (std::size_t id = 0; id < names.size(); ++id) {
    const std::string_view name = names.name(static_cast<NodeId>(id));
    unsigned char head[8] = {};
    // An empty name may have no bytes behind it at all: memcpy must not see its pointer.
    if (!name.empty()) std::memcpy(head, name.data(), std::min<std::size_t>(name.size(), 8));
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

// Runs `work` on a thread of its own, or here and now if no thread can be had; the destructor
// waits for it.
class Beside {
 public:
  explicit Beside(std::function<void()> work) {
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    } catch (const std::bad_alloc&) {
      work();
    }
  }
  ~Beside() { join(); }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

Expected<void, ImageError> write_at(int fd, Piece piece, std::uint64_t offset,
                                    const std::string& image) {
  const auto* p = static_cast<const unsigned char*>(piece.bytes);
  for (std::uint64_t done = 0; done < piece.length;) {
    const std::uint64_t chunk =
        std::min<std::uint64_t>(piece.length - done, std::uint64_t{1} << 30);
    const ssize_t wrote = pwrite(fd, p + done, chunk, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
    }
    done += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

// The temporary file, written through the page cache (fd) and, where the file system takes
// it, straight to the disk (direct, or -1).
struct Target {
  int fd;
  int direct;
  const std::string& image;
};

// Writes the piece where `entry` places it and its hash into `entry`: its whole blocks straight
// to the disk when it is long and aligned, the rest through the page cache, whose writeback
// starts at once so that the final fsync has less left to wait for.
Expected<void, ImageError> write_section(const Target& target, Piece piece, SectionEntry& entry) {
  entry.hash = content_hash(piece.bytes, piece.length);
  std::uint64_t direct = 0;
  if (target.direct >= 0 && piece.length >= kDirectLength && entry.offset % kBlock == 0 &&
      reinterpret_cast<std::uintptr_t>(piece.bytes) % kBlock == 0) {
    direct = piece.length / kBlock * kBlock;
    Expected<void, ImageError> done =
        write_at(target.direct, {piece.bytes, direct}, entry.offset, target.image);
    // A file system that refuses direct writes only at the first takes them plainly.
    if (!done && done.error().os_failure()->os_error.code != EINVAL) return done;
    if (!done) direct = 0;
  }
  const Piece rest{static_cast<const unsigned char*>(piece.bytes) + direct, piece.length - direct};
  if (auto done = write_at(target.fd, rest, entry.offset + direct, target.image); !done) {
    return done;
  }
  if (rest.length > 0) {
    sync_file_range(target.fd, static_cast<off_t>(entry.offset + direct),
                    static_cast<off_t>(rest.length), SYNC_FILE_RANGE_WRITE);
  }
  return {};
}

// A name beside `image` that no other save uses, for a file created with O_EXCL (or linked in)
// there; `make` returns -1 with errno EEXIST to ask for another.
template <typename Make>
Expected<std::string, ImageError> fresh_name(const std::string& image, Make&& make) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    std::string name = image + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (make(name) == 0) return name;
    if (errno != EEXIST)
      return unexpected(ImageError::os_failure(image, ImageError::Step::Create, {errno}));
  }
}

// The signals that end a process unless it says otherwise (the interrupt and quit keys, kill's
// default, a terminal that closed), held back from the calling thread and the threads it starts
// while the save has a file of its own under a name: one of them would end the process with
// that file left behind. Only those the thread neither blocks, handles nor ignores are held;
// destroying this releases them, so one that came is delivered once the file is gone or in place.
class HeldSignals {
 public:
  HeldSignals() noexcept { sigemptyset(&held_); }
  ~HeldSignals() {
    if (holding_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // Starts holding them back; once started, does nothing.
  void hold() noexcept {
    if (holding_) return;
    sigset_t ending;
    sigemptyset(&ending);
    for (const int sig : kEnding) {
      struct sigaction action {};
      if (sigaction(sig, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
          action.sa_handler == SIG_DFL) {
        sigaddset(&ending, sig);
      }
    }
    holding_ = pthread_sigmask(SIG_BLOCK, &ending, &before_) == 0;
    for (const int sig : kEnding) {
      if (holding_ && sigismember(&ending, sig) == 1 && sigismember(&before_, sig) == 0)
        sigaddset(&held_, sig);
    }
  }

  // Whether a signal held back has come: the save then gives up rather than finish.
  bool arrived() const noexcept {
    sigset_t pending;
    if (!holding_ || sigpending(&pending) != 0) return false;
    for (const int sig : kEnding) {
      if (sigismember(&held_, sig) == 1 && sigismember(&pending, sig) == 1) return true;
    }
    return false;
  }

 private:
  static constexpr int kEnding[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  sigset_t before_{};
  sigset_t held_{};
  bool holding_ = false;
};

// The file an image is written to before it takes the image's name: unnamed (O_TMPFILE) where
// the file system allows, so that a run killed at any moment leaves no file behind; else a
// named file beside the image, removed when the save fails, with `held` holding the signals
// back from before it is made.
struct Temporary {
  int fd = -1;
  std::string name;  // empty while the file has none
  // The path that opens this very file again.
  std::string path() const { return name.empty() ? "/proc/self/fd/" + std::to_string(fd) : name; }
};

Expected<Temporary, ImageError> create_temporary(const std::string& image, HeldSignals& held) {
  const std::filesystem::path folder = std::filesystem::path(image).parent_path();
  const int unnamed =
      open_path(folder.empty() ? "." : folder.string(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (unnamed >= 0) return Temporary{unnamed, {}};
  held.hold();
  int fd = -1;
  Expected<std::string, ImageError> name = fresh_name(image, [&](const std::string& candidate) {
    fd = open_path(candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : -1;
  });
  if (!name) return unexpected(std::move(name.error()));
  return Temporary{fd, std::move(*name)};
}

// Gives an unnamed temporary file a name beside `image`, so that it can be renamed over it.
Expected<void, ImageError> name_temporary(Temporary& temporary, const std::string& image) {
  if (!temporary.name.empty()) return {};
  const std::string self = temporary.path();
  Expected<std::string, ImageError> name = fresh_name(image, [&](const std::string& candidate) {
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
  });
  if (!name) return unexpected(std::move(name.error()));
  temporary.name = std::move(*name);
  return {};
}

// The hashes of the blocks before `covered`, of the pieces as `table` places them with zeros
// between: the bytes the file will hold, hashed from memory rather than read back.
std::vector<std::uint64_t> block_hashes(const std::array<Piece, kSectionCount>& pieces,
                                        const std::array<SectionEntry, kSectionCount>& table,
                                        std::uint64_t covered) {
  static constexpr unsigned char kZeros[kBlockSize] = {};
  std::vector<std::uint64_t> hashes(block_count(covered));
  std::size_t s = 0;  // the first section not wholly before the bytes hashed next
  for (std::uint64_t k = 0; k < hashes.size(); ++k) {
    const BlockBounds bounds = block_bounds(k, covered);
    ContentHash hash;
    for (std::uint64_t at = bounds.begin; at < bounds.end;) {
      while (s < kSectionCount && table[s].offset + table[s].length <= at)
        ++s;
      const std::uint64_t next =
          s < kSectionCount ? std::min(table[s].offset, bounds.end) : bounds.end;
      if (next > at) {
        hash.add(kZeros, next - at);
        at = next;
        continue;
      }
      const std::uint64_t stop = std::min(bounds.end, table[s].offset + table[s].length);
      hash.add(static_cast<const unsigned char*>(pieces[s].bytes) + (at - table[s].offset),
               stop - at);
      at = stop;
    }
    hashes[k] = hash.finish();
  }
  return hashes;
}

Header header_of(const HopColumns& hops, std::uint64_t node_count, bool negative_costs,
                 std::uint64_t file_length, const std::array<SectionEntry, kSectionCount>& table) {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.byte_order = kByteOrderMark;
  header.node_count = node_count;
  header.hop_count = hops.hop_count;
  header.run_count = hops.run_count;
  header.whole_count = hops.whole_count;
  header.section_count = kSectionCount;
  header.flags = kCostSignKnown | (negative_costs ? kNegativeCosts : 0);
  header.file_length = file_length;
  ContentHash checksum;
  checksum.add(reinterpret_cast<const unsigned char*>(&header), sizeof header);
  checksum.add(reinterpret_cast<const unsigned char*>(table.data()), sizeof table);
  header.checksum = checksum.finish();
  return header;
}

// Writes every section and then the header into `fd`, sized beforehand to hold them.
Expected<void, ImageError> write_image(const Target& target, const Network& network) {
  const int fd = target.fd;
  const std::string& image = target.image;
  const NameView& names = network.view().names();
  const HopColumns hops = network.view().hops().columns();
  const std::uint64_t n = names.size();
  const std::uint64_t words = mark_words(hops.hop_count);
  static constexpr std::uint64_t kNoEnds[1] = {0};  // a view of no names may have no ends
  std::array<Piece, kSectionCount> pieces = {{
      {nullptr, files_section_length(network)},
      {names.bytes(), n == 0 ? 0 : names.ends()[n]},
      {n == 0 ? kNoEnds : names.ends(), (n + 1) * 8},
      {names.types(), n},
      {nullptr, n * 4},
      {hops.first_run, n * 4},
      {hops.runs, hops.run_count * sizeof(HopRun)},
      {hops.hops, hops.hop_count * sizeof(StoredHop)},
      {hops.whole_marks, words * 8},
      {hops.whole_before, words * 4},
      {hops.whole_low, hops.whole_count * 4},
      {nullptr, 0},  // the block hashes, once every other section is known
  }};
  constexpr auto kHashes = static_cast<std::size_t>(Section::BlockHashes);
  std::array<SectionEntry, kSectionCount> table{};
  std::uint64_t end = kTableEnd;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const std::uint64_t at =
        pieces[i].length >= kDirectLength ? (end + kBlock - 1) / kBlock * kBlock : align_up(end);
    if (i == kHashes) pieces[i].length = block_count(at) * 8;
    table[i] = {at, pieces[i].length, 0};
    end = table[i].offset + pieces[i].length;
  }
  if (ftruncate(fd, static_cast<off_t>(end)) != 0) {
    return unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
  }

  // The records come from the network itself: nothing to wait for, so no thread of their own.
  std::vector<unsigned char> files;
  if (auto done = files_section(network, image, files); !done) return done;
  std::optional<std::vector<NodeId>> index;
  bool negative_costs = false;
  Beside sorting([&] {
    try {
      index.emplace(sorted_names(names));
      negative_costs = network.has_negative_costs();
    } catch (const std::bad_alloc&) {
    }
  });
  constexpr auto kFiles = static_cast<std::size_t>(Section::Files);
  constexpr auto kIndex = static_cast<std::size_t>(Section::NameIndex);
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    if (i == kFiles || i == kIndex || i == kHashes) continue;
    if (auto done = write_section(target, pieces[i], table[i]); !done) return done;
  }
  sorting.join();
  if (!index)
    return unexpected(ImageError::os_failure(image, ImageError::Step::OutOfMemory, {ENOMEM}));
  pieces[kIndex].bytes = index->data();
  if (auto done = write_section(target, pieces[kIndex], table[kIndex]); !done) return done;
  pieces[kFiles].bytes = files.data();
  if (auto done = write_section(target, pieces[kFiles], table[kFiles]); !done) return done;
  const std::vector<std::uint64_t> hashes = block_hashes(pieces, table, table[kHashes].offset);
  pieces[kHashes].bytes = hashes.data();
  if (auto done = write_section(target, pieces[kHashes], table[kHashes]); !done) return done;

  // Last, as its checksum covers the table and the table the sections' hashes.
  const Header header = header_of(hops, n, negative_costs, end, table);
  if (auto done = write_at(fd, {&header, sizeof header}, 0, image); !done) return done;
  return write_at(fd, {table.data(), sizeof table}, kTableOffset, image);
}

// Where an image saved at `path` goes: `path` itself, or for a symbolic link the file the link
// finally names, so that the link stays a link and its target is what is replaced. Refused,
// before anything is written, where that is a file but not a regular one (a device stays a
// device, a directory a directory).
Expected<std::string, ImageError> target_of(const std::string& path) {
  // A NUL would cut every name made from the path short, onto another file (open_path).
  if (path.find('\0') != std::string::npos)
    return unexpected(ImageError::os_failure(path, ImageError::Step::Create, {EINVAL}));
  std::filesystem::path at = path;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0) return at.string();  // nothing there yet: made here
    if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      const std::filesystem::path next = std::filesystem::read_symlink(at, error);
      if (error || links == 40) {
        return unexpected(ImageError::os_failure(path, ImageError::Step::Create,
                                                 {error ? error.value() : ELOOP}));
      }
      at = next.is_absolute() ? next : at.parent_path() / next;
      continue;
    }
    if (!S_ISREG(info.st_mode))
      return unexpected(ImageError::not_regular_file(path, not_regular_kind(info.st_mode)));
    return at.string();
  }
}

Expected<void, ImageError> save(const Network& network, const std::string& image) {
  // Declared first, so released last: after the named file is renamed or removed.
  HeldSignals held;
  Expected<Temporary, ImageError> created = create_temporary(image, held);
  if (!created) return unexpected(std::move(created.error()));
  Temporary temporary = std::move(*created);
  const int fd = temporary.fd;
  const int direct = open_path(temporary.path(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  Expected<void, ImageError> written;
  try {
    written = write_image(Target{fd, direct, image}, network);
  } catch (const std::bad_alloc&) {
    // Here, so that the descriptors are closed and the temporary file removed below.
    written = unexpected(ImageError::os_failure(image, ImageError::Step::OutOfMemory, {ENOMEM}));
  }
  if (direct >= 0) close(direct);
  // Data on disk before the name: a crash after the rename must not find a file of holes.
  if (written && fsync(fd) != 0) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
  }
  // The file is named from here on, if it was not already: a signal that came while it was
  // written ends the save with the old image in place; one that comes later waits for the rename.
  held.hold();
  if (written && held.arrived()) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Write, {EINTR}));
  }
  if (written) written = name_temporary(temporary, image);
  if (close(fd) != 0 && written) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Write, {errno}));
  }
  if (written && rename(temporary.name.c_str(), image.c_str()) != 0) {
    written = unexpected(ImageError::os_failure(image, ImageError::Step::Rename, {errno}));
  }
  if (!written && !temporary.name.empty()) unlink(temporary.name.c_str());
  return written;
}

}  // namespace

Expected<void, ImageError> save_image(const Network& network, const std::string& path) {
  // The columns written are the whole network's: its parts taken out would come back.
  if (network.parts_taken_out() != PartsTakenOut{})
    return unexpected(ImageError::not_whole(path, network.parts_taken_out()));
  try {
    // An image's bytes are copied as they lie: each is proven first, or damage would be sealed
    // into the new image under hashes of its own.
    if (const BlockProof* proof = network.view().names().proof()) {
      if (const std::optional<std::uint64_t> bad = proof->prove_all()) {
        return unexpected(
            ImageError::damaged(network.image_path(), ImageError::Check::BlockChecksum, *bad));
      }
    }
    Expected<std::string, ImageError> target = target_of(path);
    if (!target) return unexpected(std::move(target.error()));
    return save(network, *target);
  } catch (const std::bad_alloc&) {
    return unexpected(ImageError::os_failure(path, ImageError::Step::OutOfMemory, {ENOMEM}));
  }
}

}  // namespace orvane
