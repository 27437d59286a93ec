# Observation statistics from R: the sixteen OUTPUT statistics and DFBETAS
# per observation, the heteroscedasticity-consistent covariance (sandwich),
# White's direct test statistic and the partial regression
# residuals.  Rerun from the repository root:
#     Rscript tests/oracle/obsstats/obsstats_oracle.R
# It writes data/*.csv and cases.json.  Nothing here comes from lfx.
#
# Per observation (R functions on lm(..., weights = w), FREQ cases fitted on
# the rows repeated f times, each row's values taken from its first copy):
#   PRED, STDP, LCLM, UCLM   predict(interval = "confidence", se.fit = TRUE)
#   LCL, UCL, STDI           predict(interval = "prediction", weights = w);
#                            STDI = (upr - fit) / qt(0.975, df)
#   RESIDUAL                 y - PRED
#   H                        hatvalues; for a row not in the fit (a FREQ or
#                            weight of 0, a missing dependent) w (se.fit/sigma)^2
#   STUDENT                  rstandard; STDR = RESIDUAL / STUDENT (sigma
#                            sqrt((1 - h)/w) where the residual is 0)
#   COOKD, RSTUDENT, DFFITS, COVRATIO, DFBETAS   cooks.distance, rstudent,
#                            dffits, covratio, dfbetas
#   PRESS                    RESIDUAL / (1 - hatvalues) (the residual deleted
#                            in the data's units; rstandard(type = "predictive")
#                            gives it for an unweighted fit)
# Where the observation is not used, R gives NaN or Inf or nothing, the
# expected value is null (the procedure's missing value) as the procedure's
# rules state: a missing regressor makes every statistic missing; a missing
# dependent leaves PRED, STDP, the limits, STDI and H; a weight or frequency
# of 0 leaves PRED, STDP, LCLM, UCLM, RESIDUAL and H (w h0, so 0 for a zero
# weight) and, for a frequency of 0 with a positive weight, STDI, LCL, UCL,
# STDR = sqrt(STDP^2 + sigma^2 / w) and STUDENT; leverage 1 leaves PRED,
# STDP, the limits, STDI, RESIDUAL and H; error df 1 has no RSTUDENT,
# DFFITS, COVRATIO or DFBETAS.
library(sandwich)
library(MASS)
source("tests/oracle/report/json_writer.R")
datadir <- "tests/oracle/obsstats/data"
dir.create(datadir, showWarnings = FALSE)
stats16 <- c("PRED", "STDP", "LCLM", "UCLM", "LCL", "UCL", "RESIDUAL", "STDR", "STUDENT", "COOKD", "H", "PRESS",
             "RSTUDENT", "DFFITS", "COVRATIO", "STDI")

set.seed(20261214)
n <- 24
base <- data.frame(x1 = round(rnorm(n, 10, 3), 3), x2 = round(runif(n, -2, 5), 3))
base$y <- round(3 + 1.5 * base$x1 - 2 * base$x2 + rnorm(n, 0, 0.5 + 0.3 * abs(base$x2)), 3)
base$w <- round(runif(n, 0.5, 3), 2)
base$f <- sample(1:3, n, replace = TRUE)

