/*
 * Holds the less frequent steps of appending a hop: keeping a cost whole, starting a mark word,
 * and starting a run.
 */
#include "network/hop_store.h"

namespace orvane {

bool HopStore::append_whole(NodeId src, NodeId dest, double cost) {
  const std::size_t h = hops_.size();
  if (h >= most_hops_) return false;
  const auto bits = std::bit_cast<std::uint64_t>(cost);
  // Every request that may fail comes first, so a failure leaves the columns in step.
  if (h / 64 == whole_marks_.size()) start_mark_word();
  hops_.make_room();
  runs_.make_room();
  whole_low_.push_back(static_cast<std::uint32_t>(bits));
  whole_marks_[h / 64] |= std::uint64_t{1} << (h % 64);
  return append_stored(src, StoredHop{dest, static_cast<std::uint32_t>(bits >> 32)});
}

void HopStore::start_mark_word() {
  whole_before_.make_room();
  whole_marks_.push_back(0);
  // Taken before the new hop's own low half is pushed, so it counts only whole hops of earlier
  // words.
  whole_before_.push_back(static_cast<std::uint32_t>(whole_low_.size()));
}

void HopStore::start_run(NodeId src, std::size_t h) {
  const std::uint32_t last = last_run_[src];
  const auto run = static_cast<std::uint32_t>(runs_.size());
  runs_.push_back(HopRun{static_cast<std::uint32_t>(h), 1, kNoRun});
  // A node's first run becomes its chain's head; a later one is linked from the run before.
  if (last == kNoRun) {
    first_run_[src] = run;
  } else {
    runs_[last].next = run;
  }
  last_run_[src] = run;
}

}  // namespace orvane
