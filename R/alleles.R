# Which allele each genotype variable counts. PLINK's readers here count A1 (the .bim's fifth
# column, as plink --recode A does); a SnpMatrix counts snpStats' allele B (allele.2, the
# .bim's sixth column). A fit keeps, for every genotype variable, the SNP's chromosome,
# position and the allele it counts where its input says so (a fileset, readPlink()'s list,
# read.plink()'s list: a SnpMatrix with its map), so that prediction can match new samples
# that count the other allele.

# The SNP table of an input as snp, chromosome, position, counted, other: from a .bim as
# read_bim() reads it (A1 counted) or from snpStats' map (allele.2 counted).
allele_map <- function(table, counts = c("A1", "allele.2")) {
  counts <- match.arg(counts)
  if (is.null(table) || !nrow(table)) return(NULL)
  if (counts == "A1")
    return(data.frame(snp = table$snp, chromosome = as.integer(table$chromosome),
                      position = as.double(table$position), counted = table$A1,
                      other = table$A2, stringsAsFactors = FALSE))
  snp <- if (!is.null(table$snp.name)) as.character(table$snp.name) else rownames(table)
  chromosome <- table$chromosome
  chromosome <- if (is.null(chromosome)) NA_integer_
                else suppressWarnings(chromosome_number(as.character(chromosome)))
  position <- if (is.null(table$position)) NA_real_ else as.double(table$position)
  data.frame(snp = snp, chromosome = chromosome, position = position,
             counted = as.character(table$allele.2), other = as.character(table$allele.1),
             stringsAsFactors = FALSE)
}

# Chromosome names (1-26, X, Y, XY, MT, chr prefixes) as PLINK's numbers, NA where unknown.
chromosome_number <- function(codes) {
  code <- toupper(sub("^chr", "", codes, ignore.case = TRUE))
  named <- c(X = 23L, Y = 24L, XY = 25L, MT = 26L, M = 26L)
  out <- suppressWarnings(as.integer(code))
  out[code %in% names(named)] <- named[code[code %in% names(named)]]
  out
}

# A fit's snpInfo: one row per genotype variable (names, in the fit's order), the map's values
# where it names the variable, NA elsewhere; NULL where the map names none.
snp_info <- function(map, variables) {
  if (is.null(map) || !length(variables)) return(NULL)
  at <- match(variables, map$snp)
  if (all(is.na(at))) return(NULL)
  info <- map[at, c("chromosome", "position", "counted", "other"), drop = FALSE]
  info <- data.frame(snp = variables, info, stringsAsFactors = FALSE)
  rownames(info) <- NULL
  info
}

# New samples that say nothing of their alleles, of the other reader's kind than the forest's:
# a SnpMatrix (allele.2 counted, as snpStats reads a fileset) for a forest counting A1, or a
# plain matrix for a forest counting allele.2. A warning: the counts may well be flipped.
warn_allele_kind <- function(object, newdata) {
  counts <- object$alleles
  if (is.null(counts) || is.null(newdata)) return(invisible())
  snpMatrix <- is_snp_matrix(newdata)
  if (counts == "A1" && snpMatrix)
    warning("`newdata` is a SnpMatrix, which counts allele.2 (the .bim's A2, as snpStats reads a fileset), but the forest counts A1 (the .bim's fifth column); give snpStats' read.plink() list (the SnpMatrix with its map) so that the alleles are matched, or readPlink()'s matrices.",
            call. = FALSE)
  if (counts == "allele.2" && !snpMatrix && (is.matrix(newdata) || is.data.frame(newdata)))
    warning("`newdata` is a matrix, whose counts readPlink() and plink --recode A make of A1 (the .bim's fifth column), but the forest counts allele.2 (snpStats' allele B); give readPlink()'s list or a fileset so that the alleles are matched.",
            call. = FALSE)
  invisible()
}

# readPlink()'s list and snpStats' read.plink() list, recognised by their parts.
is_plink_read <- function(x) is.list(x) && !is.data.frame(x) && !inherits(x, "plinkFileset") &&
  all(c("genotypes", "snps", "xSnps") %in% names(x))
is_snpstats_read <- function(x) is.list(x) && !is.data.frame(x) &&
  all(c("genotypes", "map") %in% names(x)) && is_snp_matrix(x$genotypes)

# The genotypes of such a list, its X-linked SNPs, phenotype (readPlink()'s; NULL for
# snpStats'), allele map and the convention of its alleles ("allele.2" for snpStats' matrices,
# "A1" otherwise); NULL for anything else.
read_list_parts <- function(x) {
  if (is_plink_read(x)) {
    snpStats <- is_snp_matrix(x$genotypes)
    map <- rbind(allele_map(x$snps), allele_map(x$xSnps))
    # readPlink(as = "snpStats") counts A2, as snpStats does
    if (snpStats && !is.null(map)) map[c("counted", "other")] <- map[c("other", "counted")]
    return(list(x = x$genotypes, xLinked = x$xLinked, y = x$phenotype, covariates = x$covariates,
                map = map, alleles = if (snpStats) "allele.2" else "A1"))
  }
  if (is_snpstats_read(x)) return(c(snpstats_read_parts(x), list(alleles = "allele.2")))
  NULL
}

