#include "batch/pair_window.h"

#include <algorithm>

namespace orvane {
namespace {

// Room for one more, growing by doubling: reserve(size() + 1) would move the whole vector at
// every call.
template <typename T>
void room_for_one(std::vector<T>& items) {
  if (items.size() == items.capacity()) items.reserve(items.empty() ? 64 : items.size() * 2);
}

}  // namespace

std::uint32_t PairWindow::group_of(std::string_view start) {
  // Half full at most, so a probe ends soon; the table doubles before that.
  if ((groups_.size() + 1) * 2 > slots_.size()) grow_slots();
  const std::uint64_t hash = hasher_(start);
  const std::size_t mask = slots_.size() - 1;
  std::size_t probes = 0;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) {
      const auto g = static_cast<std::uint32_t>(groups_.size());
      const Text name{names_.size(), start.size()};
      names_.append(start);
      groups_.push_back(Group{name, hash, 0, 0});
      slots_[at] = g + 1;
      // A probe this long under the fast hash means starts made to collide: every start is
      // hashed again under the keyed pseudo-random one, which no file can aim at.
      if (probes > kMostProbes && hasher_.kind() != NameHasher::Kind::SipHash13) rehash_keyed();
      return g;
    }
    const Group& group = groups_[slot - 1];
    if (group.hash == hash && NameHasher::same_name(text(group.start), start)) return slot - 1;
    ++probes;
  }
}

void PairWindow::grow_slots() {
  std::vector<std::uint32_t> slots(slots_.empty() ? 64 : slots_.size() * 2, 0);
  file_all(slots);
  slots_.swap(slots);
}

void PairWindow::file_all(std::vector<std::uint32_t>& slots) const noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    std::size_t at = static_cast<std::size_t>(groups_[g].hash) & mask;
    while (slots[at] != 0)
      at = (at + 1) & mask;
    slots[at] = g + 1;
  }
}

void PairWindow::rehash_keyed() {
  hasher_ = NameHasher(hasher_.key(), NameHasher::Kind::SipHash13);
  for (Group& group : groups_)
    group.hash = hasher_(text(group.start));
  std::fill(slots_.begin(), slots_.end(), 0);
  file_all(slots_);
}

void PairWindow::add(std::string_view start, std::string_view goal) {
  // Room first, so that a failed request leaves the window as it was.
  room_for_one(pairs_);
  room_for_one(groups_);
  if (const std::size_t need = names_.size() + start.size() + goal.size(); need > names_.capacity())
    names_.reserve(std::max(need, names_.capacity() * 2));
  const std::uint32_t g = group_of(start);
  const Text goal_text{names_.size(), goal.size()};
  names_.append(goal);
  ++groups_[g].count;
  pairs_.push_back(Pair{g, goal_text});
}

void PairWindow::group() {
  std::uint32_t begin = 0;
  for (Group& group : groups_) {
    group.begin = begin;
    begin += group.count;
  }
  order_.resize(pairs_.size());
  std::vector<std::uint32_t> filled(groups_.size(), 0);
  for (std::uint32_t i = 0; i < pairs_.size(); ++i) {
    const std::uint32_t g = pairs_[i].group;
    order_[groups_[g].begin + filled[g]++] = i;
  }
  std::vector<std::uint32_t>().swap(slots_);  // no more lookups
}

}  // namespace orvane
