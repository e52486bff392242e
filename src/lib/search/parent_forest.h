#pragma once
// The search's parent links as a dynamic forest (a link-cut tree): "is A an ancestor of B?"
// and "give B a new parent" each take O(log n) amortized, however deep the trees grow. The
// search needs both only when negative ranges lower a node it has already expanded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/network_view.h"

namespace orvane {

// A forest over node ids 0 .. node_count-1, every node alone at first. Each node's tree is
// kept as preferred paths in splay trees; `parent_` is a splay parent or, at a splay tree's
// root, the path's parent in the forest.
class ParentForest {
 public:
  // Allocates three ids per node. REQUIRES: node_count < kNoNode.
  explicit ParentForest(std::size_t node_count);
  ParentForest(const ParentForest&) = delete;
  ParentForest& operator=(const ParentForest&) = delete;

  // Makes `parent` the parent of `node`. REQUIRES: node is a root, parent is not below it,
  // and either node has no children or neither is_ancestor nor move has been called yet.
  void attach(NodeId node, NodeId parent) noexcept { nodes_[node].parent = parent; }

  // Whether `ancestor` is `node` itself or on the way from `node` up to its tree's root.
  // REQUIRES: both are in the same tree.
  bool is_ancestor(NodeId ancestor, NodeId node) noexcept;

  // Leaves `node` alone again. REQUIRES: every node is reset, or none is, before the next use.
  void reset(NodeId node) noexcept { nodes_[node] = Links{}; }

  // Moves `node`, with all below it, under `parent`. REQUIRES: node has a parent, and parent
  // is not below node (not is_ancestor(node, parent)).
  void move(NodeId node, NodeId parent) noexcept;

 private:
  static constexpr NodeId kNone = kNoNode;
  struct Links {
    NodeId child[2] = {kNone, kNone};  // towards the root, away from the root
    NodeId parent = kNone;
  };

  bool is_splay_root(NodeId x) const noexcept;
  void rotate(NodeId x) noexcept;
  void splay(NodeId x) noexcept;
  // Makes the way from the root to `x` one preferred path, with x at its splay tree's root.
  void access(NodeId x) noexcept;

  std::vector<Links> nodes_;
};

}  // namespace orvane
