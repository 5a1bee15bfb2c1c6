# p-values below the floor of an empirical null: a generalized Pareto distribution (GPD) fitted
# by maximum likelihood to the null's largest values, read only for values beyond every null
# value (Knijnenburg et al. 2009). The exceedances are the null's top k values over a threshold
# halfway between its k-th and (k + 1)-th largest; k starts at min(250, N / 4) and falls in
# steps of a tenth of that, to a quarter of it (never below 10), until the fit passes an
# Anderson-Darling check at the 5% level. A null whose every k fails keeps the floor. The
# p-values are read from the fit where its shape is 0 or above; a fit with a negative shape
# (a tail that ends: beyond its end every importance would get p = 0, and a noisy fit of a few
# hundred values puts that end close to the null) passes or fails its check as fitted, and its
# p-values are read from the exponential fitted to the same exceedances (shape 0, scale their
# mean): a heavier tail, so those p-values err on the large side, and never 0.

# The GPD's survival function at exceedances z >= 0 (shape xi, scale sigma): the chance of
# exceeding the threshold by more than z, never below 0.
gpd_survival <- function(z, shape, scale) {
  if (abs(shape) < 1e-12) return(exp(-z / scale))
  base <- pmax(1 + shape * z / scale, 0)
  base^(-1 / shape)
}

# The maximum-likelihood GPD of exceedances y (non-negative, not all 0): the likelihood
# profiled over theta = shape / scale, where for each theta the best shape is
# mean(log(1 + theta y)) (and the scale shape / theta), so that one number is searched: over a
# grid of theta from just above -1 / max(y) (where the support would end at max(y)) to large
# values, then refined between the grid's neighbours of the best point. theta = 0 is the
# exponential (scale mean(y)). Shapes below `lowest` are not searched (below -0.5 the
# likelihood stops being regular, below -1 it grows without bound; the tails of the nulls here
# are fitted with lowest = 0). Returns shape, scale and log-likelihood.
gpd_fit <- function(y, lowest = -0.5) {
  n <- length(y)
  top <- max(y)
  m <- mean(y)
  profile <- function(theta) {
    if (abs(theta) * top < 1e-9) return(-n * (log(m) + 1))
    shape <- mean(log1p(theta * y))
    scale <- shape / theta
    if (shape < lowest || !is.finite(scale) || scale <= 0) return(-1e300)
    -n * (log(scale) + shape + 1)
  }
  # theta * top from -(1 - 1e-6) to 1e4, denser near 0 (tails near the exponential)
  s <- c(if (lowest < 0) c(-(1 - 1e-6), -rev(10^seq(-6, log10(0.999), length.out = 40))), 0,
         10^seq(-6, 4, length.out = 80)) / top
  values <- vapply(s, profile, numeric(1))
  best <- which.max(values)
  lower <- s[max(1L, best - 1L)]
  upper <- s[min(length(s), best + 1L)]
  theta <- if (upper > lower)
    stats::optimize(profile, c(lower, upper), maximum = TRUE, tol = 1e-10 / top)$maximum
  else s[best]
  if (profile(theta) < values[best]) theta <- s[best]
  if (abs(theta) * top < 1e-9) return(list(shape = 0, scale = m, logLik = profile(0)))
  shape <- mean(log1p(theta * y))
  list(shape = shape, scale = shape / theta, logLik = profile(theta))
}

# The Anderson-Darling statistic of exceedances y against the fitted GPD.
anderson_darling <- function(y, shape, scale) {
  n <- length(y)
  u <- sort(1 - gpd_survival(y, shape, scale))
  u <- pmin(pmax(u, 1e-12), 1 - 1e-12)
  -n - sum((2 * seq_len(n) - 1) * (log(u) + log(1 - rev(u)))) / n
}

# The 5% critical value of the Anderson-Darling statistic of a GPD whose two parameters were
# fitted to the same data by gpd_fit(), by shape: this package's own simulation (3,000
# samples of 25 and of 100 and 1,500 of 250 per shape, which gave nearly the same values; their
# mean), linear between the shapes, held at the ends.
ad_critical <- function(shape) {
  shapes <- c(-0.5, -0.25, 0, 0.25, 0.5, 1)
  critical <- c(1.24, 1.03, 0.95, 0.88, 0.85, 0.80)
  stats::approx(shapes, critical, shape, rule = 2)$y
}

# The fitted tail of a null (a numeric vector): the first exceedance count whose fit passes its
# check, as list(threshold, shape, scale (those the p-values are read with), fittedShape,
# fittedScale (the maximum-likelihood fit), exceedances, nullSize, statistic, critical, passed,
# reason). A null too small or too tied for any fit says why, with passed = FALSE.
pareto_tail <- function(null) {
  null <- sort(null[is.finite(null)], decreasing = TRUE)
  size <- length(null)
  start <- min(250L, size %/% 4L)
  failed <- function(reason, k = NA_integer_, fit = NULL, statistic = NA_real_)
    list(threshold = NA_real_, shape = NA_real_, scale = NA_real_,
         fittedShape = if (is.null(fit)) NA_real_ else fit$shape,
         fittedScale = if (is.null(fit)) NA_real_ else fit$scale, exceedances = k,
         nullSize = size, statistic = statistic, critical = NA_real_, passed = FALSE,
         reason = reason)
  if (start < 10L)
    return(failed(sprintf("a null of %d values is too small for a fitted tail (at least 40 are needed)", size)))
  step <- max(1L, start %/% 10L)
  last <- NULL
  for (k in seq(start, max(10L, ceiling(start / 4)), by = -step)) {
    threshold <- (null[k] + null[k + 1L]) / 2
    y <- null[seq_len(k)] - threshold
    if (length(unique(y)) < 10L || max(y) <= 0) {
      last <- failed(sprintf("the null's top %d values hold fewer than 10 distinct ones", k), k)
      next
    }
    fit <- gpd_fit(y)
    statistic <- anderson_darling(y, fit$shape, fit$scale)
    critical <- ad_critical(fit$shape)
    if (statistic <= critical)
      return(list(threshold = threshold, shape = max(0, fit$shape),
                  scale = if (fit$shape < 0) mean(y) else fit$scale, fittedShape = fit$shape,
                  fittedScale = fit$scale, exceedances = k, nullSize = size,
                  statistic = statistic, critical = critical, passed = TRUE, reason = ""))
    last <- failed(sprintf("no generalized Pareto fit to the null's top %d..%d values passed the Anderson-Darling check at 5%% (last statistic %.2f)",
                           k, start, statistic), k, fit, statistic)
  }
  last
}

# p-values of x read from a fitted tail: the share of the null beyond the threshold times the
# fitted chance of exceeding it by x - threshold, never above `cap` (the floor the fit extends)
# and never 0 (where exp() would underflow, the smallest positive double).
tail_pvalues <- function(x, tail, cap) {
  p <- tail$exceedances / tail$nullSize *
    gpd_survival(pmax(x - tail$threshold, 0), tail$shape, tail$scale)
  pmax(pmin(p, cap), .Machine$double.xmin)
}
