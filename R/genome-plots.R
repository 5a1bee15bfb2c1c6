# The pictures of importance test results a geneticist looks at first: the Manhattan plot
# (-log10 p or importance along the genome) and the QQ plot of the p-values against the
# uniform. Both draw one point per cell of a grid about half a point wide, so that points that
# could not be told apart are drawn once: at 500,000 SNPs a few tens of thousands are drawn.

plot.importanceTest <- function(x, type = c("manhattan", "qq"), value = c("p", "importance"),
                                map = NULL, q = 0.05, thin = TRUE, main = NULL, ...) {
  type <- check_choice(type, c("manhattan", "qq"), "type")
  if (type == "qq") return(qqPlot(x, thin = thin, main = main, ...))
  value <- check_choice(value, c("p", "importance"), "value")
  check_level(q)
  check_flag(thin, "thin")
  table <- as.data.frame(unclass(x)[c("variable", "importance", "pValue", "qValue")],
                         stringsAsFactors = FALSE)
  places <- genome_places(table$variable, snp_map(x, map))
  y <- if (value == "p") -log10(table$pValue) else table$importance
  shown <- is.finite(y)
  at <- genome_axis(places)
  points <- data.frame(variable = table$variable, chromosome = places$chromosome,
                       position = places$position, x = at$x, y = y,
                       hit = !is.na(table$qValue) & table$qValue < q,
                       group = at$group, stringsAsFactors = FALSE)[shown, , drop = FALSE]
  points <- points[order(points$x), , drop = FALSE]
  # the axis of the values starts at 0 (importance may go below it)
  ylim <- range(0, points$y, finite = TRUE)
  if (diff(ylim) == 0) ylim[2] <- 1
  ylim[2] <- ylim[2] + 0.04 * diff(ylim)
  xlim <- if (nrow(points)) range(points$x) else c(0, 1)
  if (is.null(main))
    main <- sprintf("%s importance test, %d variables", method_title(x), nrow(table))
  graphics::plot.new()
  graphics::plot.window(xlim = xlim, ylim = ylim, yaxs = "i")
  points$drawn <- if (thin) thinned(points$x, points$y, points$group + 2L * points$hit, xlim, ylim, ...)
                  else rep(TRUE, nrow(points))
  drawn <- points[points$drawn, , drop = FALSE]
  colours <- ifelse(drawn$hit, "firebrick", c("grey25", "steelblue4")[drawn$group %% 2L + 1L])
  draw_points(drawn$x, drawn$y, colours, ...)
  if (value == "p" && any(points$hit)) {
    # where the q-value crosses q: the largest p-value of the variables below it
    graphics::abline(h = -log10(max(table$pValue[!is.na(table$qValue) & table$qValue < q])),
                     lty = 2, col = "firebrick")
  }
  if (value == "importance") graphics::abline(h = 0, col = "grey60")
  graphics::axis(2)
  if (is.null(at$labels)) graphics::axis(1) else
    graphics::axis(1, at = at$centres, labels = at$labels, tick = FALSE, cex.axis = 0.8)
  graphics::box()
  graphics::title(main = main, xlab = at$xlab,
                  ylab = if (value == "p") expression(-log[10](italic(p))) else measure_label(x))
  if (any(points$hit))
    graphics::legend("topright", legend = sprintf("q < %g", q), pch = 20, col = "firebrick",
                     bty = "n")
  rownames(points) <- NULL
  invisible(structure(points, xlim = xlim, ylim = ylim))
}

