\name{variableImportance}
\alias{variableImportance}
\alias{plotImportance}
\title{Variable Importance of a SNP Forest}
\description{
  A table of the variables ranked by importance, and a dot chart of the top ones (X-linked
  SNPs drawn as triangles, permutation importance with bars of one standard error either
  side, the axis from 0). Given the result of \code{\link{importanceTest}}, the table has
  the p- and q-values and the chart marks the variables below a q-value.
}
\usage{
variableImportance(object, type = NULL)
plotImportance(object, top = 20, type = NULL, main = NULL, ...)
}
\arguments{
  \item{object}{A forest grown by \code{\link{snpForest}}, or the result of
    \code{\link{importanceTest}} (\code{type} is then not used).}
  \item{type}{\code{"permutation"} (mean decrease in accuracy or increase in squared error,
    when grown with \code{importance = TRUE}; the default then) or \code{"impurity"} (the
    mean decrease in node impurity: Gini impurity in classification, squared error in
    regression; \code{"gini"} is accepted for classification) or \code{"impurityCorrected"}
    (the impurity decrease minus the column's shadow's, when grown with
    \code{importance = "impurityCorrected"}; the default then). A forest grown without
    either has only the impurity importance: without \code{type}, a message says so (the
    table's attribute \code{"measure"} names the measure of every table).}
  \item{top}{Number of variables shown.}
  \item{main}{Plot title.}
  \item{...}{Passed to \code{\link[graphics]{dotchart}}. For test results, \code{q} (default
    0.05): the variables with a q-value below it are drawn filled and red.}
}
\value{
  A data frame with columns \code{variable}, \code{importance}, for permutation importance
  \code{se} (and for classification one column per class), for the corrected impurity
  importance \code{impurity} and \code{shadow} (the decreases it is the difference of), and
  \code{xLinked}, sorted by
  decreasing importance; for test results \code{variable}, \code{importance}, \code{pValue},
  \code{qValue}, \code{method} and \code{xLinked}. \code{plotImportance} returns it
  invisibly.
}
\examples{
set.seed(4)
study <- simulateSnpStudy(samples = 200, snps = 80, xLinkedSnps = 8)
fit <- snpForest(study$genotypes, study$status, xLinked = study$xLinked, trees = 100,
                 importance = TRUE)
head(variableImportance(fit))
plotImportance(fit, top = 10)
}
\keyword{models}
