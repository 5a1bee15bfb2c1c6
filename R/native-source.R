# The genotypes of a native call, described once for the glue (src/glue/lists.h reads it):
# - "doubles": x the autosomal values sample-major, pairs the X-linked pairs' rows (two per
#   SNP), both double vectors;
# - "codes": x a raw matrix of genotype codes (samples in rows), pairs the X-linked pairs
#   packed a byte per sample, covariates NULL or list(values, at) beside the SNP columns,
#   packed NULL or the codes of x packed once for every block of a forest;
# - "bed": a fileset's .bed read in place (bed as the fileset gives it), pairs as with codes,
#   x the codes of the variables after the .bed's SNPs (regression's X-linked counts).
native_source <- function(kind = c("doubles", "codes", "bed"), x = NULL, pairs = NULL,
                          bed = NULL, covariates = NULL, packed = NULL)
  list(kind = match.arg(kind), x = x, pairs = pairs, bed = bed, covariates = covariates,
       packed = packed)

# A column store (column_store()) as a source: its samples, read in place
# from a .bed where it holds one, or (test) the codes of its test set.
store_source <- function(store, test = FALSE) {
  if (test)
    return(native_source("codes", store$testX, store$testPairs, covariates = store$testCovariates))
  native_source(if (is.null(store$bed)) "codes" else "bed", store$x, store$pairs, store$bed,
                store$covariates, store$packed)
}
