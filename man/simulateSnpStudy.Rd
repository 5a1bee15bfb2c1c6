\name{simulateSnpStudy}
\alias{simulateSnpStudy}
\title{Simulate a Case/Control SNP Study}
\description{
  Simulates autosomal SNP allele counts, X-linked SNPs as two allele copies (males
  hemizygous: both copies equal) and a case/control status that depends on a few causal SNPs
  through a logistic model.
}
\usage{
simulateSnpStudy(samples = 400, snps = 2000, xLinkedSnps = 200, causal = 5,
                 xLinkedCausal = min(2, xLinkedSnps), effect = 1.2)
}
\arguments{
  \item{samples}{Number of samples.}
  \item{snps}{Number of autosomal SNPs.}
  \item{xLinkedSnps}{Number of X-linked SNPs.}
  \item{causal}{Number of causal autosomal SNPs (the first ones).}
  \item{xLinkedCausal}{Number of causal X-linked SNPs (the first ones).}
  \item{effect}{Log-odds per risk allele.}
}
\value{
  A list with \code{genotypes} (samples x SNPs), \code{xLinked} (a list of two allele-copy
  matrices), \code{status} (a factor, control or case), \code{sex} and \code{causal} (the
  names of the causal SNPs).
}
\examples{
set.seed(5)
study <- simulateSnpStudy(samples = 50, snps = 20, xLinkedSnps = 4)
str(study)
}
\keyword{datagen}
