#include "search/parent_forest.h"

namespace orvane {

ParentForest::ParentForest(std::size_t node_count) : nodes_(node_count) {}

bool ParentForest::is_splay_root(NodeId x) const noexcept {
  const NodeId p = nodes_[x].parent;
  return p == kNone || (nodes_[p].child[0] != x && nodes_[p].child[1] != x);
}

void ParentForest::rotate(NodeId x) noexcept {
  const NodeId p = nodes_[x].parent;
  const NodeId g = nodes_[p].parent;
  const int side = nodes_[p].child[1] == x ? 1 : 0;
  const NodeId inner = nodes_[x].child[1 - side];
  // A path's parent link rides on the splay root, so x takes it over from p.
  if (!is_splay_root(p)) nodes_[g].child[nodes_[g].child[1] == p ? 1 : 0] = x;
  nodes_[x].parent = g;
  nodes_[p].child[side] = inner;
  if (inner != kNone) nodes_[inner].parent = p;
  nodes_[x].child[1 - side] = p;
  nodes_[p].parent = x;
}

void ParentForest::splay(NodeId x) noexcept {
  while (!is_splay_root(x)) {
    const NodeId p = nodes_[x].parent;
    if (!is_splay_root(p)) {
      const NodeId g = nodes_[p].parent;
      const bool straight = (nodes_[g].child[1] == p) == (nodes_[p].child[1] == x);
      rotate(straight ? p : x);
    }
    rotate(x);
  }
}

void ParentForest::access(NodeId x) noexcept {
  NodeId below = kNone;
  for (NodeId at = x; at != kNone; at = nodes_[at].parent) {
    splay(at);
    nodes_[at].child[1] = below;  // the old lower part keeps `at` as its path's parent
    below = at;
  }
  splay(x);
}

bool ParentForest::is_ancestor(NodeId ancestor, NodeId node) noexcept {
  if (ancestor == node) return true;
  access(node);
  // The root's path now ends at `node`, and only that path's splay tree has no parent link:
  // every other one hangs below some node of the tree.
  splay(ancestor);
  return nodes_[ancestor].parent == kNone;
}

void ParentForest::move(NodeId node, NodeId parent) noexcept {
  access(node);
  // Everything above `node` is its left subtree now: cut it off, then hang node below parent.
  const NodeId above = nodes_[node].child[0];
  nodes_[above].parent = kNone;
  nodes_[node].child[0] = kNone;
  nodes_[node].parent = parent;
}

}  // namespace orvane
