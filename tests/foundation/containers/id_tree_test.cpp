/*
 * Grows trees with DIdTree::Add and looks nodes up in two ways: Find by id through the tree
 * object, and FindNodePath by walking down from a given node. Both can report the path as child
 * slots, starting below the root. The first Add also creates the root, with id 0, and a parent
 * must be added before its children or they land under the root.
 */
#include "foundation/containers/id_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> PathOf(const IdPathEntry& e) {
  return std::vector<int32_t>(e.path, e.path + e.depth);
}

TEST(DIdTree, BuildsUnderParentsOrRoot) {
  DIdTree tree;
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.Find(1, nullptr), nullptr);
  tree.Add(1, 0);
  tree.Add(2, 1);
  tree.Add(3, 1);
  tree.Add(4, 3);
  tree.Add(5, 999);  // parent unknown: under the root, parent id kept
  ASSERT_NE(tree.root(), nullptr);
  EXPECT_EQ(tree.root()->id, 0);
  ASSERT_EQ(tree.root()->child_count(), 2);
  EXPECT_EQ(tree.root()->children[1]->id, 5);
  EXPECT_EQ(tree.root()->children[1]->parent_id, 999);

  IdPathEntry entry{};
  IdNode* four = tree.Find(4, &entry);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->parent_id, 3);
  EXPECT_EQ(entry.id, 4);
  // Node 4 is reached by slot 0 (node 1), slot 1 (node 3) and slot 0; the root has no entry.
  EXPECT_EQ(PathOf(entry), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(tree.Find(42, &entry), nullptr);
}

TEST(DIdTree, AddingAnIdAgainDoesNothing) {
  DIdTree tree;
  tree.Add(1, 0);
  tree.Add(2, 0);
  // Node 1 stays under the root; a second Add does not move it. size() leaves the root out.
  tree.Add(1, 2);
  EXPECT_EQ(tree.root()->child_count(), 2);
  EXPECT_EQ(tree.Find(2, nullptr)->child_count(), 0);
  EXPECT_EQ(tree.size(), 2u);
}

TEST(DIdTree, FindNodePathSearchesDepthFirstAndRestoresPath) {
  DIdTree tree;
  tree.Add(1, 0);
  tree.Add(2, 1);
  tree.Add(3, 2);
  tree.Add(4, 0);
  tree.Add(5, 4);
  IdPathEntry path{};
  IdNode* found = DIdTree::FindNodePath(tree.root(), 5, &path);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 5);
  // The search first goes down through 1, 2 and 3; those steps must be taken off again before it
  // enters slot 1.
  EXPECT_EQ(PathOf(path), (std::vector<int32_t>{1, 0}));
  IdPathEntry none{};
  EXPECT_EQ(DIdTree::FindNodePath(tree.root(), 77, &none), nullptr);
  EXPECT_EQ(none.depth, 0);
}

TEST(DIdTree, DeepChainWithoutStackOverflow) {
  constexpr int64_t kDepth = 100000;
  DIdTree tree;
  for (int64_t id = 1; id <= kDepth; ++id) tree.Add(id, id - 1);
  IdPathEntry entry{};
  IdNode* deepest = tree.Find(kDepth, &entry);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->parent_id, kDepth - 1);
  EXPECT_EQ(entry.depth, 100);  // only the top levels of the path are kept
  // A null path is allowed. The search has to cope with 100000 levels, which one stack frame per
  // level could exhaust.
  EXPECT_EQ(DIdTree::FindNodePath(tree.root(), kDepth, nullptr), deepest);
  EXPECT_EQ(DIdTree::FindNodePath(tree.root(), kDepth + 1, nullptr), nullptr);

  // Walking from the root reaches the bottom.
  const IdNode* n = tree.root();
  int64_t levels = 0;
  while (n->child_count() > 0) {
    n = n->children[0];
    ++levels;
  }
  EXPECT_EQ(levels, kDepth);

  // FreeNode removes what hangs below the node but keeps the node itself.
  tree.FreeNode(tree.Find(50000, nullptr));
  EXPECT_EQ(tree.Find(50001, nullptr), nullptr);
  EXPECT_NE(tree.Find(50000, nullptr), nullptr);
  // The tree's destructor frees the rest.
}

TEST(DIdTree, WideTreeKeepsSlots) {
  DIdTree tree;
  for (int64_t id = 1; id <= 1000; ++id) tree.Add(id, 0);
  for (int64_t id = 1001; id <= 2000; ++id) tree.Add(id, id - 1000);
  IdPathEntry entry{};
  ASSERT_NE(tree.Find(1500, &entry), nullptr);
  // 1500 hangs under 500, the root's 500th child, hence slot 499.
  EXPECT_EQ(PathOf(entry), (std::vector<int32_t>{499, 0}));
  EXPECT_EQ(tree.root()->children[499]->children[0]->id, 1500);
}

}  // namespace
