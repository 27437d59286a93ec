# Writes the fitted-model report fixtures: the data sets under data/ and the
# expected tables of every case in cases.json.  Every value comes from R's own
# routines (lm, summary.lm, anova, drop1, car::vif, confint, vcov,
# solve(crossprod(X)), nested fits) or from a hand formula written below where
# R has none (the intercept's sequential and partial sums of squares, the
# uncentred statistics of a model without an intercept, the marks for
# undefined and infinite values).
#
# Usage (from the repository root): Rscript tests/oracle/report/report_oracle.R
#
# Value conventions of cases.json: a number; null for "."; ".I", ".M" and
# ".B" for plus infinity, minus infinity and a biased degree of freedom.
# FREQ is reproduced by repeating rows, WEIGHT by lm(weights =).
suppressMessages(library(car))

out <- "tests/oracle/report"
datadir <- file.path(out, "data")
dir.create(datadir, showWarnings = FALSE, recursive = TRUE)

# ---- JSON writing (numbers with 17 significant digits) ---------------------

source(file.path(out, "json_writer.R"))

data <- list()
s <- stackloss
names(s) <- c("x1", "x2", "x3", "y")
data$stackloss <- write_data("stackloss", s)

set.seed(20261214)
sw <- swiss
names(sw) <- c("fertility", "agriculture", "examination", "education", "catholic", "infant_mortality")
sw$w <- round(runif(nrow(sw), 0.5, 3), 2)
data$swiss <- write_data("swiss", sw)

tr <- trees
names(tr) <- c("girth", "height", "volume")
data$trees <- write_data("trees", tr)

ca <- cars
ca$f <- sample(1:4, nrow(ca), replace = TRUE)
data$cars <- write_data("cars", ca)

mt <- mtcars[, c("mpg", "qsec", "wt", "hp")]
rownames(mt) <- NULL
data$mtcars <- write_data("mtcars", mt)

lo <- longley
names(lo) <- c("deflator", "gnp", "unemployed", "armed_forces", "population", "year", "employed")
rownames(lo) <- NULL
data$longley <- write_data("longley", lo)

# x2 = 2 * x1 exactly (doubling is exact in binary), small values
n <- 12
x1 <- round(runif(n, 1, 9), 1)
x3 <- round(runif(n, 0, 5), 1)
y <- round(1 + 0.7 * x1 - 0.4 * x3 + rnorm(n, 0, 0.5), 2)
# x4 = 3 - x1 / 2: a dependence that involves the intercept
data$collinear <- write_data("collinear", data.frame(x1 = x1, x2 = 2 * x1, x3 = x3, x4 = 3 - 0.5 * x1, y = y))

# y exactly linear in x1 and x2 (small integers: every sum is exact)
pf <- data.frame(x1 = c(1, 2, 3, 4, 5, 6, 7, 8), x2 = c(3, 1, 4, 1, 5, 9, 2, 6))
pf$y <- 3 + 2 * pf$x1 - pf$x2
data$perfect <- write_data("perfect", pf)

# as many parameters as observations
data$saturated <- write_data("saturated", data.frame(x1 = c(1, 2, 4), x2 = c(2, 0, 3), y = c(1, 5, 2)))

# a constant dependent
data$constant <- write_data("constant", data.frame(x = c(1, 2, 3, 5, 8, 13), y = rep(5, 6)))

# missing values: one in the regressor, one in the dependent
ms <- data.frame(x1 = round(runif(10, 0, 10), 1), x2 = round(runif(10, 0, 10), 1))
ms$y <- round(2 + ms$x1 - 0.5 * ms$x2 + rnorm(10), 2)
ms$x1[3] <- NA
ms$y[7] <- NA
data$missing <- write_data("missing", ms)

# ---- the expected report of one dependent -----------------------------------

opt_names <- c("ss1", "ss2", "stb", "tol", "vif", "pcorr1", "pcorr2", "scorr1", "scorr1_tests",
               "scorr1_seqtests", "scorr2", "scorr2_tests", "clb", "i", "covb", "corrb", "seqb")
all_opts <- setNames(as.list(rep(TRUE, length(opt_names))), opt_names)
opts <- function(...) {
    o <- setNames(as.list(rep(FALSE, length(opt_names))), opt_names)
    for (k in c(...)) o[[k]] <- TRUE
    o
}

