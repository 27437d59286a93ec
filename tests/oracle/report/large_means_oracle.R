# Writes the expected report tables of variables whose mean is large beside
# their spread (data/large_means.csv, cases_large_means.json): a regressor
# with mean 1e6 and standard deviation 1 (without and with FREQ and WEIGHT),
# beside a year-like regressor with mean 1950, and a dependent with mean 1e8
# and standard deviation 300.
#
# Usage (from the repository root): Rscript tests/oracle/report/large_means_oracle.R
#
# lm on the raw values is itself accurate only to about 1e-16 times mean over
# spread (a relative 1e-10 for the 1e6 regressor).  Every fit here is made on
# the values shifted by exact constants (subtracting a constant within a
# factor of two of a value is exact in binary) and its results are shifted
# back: the estimates b0 = b0c + sy - sum(b_j s_j), their covariance A V A'
# with A the shift of the intercept row, the dependent mean sy + mean(yc),
# the intercept's Type I sum of squares W (sy + mean(yc))^2; everything else
# (sums of squares about the means, slopes, their tests) does not move with
# the shift.  Each case is computed twice with two different sets of shifts;
# the two agree to 1e-12 relative, which bounds the oracle's own error.
#
# FREQ is reproduced by repeating rows, WEIGHT by lm(weights =).  Value
# conventions of the JSON as in report_oracle.R.

out <- "tests/oracle/report"
datadir <- file.path(out, "data")
dir.create(datadir, showWarnings = FALSE, recursive = TRUE)

source(file.path(out, "json_writer.R"))

# ---- the data -----------------------------------------------------------------

set.seed(20260523)
n <- 150
x <- 1e6 + rnorm(n)              # mean 1e6, standard deviation 1
z <- 1950 + 10 * rnorm(n)        # a year: mean 1950, standard deviation 10
u <- rnorm(n)
# y on x and yz on x and z: residual standard deviation 0.15, R-square near
# 0.998
y <- 5 + 3 * (x - 1e6) + rnorm(n, sd = 0.15)
yz <- 5 + 3 * (x - 1e6) + 0.2 * (z - 1950) + rnorm(n, sd = 0.15)
# y2: mean 1e8, standard deviation about 300 (290 from u, residual standard
# deviation 75)
y2 <- 1e8 + 290 * u + rnorm(n, sd = 75)
w <- round(runif(n, 0.5, 2), 3)
f <- sample(1:3, n, replace = TRUE)
d0 <- write_data("large_means", data.frame(x = x, z = z, u = u, y = y, yz = yz, y2 = y2, w = w, f = f))

# ---- one dependent's report from shifted values -------------------------------

pF <- function(f, d1, d2) pf(f, d1, d2, lower.tail = FALSE)

