#pragma once
// An image file as mapped: its header and section table, checked before anything they point to
// is read, and the typed arrays of its sections. Shared by open_image and verify_image.

#include <array>
#include <cstdint>
#include <string>

#include "image/image_format.h"
#include "network/block_proof.h"
#include "network/hop_store.h"
#include "network/network_view.h"
#include "orvane/expected.h"
#include "orvane/image.h"

namespace orvane {

struct ImageLayout {
  const unsigned char* base = nullptr;  // the mapping, size bytes
  std::uint64_t size = 0;
  image_format::Header header{};
  std::array<image_format::SectionEntry, image_format::kSectionCount> table{};

  template <typename T>
  const T* array(image_format::Section section) const noexcept {
    return reinterpret_cast<const T*>(base + table[static_cast<std::size_t>(section)].offset);
  }
  std::uint64_t offset(image_format::Section section) const noexcept {
    return table[static_cast<std::size_t>(section)].offset;
  }
  std::uint64_t length(image_format::Section section) const noexcept {
    return table[static_cast<std::size_t>(section)].length;
  }
  // The network's view of the sections, proving each block before it is read where `proof`
  // is given. REQUIRES: check_layout and check_name_frame passed.
  NetworkView view(const BlockProof* proof = nullptr) const noexcept;
  // The hashes of the blocks before the BlockHashes section.
  BlockProof proof() const;
};

// The failure of `check` at byte `offset` of `section` (-1: header) of the image at `path`.
inline Unexpected<ImageError> image_fault(const std::string& path, ImageError::Check check,
                                          int section, std::uint64_t offset) {
  return unexpected(ImageError::malformed(path, check, section, offset));
}

// Checks the header (magic, version, byte order, checksum, counts, the file's length) and that
// each section lies aligned, in order, inside the file, with the length the counts give, the
// last ending the file. Reads only the first image_format::kTableEnd bytes.
Expected<ImageLayout, ImageError> check_layout(const unsigned char* base, std::uint64_t size,
                                               const std::string& path);

// Checks the BlockHashes section against its entry's hash, so that the header's checksum
// vouches for every block's hash: a constant share of the file (8 bytes in 4 KiB), read once.
Expected<void, ImageError> check_block_hashes(const ImageLayout& layout, const std::string& path);

// The link files' records, checked to lie inside their section, with zero padding.
struct ImageFiles {
  std::array<image_format::FileRecord, 3> records{};
  std::array<std::string, 3> paths;
};
Expected<ImageFiles, ImageError> read_files(const ImageLayout& layout, const std::string& path);

// What opening checks of the arrays, in constant time, proving its blocks first with `proof`
// where given: that the name ends start at 0 and end at the bytes' end. Everything else a read
// relies on is checked where it is read (see network/network_damage.h), so opening touches no page
// that the queries do not.
Expected<void, ImageError> check_name_frame(const ImageLayout& layout, const std::string& path,
                                            const BlockProof* proof = nullptr);

// The rules a read relies on, each linear in the nodes or the runs (never the
// hops), for verify_image: name ends rising from 0 to the bytes' end, classes that are
// TargetTypes, first runs and chains inside the runs and rising (so no chain loops), each run
// chained once, and the runs tiling the hops in order (the counts of hops kept whole are
// check_everything's, beside the hops).
Expected<void, ImageError> check_nodes(const ImageLayout& layout, const std::string& path);

// Each section's bytes against its hash, each block against its own, and every byte between
// the sections zero: what verifying checks first, so that a damaged byte is told as damage
// before any rule the damage breaks.
Expected<void, ImageError> check_hashes(const ImageLayout& layout, const std::string& path);

// The rest, which reads the whole file: every hop's destination, the name
// index in strict byte order (so every node once), each class the one its name gives, the
// exact counts before each mark word, and the files' recorded hops adding up.
Expected<void, ImageError> check_everything(const ImageLayout& layout, const ImageFiles& files,
                                            const std::string& path);

}  // namespace orvane