# The statistics of every row of `d` for the model `terms` (regressor
# names), weights `wname` (or NULL) and frequencies `fname` (or NULL).
observation_stats <- function(d, terms, wname = NULL, fname = NULL, intercept = TRUE) {
  w <- if (is.null(wname)) rep(1, nrow(d)) else d[[wname]]
  f <- if (is.null(fname)) rep(1, nrow(d)) else d[[fname]]
  complete <- complete.cases(d[, c("y", terms)])
  used <- complete & w > 0 & f > 0
  rows <- rep(which(used), f[used])
  fd <- d[rows, ]
  fd$.w <- w[rows]
  fml <- as.formula(paste("y ~", paste(terms, collapse = " + "), if (!intercept) "- 1" else ""))
  m <- lm(fml, data = fd, weights = .w)
  df <- df.residual(m)
  sigma <- summary(m)$sigma
  q <- qt(0.975, df)
  first <- match(seq_len(nrow(d)), rows)  # the first copy of each used row in fd
  out <- vector("list", nrow(d))
  nterms <- length(coef(m))
  for (i in seq_len(nrow(d))) {
    s <- setNames(as.list(rep(NA_real_, 16)), stats16)
    dfb <- rep(NA_real_, nterms)
    if (all(!is.na(d[i, terms]))) {
      nd <- d[i, , drop = FALSE]
      cm <- predict(m, newdata = nd, se.fit = TRUE, interval = "confidence")
      s$PRED <- cm$fit[1, "fit"]; s$STDP <- cm$se.fit[1]
      s$LCLM <- cm$fit[1, "lwr"]; s$UCLM <- cm$fit[1, "upr"]
      h0 <- (cm$se.fit[1] / sigma)^2
      if (w[i] > 0) {
        pm <- suppressWarnings(predict(m, newdata = nd, interval = "prediction", weights = w[i]))
        s$LCL <- pm[1, "lwr"]; s$UCL <- pm[1, "upr"]; s$STDI <- (pm[1, "upr"] - pm[1, "fit"]) / q
      }
      s$H <- w[i] * h0
      if (!is.na(d$y[i])) s$RESIDUAL <- d$y[i] - s$PRED
      if (!is.na(d$y[i]) && !is.na(first[i])) {
        k <- first[i]
        h <- hatvalues(m)[k]
        s$H <- h
        if (h > 1 - 1e-10) {
          s$STDP <- cm$se.fit[1]
        } else {
          s$STUDENT <- rstandard(m)[k]
          s$STDR <- if (abs(s$RESIDUAL) > 1e-12) s$RESIDUAL / s$STUDENT else sigma * sqrt((1 - h) / w[i])
          s$COOKD <- cooks.distance(m)[k]
          s$PRESS <- s$RESIDUAL / (1 - h)  # rstandard(type = "predictive") scales by sqrt(w)
          if (df > 1) {
            s$RSTUDENT <- rstudent(m)[k]; s$DFFITS <- dffits(m)[k]; s$COVRATIO <- covratio(m)[k]
            dfb <- dfbetas(m)[k, ]
          }
        }
      } else if (!is.na(d$y[i]) && f[i] == 0 && w[i] > 0) {
        s$STDR <- sqrt(cm$se.fit[1]^2 + sigma^2 / w[i])
        s$STUDENT <- s$RESIDUAL / s$STDR
      }
      if (!is.na(d$y[i]) && f[i] > 0 && w[i] == 0) s$H <- 0
      if (is.na(d$y[i]) || f[i] == 0 || w[i] == 0) {
        # no residual-based statistics beyond those set above
      }
      if (w[i] == 0) s$STDI <- s$LCL <- s$UCL <- NA
    }
    s$DFBETAS <- arr(unname(dfb))
    out[[i]] <- s
  }
  list(model = m, rows = out)
}

cases <- list()
add_case <- function(name, data_name, d, terms, program, wname = NULL, fname = NULL, note = "") {
  d <- write_data(data_name, d)
  r <- observation_stats(d, terms, wname, fname)
  cases[[name]] <<- list(data = data_name, program = program, note = note, rows = arr(r$rows))
  r$model
}

