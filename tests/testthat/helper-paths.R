# snpForest(...) grown from set.seed(seed) with options(<option> = codes): by default the
# genotypes go to the engine as codes (TRUE) or as doubles, the .C() routines' path (FALSE).
# Returns the fit without its call, beside the random state it left.
grow_route <- function(seed, codes, ..., option = "quorvel.genotypeCodes") {
  old <- options(stats::setNames(list(codes), option))
  on.exit(options(old))
  set.seed(seed)
  fit <- snpForest(...)
  fit$call <- NULL
  list(fit = fit, seed = .Random.seed)
}

# The same fit by both routes, to be compared.
grow_both_paths <- function(seed, ..., option = "quorvel.genotypeCodes") {
  list(codes = grow_route(seed, TRUE, ..., option = option),
       doubles = grow_route(seed, FALSE, ..., option = option))
}