pF <- function(f, d1, d2) pf(f, d1, d2, lower.tail = FALSE)

# d: the rows the fit uses (FREQ already expanded, missing rows dropped);
# xs: the model's regressors in MODEL order; w: the weight column or NULL.
report <- function(d, dep, xs, int = TRUE, w = NULL, o = opts(), alpha = 0.05, nobs,
                   lackfit = FALSE, collin = FALSE, collinoint = FALSE) {
    n <- nrow(d)
    wt <- if (is.null(w)) rep(1, n) else d[[w]]
    yv <- d[[dep]]
    rhs <- function(cols) paste(c(if (int) "1" else "0", cols), collapse = " + ")
    fitof <- function(cols) {
        f <- as.formula(paste(dep, "~", rhs(cols)))
        if (is.null(w)) lm(f, data = d) else lm(f, data = d, weights = wt)
    }
    full <- fitof(xs)
    aliased <- xs[is.na(coef(full)[xs])]
    swept <- setdiff(xs, aliased)            # regressors the sweep takes in, in order
    fit <- fitof(swept)
    cols <- c(if (int) "Intercept", xs)      # rows of the table
    scols <- c(if (int) "Intercept", swept)  # swept columns
    X <- cbind(if (int) rep(1, n), as.matrix(d[, swept, drop = FALSE]))
    colnames(X) <- scols
    # (X'WX)^-1 from the QR factor of sqrt(w) X (accurate on ill-conditioned
    # designs); solve(crossprod(X)) agrees
    qx <- qr(X * sqrt(wt))
    stopifnot(qx$rank == ncol(X), all(qx$pivot == seq_len(ncol(X))))
    C <- chol2inv(qr.R(qx))
    dimnames(C) <- list(scols, scols)
    stopifnot(isTRUE(all.equal(C, solve(crossprod(X * sqrt(wt))), tolerance = 1e-6)))
    p <- length(scols)
    K <- as.integer(int)
    raw_ss <- function(v) sum(wt * v^2)
    ybar <- sum(wt * yv) / sum(wt)
    cent_ss <- function(v) { m <- sum(wt * v) / sum(wt); sum(wt * (v - m)^2) }
    Tss <- function(v) if (int) cent_ss(v) else raw_ss(v)
    t0 <- 1.110223024625157e-14 * raw_ss(yv)
    SSE <- deviance(fit)
    if (abs(SSE) < t0) SSE <- 0
    Tv <- Tss(yv)
    if (abs(Tv) < t0) Tv <- 0
    edf <- n - p
    MSE <- if (edf > 0 && SSE >= 0) SSE / edf else NA
    mse_pos <- edf > 0 && SSE > 0
    mss <- Tv - SSE
    mdf <- p - K
    R2 <- if (Tv > 0 && mss >= 0) mss / Tv else NA
    tdf <- max(0, n - K)
    sm <- summary(fit)

    # analysis of variance
    mms <- if (mdf > 0 && mss >= 0) mss / mdf else NA
    Fv <- if (mse_pos && mdf > 0 && mss >= 0) mms / MSE else NA
    Pv <- if (!is.na(Fv) && edf > 0) pF(Fv, mdf, edf) else NA
    if (!is.na(Fv)) {  # R's overall F test agrees
        stopifnot(isTRUE(all.equal(unname(sm$fstatistic[1]), Fv, tolerance = 1e-10)))
    }
    if (mss > 0 && SSE == 0 && edf > 0) { Fv <- ".I"; Pv <- 0 }
    anova_t <- list(
        model = list(DF = mdf, SS = mss, MS = mms, FValue = Fv, ProbF = Pv),
        error = list(DF = edf, SS = SSE, MS = MSE),
        total = list(DF = tdf, SS = Tv),
        total_label = if (int) "corrected" else "uncorrected")

    if (lackfit) {
        # pure error: the residual of the fit with one mean per distinct
        # setting of the regressors; R's anova of the two nested fits gives
        # the lack-of-fit test when both mean squares exist
        stopifnot(is.null(w))
        cell <- interaction(d[, xs, drop = FALSE], drop = TRUE)
        cellfit <- lm(as.formula(paste(dep, "~ cell")), data = cbind(d, cell = cell))
        pe_ss <- deviance(cellfit)
        if (abs(pe_ss) < t0) pe_ss <- 0
        pe_df <- n - nlevels(cell)
        pe_ms <- if (pe_df != 0) pe_ss / pe_df else if (pe_ss != 0) ".I" else NA
        lof_df <- trunc(max(edf, 0) - pe_df)
        lof_ss <- max(SSE, 0) - pe_ss
        lof_ms <- if (lof_df != 0) lof_ss / lof_df else if (lof_ss != 0) ".I" else NA
        lof_F <- NA; lof_p <- NA
        if (identical(pe_ms, ".I")) {
            lof_F <- if (identical(lof_ms, ".I")) NA else 0
        } else if (!is.na(pe_ms) && !is.na(lof_ms)) {
            if (pe_ms == 0) lof_F <- if (lof_ms == 0) NA else ".I"
            else {
                lof_F <- lof_ms / pe_ms
                av <- anova(fit, cellfit)
                stopifnot(isTRUE(all.equal(av[2, "F"], lof_F, tolerance = 1e-10)))
                lof_p <- av[2, "Pr(>F)"]
            }
        }
        if (identical(lof_F, ".I")) lof_p <- 0
        anova_t <- c(anova_t[1:2],
                     list(lack_of_fit = list(DF = lof_df, SS = lof_ss, MS = lof_ms, FValue = lof_F, ProbF = lof_p),
                          pure_error = list(DF = pe_df, SS = pe_ss, MS = pe_ms)),
                     anova_t[3:4])
    }

    rmse <- if (!is.na(MSE)) sqrt(MSE) else NA
    if (!is.na(MSE) && MSE > 0) stopifnot(isTRUE(all.equal(sm$sigma, rmse, tolerance = 1e-12)))
    if (!is.na(R2) && mse_pos) stopifnot(isTRUE(all.equal(sm$r.squared, R2, tolerance = 1e-10)))
    adj <- if (!is.na(R2) && R2 >= 0 && R2 <= 1 && edf > 0) 1 - (1 - R2) * tdf / edf else NA
    if (!is.na(adj) && mse_pos) stopifnot(isTRUE(all.equal(sm$adj.r.squared, adj, tolerance = 1e-10)))
    cv <- if (!is.na(MSE) && ybar != 0) 100 * rmse / ybar else NA
    fitstat <- list(RootMSE = rmse, DependentMean = ybar, CoeffVar = cv, RSquare = R2, AdjRSq = adj)

    # dependence equations and the biased marks
    dep_eq <- list()
    biased <- character(0)
    for (l in aliased) {
        fl <- as.formula(paste(l, "~", rhs(swept)))
        r <- coef(if (is.null(w)) lm(fl, data = d) else lm(fl, data = d, weights = wt))
        names(r)[names(r) == "(Intercept)"] <- "Intercept"
        Tl <- Tss(d[[l]])
        terms <- list()
        for (j in scols) {
            x <- unname(r[j])
            scale_j <- if (j == "Intercept") 1 else sqrt(Tss(d[[j]]))
            scaled <- x * (if (Tl > 1.110223024625157e-11) 1 / sqrt(Tl) else 1) * scale_j
            if (abs(scaled) > 1.110223024625157e-11) {
                biased <- union(biased, j)
                # the dependences built here are exact (x2 = 2 x1): signif
                # drops lm's last-bit rounding from the coefficient
                terms[[j]] <- signif(x, 12)
            }
        }
        dep_eq[[length(dep_eq) + 1]] <- list(left = l, terms = terms)
    }

    # parameter estimates
    cf <- coef(sm)
    rownames(cf)[rownames(cf) == "(Intercept)"] <- "Intercept"
    ci <- if (edf > 0) confint(fit, level = 1 - alpha) else NULL
    if (!is.null(ci)) rownames(ci)[rownames(ci) == "(Intercept)"] <- "Intercept"
    b <- coef(fit)
    names(b)[names(b) == "(Intercept)"] <- "Intercept"
    # Type II: drop1 for the regressors, the fit without the intercept for it
    ss2 <- setNames(rep(NA, length(scols)), scols)
    if (length(swept) > 0) {
        dr <- drop1(fit)
        ss2[swept] <- dr[swept, "Sum of Sq"]
    }
    if (int) {
        f0 <- as.formula(paste(dep, "~", paste(c("0", swept), collapse = " + ")))
        nofit <- if (is.null(w)) lm(f0, data = d) else lm(f0, data = d, weights = wt)
        ss2["Intercept"] <- deviance(nofit) - deviance(fit)
    }
    stopifnot(isTRUE(all.equal(unname(ss2), unname(b[scols]^2 / diag(C)), tolerance = 1e-8)))
    # Type I: residual SS of the nested fits, starting from the raw sum of squares
    rss <- c(raw_ss(yv), vapply(seq_along(scols), function(k)
        deviance(fitof(if (int) swept[seq_len(k - 1)] else swept[seq_len(k)])), 0))
    ss1 <- setNames(-diff(rss), scols)
    if (length(swept) > 0) {  # R's sequential table agrees for the regressors
        a <- anova(fit)
        stopifnot(isTRUE(all.equal(a[swept, "Sum Sq"], unname(ss1[swept]), tolerance = 1e-8)))
    }
    # VIF: c_jj times the column's total SS; car::vif agrees in a model with an intercept
    vif <- setNames(diag(C) * vapply(scols, function(j) if (j == "Intercept") 0 else Tss(d[[j]]), 0), scols)
    if (int && length(swept) >= 2 && is.null(w) && mse_pos) {
        stopifnot(isTRUE(all.equal(unname(car::vif(fit)[swept]), unname(vif[swept]), tolerance = 1e-8)))
    }
    rows <- list()
    cum <- 0
    rem_df <- tdf
    rem_ss <- Tv
    k <- 0
    for (j in cols) {
        row <- list(Variable = j)
        isreg <- j != "Intercept"
        if (j %in% aliased) {
            row$DF <- 0; row$Estimate <- 0; row$StdErr <- NA; row$tValue <- NA; row$Probt <- NA
            if (o$ss1) row$TypeISS <- NA
            if (o$ss2) row$TypeIISS <- NA
            if (o$stb) row$StandardizedEst <- NA
            if (o$scorr1) row$SemiCorrTypeI <- NA
            if (o$scorr1 && (o$scorr1_tests || o$scorr1_seqtests)) row$CumRSquare <- cum
            if (o$scorr1 && o$scorr1_tests) { row$FValueI <- NA; row$ProbFI <- NA }
            if (o$scorr1 && o$scorr1_seqtests) { row$SeqFValueI <- NA; row$SeqProbFI <- NA }
            if (o$pcorr1) row$SqPartCorrTypeI <- NA
            if (o$scorr2) row$SemiCorrTypeII <- NA
            if (o$scorr2 && o$scorr2_tests) { row$FValueII <- NA; row$ProbFII <- NA }
            if (o$pcorr2) row$SqPartCorrTypeII <- NA
            if (o$tol) row$Tolerance <- NA
            if (o$vif) row$VarianceInflation <- NA
            if (o$clb) { row$LowerCL <- NA; row$UpperCL <- NA }
            rows[[length(rows) + 1]] <- row
            next
        }
        k <- k + 1
        row$DF <- if (j %in% biased) ".B" else 1
        est <- unname(b[j])
        row$Estimate <- est
        if (is.na(MSE)) {
            se <- NA; tv <- NA; pv <- NA
        } else if (MSE == 0) {
            se <- 0
            tv <- if (est > 0) ".I" else if (est < 0) ".M" else NA
            pv <- if (est != 0) 0 else NA
        } else {
            se <- cf[j, "Std. Error"]; tv <- cf[j, "t value"]; pv <- cf[j, "Pr(>|t|)"]
            stopifnot(isTRUE(all.equal(unname(se), sqrt(C[j, j] * MSE), tolerance = 1e-10)))
        }
        row$StdErr <- unname(se); row$tValue <- unname(tv); row$Probt <- unname(pv)
        s1 <- unname(ss1[j]); s2 <- unname(ss2[j])
        if (o$ss1) row$TypeISS <- s1
        if (o$ss2) row$TypeIISS <- s2
        if (o$stb) row$StandardizedEst <- if (Tv > 0) est * sqrt((if (isreg) Tss(d[[j]]) else 0) / Tv) else NA
        sc1 <- NA; fi <- NA; pfi <- NA; sfi <- NA; spfi <- NA
        if (isreg && Tv > 0) {
            sc1 <- s1 / Tv
            cum <- cum + sc1
            if (mse_pos) { fi <- s1 / MSE; pfi <- pF(fi, 1, edf) }
            rem_df <- rem_df - 1
            rem_ss <- rem_ss - s1
            if (rem_df > 0 && o$scorr1 && o$scorr1_seqtests) {
                # the last-entered term's F of the nested fit up to this column
                nested <- fitof(swept[seq_len(which(swept == j))])
                an <- anova(nested)
                sfi <- an[j, "F value"]; spfi <- an[j, "Pr(>F)"]
                stopifnot(isTRUE(all.equal(sfi, s1 / (rem_ss / rem_df), tolerance = 1e-8)))
            }
        }
        if (o$scorr1) row$SemiCorrTypeI <- sc1
        if (o$scorr1 && (o$scorr1_tests || o$scorr1_seqtests)) row$CumRSquare <- cum
        if (o$scorr1 && o$scorr1_tests) { row$FValueI <- fi; row$ProbFI <- pfi }
        if (o$scorr1 && o$scorr1_seqtests) { row$SeqFValueI <- sfi; row$SeqProbFI <- spfi }
        if (o$pcorr1) row$SqPartCorrTypeI <- if (isreg) s1 / (s1 + rss[k + 1]) else NA
        if (o$scorr2) row$SemiCorrTypeII <- if (isreg && Tv > 0) s2 / Tv else NA
        if (o$scorr2 && o$scorr2_tests) {
            if (isreg && Tv > 0 && mse_pos) {
                row$FValueII <- s2 / MSE; row$ProbFII <- pF(s2 / MSE, 1, edf)
                if (length(swept) > 0) {
                    dF <- drop1(fit, test = "F")
                    stopifnot(isTRUE(all.equal(dF[j, "F value"], row$FValueII, tolerance = 1e-8)))
                }
            } else { row$FValueII <- NA; row$ProbFII <- NA }
        }
        if (o$pcorr2) row$SqPartCorrTypeII <- if (isreg) s2 / (SSE + s2) else NA
        v <- unname(vif[j])
        if (o$tol) row$Tolerance <- if (v > 0) 1 / v else NA
        if (o$vif) row$VarianceInflation <- v
        if (o$clb) {
            if (edf > 0 && !is.na(se)) {
                if (se == 0) { row$LowerCL <- est; row$UpperCL <- est }
                else { row$LowerCL <- unname(ci[j, 1]); row$UpperCL <- unname(ci[j, 2]) }
            } else { row$LowerCL <- NA; row$UpperCL <- NA }
        }
        rows[[length(rows) + 1]] <- row
    }

    res <- list(nobs = nobs, ANOVA = anova_t, FitStatistics = fitstat, ParameterEstimates = arr(rows))

    # collinearity: the in-model columns' crossproducts (with the intercept, or
    # about the means) scaled to unit diagonal; eigenvalues from the squared
    # singular values of sqrt(w) X with unit-length columns, eigenvalues below
    # 1e-12 raised to 1e-12
    collin_table <- function(centre) {
        nm <- if (centre) xs else cols
        Z <- sapply(nm, function(j) if (j == "Intercept") rep(1, n) else d[[j]])
        Z <- matrix(Z, nrow = n, dimnames = list(NULL, nm))
        if (centre && int) Z <- sweep(Z, 2, colSums(wt * Z) / sum(wt))
        Z <- Z * sqrt(wt)
        len <- sqrt(colSums(Z^2))
        Z <- sweep(Z, 2, ifelse(len > 0, len, Inf), "/")
        sv <- svd(Z)
        lam <- pmax(sv$d^2, 1e-12)
        stopifnot(isTRUE(all.equal(sort(eigen(crossprod(Z), symmetric = TRUE)$values, decreasing = TRUE),
                                   sv$d^2, tolerance = 1e-8, scale = 1)))
        phi <- sweep(sv$v^2, 2, lam, "/")          # variable j, eigenvalue k
        prop <- phi / rowSums(phi)
        list(names = arr(nm), rows = arr(lapply(seq_along(lam), function(k)
            list(Number = k, Eigenvalue = lam[k], ConditionIndex = sqrt(lam[1] / lam[k]),
                 proportions = setNames(as.list(prop[, k]), nm)))))
    }
    if (collin) res$CollinDiag <- collin_table(FALSE)
    if (collinoint) res$CollinDiagNoInt <- collin_table(TRUE)
    if (length(dep_eq) > 0) res$DependenceEquations <- arr(dep_eq)

    # matrices
    if (o$i) {
        # the swept crossproducts bordered by the dependent; a regressor left
        # out has a zero row and column
        nm <- c(cols, dep)
        m <- matrix(0, length(nm), length(nm), dimnames = list(nm, nm))
        m[scols, scols] <- C
        m[dep, scols] <- b[scols]
        m[scols, dep] <- b[scols]
        m[dep, dep] <- deviance(fit)
        res$InvXPX <- list(names = arr(nm), values = square(unname(m)))
    }
    if (o$covb && !is.na(MSE) && MSE > 0) {
        V <- vcov(fit)
        stopifnot(isTRUE(all.equal(unname(V), unname(C * MSE), tolerance = 1e-10)))
        res$CovB <- list(names = arr(scols), values = square(unname(V)))
    }
    if (o$corrb) {
        R <- cov2cor(C)
        if (!is.na(MSE) && MSE > 0) stopifnot(isTRUE(all.equal(unname(R), unname(cov2cor(vcov(fit))), tolerance = 1e-10)))
        res$CorrB <- list(names = arr(scols), values = square(unname(R)))
    }
    if (o$seqb) {
        seq_rows <- lapply(seq_len(p), function(k) {
            sub <- if (int) swept[seq_len(k - 1)] else swept[seq_len(k)]
            arr(unname(coef(fitof(sub))))
        })
        res$SeqParmEst <- list(names = arr(scols), values = arr(seq_rows))
    }
    res
}

