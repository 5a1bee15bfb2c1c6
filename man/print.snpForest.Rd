\name{print.snpForest}
\alias{print.snpForest}
\alias{plot.snpForest}
\title{Print and Plot a SNP Forest}
\description{
  \code{print} shows the out-of-bag error and confusion matrix (classification) or the mean
  squared error and share of variance explained (regression); \code{plot} draws the error
  after every tree.
}
\usage{
\method{print}{snpForest}(x, ...)
\method{plot}{snpForest}(x, main = NULL, ...)
}
\arguments{
  \item{x}{A forest grown by \code{\link{snpForest}}.}
  \item{main}{Plot title.}
  \item{...}{Passed to \code{\link[graphics]{matplot}} by \code{plot}; not used by
    \code{print}.}
}
\value{\code{print} returns \code{x}, \code{plot} the plotted error matrix, both invisibly.}
\examples{
set.seed(3)
fit <- snpForest(iris[, 1:4], iris$Species, trees = 50)
print(fit)
plot(fit)
}
\keyword{models}