m_basic <- add_case("basic", "basic", base[, c("x1", "x2", "y")], c("x1", "x2"),
  "proc lfx data=obs.basic; model y = x1 x2 / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  note = "unweighted, 24 observations")

wd <- base[, c("x1", "x2", "y", "w")]
wd$w[5] <- 0
invisible(add_case("weighted_zero", "weighted", wd, c("x1", "x2"),
  "proc lfx data=obs.weighted; weight w; model y = x1 x2 / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  wname = "w", note = "WEIGHT w with a zero weight at observation 5"))

fd <- base[, c("x1", "x2", "y", "f")]
fd$f[7] <- 0
invisible(add_case("freq", "freq", fd, c("x1", "x2"),
  "proc lfx data=obs.freq; freq f; model y = x1 x2 / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  fname = "f", note = "FREQ f (R repeats the rows), a frequency of 0 at observation 7"))

md <- base[, c("x1", "x2", "y")]
md$y[3] <- NA
md$x2[5] <- NA
invisible(add_case("missing", "missing", md, c("x1", "x2"),
  "proc lfx data=obs.missing; model y = x1 x2 / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  note = "a missing dependent at observation 3, a missing regressor at observation 5"))

ld <- base[, c("x1", "x2", "y")]
ld$d <- as.numeric(seq_len(n) == 7)
invisible(add_case("leverage_one", "leverage", ld, c("x1", "x2", "d"),
  "proc lfx data=obs.leverage; model y = x1 x2 d / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  note = "d is 1 only at observation 7, whose leverage is 1"))

sd <- base[1:4, c("x1", "x2", "y")]
invisible(add_case("df_one", "small", sd, c("x1", "x2"),
  "proc lfx data=obs.small; model y = x1 x2 / r clm cli influence; output out=o p=PRED stdp=STDP lclm=LCLM uclm=UCLM lcl=LCL ucl=UCL r=RESIDUAL stdr=STDR student=STUDENT cookd=COOKD h=H press=PRESS rstudent=RSTUDENT dffits=DFFITS covratio=COVRATIO stdi=STDI; run; quit;",
  note = "four observations, three parameters: error df 1"))

# ---- heteroscedasticity-consistent covariance --------------------------------
packed <- function(V) { out <- c(); for (g in seq_len(nrow(V))) for (k in 1:g) out <- c(out, V[g, k]); arr(out) }
# The sandwich written out, (X'X)^-1 X' diag(omega) X (X'X)^-1, for the case
# vcovHC cannot give: its HC2 and HC3 are NaN at leverage 1.  Checked
# against vcovHC on the basic case below.
by_hand <- function(m, omega) {
  X <- model.matrix(m); B <- solve(crossprod(X))
  B %*% crossprod(X * sqrt(omega(residuals(m), hatvalues(m)))) %*% B
}
hc_entry <- function(m, type, omega = NULL) {
  V <- if (is.null(omega)) vcovHC(m, type = type) else by_hand(m, omega)
  b <- coef(m); se <- sqrt(diag(V)); t <- b / se; edf <- df.residual(m)
  list(type = type, acov = packed(V),
       HCStdErr = arr(unname(se)), HCTValue = arr(unname(t)), HCProbt = arr(unname(2 * pt(-abs(t), edf))),
       HCLowerCL = arr(unname(b - qt(0.975, edf) * se)), HCUpperCL = arr(unname(b + qt(0.975, edf) * se)))
}
hcc <- list()
mw <- lm(y ~ x1 + x2, data = read.csv(file.path(datadir, "weighted.csv"), na.strings = "."), weights = w,
         subset = w > 0)
for (k in 0:3) {
  type <- paste0("HC", k)
  hcc[[paste0("basic_", type)]] <- c(list(data = "basic", method = k), hc_entry(m_basic, type))
  hcc[[paste0("weighted_", type)]] <- c(list(data = "weighted", method = k), hc_entry(mw, type))
}
# Leverage 1: HC2 and HC3 leave that observation's squared residual as it is.
ml <- lm(y ~ x1 + x2 + d, data = read.csv(file.path(datadir, "leverage.csv")))
for (k in 2:3) {
  omega <- function(res, diaghat) ifelse(diaghat > 1 - 1e-10, res^2, res^2 / (1 - diaghat)^(k - 1))
  stopifnot(all(abs(by_hand(m_basic, omega) - vcovHC(m_basic, type = paste0("HC", k))) <
                1e-12 * max(abs(vcovHC(m_basic, type = paste0("HC", k))))))
  hcc[[paste0("leverage_HC", k)]] <- c(list(data = "leverage", method = k), hc_entry(ml, paste0("HC", k), omega))
}

# ---- White's test, direct form: u' D^+ u -------------------------------------
white <- function(X, e) {
  n <- nrow(X); p <- ncol(X)
  prods <- c(); for (i in 1:p) for (j in 1:i) prods <- cbind(prods, X[, i] * X[, j])
  psi <- sweep(prods, 2, colMeans(prods))
  # Each product in units of its own spread, so that the rank and the
  # generalised inverse do not depend on the regressors' units (the
  # statistic does not: u' D^+ u is the same for any column scaling).
  spread <- sqrt(colSums(psi^2))
  psi <- sweep(psi, 2, ifelse(spread > 0, spread, 1), "/")
  lambda <- e^2 - sum(e^2) / n
  u <- colSums(lambda * psi)
  D <- crossprod(psi * lambda)
  stat <- drop(t(u) %*% ginv(D) %*% u)
  df <- qr(D, tol = 1e-9)$rank
  list(ChiSq = stat, DF = df, ProbChiSq = pchisq(stat, df, lower.tail = FALSE))
}
white_cases <- list()
X <- model.matrix(m_basic)
white_cases$basic <- c(list(data = "basic", model = "y = x1 x2"), white(X, residuals(m_basic)))
sb <- base[, c("x1", "x2", "y")]
sb$b <- as.numeric(base$x2 > 1.5)
sb$xs <- sb$x1 * 1e-5
invisible(write_data("white", sb))
mb <- lm(y ~ x1 + b, data = sb)
white_cases$binary <- c(list(data = "white", model = "y = x1 b"), white(model.matrix(mb), residuals(mb)))
ms <- lm(y ~ xs + b, data = sb)
white_cases$rescaled <- c(list(data = "white", model = "y = xs b"), white(model.matrix(ms), residuals(ms)))

# ---- partial regression residuals -------------------------------------------
pd <- base[, c("x1", "x2", "y")]
pd$x3 <- pd$x1 + pd$x2  # left out of the fit: a combination of x1 and x2
pd$x4 <- round(base$w * 2, 2)
invisible(write_data("partial", pd))
partial_columns <- c("Intercept", "x1", "x2", "x3", "x4")
Xp <- cbind(Intercept = 1, pd[, c("x1", "x2", "x4")])
fit_cols <- c("Intercept", "x1", "x2", "x4")
ey <- residuals(lm(pd$y ~ as.matrix(Xp) - 1))
partial <- list()
for (col in partial_columns) {
  if (col == "x3") {
    ux <- residuals(lm(pd$x3 ~ as.matrix(Xp) - 1)); vy <- ey
  } else {
    others <- as.matrix(Xp[, setdiff(fit_cols, col), drop = FALSE])
    ux <- residuals(lm(as.matrix(Xp)[, col] ~ others - 1))
    vy <- residuals(lm(pd$y ~ others - 1))
  }
  partial[[col]] <- list(u = arr(unname(ux)), v = arr(unname(vy)))
}

out <- list(cases = cases, hcc = hcc, white = white_cases,
            partial = list(data = "partial", program = "proc lfx data=obs.partial; model y = x1 x2 x3 x4 / partial; run; quit;",
                           columns = partial))
writeLines(to_json(out), "tests/oracle/obsstats/cases.json")
