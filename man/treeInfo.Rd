\name{treeInfo}
\alias{treeInfo}
\title{One Tree of a Forest as a Data Frame}
\description{
  The nodes of one stored tree: children, split variable and threshold (or the categories sent
  left), and the prediction of every terminal node.
}
\usage{
treeInfo(object, tree = 1)
}
\arguments{
  \item{object}{A forest grown by \code{\link{snpForest}} with \code{keepForest = TRUE}.}
  \item{tree}{The tree, 1 to \code{object$trees}.}
}
\value{
  A data frame with one row per node, numbered from 1 (the root) in the order the tree was
  grown: \code{node}, \code{leftChild}, \code{rightChild} (node numbers, \code{NA} for terminal
  nodes), \code{splitVariable} (a name of \code{object$variables}), \code{splitValue} (a numeric
  split sends a sample left when its value is at most this), \code{leftCategories} (a
  categorical split: the levels sent left, comma-separated; all others go right),
  \code{terminal} and \code{prediction} (the class, or the mean response, of a terminal node);
  for a forest grown with \code{missing = "learn"} also \code{missingGoes}, the child
  (\code{"left"} or \code{"right"}) each split sends missing calls to.
  For an X-linked SNP the value is the allele copy the tree's coin picked for the sample.
}
\details{
  The stored forest (\code{object$forest}) holds every tree in a block of
  \code{nodeCapacity} slots: \code{nodeCount} (nodes per tree), \code{nodeState} (classification
  1 split and -1 terminal; regression -3 split and -1 terminal), \code{splitVar},
  \code{splitValue} (a threshold, or for a categorical variable the categories sent left as the
  bits of a whole number, bit 0 for the first level) and, for classification,
  \code{childMap} (two entries per slot: left and right child) and \code{leafClass}, for
  regression \code{leftChild}, \code{rightChild} and \code{leafValue}.
}
\seealso{\code{\link{snpForest}}, \code{\link{predict.snpForest}} (\code{nodes = TRUE} gives
  the terminal node of every sample).}
\examples{
set.seed(4)
study <- simulateSnpStudy(samples = 200, snps = 30, xLinkedSnps = 0)
fit <- snpForest(study$genotypes, study$status, trees = 10)
head(treeInfo(fit, 1))
}
\keyword{models}
