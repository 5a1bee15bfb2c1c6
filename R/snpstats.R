# Bioconductor's snpStats matrices as what snpForest() takes: a SnpMatrix becomes genotype
# codes counting allele B (as snpStats' as(x, "numeric") counts it); an XSnpMatrix becomes the
# two allele copies, males (haploid rows) hemizygous.

is_snp_matrix <- function(x) methods::is(x, "SnpMatrix")
is_xsnp_matrix <- function(x) methods::is(x, "XSnpMatrix")

# Genotype codes (raw, samples x SNPs, dimnames kept) of a SnpMatrix; missing calls are an
# error or, with missing = "impute", each SNP's most frequent genotype.
from_snp_matrix <- function(x, arg, missing) {
  if (is_xsnp_matrix(x))
    stop_arg(arg, "is an XSnpMatrix (X chromosome); give it as `xLinked`.")
  codes <- .Call(C_quorvelSnpStatsCodes, methods::as(x, "matrix"), NULL)
  dimnames(codes) <- dimnames(x)
  fill_missing_codes(codes, arg, missing)
}

# The two allele-copy matrices of an XSnpMatrix (raw codes 0/1, B counted).
from_xsnp_matrix <- function(x, arg, missing) {
  diploid <- as.logical(x@diploid)
  if (anyNA(diploid))
    stop_arg(arg, "holds samples of unknown sex (NA in its diploid slot); they cannot be read on X.")
  copies <- .Call(C_quorvelSnpStatsCodes, methods::as(x, "matrix"), diploid)
  for (k in 1:2) dimnames(copies[[k]]) <- dimnames(x)
  lost <- copies[[1]] == as.raw(255)
  if (!any(lost)) return(copies)
  if (missing == "error")
    stop_arg(arg, "holds %d missing genotype calls (a male's heterozygous call counts as missing); give missing = \"impute\" to fill them.",
             sum(lost))
  # as readPlink: each SNP's most frequent genotype among the samples of the same sex
  for (j in which(colSums(lost) > 0)) {
    for (female in c(FALSE, TRUE)) {
      rows <- diploid == female
      gone <- rows & lost[, j]
      if (!any(gone)) next
      seen <- rows & !lost[, j]
      if (!any(seen))
        stop_arg(arg, "SNP %s has no call among the %s to impute from.", colnames(x)[j],
                 if (female) "females" else "males")
      g <- as.integer(copies[[1]][seen, j]) + as.integer(copies[[2]][seen, j])
      mode <- which.max(tabulate(g + 1L, 3L)) - 1L
      copies[[1]][gone, j] <- as.raw(mode >= 1L)
      copies[[2]][gone, j] <- as.raw(mode == 2L)
    }
  }
  message(sprintf("`%s`: %d missing genotype calls imputed (each SNP's most frequent genotype within each sex).",
                  arg, sum(lost)))
  copies
}

fill_missing_codes <- function(codes, arg, missing) {
  lost <- codes == as.raw(255)
  if (!any(lost)) return(codes)
  if (missing == "error")
    stop_arg(arg, "holds %d missing genotype calls; give missing = \"impute\" to fill them.",
             sum(lost))
  values <- matrix(as.integer(codes), nrow(codes), dimnames = dimnames(codes))
  values[lost] <- NA
  values <- impute_missing(values, arg)
  storage.mode(values) <- "raw"
  values
}

# The snpStats forms of x and xLinked as plain codes; anything else as it is.
snpstats_inputs <- function(x, xLinked, missing, xArg = "x", xLinkedArg = "xLinked") {
  if (is_snp_matrix(x)) x <- from_snp_matrix(x, xArg, missing)
  if (is_xsnp_matrix(xLinked)) xLinked <- from_xsnp_matrix(xLinked, xLinkedArg, missing)
  list(x = x, xLinked = xLinked)
}