# d: the rows the fit uses (FREQ expanded); xs: regressors in MODEL order;
# shift: a named list of the constant subtracted from each variable.
report <- function(d, dep, xs, w = NULL, shift, alpha = 0.05, collinoint = FALSE) {
    n <- nrow(d)
    wt <- if (is.null(w)) rep(1, n) else d[[w]]
    W <- sum(wt)
    dc <- d
    for (v in c(dep, xs)) {
        dc[[v]] <- d[[v]] - shift[[v]]
        # exact: every value lies within a factor of two of its shift (or the
        # shift is 0)
        stopifnot(all(dc[[v]] + shift[[v]] == d[[v]]))
    }
    fit <- lm(as.formula(paste(dep, "~", paste(xs, collapse = " + "))), data = dc, weights = wt)
    yc <- dc[[dep]]
    ybar_c <- sum(wt * yc) / W
    Tv <- sum(wt * (yc - ybar_c)^2)
    SSE <- deviance(fit)
    p <- length(xs) + 1
    edf <- n - p
    mdf <- p - 1
    MSE <- SSE / edf
    mss <- Tv - SSE
    Fv <- (mss / mdf) / MSE
    sm <- summary(fit)
    stopifnot(isTRUE(all.equal(unname(sm$fstatistic[1]), Fv, tolerance = 1e-12)))
    anova_t <- list(
        model = list(DF = mdf, SS = mss, MS = mss / mdf, FValue = Fv, ProbF = pF(Fv, mdf, edf)),
        error = list(DF = edf, SS = SSE, MS = MSE),
        total = list(DF = n - 1, SS = Tv),
        total_label = "corrected")
    ybar <- shift[[dep]] + ybar_c
    R2 <- mss / Tv
    rmse <- sqrt(MSE)
    fitstat <- list(RootMSE = rmse, DependentMean = ybar, CoeffVar = 100 * rmse / ybar, RSquare = R2,
                    AdjRSq = 1 - (1 - R2) * (n - 1) / edf)

    # back to the variables as read: the intercept row of A takes the shifts
    bc <- coef(fit)
    A <- diag(p)
    A[1, -1] <- -unlist(shift[xs])
    b <- as.vector(A %*% bc)
    b[1] <- b[1] + shift[[dep]]
    V <- A %*% vcov(fit) %*% t(A)
    C <- V / MSE                       # (X'WX)^-1 of the variables as read
    se <- sqrt(diag(V))
    tv <- b / se
    pv <- 2 * pt(-abs(tv), edf)
    tq <- qt(1 - alpha / 2, edf)
    # Type I: the intercept's is the raw sum of squares less the corrected
    # one, W ybar^2; the regressors' are R's sequential sums of squares.
    a <- anova(fit)
    ss1 <- c(W * ybar^2, a[xs, "Sum Sq"])
    # Type II: b^2 / c_jj; drop1 agrees for the regressors
    ss2 <- b^2 / diag(C)
    stopifnot(isTRUE(all.equal(ss2[-1], drop1(fit)[xs, "Sum of Sq"], tolerance = 1e-10)))
    Tx <- vapply(xs, function(j) { v <- dc[[j]]; sum(wt * (v - sum(wt * v) / W)^2) }, 0)
    vif <- c(0, diag(C)[-1] * Tx)
    stb <- c(0, b[-1] * sqrt(Tx / Tv))
    names_ <- c("Intercept", xs)
    rows <- lapply(seq_len(p), function(k) {
        row <- list(Variable = names_[k], DF = 1, Estimate = b[k], StdErr = se[k], tValue = tv[k], Probt = pv[k],
                    TypeISS = ss1[k], TypeIISS = ss2[k], StandardizedEst = stb[k],
                    Tolerance = if (k == 1) NA else 1 / vif[k], VarianceInflation = vif[k],
                    LowerCL = b[k] - tq * se[k], UpperCL = b[k] + tq * se[k])
        row
    })
    res <- list(ANOVA = anova_t, FitStatistics = fitstat, ParameterEstimates = arr(rows))
    if (collinoint) {
        # the regressors' crossproducts about the weighted means, scaled to
        # unit diagonal (the shift does not change them)
        Z <- sapply(xs, function(j) { v <- dc[[j]]; v - sum(wt * v) / W })
        Z <- matrix(Z, nrow = n, dimnames = list(NULL, xs)) * sqrt(wt)
        Z <- sweep(Z, 2, sqrt(colSums(Z^2)), "/")
        sv <- svd(Z)
        lam <- pmax(sv$d^2, 1e-12)
        phi <- sweep(sv$v^2, 2, lam, "/")
        prop <- phi / rowSums(phi)
        res$CollinDiagNoInt <- list(names = arr(xs), rows = arr(lapply(seq_along(lam), function(k)
            list(Number = k, Eigenvalue = lam[k], ConditionIndex = sqrt(lam[1] / lam[k]),
                 proportions = setNames(as.list(prop[, k]), xs)))))
    }
    res
}

# The numbers of two reports, in order.
numbers <- function(x) {
    if (is.list(x)) return(unlist(lapply(unclass(x), numbers), use.names = FALSE))
    if (is.numeric(x)) return(as.numeric(x))
    numeric(0)
}

