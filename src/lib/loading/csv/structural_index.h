#pragma once
// The CSV dialect of link files and the one kernel that finds its structure: every byte that
// gives a row its structure is named here, and mark_block() marks them 64 bytes at a time for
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

// The structural bytes of one 64-byte block, byte i in bit i.
struct BlockMarks {
  std::uint64_t ends;  // delimiters and LFs: all the block pass needs to end fields and rows
  std::uint64_t slow;  // quotes and CRs: bytes only the exact splitter handles
  bool high;           // some byte is 0x80 or above, so the row's text needs validating
};

// The bits of a block's first `bytes` bytes: marks past the data read are dropped with it.
constexpr std::uint64_t first_bytes(std::size_t bytes) noexcept {
  return bytes >= kBlockBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << bytes) - 1;
}

// Marks the 64 bytes at `p`, all of which must be readable (see ReadBuffer::kPadding).
#if defined(ORVANE_MARK_SSE2)

inline BlockMarks mark_block(const char* p) noexcept {
  const __m128i delimiter = _mm_set1_epi8(kDelimiter);
  const __m128i line_feed = _mm_set1_epi8(kLineFeed);
  const __m128i quote = _mm_set1_epi8(kQuote);
  const __m128i carriage_return = _mm_set1_epi8(kCarriageReturn);
  std::uint64_t ends = 0;
  std::uint64_t slow = 0;
  __m128i high = _mm_setzero_si128();
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i end_hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter), _mm_cmpeq_epi8(bytes, line_feed));
    const __m128i slow_hits =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, carriage_return));
    ends |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(end_hits))} << (16 * part);
    slow |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(slow_hits))} << (16 * part);
    high = _mm_or_si128(high, bytes);
  }
  return {ends, slow, _mm_movemask_epi8(high) != 0};
}

#else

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

inline BlockMarks mark_block(const char* p) noexcept {
  using detail::broadcast;
  using detail::zero_bytes;
  std::uint64_t ends = 0;
  std::uint64_t slow = 0;
  std::uint64_t high = 0;
  for (int part = 0; part < 8; ++part) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * part, sizeof word);
    // The first byte must be the lowest, so that bit i stands for byte i.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    ends |= detail::gather_high_bits(zero_bytes(word ^ broadcast(kDelimiter)) |
                                     zero_bytes(word ^ broadcast(kLineFeed)))
            << (8 * part);
    slow |= detail::gather_high_bits(zero_bytes(word ^ broadcast(kQuote)) |
                                     zero_bytes(word ^ broadcast(kCarriageReturn)))
            << (8 * part);
    high |= word;
  }
  return {ends, slow, (high & ~detail::kLow7) != 0};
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