expand <- function(d, f) d[rep(seq_len(nrow(d)), d[[f]]), , drop = FALSE]

cases <- list()
add_case <- function(name, data_names, program, note, dependents, tolerance = NULL) {
    cs <- list(name = name, data = arr(data_names), program = program, note = note)
    if (!is.null(tolerance)) cs$tolerance <- tolerance
    cs$dependents <- dependents
    cases[[length(cases) + 1]] <<- cs
}
all_words <- "ss1 ss2 stb tol vif pcorr1 pcorr2 scorr1(tests seqtests) scorr2(tests) clb i covb corrb seqb"
nobs_of <- function(read, used) list(read = read, used = used)

d <- data$stackloss
add_case("stackloss_all_columns", "stackloss",
    paste0("proc lfx data=rpt.stackloss; model y = x1 x2 x3 / ", all_words, "; run; quit;"),
    "Plain model with an intercept: every optional estimate column and the four matrices.",
    list(y = report(d, "y", c("x1", "x2", "x3"), o = all_opts, nobs = nobs_of(21, 21))))

add_case("stackloss_alpha10", "stackloss",
    "proc lfx data=rpt.stackloss; model y = x1 x2 x3 / clb alpha=0.1; run; quit;",
    "Confidence limits at alpha 0.1 (90% limits).",
    list(y = report(d, "y", c("x1", "x2", "x3"), o = opts("clb"), alpha = 0.1, nobs = nobs_of(21, 21))))