qqPlot <- function(x, thin = TRUE, main = NULL, ...) {
  if (inherits(x, "importanceTest")) {
    p <- x$pValue
    if (is.null(main)) main <- sprintf("QQ plot, %s importance test", tolower(method_title(x)))
  } else if (is.numeric(x)) {
    p <- x
    if (is.null(main)) main <- "QQ plot of p-values"
  } else {
    stop_arg("x", "must be the result of importanceTest() or a numeric vector of p-values.")
  }
  check_flag(thin, "thin")
  p <- p[!is.na(p)]
  if (length(p) == 0L) stop_arg("x", "has no p-values to plot.")
  if (any(p < 0 | p > 1)) stop_arg("x", "holds p-values outside [0, 1].")
  n <- length(p)
  observed <- -log10(sort(p))
  expected <- -log10(stats::ppoints(n))
  top <- max(observed[is.finite(observed)], expected, 1)
  xlim <- c(0, max(expected) * 1.04)
  ylim <- c(0, top * 1.04)
  graphics::plot.new()
  graphics::plot.window(xlim = xlim, ylim = ylim, xaxs = "i", yaxs = "i")
  # 95% of uniform p-values' order statistics fall in the band (at about 200 ranks)
  ranks <- unique(round(exp(seq(0, log(n), length.out = 200))))
  band <- cbind(-log10(stats::qbeta(0.975, ranks, n - ranks + 1)),
                -log10(stats::qbeta(0.025, ranks, n - ranks + 1)))
  graphics::polygon(c(expected[ranks], rev(expected[ranks])), c(band[, 1], rev(band[, 2])),
                    col = "grey90", border = NA)
  graphics::abline(0, 1, col = "grey40")
  observed[!is.finite(observed)] <- top
  drawn <- if (thin) thinned(expected, observed, rep(0L, n), xlim, ylim, ...) else rep(TRUE, n)
  draw_points(expected[drawn], observed[drawn], "steelblue4", ...)
  graphics::axis(1)
  graphics::axis(2)
  graphics::box()
  graphics::title(main = main, xlab = expression(Expected ~ -log[10](italic(p))),
                  ylab = expression(Observed ~ -log[10](italic(p))))
  invisible(structure(data.frame(expected = expected, observed = observed, drawn = drawn),
                      xlim = xlim, ylim = ylim))
}

# The points of a plot as dots of the colours col, unless the caller's graphical parameters
# (pch, col, cex, ...) say otherwise.
draw_points <- function(x, y, col, ...)
  do.call(graphics::points, utils::modifyList(list(x = x, y = y, pch = 20, col = col), list(...)))

# "Mean decrease in accuracy", or "Importance" where the result does not say.
measure_label <- function(x) {
  measure <- attr(x, "measure")
  if (!is.character(measure) || length(measure) != 1L) return("Importance")
  paste0(toupper(substring(measure, 1, 1)), substring(measure, 2))
}

check_level <- function(q) {
  if (!is.numeric(q) || length(q) != 1L || !is.finite(q) || q <= 0 || q > 1)
    stop_arg("q", "must be one number in (0, 1].")
}

# "Holdout" or "Permutation" (the method of the test), "An" where the result does not say.
method_title <- function(x) {
  method <- unclass(x)$method
  if (!length(method) || is.na(method[1])) return("An")
  paste0(toupper(substring(method[1], 1, 1)), substring(method[1], 2))
}

# Which points to draw: the first of each group in each cell of a grid over the plot region
# whose cells are half a point wide (the device's size and the point size, cex, say how many
# cells the region holds); a point alone in its cell is always drawn.
thinned <- function(x, y, group, xlim, ylim, cex = 1, ...) {
  if (!length(x)) return(logical(0))
  # a dot (pch 20) is about a third of the character height across
  dot <- max(0.35 * cex * graphics::par("cin")[2], 1e-3)
  cells <- pmax(ceiling(graphics::par("pin") / (dot / 2)), 1)
  cx <- pmin(floor((x - xlim[1]) / diff(xlim) * cells[1]), cells[1])
  cy <- pmin(floor((y - ylim[1]) / max(diff(ylim), 1e-12) * cells[2]), cells[2])
  # one number per cell and group (exact in a double up to 2^53)
  !duplicated((as.double(group) * (cells[1] + 1) + cx) * (cells[2] + 1) + cy)
}

# The table a plot reads chromosomes and positions from: the test result's own (attribute
# snpInfo), else `map`, else none (the variables then go in the order they were tested).
snp_map <- function(x, map) {
  info <- attr(x, "snpInfo")
  if (!is.null(info)) return(info)
  if (is.null(map)) return(NULL)
  if (inherits(map, "snpForest")) {
    if (is.null(map$snpInfo)) stop_arg("map", "is a forest that holds no SNP positions.")
    return(map$snpInfo)
  }
  if (inherits(map, "plinkFileset")) return(filesetSnps(map))
  # what readPlink() returns: its SNP tables
  if (is.list(map) && !is.data.frame(map) && is.data.frame(map$snps))
    return(rbind(map$snps, if (is.data.frame(map$xSnps)) map$xSnps[names(map$snps)]))
  # what snpStats' read.plink() returns: its map (snp.name, chromosome, position)
  if (is.list(map) && !is.data.frame(map) && is.data.frame(map$map)) return(map$map)
  if (!is.data.frame(map)) stop_arg("map", "must be a data frame with columns chromosome and position (and snp), what readPlink() or snpStats' read.plink() returned, a PLINK fileset or a forest with SNP positions.")
  map
}

