# The checksum a checkpoint recognises long vectors by (src/glue/checksum.cpp) must change with
# changes a user makes to data between runs, the structured ones included: a principal
# component's sign flipped (every value's top bit) must not leave it as it was.

test_that("the checksum of a long vector changes with every kind of change to its values", {
  checksum <- function(v) .Call(quorvel:::C_quorvelChecksum, v)
  set.seed(3)
  x <- matrix(rnorm(4000 * 7), 4000)
  flip <- function(v, i) { v[i] <- -v[i]; v }
  changed <- list(
    "a column's signs flipped" = flip(x, cbind(seq_len(nrow(x)), 3)),
    "two signs four words apart (one lane)" = flip(x, c(1, 5)),
    "one value's last bit" = { v <- x; v[100] <- v[100] * (1 + .Machine$double.eps); v },
    "two values swapped" = { v <- x; v[c(7, 11)] <- v[c(11, 7)]; v })
  for (case in names(changed))
    expect(checksum(changed[[case]]) != checksum(x), sprintf("unchanged checksum: %s", case))
  # a vector that is no whole number of 32-byte blocks: two signs in its tail
  tail <- c(x, 1:3 / 7)
  expect(checksum(flip(tail, length(tail) - c(0, 4))) != checksum(tail),
         "unchanged checksum: two signs flipped in the tail")
  codes <- as.raw(rbinom(2e5 + 3, 2, 0.3))
  other <- codes
  other[2e5 + 2] <- as.raw((as.integer(other[2e5 + 2]) + 1L) %% 3L)
  expect_false(checksum(other) == checksum(codes))
  # an integer column negated
  g <- matrix(rbinom(2e5, 2, 0.3) + 1L, 1000)
  expect_false(checksum(flip(g, cbind(1:1000, 9))) == checksum(g))
})