d <- data$swiss
add_case("swiss_weighted", "swiss",
    paste0("proc lfx data=rpt.swiss; model fertility = agriculture education catholic / ", all_words,
           "; weight w; run; quit;"),
    "WEIGHT: weighted sums of squares, weighted dependent mean and weighted total SS about the weighted mean.",
    list(fertility = report(d, "fertility", c("agriculture", "education", "catholic"), w = "w", o = all_opts,
                            nobs = nobs_of(47, 47))))

d <- data$trees
add_case("trees_noint", "trees",
    paste0("proc lfx data=rpt.trees; model volume = girth height / noint ", all_words, "; run; quit;"),
    "NOINT: total SS about zero with n degrees of freedom, R-square about zero, uncentred standardized estimates and VIF, every regressor row has its correlations and tests.",
    list(volume = report(d, "volume", c("girth", "height"), int = FALSE, o = all_opts, nobs = nobs_of(31, 31))))

d <- data$cars
add_case("cars_freq", "cars",
    paste0("proc lfx data=rpt.cars; model dist = speed / ", all_words, "; freq f; run; quit;"),
    "FREQ: each row counts f times (R fits the rows repeated); n is the sum of the frequencies.",
    list(dist = report(expand(d, "f"), "dist", "speed", o = all_opts, nobs = nobs_of(50, 50))))