# read.plink()'s one SnpMatrix split as readPlink(as = "snpStats") splits a fileset: the SNPs
# of chromosome X (23 in the map) as an XSnpMatrix, females diploid by the fam's sex (snpStats
# sets a male's heterozygous call there missing).
snpstats_read_parts <- function(x) {
  g <- x$genotypes
  map <- allele_map(x$map, "allele.2")
  isX <- map$chromosome[match(colnames(g), map$snp)] %in% 23L
  if (!any(isX)) return(list(x = g, xLinked = NULL, y = NULL, map = map))
  sex <- if (is.null(x$fam$sex)) NULL else x$fam$sex[match(rownames(g), rownames(x$fam))]
  if (is.null(sex) || anyNA(sex) || any(!(sex %in% 1:2)))
    stop("the SnpMatrix holds SNPs of chromosome X, which need every sample's sex (1 male, 2 female) in its fam; leave the SNPs out or set the sexes.",
         call. = FALSE)
  codes <- g[, isX]@.Data
  xLinked <- suppressWarnings(methods::new("XSnpMatrix", codes, diploid = sex == 2L))
  list(x = g[, !isX], xLinked = xLinked, y = NULL, map = map)
}

# Which of the forest's SNPs (info: its snpInfo) new samples count the other allele of (map:
# theirs), as a logical vector over the rows of info; an error where a SNP's alleles are
# other letters altogether. NULL where nothing can be compared.
flipped_snps <- function(info, map, arg) {
  if (is.null(info) || is.null(map)) return(NULL)
  at <- match(info$snp, map$snp)
  known <- !is.na(at) & !is.na(info$counted) & !is.na(info$other)
  known[known] <- !is.na(map$counted[at[known]]) & !is.na(map$other[at[known]])
  newCounted <- map$counted[at]
  newOther <- map$other[at]
  same <- known & newCounted == info$counted & newOther == info$other
  flip <- known & newCounted == info$other & newOther == info$counted
  bad <- which(known & !same & !flip)
  if (length(bad))
    stop_arg(arg, "holds %d SNP%s whose alleles are not the forest's (first: %s, %s/%s there, %s/%s in the forest, counted allele first); align them (strand, allele names) first.",
             length(bad), if (length(bad) > 1) "s" else "", info$snp[bad[1]], newCounted[bad[1]],
             newOther[bad[1]], info$counted[bad[1]], info$other[bad[1]])
  if (!any(flip)) return(NULL)
  first <- which(flip)[1]
  message(sprintf("`%s`: %d SNP%s count%s the other allele than the forest (first: %s counts %s, the forest %s); recoded to count the forest's alleles.",
                  arg, sum(flip), if (sum(flip) > 1) "s" else "", if (sum(flip) > 1) "" else "s",
                  info$snp[first], newCounted[first], info$counted[first]))
  setNames(flip, info$snp)
}

# Genotype counts of the columns named in flip counted for the other allele: 2 - g, missing
# values (NA, or the raw codes 3 and above) kept.
flip_counts <- function(x, flip) {
  if (is.null(x) || is.null(flip)) return(x)
  j <- which(colnames(x) %in% names(flip)[flip])
  if (!length(j)) return(x)
  if (is.raw(x)) {
    v <- as.integer(x[, j])
    v[v <= 2L] <- 2L - v[v <= 2L]
    x[, j] <- as.raw(v)
  } else {
    x[, j] <- 2L - x[, j]
  }
  x
}

# Allele-copy pairs of the named SNPs for the other allele: the first copy becomes the absence
# of the second and the second the absence of the first, so that counts become 2 minus
# themselves and a male's two equal copies stay equal.
flip_copies <- function(xLinked, flip) {
  if (!is.list(xLinked) || length(xLinked) != 2L || is.null(flip)) return(xLinked)
  j <- which(colnames(xLinked[[1]]) %in% names(flip)[flip])
  if (!length(j)) return(xLinked)
  absent <- function(m) {
    if (!is.raw(m)) return(1L - m)
    v <- as.integer(m)
    v[v <= 1L] <- 1L - v[v <= 1L]
    matrix(as.raw(v), nrow(m))
  }
  first <- absent(xLinked[[2]][, j, drop = FALSE])
  second <- absent(xLinked[[1]][, j, drop = FALSE])
  xLinked[[1]][, j] <- first
  xLinked[[2]][, j] <- second
  xLinked
}
