#pragma once
// The image's layout: a 64-byte header, a table of sections (where each lies, how long it is,
// its hash), then the sections, each starting on a 64-byte boundary so that the network's
// arrays are used where they lie once the file is mapped. All numbers are little-endian, and
// the arrays are the in-memory columns of NetworkView, so a little-endian host reads them in
// place; what the search reads is exactly what is stored, nothing is rebuilt on opening.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

static_assert(std::endian::native == std::endian::little,
              "images are little-endian and used in place");

namespace image_format {

// The first 8 bytes: a non-text byte, the name, and a line end that a text-mode copy would
// mangle, so a damaged transfer shows at once.
inline constexpr unsigned char kMagic[8] = {0x89, 'O', 'R', 'V', 'I', 'M', 'G', '\n'};
inline constexpr std::uint32_t kVersion = 2;
// Written as a native 32-bit number: read back any other way, the file came from a host of
// another byte order.
inline constexpr std::uint32_t kByteOrderMark = 0x01020304;
inline constexpr std::uint64_t kAlignment = 64;

enum class Section : std::uint32_t {
  Files = 0,    // each link file: path, size, content hash, what its rows recorded
  NameBytes,    // the names' bytes, one after another
  NameEnds,     // node_count + 1 offsets into NameBytes, the first 0 (u64)
  NodeClasses,  // each node's TargetType (1 byte)
  NameIndex,    // node ids in the byte order of their names (u32)
  FirstRun,     // each node's first run of hops, or kNoRun (u32)
  Runs,         // HopRun {first, count, next} (3 × u32)
  Hops,         // StoredHop {dest, bits} (2 × u32)
  WholeMarks,   // a bit per hop whose cost is kept whole (u64 words)
  WholeBefore,  // for each mark word, the hops kept whole before it (u32)
  WholeLow,     // the low halves of the costs kept whole, in order (u32)
  BlockHashes,  // content_hash of each block of the file before this section (u64), see below
};
inline constexpr std::size_t kSectionCount = 12;

// "files", "name bytes", ... for diagnostics.
std::string_view section_name(Section section) noexcept;

struct Header {
  unsigned char magic[8];
  std::uint32_t version;
  std::uint32_t byte_order;
  std::uint64_t node_count;
  std::uint64_t hop_count;
  std::uint64_t run_count;
  std::uint64_t whole_count;  // hops whose cost is kept whole
  std::uint32_t section_count;
  std::uint32_t flags;        // kCostSignKnown, kNegativeCosts
  std::uint64_t file_length;  // the whole file's: a cut or a tail added shows at opening
  // The hash of the header and the section table, with this field 0: opening checks it, so a
  // damaged count or offset is caught before it is followed.
  std::uint64_t checksum;
};
static_assert(sizeof(Header) == 72);

struct SectionEntry {
  std::uint64_t offset;  // from the start of the file, a multiple of kAlignment
  std::uint64_t length;  // bytes
  std::uint64_t hash;    // content_hash of the section's bytes, checked by verify
};
static_assert(sizeof(SectionEntry) == 24);

inline constexpr std::uint64_t kTableOffset = sizeof(Header);
inline constexpr std::uint64_t kTableEnd = kTableOffset + kSectionCount * sizeof(SectionEntry);

// A link file's record in the Files section, followed by its path's bytes and zero padding to
// a multiple of 8.
struct FileRecord {
  std::uint64_t hops_recorded;
  std::uint64_t rows_only_creating;
  std::uint64_t source_size;  // bytes hashed; 0 when not hashed
  std::uint64_t source_hash;  // content_hash of the bytes the load read
  std::uint32_t flags;        // kSourceHashed when the two above are known
  std::uint32_t path_length;
};
static_assert(sizeof(FileRecord) == 40);
// Without it size and hash are unknown, as older saves recorded a link file read from a pipe.
inline constexpr std::uint32_t kSourceHashed = 1;

// Header flags: with kCostSignKnown, kNegativeCosts says whether any hop costs less than zero,
// so that a search for a goal no node bears need not read every hop to learn it. An image
// without kCostSignKnown is read as it was written, and learns it by reading them.
inline constexpr std::uint32_t kCostSignKnown = 1;
inline constexpr std::uint32_t kNegativeCosts = 2;

// The bytes after the section table are proven a block at a time, as reads first touch them:
// block k is bytes [k * kBlockSize, (k + 1) * kBlockSize) of the file, less the header and the
// table (which the checksum covers) and cut at the BlockHashes section, which holds their hashes
// and is itself covered by its entry's hash, so the checksum vouches for every byte.
inline constexpr std::uint64_t kBlockSize = 4096;

struct BlockBounds {
  std::uint64_t begin;
  std::uint64_t end;
};
// The bytes of block k, where the blocks end at `covered_end`. REQUIRES: k < block_count.
constexpr BlockBounds block_bounds(std::uint64_t k, std::uint64_t covered_end) noexcept {
  const std::uint64_t begin = k * kBlockSize;
  const std::uint64_t end = begin + kBlockSize;
  return {begin < kTableEnd ? kTableEnd : begin, end < covered_end ? end : covered_end};
}
constexpr std::uint64_t block_count(std::uint64_t covered_end) noexcept {
  return (covered_end + kBlockSize - 1) / kBlockSize;
}

constexpr std::uint64_t align_up(std::uint64_t n) noexcept {
  return (n + kAlignment - 1) / kAlignment * kAlignment;
}
constexpr std::uint64_t mark_words(std::uint64_t hops) noexcept {
  return (hops + 63) / 64;
}

}  // namespace image_format
}  // namespace orvane