d <- data$mtcars
two <- opts("ss1", "ss2", "scorr1", "scorr1_tests", "scorr1_seqtests", "clb", "i", "covb", "corrb", "seqb")
add_case("mtcars_two_dependents", "mtcars",
    "proc lfx data=rpt.mtcars; model mpg qsec = wt hp / ss1 ss2 scorr1(tests seqtests) clb i covb corrb seqb; run; quit;",
    paste("Two dependents of one MODEL statement, each with its own report: its own sequential SS, InvXPX bordered",
          "by that dependent only, and its own sequential estimates."),
    list(mpg = report(d, "mpg", c("wt", "hp"), o = two, nobs = nobs_of(32, 32)),
         qsec = report(d, "qsec", c("wt", "hp"), o = two, nobs = nobs_of(32, 32))))

d <- data$collinear
add_case("collinear_x2_twice_x1", "collinear",
    paste0("proc lfx data=rpt.collinear; model y = x1 x2 x3 / ", all_words, "; run; quit;"),
    paste("x2 = 2 * x1 exactly: x2 is left out (DF 0, Estimate 0, its statistics missing), x1 is biased (DF .B),",
          "the other values are those of the fit without x2; InvXPX has a zero row and column for x2,",
          "CovB, CorrB and SeqParmEst leave it out. Elements of InvXPX that are 0 in theory may carry rounding noise",
          "near 1e-15 (absolute comparison)."),
    list(y = report(d, "y", c("x1", "x2", "x3"), o = all_opts, nobs = nobs_of(12, 12))))

