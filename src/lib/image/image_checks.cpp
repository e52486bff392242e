// The structural rules of an image: the frame of the name ends, checked at each opening, and
// every other rule, which verify_image checks (reads check the ones they rely on as they go).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <vector>

#include "common/content_hash.h"
#include "image/image_layout.h"
#include "network/cost_model.h"

namespace orvane {
namespace {

using namespace image_format;
using Check = ImageError::Check;

// An error's section is an int so that negative values can stand for places that are no section:
// describe words -1 as the header and adds no place for -2.
int index_of(Section section) noexcept {
  return static_cast<int>(section);
}

Expected<void, ImageError> check_names(const ImageLayout& layout, const std::string& path) {
  const std::uint64_t n = layout.header.node_count;
  const auto* ends = layout.array<std::uint64_t>(Section::NameEnds);
  const auto* types = layout.array<unsigned char>(Section::NodeClasses);
  std::uint64_t previous = 0;
  // There is one more end than there are nodes: name i lies between ends[i] and ends[i + 1].
  // Starting at 0, never falling and finishing at the length of the name bytes keeps each name
  // inside them. Ends 0, 3, 3, 7 pass for three nodes and 7 bytes, the second name being empty.
  for (std::uint64_t i = 0; i <= n; ++i) {
    if (ends[i] < previous || (i == 0 && ends[i] != 0) ||
        (i == n && ends[i] != layout.length(Section::NameBytes))) {
      return image_fault(path, Check::NameEnds, index_of(Section::NameEnds),
                         layout.offset(Section::NameEnds) + i * 8);
    }
    previous = ends[i];
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // This only bounds the stored class. Whether it is the class the name gives waits for
    // check_index, which may read names because their ends hold by then.
    if (types[i] > static_cast<unsigned char>(TargetType::UserOrGatewayStation)) {
      return image_fault(path, Check::NodeClass, index_of(Section::NodeClasses),
                         layout.offset(Section::NodeClasses) + i);
    }
  }
  return {};
}

// Runs lie in hop order and tile the hops; each is reached from exactly one place (a node's
// first run or an earlier run's next), so walking every node's chain visits each hop once.
Expected<void, ImageError> check_runs(const ImageLayout& layout, const std::string& path) {
  const std::uint64_t n = layout.header.node_count;
  const std::uint64_t run_count = layout.header.run_count;
  const auto* first_run = layout.array<std::uint32_t>(Section::FirstRun);
  const auto* runs = layout.array<HopRun>(Section::Runs);
  std::vector<bool> reached(run_count);
  // Marks a run as reached, and fails when it lies past the last run or was reached before. kNoRun
  // ends a chain, so it passes without a mark, and must be tested before the bound.
  const auto reach = [&](std::uint32_t run) {
    if (run == kNoRun) return true;
    if (run >= run_count || reached[run]) return false;
    reached[run] = true;
    return true;
  };
  // First runs are marked before the runs are walked, so a run that is both a node's first and
  // another run's next is caught at the link, as RunChain.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!reach(first_run[i])) {
      return image_fault(path, Check::FirstRun, index_of(Section::FirstRun),
                         layout.offset(Section::FirstRun) + i * 4);
    }
  }
  std::uint64_t next_hop = 0;
  for (std::uint64_t r = 0; r < run_count; ++r) {
    const std::uint64_t at = layout.offset(Section::Runs) + r * sizeof(HopRun);
    const HopRun& run = runs[r];
    // The order of the tests matters: once run.first equals next_hop, which never passes
    // hop_count, the subtraction cannot wrap. With 10 hops, runs of 4 and 6 starting at 0 and 4
    // pass; a third would start at 10, where no count but the forbidden 0 fits.
    if (run.first != next_hop || run.count == 0 ||
        run.count > layout.header.hop_count - run.first) {
      return image_fault(path, Check::RunHops, index_of(Section::Runs), at);
    }
    next_hop = std::uint64_t{run.first} + run.count;
    // A link must lead to a later run, so no chain can loop and a walk along one ends.
    if ((run.next != kNoRun && run.next <= r) || !reach(run.next)) {
      return image_fault(path, Check::RunChain, index_of(Section::Runs), at + 8);
    }
  }
  // Tiling from 0 leaves only the tail to check. With no runs at all, next_hop is still 0, so the
  // image must have no hops either.
  if (next_hop != layout.header.hop_count) {
    return image_fault(path, Check::RunCover, index_of(Section::Runs),
                       layout.offset(Section::Runs) + layout.length(Section::Runs));
  }
  // An unreached run would hold hops that belong to no node. As links only lead forward, a reached
  // run traces back to exactly one node's first run.
  for (std::uint64_t r = 0; r < run_count; ++r) {
    if (!reached[r]) {
      return image_fault(path, Check::RunCover, index_of(Section::Runs),
                         layout.offset(Section::Runs) + r * sizeof(HopRun));
    }
  }
  return {};
}

}  // namespace

