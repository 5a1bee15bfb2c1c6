\name{plinkFileset}
\alias{plinkFileset}
\alias{filesetSamples}
\alias{filesetSnps}
\alias{print.plinkFileset}
\alias{dim.plinkFileset}
\alias{dimnames.plinkFileset}
\alias{[.plinkFileset}
\title{A PLINK Binary Fileset as a Handle}
\description{
  Opens a PLINK binary fileset (\file{.bed}, \file{.bim}, \file{.fam}) without reading its
  genotypes: the \file{.bim} and \file{.fam} are read, the \file{.bed}'s header and size are
  checked. \code{\link{snpForest}} and \code{\link[=predict.snpForest]{predict}} take the
  handle in place of a genotype matrix and read the genotypes from the \file{.bed} by its path
  when they need them; blocks of trees on other R processes (\code{snpForest(blocks = )} with
  a cluster or a future plan) receive the handle, never genotypes.
}
\usage{
plinkFileset(prefix, phenotype = NULL, phenotypeColumn = NULL, covariates = NULL,
             covariateNames = NULL)
filesetSamples(fileset)
filesetSnps(fileset)
\method{[}{plinkFileset}(x, i, j, drop = FALSE)
\method{print}{plinkFileset}(x, ...)
}
\arguments{
  \item{prefix}{The fileset's name without extension (or the \file{.bed} file's name).}
  \item{phenotype, phenotypeColumn}{The phenotype, as in \code{\link{readPlink}}: \code{NULL}
    for the \file{.fam}'s, or a table (data frame or file) with \code{FID}, \code{IID} and the
    phenotype, and its column.}
  \item{covariates, covariateNames}{A PLINK covariate file and the covariates to keep, as in
    \code{\link{readPlink}}: read once, matched to the fileset's samples by IID. A forest grown
    on the fileset (or a view) takes them as its \code{covariates} unless others are given,
    and \code{predict()} on a fileset takes its samples' rows for a forest grown with
    covariates.}
  \item{fileset, x}{A handle made by \code{plinkFileset()} (or a view of one).}
  \item{i, j}{Samples (rows) and SNPs (columns) of the view to keep: identifiers (as
    \code{dimnames()} gives them), positive indices or logical vectors, relative to the view
    \code{x} is, kept in the order given.}
  \item{drop}{Ignored: a view stays a fileset.}
  \item{...}{Ignored.}
}
\details{
  The genotypes count A1 (the \file{.bim}'s column 5), as \code{readPlink()}'s matrices
  do, and a forest grown on a fileset keeps it (its \code{snpInfo}; see \code{readPlink}'s
  section \sQuote{Which allele is counted}). Chromosomes, sexes and the phenotype follow \code{\link{readPlink}}'s rules: SNPs on X
  (code 23) are X-linked, read as two allele-copy columns per SNP (males hemizygous: a
  heterozygous call of a male is missing), every other SNP as the count of its A1 allele; a
  phenotype of 1s and 2s is a control/case factor.

  \code{x[i, j]} is a view: it holds the indices of its samples and SNPs into the files, not
  a copy of anything. \code{dim()} and \code{dimnames()} give its samples and SNPs;
  \code{filesetSamples()} and \code{filesetSnps()} the \file{.fam} and \file{.bim} rows of the
  view (with the sex as a factor, the phenotype and an \code{xLinked} flag).

  \code{snpForest(fileset, ...)} takes the fileset's phenotype as \code{y} unless \code{y}
  is given (samples without a phenotype must then be left out of the view), and its
  chromosome 23 SNPs as \code{xLinked}. The genotypes are read as
  \code{readPlink(prefix, samples, snps, missing, as = "raw")} reads them, with one
  difference: every SNP of the view is kept (a SNP with no call to impute from is an error),
  so the forest is the one grown on those matrices, bit for bit, and \code{predict(fit,
  fileset)} gives their predictions (it picks the forest's SNPs from the fileset by name, so a
  fileset of new samples may hold more SNPs, or the same in another order). With \code{missing = "error"} (the default) a missing
  call is an error; \code{missing = "impute"} fills it with \code{readPlink()}'s imputed value
  (the SNP's most frequent genotype among the view's samples, per sex on X).

  A classification forest is grown from the \file{.bed} in place: the file is mapped into
  memory for the call and the engine counts its 2-bit codes directly, each SNP's codes read
  through a table to its allele counts (a missing call takes the imputed value there), so no
  genotype is copied into R's memory but the X-linked SNPs' (a byte per sample and copy). A
  view of every sample of the file in file order reads the file alone; a view that leaves out
  or reorders samples reads it through the view's rows or, for a forest of 20 trees or more
  (where that is faster), packs a copy of its own first (a quarter byte per genotype of the
  view). A regression forest is grown from the \file{.bed} in place too, its X-linked SNPs
  decoded into allele counts (a byte per sample); while they take at most 512 MB it also
  keeps the genotypes sample by sample (a byte each), which its split search reads faster.
  Forests with \code{covariates}, classification counting
  X-linked alleles (\code{xLinkedAs = "counts"}) and a fileset given as \code{xTest} read the
  view's genotypes into matrices when the call starts (a byte per genotype, released when it
  returns). \code{predict()} reads the forest's autosomal SNPs from the \file{.bed} in place
  too, for forests of SNPs alone; a forest with covariates, or classification counting
  X-linked alleles, reads the view into matrices first. A \file{.bed} shortened by another
  process while it is read is an error, never the end of the R session: while growing, the
  size is checked again before every tree; a read in place (mapped) past the file's new end is
  caught, the call goes on reading zeros and stops in an error once its threads are done
  (nothing it computed is returned). Make the fileset again once the file is whole. With \code{blocks}, each block reads them where it runs, so every machine growing
  blocks must reach the \file{.bed} by the same path (a shared file system).
}
\value{
  \code{plinkFileset()} and \code{[} return a \code{plinkFileset} handle;
  \code{filesetSamples()} and \code{filesetSnps()} data frames, one row per sample or SNP of
  the view.
}
\seealso{\code{\link{readPlink}}, which reads the genotypes into R's memory.}
\examples{
prefix <- sub("\\\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
study <- plinkFileset(prefix)
study
head(filesetSnps(study))
males <- study[filesetSamples(study)$sex == "male", ]
dim(males)
set.seed(1)
fit <- snpForest(study, trees = 50, missing = "impute")
fit
head(predict(fit, study, missing = "impute"))
}
