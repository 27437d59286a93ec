# Writes the lack-of-fit and collinearity cases of the fitted-model report
# (cases_lackfit_collin.json and the data sets they read), in the format of
# cases.json.  Lack of fit: R's anova(fit, saturated fit) where the saturated
# fit has one mean per distinct regressor setting; FREQ is reproduced by
# repeating rows.  Collinearity: the Belsley-Kuh-Welsch decomposition from
# svd() of the design scaled to unit column length (with the column of ones
# for the table with the intercept, centred columns without it).
# Usage (repository root, after report_oracle.R, whose longley.csv it reads):
#   Rscript tests/oracle/report/lackfit_collin_oracle.R
library(jsonlite)
out <- "tests/oracle/report"
dir.create(file.path(out, "data"), showWarnings = FALSE)
num <- function(x) if (is.na(x) || !is.finite(x)) NULL else unname(x)
write_data <- function(d, name) {
  d[] <- lapply(d, function(col) sprintf("%.17g", col))
  write.csv(d, file.path(out, "data", paste0(name, ".csv")),
            row.names = FALSE, quote = FALSE)
  read.csv(file.path(out, "data", paste0(name, ".csv")))
}

# The ANOVA with lack-of-fit rows, as the report lays it out.
lackfit_anova <- function(fit, saturated, n_total, intercept = TRUE) {
  sse <- deviance(fit); edf <- df.residual(fit)
  y <- model.response(model.frame(fit)); w <- weights(fit)
  if (is.null(w)) w <- rep(1, length(y))
  tss <- if (intercept) sum(w * (y - sum(w * y) / sum(w))^2) else sum(w * y^2)
  mdf <- length(coef(fit)) - intercept
  mss <- tss - sse; mms <- mss / mdf; f <- mms / (sse / edf)
  pe_ss <- deviance(saturated); pe_df <- df.residual(saturated)
  lof_df <- edf - pe_df
  # No lack-of-fit DF: the model fits every setting's mean, so the two sums
  # of squares agree and the lack-of-fit SS is 0 (their difference is noise).
  lof_ss <- if (lof_df == 0) 0 else sse - pe_ss
  lof_ms <- if (lof_df != 0) lof_ss / lof_df else NA
  pe_ms <- if (pe_df != 0) pe_ss / pe_df else NA
  lof_f <- if (is.na(lof_ms) || is.na(pe_ms)) NA else lof_ms / pe_ms
  lof_p <- if (is.na(lof_f)) NA else pf(lof_f, lof_df, pe_df, lower.tail = FALSE)
  list(model = list(DF = mdf, SS = mss, MS = mms, FValue = f,
                    ProbF = pf(f, mdf, edf, lower.tail = FALSE)),
       error = list(DF = edf, SS = sse, MS = sse / edf),
       lack_of_fit = list(DF = lof_df, SS = lof_ss, MS = num(lof_ms), FValue = num(lof_f), ProbF = num(lof_p)),
       pure_error = list(DF = pe_df, SS = pe_ss, MS = num(pe_ms)),
       total = list(DF = n_total - intercept, SS = tss),
       total_label = if (intercept) "corrected" else "uncorrected")
}

estimates <- function(fit) {
  s <- coef(summary(fit))
  lapply(seq_len(nrow(s)), function(i) list(
    Variable = if (rownames(s)[i] == "(Intercept)") "Intercept" else rownames(s)[i],
    DF = 1, Estimate = s[i, 1], StdErr = s[i, 2], tValue = s[i, 3], Probt = s[i, 4]))
}

cases <- list()
add_lackfit <- function(name, d, formula, program, note, weights = NULL, freq = NULL) {
  dd <- d
  if (!is.null(freq)) dd <- d[rep(seq_len(nrow(d)), d[[freq]]), ]
  dd$wt_ <- if (is.null(weights)) 1 else dd[[weights]]
  fit <- lm(formula, dd, weights = wt_)
  regs <- all.vars(formula)[-1]
  dd$cell_ <- interaction(dd[regs], drop = TRUE)
  sat <- lm(as.formula(paste(all.vars(formula)[1], "~ cell_")), dd, weights = wt_)
  s <- summary(fit)
  dep <- list(ANOVA = lackfit_anova(fit, sat, nrow(dd)),
              FitStatistics = list(RootMSE = s$sigma, RSquare = s$r.squared, AdjRSq = s$adj.r.squared),
              ParameterEstimates = estimates(fit))
  deps <- list(); deps[[all.vars(formula)[1]]] <- dep
  cases[[length(cases) + 1]] <<- list(name = name, data = list(program_data(program)),
                                      program = program, note = note, dependents = deps)
}
program_data <- function(program) sub(".*data=rpt\\.([A-Za-z0-9_]+).*", "\\1", program)

set.seed(2026)
# One regressor at five settings, three replicates each, a curved response.
x <- rep(1:5, each = 3)
y <- round(3 + 0.8 * x + 0.35 * x^2 + rnorm(15, sd = 0.6), 3)
w <- round(runif(15, 0.5, 2), 3)
f <- sample(1:3, 15, replace = TRUE)
rep1 <- write_data(data.frame(x, y, w, f), "lackfit_replicated")
add_lackfit("lackfit_replicated", rep1, y ~ x,
  "proc lfx data=rpt.lackfit_replicated; model y = x / lackfit; run; quit;",
  "five settings of x with three replicates each")
