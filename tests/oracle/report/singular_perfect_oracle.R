# Writes cases_singular_perfect.json (in the format of cases.json) and the
# data set it reads besides perfect.csv:
# - a regressor that is a combination of three columns (x3 = x1 + 2 x2 - 1):
#   the fit without x3 (lm), its X'X inverse bordered by the estimates and
#   SSE, with x3's row and column exactly 0 ("exact_zeros": the test
#   compares the fixture's zeros of that case exactly, as a reader sees a
#   left-out column: no rounding of later sweeps shown as an estimate);
# - the perfect fit of perfect.csv (y = 3 + 2 x1 - x2, written by
#   report_oracle.R) with SCORR1(TESTS SEQTESTS): x1's sequential F is that
#   of the nested fit y ~ x1 (anova), x2's leaves nothing over, so its
#   sequential F is infinite (".I") with p 0; the F tests against the error
#   mean square are not computable (MSE 0).
# Usage (repository root, after report_oracle.R):
#   Rscript tests/oracle/report/singular_perfect_oracle.R
library(jsonlite)
out <- "tests/oracle/report"
write_data <- function(d, name) {
  d[] <- lapply(d, function(col) sprintf("%.17g", col))
  write.csv(d, file.path(out, "data", paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
  read.csv(file.path(out, "data", paste0(name, ".csv")))
}
square <- function(m) lapply(seq_len(nrow(m)), function(i) unname(m[i, ]))
cases <- list()

set.seed(20261216)
n <- 12
x1 <- round(runif(n, 0, 10), 2)
x2 <- round(runif(n, 0, 5), 2)
x4 <- round(runif(n, 0, 3), 1)
x3 <- round(x1 + 2 * x2 - 1, 2)
y <- round(1000 * (1 + x1 - x2 + 0.5 * x4 + rnorm(n)), 1)
d <- write_data(data.frame(x1, x2, x3, x4, y), "dependence_three_terms")
fit <- lm(y ~ x1 + x2 + x4, d)
X <- model.matrix(fit)
C <- solve(crossprod(X))
b <- coef(fit)
nm <- c("Intercept", "x1", "x2", "x3", "x4", "y")
kept <- c(1, 2, 3, 5)
m <- matrix(0, 6, 6)
m[kept, kept] <- C
m[6, kept] <- b
m[kept, 6] <- b
m[6, 6] <- deviance(fit)
s <- summary(fit)$coefficients
est <- function(name, j, df) list(Variable = name, DF = df, Estimate = unname(b[j]), StdErr = unname(s[j, 2]))
cases[[length(cases) + 1]] <- list(
  name = "dependence_three_terms", data = list("dependence_three_terms"),
  program = "proc lfx data=rpt.dependence_three_terms; model y = x1 x2 x3 x4 / i; run; quit;",
  note = paste("x3 = x1 + 2 x2 - 1: x3 is left out; InvXPX is the inverse of the fit without x3 bordered by",
               "its estimates and SSE, x3's row and column exactly 0"),
  exact_zeros = TRUE,
  dependents = list(y = list(
    InvXPX = list(names = nm, values = square(m)),
    DependenceEquations = list(list(left = "x3", terms = list(Intercept = -1, x1 = 1, x2 = 2))),
    ParameterEstimates = list(est("Intercept", 1, ".B"), est("x1", 2, ".B"), est("x2", 3, ".B"),
                              list(Variable = "x3", DF = 0, Estimate = 0, StdErr = NULL),
                              est("x4", 4, 1)))))

p <- read.csv(file.path(out, "data", "perfect.csv"))
full <- lm(y ~ x1 + x2, p)
stopifnot(deviance(full) < 1e-20 * sum(p$y^2))
nested <- lm(y ~ x1, p)
tss <- sum((p$y - mean(p$y))^2)
ss1_x1 <- tss - deviance(nested)
ss1_x2 <- deviance(nested)
a <- anova(nested)
cases[[length(cases) + 1]] <- list(
  name = "perfect_fit_seqtests", data = list("perfect"),
  program = "proc lfx data=rpt.perfect; model y = x1 x2 / scorr1(tests seqtests); run; quit;",
  note = paste("perfect fit: x1's sequential F is the nested fit's; after x2 nothing is left, so its",
               "sequential F is infinite with p 0; F against the error mean square (0) is not computable"),
  dependents = list(y = list(ParameterEstimates = list(
    list(Variable = "Intercept", SemiCorrTypeI = NULL, CumRSquare = 0, FValueI = NULL, ProbFI = NULL,
         SeqFValueI = NULL, SeqProbFI = NULL),
    list(Variable = "x1", SemiCorrTypeI = ss1_x1 / tss, CumRSquare = ss1_x1 / tss, FValueI = NULL,
         ProbFI = NULL, SeqFValueI = a["x1", "F value"], SeqProbFI = a["x1", "Pr(>F)"]),
    list(Variable = "x2", SemiCorrTypeI = ss1_x2 / tss, CumRSquare = 1, FValueI = NULL, ProbFI = NULL,
         SeqFValueI = ".I", SeqProbFI = 0)))))

writeLines(toJSON(list(cases = cases), auto_unbox = TRUE, digits = I(17), null = "null", pretty = TRUE),
           file.path(out, "cases_singular_perfect.json"))