Expected<void, ImageError> check_name_frame(const ImageLayout& layout, const std::string& path,
                                            const BlockProof* proof) {
  const std::uint64_t n = layout.header.node_count;
  const auto* ends = layout.array<std::uint64_t>(Section::NameEnds);
  try {
    // Both ends are proved before they are read below, so a damaged block is reported as such and
    // not as a wrong end. prove reports by throwing, and the handler turns that into a returned
    // error. Only two entries are touched, however many names there are; those between are left to
    // check_names.
    prove(proof, &ends[0], 8);
    prove(proof, &ends[n], 8);
  } catch (const NetworkDamage& damage) {
    return image_fault(path, damage.check, -2, damage.offset);
  }
  if (ends[0] != 0) {
    return image_fault(path, Check::NameEnds, index_of(Section::NameEnds),
                       layout.offset(Section::NameEnds));
  }
  if (ends[n] != layout.length(Section::NameBytes)) {
    return image_fault(path, Check::NameEnds, index_of(Section::NameEnds),
                       layout.offset(Section::NameEnds) + n * 8);
  }
  return {};
}

// check_everything does not call this, yet its index check reads names through the ends checked
// here, and its cost walk needs the runs to hold. Run this first.
Expected<void, ImageError> check_nodes(const ImageLayout& layout, const std::string& path) {
  if (auto ok = check_names(layout, path); !ok) return ok;
  return check_runs(layout, path);
}

namespace {

Expected<void, ImageError> check_hops(const ImageLayout& layout, const std::string& path) {
  const auto* hops = layout.array<StoredHop>(Section::Hops);
  for (std::uint64_t h = 0; h < layout.header.hop_count; ++h) {
    if (hops[h].dest >= layout.header.node_count) {
      return image_fault(path, Check::HopDest, index_of(Section::Hops),
                         layout.offset(Section::Hops) + h * sizeof(StoredHop));
    }
  }
  const auto* marks = layout.array<std::uint64_t>(Section::WholeMarks);
  const auto* before = layout.array<std::uint32_t>(Section::WholeBefore);
  std::uint64_t whole = 0;
  for (std::uint64_t w = 0; w < mark_words(layout.header.hop_count); ++w) {
    // Hops this word and later ones must cover. With 70 hops, word 0 sees 70 and may use all its
    // bits; word 1 sees 6, so its mask is 63 and bits 6 to 63 must be clear. The full word is a
    // case of its own because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t used = layout.header.hop_count - w * 64;
    const std::uint64_t mask = used >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
    // before[w] counts the marks in all earlier words: words with 3 and 5 marks need counts 0 and
    // 3, and leave a total of 8 for the header to match.
    if (before[w] != whole || (marks[w] & ~mask) != 0) {
      return image_fault(path, Check::WholeCounts, index_of(Section::WholeBefore),
                         layout.offset(Section::WholeBefore) + w * 4);
    }
    whole += static_cast<std::uint64_t>(std::popcount(marks[w]));
  }
  if (whole != layout.header.whole_count) {
    return image_fault(path, Check::WholeCounts, index_of(Section::WholeLow),
                       layout.offset(Section::WholeLow));
  }
  return {};
}

// Every rule before this one holds, so the walk reads nothing out of bounds.
Expected<void, ImageError> check_cost_sign(const ImageLayout& layout, const std::string& path) {
  const std::uint32_t flags = layout.header.flags;
  // Without kCostSignKnown the header claims nothing about negative costs, so the walk over the
  // hops is skipped.
  if ((flags & kCostSignKnown) == 0) return {};
  const bool negative = any_negative_cost(layout.view());
  // The flag must be exact both ways: a negative cost with the flag clear fails, and so does the
  // flag set with no negative cost.
  if (negative != ((flags & kNegativeCosts) != 0))
    return image_fault(path, Check::CostSign, -1, offsetof(Header, flags));
  return {};
}

Expected<void, ImageError> check_index(const ImageLayout& layout, const std::string& path) {
  const NameView names = layout.view().names();
  const auto* index = layout.array<NodeId>(Section::NameIndex);
  // The id is bounded before its name is read, and the id before it was bounded a turn earlier.
  // node_count entries, all in range and none repeated, must name every node once.
  for (std::uint64_t i = 0; i < layout.header.node_count; ++i) {
    // Strictly rising names: no name twice, so no id twice either.
    if (index[i] >= layout.header.node_count ||
        (i > 0 && !(names.name(index[i - 1]) < names.name(index[i])))) {
      return image_fault(path, Check::NameIndex, index_of(Section::NameIndex),
                         layout.offset(Section::NameIndex) + i * 4);
    }
  }
  for (std::uint64_t id = 0; id < layout.header.node_count; ++id) {
    const auto node = static_cast<NodeId>(id);
    if (names.target_type(node) != determine_target_type(names.name(node))) {
      return image_fault(path, Check::NodeClass, index_of(Section::NodeClasses),
                         layout.offset(Section::NodeClasses) + id);
    }
  }
  return {};
}

}  // namespace