add_case("collinear_noint", "collinear",
    "proc lfx data=rpt.collinear; model y = x1 x2 x3 / noint ss1 ss2 stb tol vif clb i covb corrb seqb; run; quit;",
    paste("Without an intercept, x2 = 2 * x1 is left out: the uncentred sums scale the dependence coefficient,",
          "x1 is biased, and x2's row and column of InvXPX are zero at its own position (first row is x1)."),
    list(y = report(d, "y", c("x1", "x2", "x3"), int = FALSE,
                    o = opts("ss1", "ss2", "stb", "tol", "vif", "clb", "i", "covb", "corrb", "seqb"),
                    nobs = nobs_of(12, 12))))

add_case("collinear_with_intercept", "collinear",
    "proc lfx data=rpt.collinear; model y = x1 x3 x4 / ss1 ss2 stb tol vif clb i; run; quit;",
    paste("x4 = 3 - x1 / 2: the dependence equation has an intercept term (its coefficient is not scaled),",
          "so both the intercept and x1 are biased (DF .B)."),
    list(y = report(d, "y", c("x1", "x3", "x4"), o = opts("ss1", "ss2", "stb", "tol", "vif", "clb", "i"),
                    nobs = nobs_of(12, 12))))

d <- data$cars
add_case("cars_lackfit", "cars",
    "proc lfx data=rpt.cars; model dist = speed / lackfit; run; quit;",
    "LACKFIT with replicated speeds: pure error from the cell means of speed, lack of fit as the rest of the error.",
    list(dist = report(d, "dist", "speed", lackfit = TRUE, nobs = nobs_of(50, 50))))

