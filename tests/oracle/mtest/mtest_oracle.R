# Multivariate hypotheses of seeded multivariate regressions from
# car::linearHypothesis (its SSPE, SSPH and the four statistics with their F
# approximations), stats::cancor (squared canonical correlations), the
# canonical-correlation rows computed by hand from their formulas, and a
# seeded Monte Carlo of the null distributions (Wishart draws) for the exact
# p-values.  Writes beside this script:
#   mtest_data.csv     the data (y1 y2 y3 x1 x2 x3, 20 rows)
#   mtest_cases.txt    one block per hypothesis:
#     case <name> <p> <q> <error df> <hl_form>
#     E <p*p values by rows>          (car's SSPE)
#     H <p*p values by rows>          (car's SSPH)
#     theta <p values>                (eigenvalues of (E+H)^-1 H, descending)
#     stat <i> <value> <F> <df1> <df2> <p>   i = 0 Wilks, 1 Pillai, 2 HL, 3 Roy
#     cancor <squared canonical correlations from stats::cancor> (some cases)
#     canrow <i> <CanCorr> <AdjCanCorr> <StdErr> <LR> <F> <df1> <df2> <p>
#     end
#   hl_form says where the Hotelling-Lawley row comes from: "car" (the
#   Pillai-Samson form car uses throughout, in the statistics row), "mckeon"
#   (the statistics row is car's and is not used: mtest_statsmodels.py writes
#   the row from statsmodels' mv_test form into mtest_statsmodels.txt) or "hand" (computed here from the formula, d = 3: df2 = 4).
#   mtest_mc.txt       lines "mc <code> <p> <q> <error df> <statistic> <P> <se>"
#     code 1 Wilks (P(L <= l)), 3 Hotelling-Lawley, 4 Roy (upper tails).
# Run: Rscript tests/oracle/mtest/mtest_oracle.R (from the repository root),
# then /usr/bin/python3 tests/oracle/mtest/mtest_statsmodels.py.
suppressMessages(library(car))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("--file=", "", args[grep("--file=", args)])))
set.seed(20261214)
n <- 20
x1 <- round(rnorm(n, 10, 3), 2); x2 <- round(runif(n, 0, 8), 2); x3 <- round(rnorm(n, 0, 2), 2)
e <- matrix(rnorm(3 * n), n, 3) %*% chol(matrix(c(1, .5, .3, .5, 1, .4, .3, .4, 1), 3))
y1 <- round(1 + 0.15 * x1 - 0.1 * x2 + 0.5 * x3 + e[, 1], 3)
y2 <- round(2 - 0.05 * x1 + 0.12 * x2 + 0.4 * x3 + e[, 2], 3)
y3 <- round(-1 + 0.1 * x1 + 0.05 * x2 - 0.3 * x3 + e[, 3], 3)
d <- data.frame(y1, y2, y3, x1, x2, x3)
write.csv(d, file.path(here, "mtest_data.csv"), row.names = FALSE, quote = FALSE)

out <- file(file.path(here, "mtest_cases.txt"), "w")
num <- function(x) paste(sprintf("%.17g", x), collapse = " ")

# Rao's F of a Wilks lambda with p responses, q hypothesis df, error df ve.
rao <- function(lambda, p, q, ve) {
  t <- if (p^2 + q^2 - 5 > 0) sqrt((p^2 * q^2 - 4) / (p^2 + q^2 - 5)) else 1
  df1 <- p * q; df2 <- 1 - p * q / 2 + (ve + q + 1 - (p + q + 3) / 2) * t
  y <- lambda^(1 / t); f <- (1 / y - 1) * df2 / df1
  c(f, df1, df2, pf(f, df1, df2, lower.tail = FALSE))
}

# The canonical-correlation rows: correlation, adjusted correlation (the
# bias correction with its running bound), standard error and the
# likelihood ratio of this and the later roots with Rao's F.
canrows <- function(theta, p, q, ve) {
  t <- min(p, q); l <- ve + q + 1; bound <- 1; rows <- list(); theta <- pmax(theta, 0)
  for (i in 1:t) {
    th <- theta[i]; rho <- sqrt(th)
    adj <- NA
    if (l >= 2 && th >= 1e-4) {
      others <- theta[seq_len(t)[-i]]
      if (all(abs(th - others) >= 0.02)) {
        T <- sum(others / (th - others))
        delta <- 0.5 * (1 - th) / (rho * (l - 1)) * (q - 2 + p - th + 2 * (1 - th) * T)
        if (delta >= 0 && rho - delta <= bound) { adj <- rho - delta; bound <- adj }
      }
    }
    se <- sqrt((1 - th)^2 / (l - 1))
    lr <- prod(1 - theta[i:t])
    rows[[i]] <- c(i - 1, rho, adj, se, lr, rao(lr, p - i + 1, q - i + 1, ve))
  }
  rows
}

