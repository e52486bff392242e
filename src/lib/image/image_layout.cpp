/*
 * Turns the raw bytes of an image into an ImageLayout that later code can index into. check_layout
 * copies the header and section table out, has check_header judge the header, then walks the table
 * against the counts now accepted. The other functions take that layout as given:
 * check_block_hashes and read_files check what two of the sections hold, while proof and view
 * build objects over pointers into the image's bytes. A failed check comes back as an ImageError
 * naming the section and a byte offset in the file.
 */
#include "image/image_layout.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/content_hash.h"
#include "network/node_registry.h"

namespace orvane {
namespace {

using namespace image_format;
using Check = ImageError::Check;
constexpr int kHeaderPart = -1;

// The length a section must have, given the header's counts; none for the two of free length.
std::optional<std::uint64_t> expected_length(Section section, const Header& h) {
  switch (section) {
    case Section::Files:
    case Section::NameBytes:
      return std::nullopt;
    case Section::NameEnds:
      // One more entry than there are nodes: 3 nodes need 32 bytes, and an image of no nodes still
      // holds 8.
      return (h.node_count + 1) * 8;
    case Section::NodeClasses:
      return h.node_count;
    case Section::NameIndex:
    case Section::FirstRun:
      return h.node_count * 4;
    case Section::Runs:
      return h.run_count * sizeof(HopRun);
    case Section::Hops:
      return h.hop_count * sizeof(StoredHop);
    case Section::WholeMarks:
      // A partly used word counts whole: 65 hops take 2 words, so 16 bytes here and 8 in
      // WholeBefore.
      return mark_words(h.hop_count) * 8;
    case Section::WholeBefore:
      return mark_words(h.hop_count) * 4;
    case Section::WholeLow:
      return h.whole_count * 4;
    case Section::BlockHashes:
      return std::nullopt;  // follows from where it lies
  }
  return std::nullopt;
}

Expected<void, ImageError> check_header(const Header& h, const unsigned char* base,
                                        std::uint64_t size, const std::string& path) {
  // Magic, version and byte order come before the checksum, so a file of another kind or version
  // is told as that and not as a damaged header.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
    return image_fault(path, Check::Magic, kHeaderPart, 0);
  }
  if (h.version != kVersion) return image_fault(path, Check::Version, kHeaderPart, 8);
  if (h.byte_order != kByteOrderMark) return image_fault(path, Check::ByteOrder, kHeaderPart, 12);
  // The stored checksum was taken with its own field 0, so a copy is cleared to hash the same
  // bytes. The two adds together cover bytes 0 to 360.
  Header zeroed = h;
  zeroed.checksum = 0;
  ContentHash checksum;
  checksum.add(reinterpret_cast<const unsigned char*>(&zeroed), sizeof zeroed);
  checksum.add(base + kTableOffset, kTableEnd - kTableOffset);
  if (checksum.finish() != h.checksum) {
    return image_fault(path, Check::HeaderChecksum, kHeaderPart, offsetof(Header, checksum));
  }
  // Runs hold at least a hop each in any image save_image writes, and hops kept whole are hops.
  const bool flags_known = (h.flags & ~(kCostSignKnown | kNegativeCosts)) == 0 &&
                           (h.flags & kCostSignKnown || h.flags == 0);
  // The flags may be 0, 1 or 3; 2 alone is refused, as it gives a sign without saying that the
  // sign is known. A failure of any test here is reported at node_count's offset, whichever value
  // was wrong.
  if (h.section_count != kSectionCount || !flags_known ||
      h.node_count > RegistryLimits::kMostNodes || h.hop_count > RegistryLimits::kMostHops ||
      h.run_count > h.hop_count || h.whole_count > h.hop_count) {
    return image_fault(path, Check::Counts, kHeaderPart, offsetof(Header, node_count));
  }
  if (h.file_length != size) {
    return image_fault(path, Check::FileLength, kHeaderPart, offsetof(Header, file_length));
  }
  return {};
}

}  // namespace

