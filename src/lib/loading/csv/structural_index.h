#pragma once
// The CSV dialect of link files and the one kernel that finds its structure: every byte that
// gives a row its structure is named here, and MarkedBlock finds them 64 bytes at a time for
// the block pass and the exact splitter alike.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// ORVANE_NO_SIMD selects the portable word-at-a-time kernel, so it can be tested on x86 too.
#if defined(__SSE2__) && !defined(ORVANE_NO_SIMD)
#define ORVANE_MARK_SSE2 1
#include <emmintrin.h>
#endif

namespace orvane::csv {

// The dialect: no other literal gives a row its structure.
constexpr char kDelimiter = ',';
constexpr char kQuote = '"';
constexpr char kLineFeed = '\n';  // counted for line numbers
constexpr char kCarriageReturn = '\r';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // skipped at the start only

constexpr bool is_line_end(char byte) noexcept {
  return byte == kLineFeed || byte == kCarriageReturn;
}

constexpr std::size_t kBlockBytes = 64;

// The bits of a block's first `bytes` bytes: marks past the data read are dropped with it.
constexpr std::uint64_t first_bytes(std::size_t bytes) noexcept {
  return bytes >= kBlockBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << bytes) - 1;
}

#if !defined(ORVANE_MARK_SSE2)
namespace detail {

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

constexpr std::uint64_t broadcast(char byte) noexcept {
  return 0x0101010101010101ULL * static_cast<unsigned char>(byte);
}

// The high bit of each zero byte of `word`, and no other bit: exact, unlike the cheaper test
// that may flag a 0x01 above a zero byte.
constexpr std::uint64_t zero_bytes(std::uint64_t word) noexcept {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// The high bits of the eight bytes of `flags` (no other bit set) as the low eight bits.
constexpr std::uint64_t gather_high_bits(std::uint64_t flags) noexcept {
  return (flags * 0x0002040810204081ULL) >> 56;
}

}  // namespace detail
#endif

// One 64-byte block with its structural bytes found: the kernel both splitters use. Its bytes
// are compared with the dialect's once, on construction; each reading below then reduces the
// comparisons to what one user needs (the block pass: ends, slow, high; the exact splitter:
// stops, high), so that inlined, neither pays for what only the other reads: a kernel that
// returned every mask made marking a window 6 to 12% dearer in instructions. Bit i of a mask
// stands for byte i.
class MarkedBlock {
 public:
  // Reads the 64 bytes at `p`, all of which must be readable (see ReadBuffer::kPadding).
  explicit MarkedBlock(const char* p) noexcept;

  // Delimiters and LFs: all the block pass needs to end fields and rows.
  std::uint64_t ends() const noexcept;
  // Delimiters, LFs, quotes and CRs: every byte at which the exact splitter stops.
  std::uint64_t stops() const noexcept;
  // The block holds a quote or a CR, which only the exact splitter handles.
  bool slow() const noexcept;
  // The block holds a byte of 0x80 or above, so a row in it needs UTF-8 validation.
  bool high() const noexcept;

 private:
#if defined(ORVANE_MARK_SSE2)
  static constexpr int kParts = 4;  // 16-byte vectors
  using Part = __m128i;
  Part bytes_[kParts];
  Part ends_[kParts];  // 0xFF for a delimiter or an LF
  Part slow_[kParts];  // 0xFF for a quote or a CR
#else
  static constexpr int kParts = 8;  // 64-bit words, first byte lowest
  using Part = std::uint64_t;
  Part bytes_[kParts];
  Part ends_[kParts];  // the high bit of each delimiter or LF
  Part slow_[kParts];  // the high bit of each quote or CR
#endif

  // Some byte of `parts` has its high bit set. One test serves the bytes and the masks alike,
  // as every hit a mask marks has its high bit set (0xFF lanes, or high bits alone).
  static bool any_high_bit(const Part (&parts)[kParts]) noexcept;
};

inline bool MarkedBlock::slow() const noexcept {
  return any_high_bit(slow_);
}

inline bool MarkedBlock::high() const noexcept {
  return any_high_bit(bytes_);
}

#if defined(ORVANE_MARK_SSE2)

inline MarkedBlock::MarkedBlock(const char* p) noexcept {
  for (int part = 0; part < kParts; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    bytes_[part] = bytes;
    ends_[part] = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(kDelimiter)),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kLineFeed)));
    slow_[part] = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(kQuote)),
                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kCarriageReturn)));
  }
}

