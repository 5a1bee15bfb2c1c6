\name{quorvel-package}
\alias{quorvel-package}
\alias{quorvel}
\docType{package}
\title{Random Forests for SNP Genotype Data}
\description{
  Classification, regression and unsupervised random forests for SNP genotypes, computed in
  C++. X-linked SNPs are given as two allele-copy matrices; before each tree is grown, and
  before each tree votes, every sample draws a coin that picks one copy of all its X-linked
  SNPs. Results are reproducible draw for draw from \code{\link{set.seed}}.
}
\details{
  \code{\link{snpForest}} grows a forest, \code{\link{predict.snpForest}} predicts new samples,
  \code{\link{variableImportance}} and \code{\link{plotImportance}} rank the SNPs,
  \code{\link{importanceTest}} gives their importance p- and q-values, and
  \code{\link{simulateSnpStudy}} makes a case/control study to try it on. The native routines
  behind them can also be called directly through \code{.C()} under their plain names
  (\code{classRF}, \code{classForest}, \code{regRF}, \code{regForest}).
}
\keyword{package}
