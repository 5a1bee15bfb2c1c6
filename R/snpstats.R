# Bioconductor's snpStats matrices as what snpForest() takes: a SnpMatrix becomes genotype
# codes counting allele B (as snpStats' as(x, "numeric") counts it); an XSnpMatrix becomes the
# two allele copies, males (haploid rows) hemizygous.
#
# A SnpMatrix byte is 0 (no call), 1..3 (AA, AB, BB) or 4..253: an uncertain call, standing
# for the posterior probabilities of the three genotypes (snpStats' g2post()). Uncertain calls
# are missing (uncertainCalls = "missing") or the genotype of the highest posterior
# ("mostLikely"; missing where two genotypes share it), and are counted apart in messages.

is_snp_matrix <- function(x) methods::is(x, "SnpMatrix")
is_xsnp_matrix <- function(x) methods::is(x, "XSnpMatrix")

uncertain_choices <- c("missing", "mostLikely")

# The certain byte (1..3) of each uncertain byte 4..253's most likely genotype, 0 on a tie.
most_likely_bytes <- function() {
  post <- snpStats::g2post(as.raw(4:253))
  top <- apply(post, 1L, max)
  best <- max.col(post, ties.method = "first")
  tied <- rowSums(abs(post - top) < 1e-9) > 1L
  as.raw(ifelse(tied, 0L, best))
}

# The raw matrix of a snpStats object with its uncertain calls resolved as asked: returns the
# matrix and how many uncertain calls it held (count) and left missing (lost).
resolve_uncertain <- function(x, uncertainCalls) {
  raw <- methods::as(x, "matrix")
  unsure <- which(raw > as.raw(3) & raw < as.raw(254))
  if (!length(unsure)) return(list(raw = raw, count = 0, lost = 0))
  raw[unsure] <- if (uncertainCalls == "mostLikely")
    most_likely_bytes()[as.integer(raw[unsure]) - 3L] else as.raw(0)
  list(raw = raw, count = length(unsure), lost = sum(raw[unsure] == as.raw(0)))
}

calls <- function(count, what) sprintf("%d %s call%s", count, what, if (count == 1) "" else "s")

# "3 missing genotype calls" or "3 missing genotype calls (2 of them uncertain, taken as
# missing)".
lost_calls <- function(total, uncertain) {
  paste0(calls(total, "missing genotype"),
         if (uncertain > 0) sprintf(" (%d of them uncertain, taken as missing)", uncertain) else "")
}

# Says what became of uncertain calls taken as their most likely genotype.
report_uncertain <- function(arg, resolved, uncertainCalls) {
  if (resolved$count > 0 && uncertainCalls == "mostLikely")
    message(sprintf("`%s`: %s taken as their most likely genotype%s.",
                    arg, calls(resolved$count - resolved$lost, "uncertain genotype"),
                    if (resolved$lost > 0) sprintf(" (%d with two equally likely genotypes left missing)", resolved$lost) else ""))
}

missing_advice <- function(uncertain, uncertainCalls) {
  paste0("give missing = \"impute\" to fill them",
         if (uncertain > 0 && uncertainCalls == "missing")
           ", or uncertainCalls = \"mostLikely\" to take each uncertain call's most likely genotype" else "",
         ".")
}

# Genotype codes (raw, samples x SNPs, dimnames kept) of a SnpMatrix; missing calls are an
# error, with missing = "impute" each SNP's most frequent genotype, with "learn" the missing
# code 3.
from_snp_matrix <- function(x, arg, missing, uncertainCalls = "missing") {
  if (is_xsnp_matrix(x))
    stop_arg(arg, "is an XSnpMatrix (X chromosome); give it as `xLinked`.")
  resolved <- resolve_uncertain(x, uncertainCalls)
  report_uncertain(arg, resolved, uncertainCalls)
  codes <- .Call(C_quorvelSnpStatsCodes, resolved$raw, NULL)
  dimnames(codes) <- dimnames(x)
  fill_missing_codes(codes, arg, missing, resolved$lost, uncertainCalls)
}

# The two allele-copy matrices of an XSnpMatrix (raw codes 0/1, B counted).
from_xsnp_matrix <- function(x, arg, missing, uncertainCalls = "missing") {
  diploid <- as.logical(x@diploid)
  if (anyNA(diploid))
    stop_arg(arg, "holds samples of unknown sex (NA in its diploid slot); they cannot be read on X.")
  resolved <- resolve_uncertain(x, uncertainCalls)
  report_uncertain(arg, resolved, uncertainCalls)
  copies <- .Call(C_quorvelSnpStatsCodes, resolved$raw, diploid)
  for (k in 1:2) dimnames(copies[[k]]) <- dimnames(x)
  lost <- copies[[1]] == as.raw(255)
  if (!any(lost)) return(copies)
  if (missing == "learn") {
    # both copies of a missing call missing: the missing code
    for (k in 1:2) copies[[k]][lost] <- as.raw(3L)
    return(copies)
  }
  if (missing == "keep") {
    # predict() fills them from the training data
    return(lapply(copies, function(m) {
      values <- matrix(as.integer(m), nrow(m), dimnames = dimnames(m))
      values[lost] <- NA
      values
    }))
  }
  if (missing == "error")
    stop_arg(arg, "holds %s (a male's heterozygous call counts as missing); %s",
             lost_calls(sum(lost), resolved$lost), missing_advice(resolved$lost, uncertainCalls))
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
  message(sprintf("`%s`: %s imputed (each SNP's most frequent genotype within each sex).",
                  arg, lost_calls(sum(lost), resolved$lost)))
  copies
}

fill_missing_codes <- function(codes, arg, missing, uncertain = 0, uncertainCalls = "missing") {
  lost <- codes == as.raw(255)
  if (!any(lost)) return(codes)
  if (missing == "learn") {
    # kept as the missing code, which every split of the forest learns to place
    codes[lost] <- as.raw(3L)
    return(codes)
  }
  if (missing == "error")
    stop_arg(arg, "holds %s; %s", lost_calls(sum(lost), uncertain),
             missing_advice(uncertain, uncertainCalls))
  if (uncertain > 0)
    message(sprintf("`%s`: %s imputed like missing calls (uncertainCalls = \"mostLikely\" takes their most likely genotype).",
                    arg, calls(uncertain, "uncertain genotype")))
  values <- matrix(as.integer(codes), nrow(codes), dimnames = dimnames(codes))
  values[lost] <- NA
  if (missing == "keep") return(values)   # predict() fills them from the training data
  values <- impute_missing(values, arg)
  storage.mode(values) <- "raw"
  values
}

# The snpStats forms of x and xLinked as plain codes; anything else as it is.
snpstats_inputs <- function(x, xLinked, missing, xArg = "x", xLinkedArg = "xLinked",
                            uncertainCalls = "missing") {
  if (is_snp_matrix(x)) x <- from_snp_matrix(x, xArg, missing, uncertainCalls)
  if (is_xsnp_matrix(xLinked)) xLinked <- from_xsnp_matrix(xLinked, xLinkedArg, missing, uncertainCalls)
  list(x = x, xLinked = xLinked)
}
