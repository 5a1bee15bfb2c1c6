# Blocks on a real Slurm cluster (tools/slurm start), through future.batchtools: the jobs are
# separate R processes started by slurmd, and the joined forest must be the local one.

slurm_up <- function() {
  nzchar(Sys.getenv("SLURM_CONF")) && nzchar(Sys.which("sinfo")) &&
    isTRUE(tryCatch(any(grepl("idle|mixed|allocated",
                              system2("sinfo", c("-h", "-o", "%T"), stdout = TRUE,
                                      stderr = FALSE))),
                    error = function(e) FALSE, warning = function(w) FALSE))
}

# Runs code with the current future plan on the cluster, the jobs loading quorvel from this
# process's libraries and batchtools' registry in a temporary folder (the jobs run on this
# host, so they see it).
on_slurm <- function(code) {
  registry <- tempfile("batchtools-")
  dir.create(registry)
  libs <- Sys.getenv("R_LIBS", unset = NA)
  old <- options(future.cache.path = registry)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  plan <- future::plan(future.batchtools::batchtools_slurm,
                       template = system.file("templates", "slurm.tmpl",
                                              package = "future.batchtools"))
  on.exit({
    future::plan(plan)
    options(old)
    if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs)
    unlink(registry, recursive = TRUE)
  })
  code
}

test_that("eight blocks of a fileset on a Slurm cluster give the local forest", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("future.apply")
  skip_if(Sys.which("plink1.9") == "", "plink1.9 is not installed")
  skip_if_not(slurm_up(), "no Slurm cluster is up (tools/slurm start)")
  dir <- withr_tempdir()
  # the jobs open the .bed by its path: only the fileset (path, tables, views) travels
  study <- plinkFileset(make_fileset(dir, samples = 120, snps = 36, xSnps = 6))
  grow <- function(...) {
    set.seed(5)
    fit <- snpForest(study[-(1:10), ], trees = 24, blocks = 8, importance = TRUE,
                     missing = "impute", progress = FALSE, ...)
    fit$call <- NULL
    list(fit = fit, seed = .Random.seed)
  }
  local <- grow()
  # the jobs also save their blocks in a checkpoint directory (this host's, which they see)
  saved <- file.path(dir, "blocks")
  remote <- on_slurm(list(job = future::value(future::future(Sys.getenv("SLURM_JOB_ID"))),
                          grown = grow(cluster = "future", checkpoint = saved)))
  expect_match(remote$job, "^[0-9]+$")   # the futures ran as Slurm jobs
  expect_identical(remote$grown, local)
  expect_length(list.files(saved, pattern = "^block-"), 8L)
})
