#pragma once
// The hops of a network, in recording order, 8 bytes a hop: the destination id, and the Range
// in its short form (the cost follows from it and the destination's class) or the high half of
// a cost kept whole, whose low half waits in a column of its own. Each node chains the runs of
// consecutive hops it owns (a user's links are one run), so loading never moves a hop and the
// search reads a node's hops mostly contiguously. HopView is what reading needs, flat arrays of
// any owner; HopStore appends to them.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "network/block_proof.h"
#include "network/cost_model.h"
#include "network/hop_range.h"
#include "network/mapped_array.h"
#include "network/network_damage.h"
#include "orvane/node.h"

namespace orvane {

inline constexpr std::uint32_t kNoRun = 0xFFFFFFFFu;

struct StoredHop {
  NodeId dest;
  std::uint32_t bits;  // the Range's short form, or the high half of a cost kept whole
};

// Hops [first, first + count) of the hop columns, all leaving one node; `next` is that node's
// next run, or kNoRun.
struct HopRun {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t next;
};

// The hop columns as they lie, for the image writer: the runs and the hops kept whole are
// counted here, which reading never needs.
struct HopColumns {
  const std::uint32_t* first_run;  // node_count entries
  const HopRun* runs;
  std::size_t run_count;
  const StoredHop* hops;
  std::size_t hop_count;
  const std::uint64_t* whole_marks;   // (hop_count + 63) / 64 words
  const std::uint32_t* whole_before;  // as many as whole_marks
  const std::uint32_t* whole_low;
  std::size_t whole_count;
};

class HopView {
 public:
  HopView() noexcept = default;  // no hops
  // Hops kept whole are marked a bit a hop, 64 to a word; each word's count says how many came
  // before it, and the low halves of their costs lie in order. `node_count` nodes own the runs.
  // `origin` is where the image that holds the columns is mapped, or null for the loader's own;
  // `proof`, where given, proves each block of it before a byte there is used.
  HopView(const HopColumns& columns, std::size_t node_count, const unsigned char* origin = nullptr,
          const BlockProof* proof = nullptr) noexcept
      : first_run_(columns.first_run),
        runs_(columns.runs),
        hops_(columns.hops),
        count_(columns.hop_count),
        whole_marks_(columns.whole_marks),
        whole_before_(columns.whole_before),
        whole_low_(columns.whole_low),
        run_count_(columns.run_count),
        whole_count_(columns.whole_count),
        node_count_(node_count),
        origin_(origin),
        proof_(proof) {}

  std::size_t size() const noexcept { return count_; }
  // Whether node `id` owns any run of hops. Throws NetworkDamage where the block that says is
  // damaged. REQUIRES: id is a node of these hops.
  bool has_hops(NodeId id) const {
    prove(proof_, &first_run_[id], sizeof first_run_[id]);
    return first_run_[id] != kNoRun;
  }
  HopColumns columns() const noexcept {
    return {first_run_,   runs_,         run_count_, hops_,       count_,
            whole_marks_, whole_before_, whole_low_, whole_count_};
  }

  // Calls fn(const Hop&) for each hop leaving `id`, in recording order; `types` are the nodes'
  // classes, which cost the short forms. Every index read is checked before it is followed, so
  // an image damaged past what opening checks is thrown as NetworkDamage, never read out of
  // bounds: a run or hop past the last, a chain that does not move forward (it could loop), a
  // hop past the last node. An empty run is refused too, so each run walked costs the search a
  // step. Every byte read is proven first where a proof is kept, the destination's class
  // among them. REQUIRES: id is a node of these hops, and `types` lies in the proof's image.
  template <typename Fn>
  void for_each_hop(NodeId id, const TargetType* types, Fn&& fn) const {
    prove(proof_, &first_run_[id], sizeof first_run_[id]);
    std::uint32_t r = first_run_[id];
    if (r == kNoRun) return;
    if (r >= run_count_) [[unlikely]]
      throw_damage(ImageError::Check::FirstRun, origin_, &first_run_[id]);
    for (;;) {
      prove(proof_, &runs_[r], sizeof runs_[r]);
      const HopRun run = runs_[r];
      const std::uint64_t end = std::uint64_t{run.first} + run.count;
      if (end > count_ || run.count == 0) [[unlikely]]
        throw_damage(ImageError::Check::RunHops, origin_, &runs_[r]);
      if (proof_ != nullptr) {
        proof_->prove(&hops_[run.first], std::size_t{run.count} * sizeof(StoredHop));
        proof_->prove(&whole_marks_[run.first / 64], ((end - 1) / 64 - run.first / 64 + 1) * 8);
      }
      for (std::uint32_t h = run.first; h != end; ++h) {
        const StoredHop hop = hops_[h];
        if (hop.dest >= node_count_) [[unlikely]]
          throw_damage(ImageError::Check::HopDest, origin_, &hops_[h]);
        prove(proof_, &types[hop.dest], 1);
        const std::uint64_t whole = whole_marks_[h / 64] >> (h % 64);
        fn(Hop{hop.dest, (whole & 1) == 0
                             ? range_cost(HopRange::from_short_bits(hop.bits), types[hop.dest])
                             : whole_cost(h, hop.bits)});
      }
      if (run.next == kNoRun) return;
      if (run.next <= r || run.next >= run_count_) [[unlikely]]
        throw_damage(ImageError::Check::RunChain, origin_, &runs_[r].next);
      r = run.next;
    }
  }