d <- data$collinear
stopifnot(!anyDuplicated(d[, c("x1", "x3")]))
add_case("lackfit_no_replicates", "collinear",
    "proc lfx data=rpt.collinear; model y = x1 x3 / lackfit; run; quit;",
    "LACKFIT without replicated settings: pure error df 0 and SS 0 (MS missing), the lack-of-fit row repeats the error row, F and p missing.",
    list(y = report(d, "y", c("x1", "x3"), lackfit = TRUE, nobs = nobs_of(12, 12))))

d <- data$stackloss
add_case("stackloss_collin", "stackloss",
    "proc lfx data=rpt.stackloss; model y = x1 x2 x3 / collin collinoint; run; quit;",
    "Collinearity diagnostics with the intercept (CollinDiag) and about the means (CollinDiagNoInt).",
    list(y = report(d, "y", c("x1", "x2", "x3"), collin = TRUE, collinoint = TRUE, nobs = nobs_of(21, 21))))

d <- data$trees
add_case("trees_noint_collin", "trees",
    "proc lfx data=rpt.trees; model volume = girth height / noint collin collinoint; run; quit;",
    "Without an intercept CollinDiagNoInt has the same variables and values as CollinDiag.",
    list(volume = report(d, "volume", c("girth", "height"), int = FALSE, collin = TRUE, collinoint = TRUE,
                         nobs = nobs_of(31, 31))))