inline std::uint64_t MarkedBlock::ends() const noexcept {
  std::uint64_t bits = 0;
  for (int part = 0; part < kParts; ++part)
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(ends_[part]))} << (16 * part);
  return bits;
}

inline std::uint64_t MarkedBlock::stops() const noexcept {
  std::uint64_t bits = 0;
  for (int part = 0; part < kParts; ++part) {
    const __m128i hits = _mm_or_si128(ends_[part], slow_[part]);
    bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << (16 * part);
  }
  return bits;
}

inline bool MarkedBlock::any_high_bit(const Part (&parts)[kParts]) noexcept {
  const __m128i any =
      _mm_or_si128(_mm_or_si128(parts[0], parts[1]), _mm_or_si128(parts[2], parts[3]));
  return _mm_movemask_epi8(any) != 0;
}

#else

inline MarkedBlock::MarkedBlock(const char* p) noexcept {
  using detail::broadcast;
  using detail::zero_bytes;
  for (int part = 0; part < kParts; ++part) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * part, sizeof word);
    // The first byte must be the lowest, so that bit i stands for byte i.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    bytes_[part] = word;
    ends_[part] =
        zero_bytes(word ^ broadcast(kDelimiter)) | zero_bytes(word ^ broadcast(kLineFeed));
    slow_[part] =
        zero_bytes(word ^ broadcast(kQuote)) | zero_bytes(word ^ broadcast(kCarriageReturn));
  }
}

inline std::uint64_t MarkedBlock::ends() const noexcept {
  std::uint64_t bits = 0;
  for (int part = 0; part < kParts; ++part)
    bits |= detail::gather_high_bits(ends_[part]) << (8 * part);
  return bits;
}

inline std::uint64_t MarkedBlock::stops() const noexcept {
  std::uint64_t bits = 0;
  for (int part = 0; part < kParts; ++part)
    bits |= detail::gather_high_bits(ends_[part] | slow_[part]) << (8 * part);
  return bits;
}

inline bool MarkedBlock::any_high_bit(const Part (&parts)[kParts]) noexcept {
  std::uint64_t any = 0;
  for (int part = 0; part < kParts; ++part)
    any |= parts[part];
  return (any & ~detail::kLow7) != 0;
}

#endif

// The marks of a window of up to kBlocks blocks of the read buffer, aligned to its start: what
// the block pass splits rows from. Its bytes must be marked afresh after every refill, which
// may move them.
class StructuralWindow {
 public:
  static constexpr std::size_t kBlocks = 64;

  // Marks the blocks from the one holding byte `from` of `data` up to kBlocks of them or byte
  // `tail`, whichever comes first. Bytes at or after `tail` are not marked.
  // REQUIRES: from < tail.
  void mark(const char* data, std::size_t from, std::size_t tail) noexcept;
  void clear() noexcept { begin_ = end_ = 0; }

  bool holds(std::size_t at) const noexcept { return at - begin_ < end_ - begin_; }
  std::size_t begin() const noexcept { return begin_; }
  std::size_t end() const noexcept { return end_; }
  std::size_t blocks() const noexcept { return blocks_; }
  // Bit i is set when byte begin() + 64 k + i is a delimiter or an LF. ends(blocks()) is 0.
  // REQUIRES: k <= blocks().
  std::uint64_t ends(std::size_t k) const noexcept { return ends_[k]; }
  // Bit k says that block k holds a quote or a CR.
  std::uint64_t slow_blocks() const noexcept { return slow_blocks_; }
  // Bit k says that block k holds a byte of 0x80 or above.
  std::uint64_t high_blocks() const noexcept { return high_blocks_; }

 private:
  std::uint64_t ends_[kBlocks + 1] = {};
  std::uint64_t slow_blocks_ = 0;
  std::uint64_t high_blocks_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t blocks_ = 0;
};

}  // namespace orvane::csv
