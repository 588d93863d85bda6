#include "foundation/containers/id_tree.h"

#include <algorithm>
#include <cstring>
#include <new>

IdNode* DIdTree::NewNode() {
  nodes_.emplace_back();
  return &nodes_.back();
}

void DIdTree::Add(int64_t id, int64_t parent_id) {
  if (by_id_.count(id) != 0) return;
  try {
    IdNode* parent = parent_id > 0 ? Find(parent_id, nullptr) : nullptr;
    if (parent == nullptr) {
      if (root_ == nullptr) root_ = NewNode();
      parent = root_;
    }
    // Room first, so that nothing after the node is indexed can fail.
    if (parent->children.size() == parent->children.capacity()) {
      parent->children.reserve(std::max<size_t>(1, parent->children.size() * 2));
    }
    IdNode* node = NewNode();
    node->id = id;
    node->parent_id = parent_id;
    node->parent = parent;
    node->slot = parent->child_count();
    by_id_.emplace(id, node);          // on failure the node stays unlinked
    parent->children.push_back(node);  // cannot fail after the reserve
  } catch (const std::bad_alloc&) {
    // Nothing was linked in.
  }
}

IdNode* DIdTree::Find(int64_t id, IdPathEntry* out) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  IdNode* node = it->second;
  if (out != nullptr) {
    // Walk up to the root, then keep the top levels.
    std::vector<int32_t> slots;
    for (const IdNode* n = node; n->parent != nullptr; n = n->parent) slots.push_back(n->slot);
    memset(out, 0, sizeof *out);
    out->id = id;
    int32_t depth = 0;
    for (auto s = slots.rbegin(); s != slots.rend() && depth < IdPathEntry::kMaxDepth; ++s) {
      out->path[depth++] = *s;
    }
    out->depth = depth;
  }
  return node;
}

IdNode* DIdTree::FindNodePath(IdNode* node, int64_t id, IdPathEntry* path) {
  if (node == nullptr) return nullptr;
  IdPathEntry scratch{};
  if (path == nullptr) path = &scratch;
  // One frame per level being searched; stored tells whether the level put an
  // element into the path, so that it can take it back.
  struct Frame {
    IdNode* node;
    size_t next;
    bool stored;
  };
  std::vector<Frame> stack{{node, 0, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.node->children.size()) {
      if (frame.stored) path->path[--path->depth] = 0;
      stack.pop_back();
      continue;
    }
    int32_t i = static_cast<int32_t>(frame.next++);
    IdNode* child = frame.node->children[static_cast<size_t>(i)];
    bool room = path->depth >= 0 && path->depth < IdPathEntry::kMaxDepth;
    if (child->id == id) {
      if (room) path->path[path->depth++] = i;
      return child;
    }
    if (!child->children.empty()) {
      if (room) path->path[path->depth++] = i;
      stack.push_back({child, 0, room});  // frame is not used after this
    }
  }
  return nullptr;
}

void DIdTree::FreeNode(IdNode* node) {
  if (node == nullptr) return;
  std::vector<IdNode*> pending;
  pending.swap(node->children);
  while (!pending.empty()) {
    IdNode* n = pending.back();
    pending.pop_back();
    by_id_.erase(n->id);
    pending.insert(pending.end(), n->children.begin(), n->children.end());
    std::vector<IdNode*>().swap(n->children);
  }
}