Expected<ImageLayout, ImageError> check_layout(const unsigned char* base, std::uint64_t size,
                                               const std::string& path) {
  // Must come first: the two copies below read kTableEnd bytes.
  if (size < kTableEnd) return image_fault(path, Check::TooShort, kHeaderPart, size);
  ImageLayout layout;
  layout.base = base;
  layout.size = size;
  std::memcpy(&layout.header, base, sizeof(Header));
  std::memcpy(layout.table.data(), base + kTableOffset, sizeof layout.table);
  if (auto ok = check_header(layout.header, base, size, path); !ok) return unexpected(ok.error());
  // Where the previous section stopped. Starting at the table's end, 360, it lets the first
  // section begin no earlier than 384, the next multiple of 64.
  std::uint64_t end = kTableEnd;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry& entry = layout.table[i];
    const std::uint64_t at = kTableOffset + i * sizeof(SectionEntry);
    // The offset is compared with size before size - entry.offset is computed, so the subtraction
    // cannot wrap. Adding offset and length instead could overflow on a huge length and pass.
    if (entry.offset % kAlignment != 0 || entry.offset < end || entry.offset > size ||
        entry.length > size - entry.offset) {
      return image_fault(path, Check::SectionPlace, static_cast<int>(i), at);
    }
    const auto section = static_cast<Section>(i);
    // The number of block hashes depends on where their own section starts: at offset 8256 there
    // are 3 blocks before it, the last one partial, so 24 bytes are wanted.
    const std::optional<std::uint64_t> wanted = section == Section::BlockHashes
                                                    ? block_count(entry.offset) * 8
                                                    : expected_length(section, layout.header);
    if (wanted && *wanted != entry.length) {
      // The length field lies 8 bytes into the entry, after its offset.
      return image_fault(path, Check::SectionLength, static_cast<int>(i), at + 8);
    }
    end = entry.offset + entry.length;
  }
  // Every byte is the header's, the table's, a section's or padding between them.
  if (end != size)
    return image_fault(path, Check::FileLength, kHeaderPart, offsetof(Header, file_length));
  return layout;
}

Expected<void, ImageError> check_block_hashes(const ImageLayout& layout, const std::string& path) {
  const SectionEntry& entry = layout.table[static_cast<std::size_t>(Section::BlockHashes)];
  // Has to pass before proof() is relied on, since the block hashes are what other bytes are
  // compared with.
  if (content_hash(layout.base + entry.offset, entry.length) != entry.hash) {
    return image_fault(path, Check::SectionChecksum, static_cast<int>(Section::BlockHashes),
                       entry.offset);
  }
  return {};
}

BlockProof ImageLayout::proof() const {
  // The section's offset is also where the covered blocks end, and the hashes are used where they
  // lie in the image.
  return BlockProof(base, offset(Section::BlockHashes), array<std::uint64_t>(Section::BlockHashes));
}

Expected<ImageFiles, ImageError> read_files(const ImageLayout& layout, const std::string& path) {
  ImageFiles files;
  const std::uint64_t start = layout.offset(Section::Files);
  const std::uint64_t length = layout.length(Section::Files);
  const auto zero = [](unsigned char byte) { return byte == 0; };
  // Position within the section; faults add start to give the place in the file.
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    FileRecord& record = files.records[i];
    if (length - at < sizeof record) {
      return image_fault(path, Check::FileRecord, 0, start + at);
    }
    std::memcpy(&record, layout.base + start + at, sizeof record);
    at += sizeof record;
    // The path's length is held against the bytes left before the path is read. By now at has
    // passed the record, so the fault steps back to the record's start.
    if (record.path_length > length - at || (record.flags & ~kSourceHashed) != 0) {
      return image_fault(path, Check::FileRecord, 0, start + at - sizeof record);
    }
    files.paths[i].assign(reinterpret_cast<const char*>(layout.base + start + at),
                          record.path_length);
    const std::uint64_t padded = at + (record.path_length + 7) / 8 * 8;
    // A path can fit where its padding does not: 13 bytes of path take 16, so a section ending
    // right after the path is refused here, before the padding is read.
    if (padded > length) return image_fault(path, Check::FileRecord, 0, start + padded);
    const unsigned char* const pad = layout.base + start + at + record.path_length;
    if (!std::all_of(pad, layout.base + start + padded, zero))
      return image_fault(path, Check::FileRecord, 0, start + at + record.path_length);
    at = padded;
  }
  // Three records must fill the section exactly; bytes left over are refused.
  if (at != length) return image_fault(path, Check::FileRecord, 0, start + at);
  return files;
}

// The arrays are pointers into the image's bytes, so the mapping must outlive the view. Both the
// name and hop views receive the same proof, which may be null; open() passes the one it has
// already moved into the network's data, not the local it came from.
NetworkView ImageLayout::view(const BlockProof* proof) const noexcept {
  const std::size_t n = header.node_count;
  const NameView names(array<char>(Section::NameBytes), array<std::uint64_t>(Section::NameEnds),
                       array<TargetType>(Section::NodeClasses), n,
                       array<NodeId>(Section::NameIndex), base, proof);
  const HopColumns columns{array<std::uint32_t>(Section::FirstRun),
                           array<HopRun>(Section::Runs),
                           header.run_count,
                           array<StoredHop>(Section::Hops),
                           header.hop_count,
                           array<std::uint64_t>(Section::WholeMarks),
                           array<std::uint32_t>(Section::WholeBefore),
                           array<std::uint32_t>(Section::WholeLow),
                           header.whole_count};
  return NetworkView(names, HopView(columns, n, base, proof));
}

}  // namespace orvane
