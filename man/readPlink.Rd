\name{readPlink}
\alias{readPlink}
\title{Read a PLINK Binary Fileset}
\description{
  Reads a PLINK binary fileset (\file{.bed}, \file{.bim}, \file{.fam}) into the genotype
  matrix, X-linked allele copies and phenotype that \code{\link{snpForest}} takes.
}
\usage{
readPlink(prefix, samples = NULL, snps = NULL, phenotype = NULL,
          phenotypeColumn = NULL, missing = c("error", "impute", "learn"),
          as = c("integer", "raw", "snpStats"), minCallRate = 0, minMaf = 0,
          progress = interactive(),
          phenotypeCoding = c("auto", "1/2", "0/1", "quantitative"),
          covariates = NULL, covariateNames = NULL)
}
\arguments{
  \item{prefix}{The fileset's name without extension (or the \file{.bed} file's name).}
  \item{samples}{Samples to keep: individual identifiers (\file{.fam} column 2, or
    \code{"FID:IID"} when one IID stands in several families; an IID that stands in one family
    only names its sample either way), indices or a logical vector; \code{NULL} keeps all. Identifiers and indices are kept in the order given.}
  \item{snps}{SNPs to keep: identifiers (\file{.bim} column 2, made unique as below),
    indices or a logical vector; \code{NULL} keeps all. Kept in the order given.}
  \item{phenotype}{\code{NULL} for the \file{.fam} phenotype, or a data frame with columns
    \code{FID}, \code{IID} and the phenotype, or a file as plink's \code{--pheno} reads it:
    a line per sample, FID, IID and one or more phenotypes, with a header line starting
    \code{FID IID} or none (the columns are then named \code{V3}, \code{V4}, ...).}
  \item{phenotypeColumn}{The phenotype's column in that table: a name, or a number counting
    every column of the table as plink's \code{--mpheno} does after FID and IID, so 3 is the
    first phenotype (\code{--mpheno 1}) and 4 the second (\code{--mpheno 2}); 1 and 2 (FID,
    IID) are refused. Default the first column after \code{FID} and \code{IID}.}
  \item{missing}{\code{"error"} stops with the number of missing genotypes (with
    \code{as = "snpStats"}, whose matrices hold missing calls, they are kept as missing and
    counted in a message); \code{"impute"} fills each missing genotype with the SNP's most
    frequent genotype among the kept samples (on the X chromosome, among the kept samples of
    the same sex; ties go to the genotype with fewer A1 alleles) and says how many it filled. A SNP left with no call to impute from (no observed
    genotype among the kept samples, or on X among the kept males or females) is left out
    with a warning. \code{"learn"} keeps missing calls as missing (\code{NA} in integer
    matrices, the code 3 in raw ones), for \code{snpForest(missing = "learn")}.}
  \item{as}{\code{"integer"} returns integer matrices; \code{"raw"} returns raw matrices of
    the same codes (0, 1, 2), one byte per genotype (a quarter of the memory), read straight
    from the \file{.bed} without an integer copy. \code{snpForest()} and \code{predict()}
    take either, with the same results. \code{"snpStats"} returns Bioconductor snpStats
    objects instead: a \code{SnpMatrix} of the autosomal SNPs and an \code{XSnpMatrix} of the
    X-linked ones (males haploid), coded as snpStats' \code{read.plink()} codes the same
    fileset, code for code: allele B is \code{allele.2}, the \file{.bim}'s column 6 (A2), so
    \code{as(x, "numeric")} counts A2, 2 minus the counts of \code{"integer"} and
    \code{"raw"}. See \sQuote{Which allele is counted}.}
  \item{minCallRate, minMaf}{Leave out the SNPs called in fewer than this share of the kept
    samples, or whose minor-allele frequency among the called genotypes is below this (both
    before imputation; a message says how many).}
  \item{progress}{Report how far the reading is (the SNPs read), through \pkg{progressr}
    as \code{\link{snpForest}} reports its trees (its section \sQuote{Progress}: a text
    bar unless you chose handlers; progressr reports in interactive sessions, or with
    \code{options(progressr.enable = TRUE)}); or a \code{progressr::progressor()} to step
    once per SNP.}
  \item{covariates}{A PLINK covariate file (as \code{--covar} reads it: a line per sample,
    FID, IID and the covariates, with a header line starting \code{FID IID} or none, the
    columns then named \code{V3}, \code{V4}, ...), or a data frame of the same columns. Each
    covariate is read as numbers, -9 and values that are not numbers being missing; samples
    are matched by IID (by FID and IID where an IID repeats), in any order, samples the file
    lacks are missing and its other samples left out. A message counts the missing values by
    reason. The result (\code{covariates} in the value) is what \code{\link{snpForest}}'s
    \code{covariates} takes, and \code{snpForest()} on the whole list uses it.}
  \item{covariateNames}{The covariates to keep: names, or numbers counting the file's
    columns as \code{phenotypeColumn} does (\code{--covar-number} counts from the first
    covariate, which is 3 here); \code{NULL} keeps all.}
  \item{phenotypeCoding}{How a numeric phenotype is read. \code{"1/2"}: case/control, 1
    control and 2 case, 0 missing (plink's default); \code{"0/1"}: case/control, 0 control
    and 1 case (plink's \code{--1}); \code{"quantitative"}: numbers, 0 among them.
    \code{"auto"} (the default) takes \code{"0/1"} when the values are 0 and 1 (with a
    message), \code{"1/2"} when they lie among 0, 1 and 2, and \code{"quantitative"}
    otherwise. In every coding -9 and values that are not numbers are missing.}
}
\details{
  The \file{.bed} file must be in SNP-major mode. Autosomal SNPs, and SNPs on the
  pseudo-autosomal region (XY, code 25), Y (24) and mitochondria (MT, 26), become counts of the
  A1 allele (\file{.bim} column 5) as \code{plink --recode A} counts them: 0, 1 or 2.
  X-chromosome SNPs (X, code 23) become two allele-copy columns (1 = A1): males are
  hemizygous, so both copies are equal and a heterozygous call of a male counts as missing (as
  plink's \code{--set-hh-missing} does); females give (0, 0), (1, 0) and (1, 1), phase being
  unknown. Samples of unknown sex cannot be read on X: the reader stops and names them.

  As plink reads them: sex codes other than 1 (male) and 2 (female), such as 0, -9 or F,
  are unknown; blank lines are skipped; repeated SNP identifiers (\code{.} placeholders are
  common) are made unique with a suffix (\code{_1}, \code{_2}, ...) and a warning; samples
  are named by IID, or by \code{FID:IID} when an IID repeats in other families.
  The phenotype follows plink 1.9's rules (see \code{phenotypeCoding}): -9 and values that
  are not numbers are missing, 0 is missing only in a 1/2 case/control phenotype, and a
  case/control phenotype becomes a factor with levels \code{control} and \code{case}. A
  message counts every value read as missing, by reason. A phenotype in words only
  (\code{case}/\code{control}, subtypes) becomes a factor of its words.
}
\section{Which allele is counted}{
  Each reader keeps its own world's convention. The integer and raw matrices (\code{as =
  "integer"}, \code{"raw"}) and a \code{\link{plinkFileset}} count A1, the \file{.bim}'s
  column 5, whichever is rarer, as \code{plink --recode A} and \code{--keep-allele-order}
  count it. A \code{SnpMatrix} (\code{as = "snpStats"}, or snpStats' own \code{read.plink()})
  counts allele B, \code{allele.2}, the \file{.bim}'s column 6 (A2), as snpStats does.

  Give \code{\link{snpForest}} the whole list this function returns (or the list of snpStats'
  \code{read.plink()}: a \code{SnpMatrix} with its map), or a fileset, and the forest keeps
  which allele every SNP counts (its \code{snpInfo}); \code{\link[=predict.snpForest]{predict}}
  then recodes new samples given the same way that count the other allele, with a message,
  so that forests grown by one reader predict samples read by another. A bare matrix says
  nothing about its alleles and is taken as it is.
}
\value{
  A list with \code{genotypes} (integer, samples x SNPs), \code{xLinked} (a list of two integer
  allele-copy matrices, or \code{NULL} without X SNPs), \code{phenotype}, \code{sex},
  \code{samples} (the kept \file{.fam} rows), \code{snps} and \code{xSnps} (the kept
  \file{.bim} rows), \code{covariates} (a data frame, a row per kept sample named as the
  genotypes' rows, or \code{NULL} without a covariate file), and per SNP read (filtered or not) \code{missing} (missing genotypes
  before imputation), \code{callRate} and \code{maf} (the minor-allele frequency of the
  called genotypes). With \code{as = "raw"} the matrices are raw.
}
\examples{
# a small fileset shipped with the package: 80 samples, 55 autosomal and 5 X-linked SNPs
prefix <- sub("\\\\.bed$", "", system.file("extdata", "example.bed", package = "quorvel"))
study <- readPlink(prefix, missing = "impute", as = "raw")
dim(study$genotypes)
table(study$phenotype, study$sex)
set.seed(1)
fit <- snpForest(study$genotypes, study$phenotype, xLinked = study$xLinked, trees = 50)
fit
}
\keyword{file}