# Chromosome and position of each variable: matched to the map by name (a column snp, SNP,
# snp.name, variable or name, else its row names), or by row when the map has a row per
# variable and no names; NA where unknown.
genome_places <- function(variables, map) {
  none <- data.frame(chromosome = rep(NA_character_, length(variables)),
                     position = rep(NA_real_, length(variables)), stringsAsFactors = FALSE)
  if (is.null(map)) return(none)
  column <- function(choices) {
    found <- match(tolower(choices), tolower(names(map)))
    found <- found[!is.na(found)]
    if (length(found)) map[[found[1]]]
  }
  chromosome <- column(c("chromosome", "chr", "chrom"))
  position <- column(c("position", "pos", "bp", "basePair"))
  if (is.null(chromosome))
    stop_arg("map", "has no chromosome column (columns named chromosome and position).")
  if (is.null(position)) position <- rep(NA_real_, nrow(map))
  names <- column(c("snp", "snp.name", "variable", "name", "id"))
  if (is.null(names) && !is.null(rownames(map)) && any(variables %in% rownames(map)))
    names <- rownames(map)
  row <- if (!is.null(names)) match(variables, as.character(names)) else
    if (nrow(map) == length(variables)) seq_along(variables) else
      stop_arg("map", "has %d rows and no SNP names to match the %d variables by.", nrow(map),
               length(variables))
  none$chromosome <- as.character(chromosome)[row]
  none$position <- suppressWarnings(as.numeric(position))[row]
  none
}

# The order of chromosomes: 1-22, X, Y, XY, MT (PLINK's 23-26 as those), then any other name
# in alphabetical order; NA for none.
chromosome_rank <- function(chromosome) {
  name <- toupper(sub("^chr", "", as.character(chromosome), ignore.case = TRUE))
  plink <- c("23" = "X", "24" = "Y", "25" = "XY", "26" = "MT", "M" = "MT")
  renamed <- name %in% names(plink)
  name[renamed] <- plink[name[renamed]]
  number <- suppressWarnings(as.numeric(name))
  rank <- ifelse(!is.na(number), number, match(name, c("X", "Y", "XY", "MT")) + 1000)
  other <- is.na(rank) & !is.na(name)
  rank[other] <- 2000 + match(name[other], sort(unique(name[other])))
  list(rank = rank, name = name)
}

# Where each variable goes along the axis: chromosomes in order side by side, each over the
# span of its positions (in the order tested, one typical spacing apart, where positions are
# missing), a gap between them; variables without a chromosome after them, in the order
# tested. Without any chromosome, the order tested.
genome_axis <- function(places) {
  n <- nrow(places)
  if (all(is.na(places$chromosome)))
    return(list(x = as.numeric(seq_len(n)), group = rep(0L, n), labels = NULL,
                xlab = "Variable (in the order tested; give `map` for chromosome and position)"))
  ch <- chromosome_rank(places$chromosome)
  ch$rank[is.na(ch$rank)] <- Inf
  ch$name[is.na(ch$name)] <- "other"
  ranks <- sort(unique(ch$rank))
  members <- lapply(ranks, function(r) which(ch$rank == r))
  placed <- vapply(seq_along(ranks), function(k)
    is.finite(ranks[k]) && !anyNA(places$position[members[[k]]]), logical(1))
  local <- lapply(seq_along(ranks), function(k) {
    pos <- places$position[members[[k]]]
    if (placed[k]) pos - min(pos) else seq_along(pos) - 1
  })
  spacing <- if (any(placed))
    stats::median(vapply(local[placed], function(at) max(at, 1) / length(at), numeric(1))) else 1
  local[!placed] <- lapply(local[!placed], function(at) at * spacing)
  spans <- vapply(local, function(at) max(at, spacing), numeric(1))
  offsets <- c(0, cumsum(spans + 0.01 * sum(spans)))[seq_along(ranks)]
  x <- numeric(n)
  group <- integer(n)
  for (k in seq_along(ranks)) {
    x[members[[k]]] <- local[[k]] + offsets[k]
    group[members[[k]]] <- k - 1L
  }
  list(x = x, group = group, labels = ch$name[vapply(members, `[`, integer(1), 1L)],
       centres = offsets + spans / 2, xlab = "Chromosome")
}
