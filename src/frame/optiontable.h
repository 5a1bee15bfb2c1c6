// The options of the growers beyond their .C() arguments (not exported), one table each.
//
// The options the R interface alone gives, a row each:
//   X(name, type, default, check, member)
//   name     the element of the R interface's list that holds it (threads: the entry's own
//            argument of that name); an element absent or NULL leaves the default
//   type     what the element holds, and so the member's C++ type (QV_OPTION_TYPE_*):
//              flag      TRUE, or anything else for false (bool)
//              count     one whole number (int)
//              flags     an integer 0 or 1 per sample (const int *)
//              sums      a double per sample (const double *)
//              columns   integers, with their count in member##Count (const int *)
//              function  an R function, called back from the calling thread (const void *)
//              sides     TRUE to learn each node's side for missing calls, written to an
//                        integer per node slot that the entry returns (int *); in a
//                        prediction's list the element of that name holds the sides a forest
//                        learned, read by the prediction entries themselves
//   default  the member's value when the option is not given (and in a .C() call)
//   check    what a given value must be (src/glue/lists.cpp's checkOption_<check>), none for
//            any value; threads' check is every entry's (threadArgument())
//   member   its member in InterfaceOptions, the record both families read
// The record, the glue's reading and checks (src/glue) and the R interface's list
// (interface_options() in R/forest-options.R, which asks for the table's names and types)
// all expand this table, so an option is added here and where it is used. The options packed
// in the .C() routines' arrays follow (their names by position).
#ifndef QUORVEL_FRAME_OPTIONTABLE_H
#define QUORVEL_FRAME_OPTIONTABLE_H

#define QV_INTERFACE_OPTIONS(X)                                                          \
    X(threads, count, 0, threads, threadCount)                                           \
    X(heldOut, flags, nullptr, sampleFlags, heldOut)                                     \
    X(movedDraws, flag, false, none, movedDraws)                                         \
    X(inBagCounts, flag, false, none, inBagCounts)                                       \
    X(cumulativeWeights, sums, nullptr, runningSums, cumulativeWeights)                  \
    X(alwaysSplit, columns, nullptr, forcedColumns, forced)                              \
    X(maxDepth, count, 0, depth, maxDepth)                                               \
    X(shadows, flag, false, none, shadows)                                               \
    X(treeReport, function, nullptr, function, treeReport)                               \
    X(missingGoes, sides, nullptr, none, missingGoes)

// The members of the types.
#define QV_OPTION_TYPE_flag(member, value) bool member = value;
#define QV_OPTION_TYPE_count(member, value) int member = value;
#define QV_OPTION_TYPE_flags(member, value) const int *member = value;
#define QV_OPTION_TYPE_sums(member, value) const double *member = value;
#define QV_OPTION_TYPE_columns(member, value) \
    const int *member = value;                \
    int member##Count = 0;
#define QV_OPTION_TYPE_function(member, value) const void *member = value;
#define QV_OPTION_TYPE_sides(member, value) int *member = value;
#define QV_OPTION_MEMBER(name, type, value, check, member) QV_OPTION_TYPE_##type(member, value)

// What a call through the R interface asks beyond its .C() arguments (in a .C() call, every
// default):
//   threadCount        its threads, 1 or more (0: a .C() call; classification then searches
//                      without the tallies made ahead, regression runs on one thread)
//   heldOut            samples left out of every tree (1 each), or none: every out-of-bag
//                      result (votes, errors, importance, proximity) is then measured on them
//                      alone, the others counting as in bag in every tree
//   movedDraws         permutation importance draws a permuted variable's values only for the
//                      samples it moves, from the tree's out-of-bag samples (always so with
//                      held-out samples)
//   inBagCounts        the in-bag record holds how often each sample was drawn (else 1 for
//                      drawn at all)
//   cumulativeWeights  running sums of the samples' draw weights, or none
//   forced             variables (1-based, ascending) every node searches after the
//                      varsPerSplit drawn from the others (classification)
//   maxDepth           the most splits from a tree's root to a leaf (0: no limit)
//   shadows            a shadow per variable as a candidate (frame/shadows.h)
//   treeReport         a host function told after every tree the trees grown and the
//                      out-of-bag error, or none
//   missingGoes        missing calls learned (genotype codes only, which may then hold the
//                      missing code): each node's side for them (kMissingLeft or
//                      kMissingRight; 0 no split), nodeCapacity per stored tree, or none
//   showTime           progress lines tell the time on long runs (set by the R interface's
//                      entries, not read from the list)
struct InterfaceOptions {
    QV_INTERFACE_OPTIONS(QV_OPTION_MEMBER)
    bool showTime = false;
};

// The flags and counts the .C() routines take packed in an array, a row per element in the
// array's order: X(position, name). The engine and the glue read them by name (a record per
// array, below), and the R interface writes them by name (it asks for the names).
// classRF's trainOptions (traceInterval 0: no trace):
#define QV_CLASSRF_TRAIN_OPTIONS(X) \
    X(0, unsupervised)              \
    X(1, importance)                \
    X(2, casewise)                  \
    X(3, proximity)                 \
    X(4, oobProximity)              \
    X(5, traceInterval)             \
    X(6, keepForest)                \
    X(7, replace)                   \
    X(8, stratified)                \
    X(9, keepInBag)
// regRF's importanceOptions (permutations: the repeats of each permutation) and keepOptions:
#define QV_REGRF_IMPORTANCE_OPTIONS(X) \
    X(0, importance)                   \
    X(1, casewise)                     \
    X(2, permutations)
#define QV_REGRF_KEEP_OPTIONS(X) \
    X(0, keepForest)             \
    X(1, keepInBag)

// A packed array's record (its values as given: a flag is not 0), its reading from the array
// and the array's length k<Record>.
#define QV_PACKED_MEMBER(position, name) int name;
#define QV_PACKED_VALUE(position, name) options[position],
#define QV_PACKED_ONE(position, name) +1
#define QV_PACKED_OPTIONS(Record, read, TABLE)                         \
    struct Record {                                                    \
        TABLE(QV_PACKED_MEMBER)                                        \
    };                                                                 \
    constexpr int k##Record = 0 TABLE(QV_PACKED_ONE);                  \
    inline Record read(const int *options) { return Record{TABLE(QV_PACKED_VALUE)}; }

QV_PACKED_OPTIONS(ClassTrainOptions, classTrainOptions, QV_CLASSRF_TRAIN_OPTIONS)
QV_PACKED_OPTIONS(RegImportanceOptions, regImportanceOptions, QV_REGRF_IMPORTANCE_OPTIONS)
QV_PACKED_OPTIONS(RegKeepOptions, regKeepOptions, QV_REGRF_KEEP_OPTIONS)

#endif