d <- data$collinear
add_case("collinear_collin", "collinear",
    "proc lfx data=rpt.collinear; model y = x1 x2 x3 / collin; run; quit;",
    paste("x2 = 2 * x1: the smallest eigenvalue of CollinDiag is 0 in theory and is floored to 1e-12, its",
          "condition index is the square root of the largest eigenvalue over 1e-12 and the floor dominates the",
          "proportions of x1 and x2. The intercept's and x3's proportions in the last row are 0 in theory."),
    list(y = report(d, "y", c("x1", "x2", "x3"), collin = TRUE, nobs = nobs_of(12, 12))))

d <- data$perfect
add_case("perfect_fit", "perfect",
    "proc lfx data=rpt.perfect; model y = x1 x2 / stb clb covb corrb; run; quit;",
    paste("y = 3 + 2 x1 - x2 exactly: SSE 0 with error df 5, FValue .I and ProbF 0, Root MSE 0, CV 0, R-square 1;",
          "standard errors 0 with t .I or .M and p 0, limits equal to the estimates; CovB is replaced by a message",
          "(no table), CorrB is the correlation form of the inverse."),
    list(y = report(d, "y", c("x1", "x2"), o = opts("stb", "clb", "covb", "corrb"), nobs = nobs_of(8, 8))))

d <- data$saturated
add_case("error_df_zero", "saturated",
    "proc lfx data=rpt.saturated; model y = x1 x2 / clb; run; quit;",
    "Three observations, three parameters: error df 0, so MSE, F, Root MSE, adjusted R-square, CV, standard errors, t, p and limits are missing.",
    list(y = report(d, "y", c("x1", "x2"), o = opts("clb"), nobs = nobs_of(3, 3))))

d <- data$constant
cres <- report(d, "y", "x", nobs = nobs_of(6, 6))
# the slope of a constant dependent is exactly 0 in theory; its t and p are
# "." only when the crossproducts make it exactly 0, so they are not checked
cres$ParameterEstimates[[2]]$tValue <- NULL
cres$ParameterEstimates[[2]]$Probt <- NULL
add_case("constant_dependent", "constant",
    "proc lfx data=rpt.constant; model y = x; run; quit;",
    "A constant dependent: total SS 0, so R-square and adjusted R-square are missing; MSE 0 gives Root MSE 0, CV 0 and F missing.",
    list(y = cres))

d <- data$missing
add_case("missing_values", "missing",
    "proc lfx data=rpt.missing; model y = x1 x2 / ss1 ss2 clb; run; quit;",
    "Rows with a missing regressor or dependent are left out: 10 read, 8 used.",
    list(y = report(d[complete.cases(d), ], "y", c("x1", "x2"), o = opts("ss1", "ss2", "clb"), nobs = nobs_of(10, 8))))

d <- data$longley
add_case("longley_vif", "longley",
    "proc lfx data=rpt.longley; model employed = deflator gnp unemployed armed_forces population year / ss1 ss2 stb tol vif clb; run; quit;",
    "Longley's ill-conditioned design: compared at relative 1e-6.",
    list(employed = report(d, "employed", c("deflator", "gnp", "unemployed", "armed_forces", "population", "year"),
                           o = opts("ss1", "ss2", "stb", "tol", "vif", "clb"), nobs = nobs_of(16, 16))),
    tolerance = 1e-6)

writeLines(paste0("{\"cases\": ", to_json(arr(cases)), "}"), file.path(out, "cases.json"))
cat(length(cases), "cases written to", file.path(out, "cases.json"), "\n")
