// The node states of a stored tree and the layout limits of its categorical splits, one place
// for every family (not exported). nodeState holds, per node slot, one of these: the two
// families store their split nodes under different codes (the .C() interface fixed them long
// ago: classification 1, regression -3), and each grower marks the nodes it has yet to split
// with its own code while it grows. An empty slot and a terminal node read the same in both.
#ifndef QUORVEL_FRAME_NODES_H
#define QUORVEL_FRAME_NODES_H

// Every family: a slot no node took, and a terminal node (a leaf).
constexpr int kEmptyNode = 0, kTerminalNode = -1;

// Classification trees: a split node, and (while the tree grows) a node not yet split.
constexpr int kClassSplitNode = 1, kClassOpenNode = 2;

// Regression trees: a split node, and (while the tree grows) a node not yet split.
constexpr int kRegSplitNode = -3, kRegOpenNode = -2;

// The most categories a categorical split tells apart: a stored split's categories are the
// bits of a 32-bit set.
constexpr int kMaxCategories = 32;

#endif
