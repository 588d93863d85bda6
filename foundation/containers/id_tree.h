// DIdTree: a tree of (id, parent id) nodes that the favourites code builds
// from database rows and then walks from the root through the children.
//
// A node whose parent is not (yet) in the tree goes under the root, a node of
// id 0 made by the first such Add. Nodes are never removed one by one. Nothing
// here recurses over the tree's depth, so a chain of any depth is built,
// searched and freed with a flat stack; lookups by id go through an index and
// stay fast at any depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

struct IdNode {
  int64_t id = 0;
  int64_t parent_id = 0;          // as given to DIdTree::Add
  std::vector<IdNode*> children;  // in the order they were added; owned by the tree
  IdNode* parent = nullptr;       // the node it hangs under; null for the root
  int32_t slot = 0;               // its index in parent->children

  int32_t child_count() const { return static_cast<int32_t>(children.size()); }
};

// A node's position: the child index taken at each level below the root.
struct IdPathEntry {
  static constexpr int32_t kMaxDepth = 100;
  int64_t id;
  int32_t path[kMaxDepth];
  int32_t depth;  // valid elements of path (0 to 100); deeper levels are not kept
  int32_t reserved;
};
static_assert(sizeof(IdPathEntry) == 416);

class DIdTree {
 public:
  DIdTree() = default;
  DIdTree(const DIdTree&) = delete;
  DIdTree& operator=(const DIdTree&) = delete;

  // Places a new node under the parent's node, or under the root when
  // parent_id is not above 0 or not in the tree. An id already in the tree is
  // not added again. Out of memory adds nothing.
  void Add(int64_t id, int64_t parent_id);

  // The node with id, or null; when found and out is given, its path goes
  // there (the first 100 levels for deeper nodes).
  IdNode* Find(int64_t id, IdPathEntry* out);

  // Depth-first search for id below node, children in index order; path
  // (starting at its current depth) receives the child indexes taken. The
  // node, or null with path as it was.
  static IdNode* FindNodePath(IdNode* node, int64_t id, IdPathEntry* path);

  // Drops every node below node from the tree; node itself stays, childless.
  // Their memory is returned when the tree goes.
  void FreeNode(IdNode* node);

  // The root (id 0), or null while the tree is empty.
  IdNode* root() { return root_; }
  const IdNode* root() const { return root_; }
  // Nodes in the tree, the root not counted.
  size_t size() const { return by_id_.size(); }

 private:
  IdNode* NewNode();

  std::deque<IdNode> nodes_;  // every node ever made; addresses never move
  IdNode* root_ = nullptr;
  std::unordered_map<int64_t, IdNode*> by_id_;  // nodes in the tree by id
};