shifts_a <- list(x = 1e6, z = 1950, u = 0, y = 0, yz = 0, y2 = 1e8)
shifts_b <- list(x = 1e6 + 0.5, z = 1949.75, u = 0, y = 0, yz = 0, y2 = 1e8 - 0.25)

# The report with the first shifts, checked against the second.
checked <- function(d, dep, xs, w = NULL, nobs, ...) {
    a <- report(d, dep, xs, w = w, shift = shifts_a, ...)
    b <- report(d, dep, xs, w = w, shift = shifts_b, ...)
    na <- numbers(a)
    nb <- numbers(b)
    stopifnot(length(na) == length(nb))
    scale <- pmax(abs(na), 1e-300)
    worst <- max(ifelse(is.na(na), 0, abs(na - nb) / scale))
    cat(sprintf("%-8s on %-4s %-12s largest relative difference of the two shifts %.2g\n",
                dep, paste(xs, collapse = " "), if (is.null(w)) "" else paste("weight", w), worst))
    stopifnot(worst < 1e-12)
    c(list(nobs = nobs), a)
}

expand <- function(d, f) d[rep(seq_len(nrow(d)), d[[f]]), , drop = FALSE]
nobs_of <- function(read, used) list(read = read, used = used)
words <- "ss1 ss2 stb tol vif clb"

cases <- list()
add_case <- function(name, program, note, dependents) {
    cases[[length(cases) + 1]] <<- list(name = name, data = arr("large_means"), program = program, note = note,
                                        dependents = dependents)
}

add_case("large_mean_regressor",
    paste0("proc lfx data=rpt.large_means; model y = x / ", words, "; run; quit;"),
    "A regressor with mean 1e6 and standard deviation 1: kept, with R-square near 0.998.",
    list(y = checked(d0, "y", "x", nobs = nobs_of(n, n))))
add_case("large_mean_regressor_freq",
    paste0("proc lfx data=rpt.large_means; model y = x / ", words, "; freq f; run; quit;"),
    "The same with FREQ (R fits the rows repeated).",
    list(y = checked(expand(d0, "f"), "y", "x", nobs = nobs_of(n, n))))
add_case("large_mean_regressor_weight",
    paste0("proc lfx data=rpt.large_means; model y = x / ", words, "; weight w; run; quit;"),
    "The same with WEIGHT.",
    list(y = checked(d0, "y", "x", w = "w", nobs = nobs_of(n, n))))
add_case("large_mean_regressor_weight_freq",
    paste0("proc lfx data=rpt.large_means; model y = x / ", words, "; weight w; freq f; run; quit;"),
    "The same with WEIGHT and FREQ.",
    list(y = checked(expand(d0, "f"), "y", "x", w = "w", nobs = nobs_of(n, n))))
add_case("large_mean_two_regressors",
    paste0("proc lfx data=rpt.large_means; model yz = x z / ", words, " collinoint; weight w; run; quit;"),
    "Beside a year-like regressor (mean 1950, standard deviation 10): Type I and II sums of squares and the collinearity diagnostics about the means.",
    list(yz = checked(d0, "yz", c("x", "z"), w = "w", nobs = nobs_of(n, n), collinoint = TRUE)))
add_case("large_mean_dependent",
    paste0("proc lfx data=rpt.large_means; model y2 = u / ", words, "; run; quit;"),
    "A dependent with mean 1e8 and standard deviation near 300 (residual standard deviation 75): its error sum of squares.",
    list(y2 = checked(d0, "y2", "u", nobs = nobs_of(n, n))))
add_case("large_mean_dependent_weight_freq",
    paste0("proc lfx data=rpt.large_means; model y2 = u / ", words, "; weight w; freq f; run; quit;"),
    "The same with WEIGHT and FREQ.",
    list(y2 = checked(expand(d0, "f"), "y2", "u", w = "w", nobs = nobs_of(n, n))))

writeLines(to_json(list(cases = arr(cases))), file.path(out, "cases_large_means.json"))