Expected<void, ImageError> check_hashes(const ImageLayout& layout, const std::string& path) {
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const SectionEntry& entry = layout.table[i];
    if (content_hash(layout.base + entry.offset, entry.length) != entry.hash) {
      return image_fault(path, Check::SectionChecksum, static_cast<int>(i), entry.offset);
    }
  }
  // The blocks run from byte 0 up to the block hashes, so they also cover the header, the table
  // and the gaps between sections. The block hashes are a section themselves, so the loop above
  // has already checked them against the table.
  const std::uint64_t covered = layout.offset(Section::BlockHashes);
  const auto* hashes = layout.array<std::uint64_t>(Section::BlockHashes);
  for (std::uint64_t k = 0; k < block_count(covered); ++k) {
    const BlockBounds bounds = block_bounds(k, covered);
    if (content_hash(layout.base + bounds.begin, bounds.end - bounds.begin) != hashes[k])
      return image_fault(path, Check::BlockChecksum, -2, bounds.begin);
  }
  // Padding carries nothing, so nothing may hide in it.
  std::uint64_t end = kTableEnd;
  // The extra last turn takes the gap from the final section to the end of the file. Gaps are
  // found in table order, so the table's sections must rise without overlapping: if one ends at
  // byte 4100 and the next starts at 4160, bytes 4100 to 4159 must be zero.
  for (std::size_t i = 0; i <= kSectionCount; ++i) {
    const std::uint64_t next = i < kSectionCount ? layout.table[i].offset : layout.size;
    const unsigned char* const gap = layout.base + end;
    const auto* nonzero =
        std::find_if(gap, layout.base + next, [](unsigned char b) { return b != 0; });
    if (nonzero != layout.base + next)
      return image_fault(path, Check::Padding, -1,
                         static_cast<std::uint64_t>(nonzero - layout.base));
    if (i < kSectionCount) end = layout.table[i].offset + layout.table[i].length;
  }
  return {};
}

Expected<void, ImageError> check_everything(const ImageLayout& layout, const ImageFiles& files,
                                            const std::string& path) {
  // Hop destinations and runs must hold before check_cost_sign walks the hops, which is why that
  // check comes last.
  if (auto ok = check_hops(layout, path); !ok) return ok;
  if (auto ok = check_index(layout, path); !ok) return ok;
  // Files recording 3, 4 and 5 hops need a hop_count of 12. A wrong sum points at no single
  // record, so the start of the section is reported.
  std::uint64_t recorded = 0;
  for (const FileRecord& record : files.records)
    recorded += record.hops_recorded;
  if (recorded != layout.header.hop_count) {
    return image_fault(path, Check::HopTotal, index_of(Section::Files),
                       layout.offset(Section::Files));
  }
  return check_cost_sign(layout, path);
}

}  // namespace orvane