 private:
  // The cost of hop h, kept whole: its low half is the one of the hops kept whole before it.
  double whole_cost(std::size_t h, std::uint32_t high) const {
    const std::uint64_t earlier = whole_marks_[h / 64] & ((std::uint64_t{1} << (h % 64)) - 1);
    prove(proof_, &whole_before_[h / 64], sizeof whole_before_[h / 64]);
    const std::size_t rank =
        whole_before_[h / 64] + static_cast<std::size_t>(std::popcount(earlier));
    if (rank >= whole_count_) [[unlikely]]
      throw_damage(ImageError::Check::WholeCounts, origin_, &whole_before_[h / 64]);
    prove(proof_, &whole_low_[rank], sizeof whole_low_[rank]);
    return std::bit_cast<double>(std::uint64_t{high} << 32 | whole_low_[rank]);
  }

  const std::uint32_t* first_run_ = nullptr;
  const HopRun* runs_ = nullptr;
  const StoredHop* hops_ = nullptr;
  std::size_t count_ = 0;
  const std::uint64_t* whole_marks_ = nullptr;
  const std::uint32_t* whole_before_ = nullptr;
  const std::uint32_t* whole_low_ = nullptr;
  std::size_t run_count_ = 0;
  std::size_t whole_count_ = 0;
  std::size_t node_count_ = 0;
  const unsigned char* origin_ = nullptr;
  const BlockProof* proof_ = nullptr;
};

class HopStore {
 public:
  static constexpr std::size_t kMostHops = 0xFFFFFFFFu;

  explicit HopStore(std::size_t most_hops = kMostHops) noexcept : most_hops_(most_hops) {}

  // Valid until the next append: growing moves the arrays.
  HopView view() const noexcept {
    return HopView(
        HopColumns{first_run_.data(), runs_.data(), runs_.size(), hops_.data(), hops_.size(),
                   whole_marks_.data(), whole_before_.data(), whole_low_.data(), whole_low_.size()},
        first_run_.size());
  }

  std::size_t size() const noexcept { return hops_.size(); }
  std::size_t most_hops() const noexcept { return most_hops_; }

  // Makes room for one more node, so that the next add_node() cannot fail.
  void make_room_for_node() {
    first_run_.make_room();
    last_run_.make_room();
  }
  // Gives the next node id a place, with no hops yet. REQUIRES: make_room_for_node() first.
  void add_node() noexcept {
    first_run_.push_back(kNoRun);
    last_run_.push_back(kNoRun);
  }

  // Appends a hop of this Range to `dest`, a node of class `dest_type`, to the end of src's
  // hops. Returns false, appending nothing, when most_hops() hops exist already.
  // REQUIRES: src and dest were added.
  [[nodiscard]] bool append(NodeId src, NodeId dest, HopRange range, TargetType dest_type) {
    if (!range.is_short()) return append_whole(src, dest, range_cost(range, dest_type));
    return append_stored(src, StoredHop{dest, range.short_bits()});
  }
  // The same for a hop given its cost, kept whole.
  [[nodiscard]] bool append_whole(NodeId src, NodeId dest, double cost);

 private:
  // Inline: the loader appends a hop for nearly every row.
  bool append_stored(NodeId src, StoredHop hop) {
    const std::size_t h = hops_.size();
    if (h >= most_hops_) return false;
    if (h / 64 == whole_marks_.size()) start_mark_word();
    hops_.push_back(hop);
    const std::uint32_t last = last_run_[src];
    if (last != kNoRun && runs_[last].first + runs_[last].count == h) {
      ++runs_[last].count;  // the source's rows come one after another: extend its run
    } else {
      start_run(src, h);
    }
    return true;
  }
  // Out of line: a new run is one in many rows, and a cost kept whole is rare.
  [[gnu::noinline]] void start_run(NodeId src, std::size_t h);
  [[gnu::noinline]] void start_mark_word();

  MappedArray<std::uint32_t> first_run_;
  MappedArray<std::uint32_t> last_run_;
  MappedArray<HopRun> runs_;
  MappedArray<StoredHop> hops_;
  // A quarter of a byte a hop, and 4 bytes more for each kept whole.
  MappedArray<std::uint64_t> whole_marks_;
  MappedArray<std::uint32_t> whole_before_;
  MappedArray<std::uint32_t> whole_low_;
  std::size_t most_hops_;
};

}  // namespace orvane