add_lackfit("lackfit_weighted", rep1, y ~ x,
  "proc lfx data=rpt.lackfit_replicated; weight w; model y = x / lackfit; run; quit;",
  "the replicated design with a WEIGHT variable", weights = "w")
add_lackfit("lackfit_freq", rep1, y ~ x,
  "proc lfx data=rpt.lackfit_replicated; freq f; model y = x / lackfit; run; quit;",
  "the replicated design with a FREQ variable (rows repeated in R)", freq = "f")

# Two regressors on a 3 x 2 grid, unbalanced replication, one setting alone.
x1 <- c(1, 1, 1, 2, 2, 3, 3, 3, 3, 1, 2, 3, 2)
x2 <- c(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1)
y2 <- round(1 + 0.5 * x1 + 2 * x2 + 0.4 * x1 * x2 + rnorm(13, sd = 0.3), 3)
grid <- write_data(data.frame(x1, x2, y = y2), "lackfit_grid")
add_lackfit("lackfit_two_regressors", grid, y ~ x1 + x2,
  "proc lfx data=rpt.lackfit_grid; model y = x1 x2 / lackfit; run; quit;",
  "settings are the pairs (x1, x2); the pair (1, 1) and (3, 1) occur once")

# Every setting distinct: no pure error, the lack-of-fit row repeats the
# error row and its F test is not computable.
xd <- 1:8
yd <- round(2 + xd + rnorm(8, sd = 0.5), 3)
distinct <- write_data(data.frame(x = xd, y = yd), "lackfit_distinct")
fit <- lm(y ~ x, distinct)
sse <- deviance(fit)
cases[[length(cases) + 1]] <- list(
  name = "lackfit_distinct", data = list("lackfit_distinct"),
  program = "proc lfx data=rpt.lackfit_distinct; model y = x / lackfit; run; quit;",
  note = "all settings distinct: pure error 0 on 0 DF; its mean square and the lack-of-fit F are not computable",
  dependents = list(y = list(ANOVA = list(
    error = list(DF = 6, SS = sse, MS = sse / 6),
    lack_of_fit = list(DF = 6, SS = sse, MS = sse / 6, FValue = NULL, ProbF = NULL),
    pure_error = list(DF = 0, SS = 0, MS = NULL)))))
# jsonlite drops NULL list members; keep explicit nulls for the missing cells.
explicit_null <- function(x) if (is.list(x)) lapply(x, explicit_null) else x

# Two settings of x for a straight line: no lack-of-fit DF, so the
# lack-of-fit SS is 0 and its mean square and F test are not computable.
# The settings are close, so the error SS of the fit carries rounding well
# above the zero tolerance of the dependent's sum of squares.
two <- write_data(data.frame(x = c(39.3, 39.3, 39.3, 39.3, 38.74, 38.74),
                             y = c(69.46, 66.402, 75.964, 36.343, 70.447, 28.085)), "lackfit_two_settings")
add_lackfit("lackfit_two_settings", two, y ~ x,
  "proc lfx data=rpt.lackfit_two_settings; model y = x / lackfit; run; quit;",
  "two close settings of x: lack of fit on 0 DF with SS 0, mean square and F test not computable")

# Collinearity diagnostics.
bkw <- function(X, names) {
  Z <- sweep(X, 2, sqrt(colSums(X^2)), "/")
  s <- svd(Z)
  lambda <- s$d^2
  phi <- sweep(s$v^2, 2, lambda, "/")           # phi[j, k] = v_jk^2 / lambda_k
  prop <- phi / rowSums(phi)
  lapply(seq_along(lambda), function(k) list(
    Number = k, Eigenvalue = lambda[k], ConditionIndex = sqrt(lambda[1] / lambda[k]),
    proportions = setNames(as.list(prop[, k]), names)))
}
collin_case <- function(name, d, regs, dep, tolerance = NULL, note) {
  X <- as.matrix(d[regs])
  with_int <- cbind(1, X)
  centred <- scale(X, center = TRUE, scale = FALSE)
  program <- sprintf("proc lfx data=rpt.%s; model %s = %s / collin collinoint; run; quit;",
                     name, dep, paste(regs, collapse = " "))
  deps <- list()
  deps[[dep]] <- list(
    CollinDiag = list(names = c("Intercept", regs), rows = bkw(with_int, c("Intercept", regs))),
    CollinDiagNoInt = list(names = regs, rows = bkw(centred, regs)))
  case <- list(name = paste0("collin_", name), data = list(name), program = program, note = note,
               dependents = deps)
  if (!is.null(tolerance)) case$tolerance <- tolerance
  cases[[length(cases) + 1]] <<- case
}
# Longley's data as report_oracle.R writes it (run that script first).
lo <- read.csv(file.path(out, "data", "longley.csv"))
collin_case("longley", lo, c("deflator", "gnp", "unemployed", "armed_forces", "population", "year"),
            "employed", tolerance = 1e-5,
            note = paste("Longley's data: the scaled design with the intercept has a largest condition",
                         "index near 4.3e4; forming crossproducts squares it (about 1.9e9), so the",
                         "smallest eigenvalue keeps about seven digits against svd of the design;",
                         "compared at 1e-5 relative"))

writeLines(toJSON(list(cases = cases), auto_unbox = TRUE, digits = I(17), null = "null", pretty = TRUE),
           file.path(out, "cases_lackfit_collin.json"))
