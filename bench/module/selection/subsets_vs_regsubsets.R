# The all-subsets search against leaps::regsubsets (exhaustive, nbest = BEST,
# really.big = TRUE) on identical data, one thread each, in one run:
# 20, 25, 30 and 35 candidates, BEST = 1, 5 and 10, three generators
# (independent candidates with five true effects; AR(1) candidates with
# rho = 0.9; pure noise).  Prints both times, their ratio, the pivots of the
# search and whether every (size, rank) residual sum of squares agrees to
# 1e-10; then the search alone at 40 candidates with BEST = 1.
#
#   Rscript bench/module/selection/subsets_vs_regsubsets.R BUILD/bin/lfx_subsets_timing [N] [SIZES]
# N observations (default 500); SIZES a comma list (default 20,25,30,35).
# A benchmark, not a test: it takes minutes (regsubsets alone about a minute
# per run at 35 candidates).
suppressMessages(library(leaps))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
args <- commandArgs(trailingOnly = TRUE)
tool <- args[1]
n <- if (length(args) >= 2) as.integer(args[2]) else 500L
sizes <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(20L, 25L, 30L, 35L)
data_file <- tempfile(fileext = ".csv")

run_search <- function(gen, K, best) {
    out <- system2(tool, c(gen, K, best, n, data_file), stdout = TRUE)
    seconds <- as.numeric(sub("seconds ", "", grep("^seconds", out, value = TRUE)))
    pivots <- as.numeric(sub("pivots ", "", grep("^pivots", out, value = TRUE)))
    rss <- do.call(rbind, lapply(strsplit(grep("^rss", out, value = TRUE), " "), function(f) as.numeric(f[2:4])))
    list(seconds = seconds, pivots = pivots, rss = rss)
}

cat(sprintf("%-12s %3s %4s %12s %12s %8s %12s %s\n", "generator", "K", "best", "lfx (s)", "leaps (s)", "ratio",
            "pivots", "rss agree"))
for (K in sizes) for (gen in c("independent", "ar1", "noise")) for (best in c(1, 5, 10)) {
    ours <- run_search(gen, K, best)
    d <- read.csv(data_file)
    x <- as.matrix(d[, paste0("x", 1:K)])
    t <- system.time(fit <- regsubsets(x = x, y = d$y, nbest = best, nvmax = K, method = "exhaustive",
                                       really.big = TRUE))[["elapsed"]]
    s <- summary(fit)
    size <- rowSums(s$which) - 1
    rank <- ave(seq_along(size), size, FUN = seq_along)
    theirs <- cbind(size, rank, s$rss)
    key <- function(m) paste(m[, 1], m[, 2])
    common <- match(key(theirs), key(ours$rss))
    agree <- !anyNA(common) && nrow(theirs) == nrow(ours$rss)
    verdict <- if (agree) "yes" else "NO (models differ)"
    if (agree) {
        far <- which(abs(ours$rss[common, 3] - theirs[, 3]) > 1e-10 * pmax(1, abs(theirs[, 3])))
        # Where the two differ by more than 1e-10, lm on regsubsets' model
        # decides which is accurate.
        if (length(far) > 0) {
            lm_rss <- sapply(far, function(i) sum(resid(lm(reformulate(colnames(s$which)[s$which[i, ]][-1], "y"),
                                                             data = d))^2))
            ours_ok <- all(abs(ours$rss[common[far], 3] - lm_rss) <= 1e-10 * pmax(1, lm_rss))
            verdict <- sprintf("%d differ by > 1e-10; lm agrees with %s", length(far),
                               if (ours_ok) "lfx" else "neither/leaps")
        }
    }
    cat(sprintf("%-12s %3d %4d %12.6f %12.6f %8.1f %12.0f %s\n", gen, K, best, ours$seconds, t, t / ours$seconds,
                ours$pivots, verdict))
}
for (gen in c("independent", "ar1")) {
    ours <- run_search(gen, 40, 1)
    cat(sprintf("%-12s %3d %4d %12.6f %12s %8s %12.0f %s\n", gen, 40, 1, ours$seconds, "-", "-", ours$pivots, "-"))
}