emit <- function(name, fit, L, P = NULL, hl_form = "car", cc = NULL, rhs = NULL) {
  lh <- if (!is.null(rhs)) linearHypothesis(fit, L, rhs = rhs)
        else if (is.null(P)) linearHypothesis(fit, L) else linearHypothesis(fit, L, P = P)
  E <- lh$SSPE; H <- lh$SSPH; p <- nrow(E); q <- lh$df; ve <- lh$df.residual
  theta <- sort(Re(eigen(solve(E + H) %*% H)$values), decreasing = TRUE)
  cat(sprintf("case %s %d %d %d %s\n", name, p, q, ve, hl_form), file = out)
  cat("E", num(t(E)), "\n", file = out); cat("H", num(t(H)), "\n", file = out)
  cat("theta", num(theta), "\n", file = out)
  eig <- Re(eigen(qr.coef(qr(E), H), symmetric = FALSE)$values)
  st <- list(car:::Wilks(eig, q, ve), car:::Pillai(eig, q, ve), car:::HL(eig, q, ve), car:::Roy(eig, q, ve))
  for (i in 1:4) {
    s <- st[[i]]
    pv <- pf(s[2], s[3], s[4], lower.tail = FALSE)
    if (i == 3 && hl_form == "hand") {  # d = ve - p = 3: df2 = 4, F = 4 U / df1
      s <- c(s[1], 4 * s[1] / (p * q), p * q, 4); pv <- pf(s[2], s[3], s[4], lower.tail = FALSE)
    }
    cat(sprintf("stat %d %s\n", i - 1, num(c(s, pv))), file = out)
  }
  if (!is.null(cc)) cat("cancor", num(cc), "\n", file = out)
  for (r in canrows(theta, p, q, ve)) cat("canrow", num(r), "\n", file = out)
  cat("end\n", file = out)
  list(p = p, q = q, ve = ve, theta = theta)
}

Y <- cbind(y1, y2, y3)
fit <- lm(Y ~ x1 + x2 + x3, data = d)
X <- cbind(x1, x2, x3)
# MTEST x1, x2 (s = 2; partial canonical correlations given x3).
rx <- residuals(lm(cbind(x1, x2) ~ x3)); ry <- residuals(lm(Y ~ x3))
c12 <- emit("x1x2", fit, c("x1 = 0", "x2 = 0"), hl_form = "mckeon", cc = cancor(rx, ry)$cor^2)
# MTEST; all regressors (s = 3), canonical correlations of X and Y.
call <- emit("all", fit, c("x1 = 0", "x2 = 0", "x3 = 0"), hl_form = "mckeon", cc = cancor(X, Y)$cor^2)
# MTEST y1 - y2, y2 - y3, x1: transformed responses (s = 1).
P <- t(rbind(c(1, -1, 0), c(0, 1, -1)))
invisible(emit("trans", fit, c("x1 = 0"), P = P, hl_form = "car"))
# MTEST x1 - x2 = 0.1: the constant of every response (car takes the
# right-hand side of a multivariate hypothesis as a matrix, one column per
# response; written in the text of the hypothesis it would be dropped).
invisible(emit("const", fit, matrix(c(0, 1, -1, 0), 1), hl_form = "car", rhs = matrix(0.1, 1, 3)))
# Eight observations: error df 4 = p + 1, so d - 1 = 0 and the
# Hotelling-Lawley trace takes the Pillai-Samson form.
fit8 <- lm(Y[1:8, ] ~ x1[1:8] + x2[1:8] + x3[1:8])
invisible(emit("small", fit8, c("x1[1:8] = 0", "x2[1:8] = 0"), hl_form = "car"))
# Ten observations: error df 6, d = 3, df2 = 4.
fit10 <- lm(Y[1:10, ] ~ x1[1:10] + x2[1:10] + x3[1:10])
invisible(emit("d3", fit10, c("x1[1:10] = 0", "x2[1:10] = 0"), hl_form = "hand"))
close(out)

# Null distributions by Monte Carlo: E ~ W_p(ve, I), H ~ W_p(q, I), the
# eigenvalues of (E + H)^-1 H.  Statistic values: the data's (x1x2, all) and
# fixed ones in the body of the null.
mc <- file(file.path(here, "mtest_mc.txt"), "w")
N <- 200000
simulate <- function(p, q, ve, N) {
  t(vapply(seq_len(N), function(k) {
    E <- crossprod(matrix(rnorm(ve * p), ve, p)); H <- crossprod(matrix(rnorm(q * p), q, p))
    th <- Re(eigen(solve(E + H, H), only.values = TRUE)$values)
    th <- pmin(pmax(th, 0), 1 - 1e-15)
    c(prod(1 - th), sum(th / (1 - th)), max(th) / (1 - max(th)))
  }, numeric(3)))
}
for (cfg in list(list(p = 3, q = 2, ve = 16, th = c12$theta), list(p = 3, q = 3, ve = 16, th = call$theta),
                 list(p = 2, q = 4, ve = 12, th = NULL))) {
  pilot <- simulate(cfg$p, cfg$q, cfg$ve, 20000)
  sims <- simulate(cfg$p, cfg$q, cfg$ve, N)
  stats <- if (is.null(cfg$th)) NULL else {
    th <- cfg$th[seq_len(min(cfg$p, cfg$q))]
    c(prod(1 - th), sum(th / (1 - th)), th[1] / (1 - th[1]))
  }
  # Points in the body of the null (its 50% and 10% points from a
  # separate pilot run).
  quant <- rbind(c(quantile(pilot[, 1], 0.5), quantile(pilot[, 2], 0.5), quantile(pilot[, 3], 0.5)),
                 c(quantile(pilot[, 1], 0.1), quantile(pilot[, 2], 0.9), quantile(pilot[, 3], 0.9)))
  values <- rbind(stats, quant)
  for (r in seq_len(nrow(values))) {
    for (j in 1:3) {
      x <- values[r, j]
      hit <- if (j == 1) sims[, 1] <= x else sims[, j] >= x
      P <- mean(hit); se <- sqrt(P * (1 - P) / N)
      cat(sprintf("mc %d %d %d %d %.17g %.17g %.17g\n", c(1, 3, 4)[j], cfg$p, cfg$q, cfg$ve, x, P, se), file = mc)
    }
  }
}
close(mc)
