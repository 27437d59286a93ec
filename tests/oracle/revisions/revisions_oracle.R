# Expected values of results read after the model changed: the
# heteroscedasticity-consistent results of a restricted refit, the PRESS
# statistic beside HC options, from R's lm and sandwich.  A restricted fit
# is fitted as the equivalent reparametrised lm; its HC covariance in the
# model's own parameters is T V T' with beta = T gamma (+ a constant).
# Rerun from anywhere: Rscript tests/oracle/revisions/revisions_oracle.R
suppressPackageStartupMessages(library(sandwich))
here <- local({
  a <- commandArgs(FALSE); f <- sub("^--file=", "", a[grep("^--file=", a)])
  dirname(normalizePath(f))
})
out <- list()
put <- function(key, value) out[[key]] <<- unname(value)

data(swiss)
sw <- swiss
names(sw) <- c("Fertility", "Agriculture", "Examination", "Education", "Catholic", "Infant")
stopifnot(isTRUE(all.equal(sw, read.csv(file.path(here, "..", "refits", "data", "swiss.csv")),
                           check.attributes = FALSE)))

# 1. restrict Agriculture = Catholic on Fertility ~ Agriculture Education
#    Catholic, HC0: estimates, HC standard errors, t, p, HC limits, the
#    ACOV matrix and TEST Education = 0's HC chi-square.
g <- lm(Fertility ~ I(Agriculture + Catholic) + Education, data = sw)
V <- vcovHC(g, type = "HC0")
T <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0, 1, 0))
names4 <- c("Intercept", "Agriculture", "Education", "Catholic")
b <- drop(T %*% coef(g)); A <- T %*% V %*% t(T)
se <- sqrt(diag(A)); tv <- b / se; df <- df.residual(g)
q <- qt(0.975, df)
for (k in 1:4) {
  n <- names4[k]
  put(paste0("r0.est.", n), b[k]); put(paste0("r0.hcse.", n), se[k])
  put(paste0("r0.hct.", n), tv[k]); put(paste0("r0.hcp.", n), 2 * pt(-abs(tv[k]), df))
  put(paste0("r0.hclo.", n), b[k] - q * se[k]); put(paste0("r0.hcup.", n), b[k] + q * se[k])
  for (j in 1:4) put(paste0("r0.acov.", n, ".", names4[j]), A[k, j])
}
put("r0.test.chisq", b[3]^2 / A[3, 3])
put("r0.test.p", pchisq(b[3]^2 / A[3, 3], 1, lower.tail = FALSE))

# 2. The same restriction with NOINT and HCCMETHOD=3: leverages of the
#    restricted (reparametrised) fit.
g <- lm(Fertility ~ 0 + I(Agriculture + Catholic) + Education, data = sw)
V <- vcovHC(g, type = "HC3")
T <- rbind(c(1, 0), c(0, 1), c(1, 0)); names3 <- c("Agriculture", "Education", "Catholic")
b <- drop(T %*% coef(g)); se <- sqrt(diag(T %*% V %*% t(T)))
for (k in 1:3) {
  put(paste0("r3.est.", names3[k]), b[k]); put(paste0("r3.hcse.", names3[k]), se[k])
}

# 3. restrict intercept = 50 with HCCMETHOD=2: Fertility - 50 on the
#    regressors without an intercept.
g <- lm(I(Fertility - 50) ~ 0 + Agriculture + Education + Catholic, data = sw)
V <- vcovHC(g, type = "HC2")
for (k in 1:3) {
  put(paste0("ri.est.", names3[k]), coef(g)[k]); put(paste0("ri.hcse.", names3[k]), sqrt(V[k, k]))
}

# 4. HC0 after REWEIGHT obs. = 5 (observation 5 out), then the restriction.
g <- lm(Fertility ~ I(Agriculture + Catholic) + Education, data = sw[-5, ])
V <- vcovHC(g, type = "HC0")
T <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1), c(0, 1, 0))
b <- drop(T %*% coef(g)); se <- sqrt(diag(T %*% V %*% t(T)))
for (k in 1:4) {
  put(paste0("rw.est.", names4[k]), b[k]); put(paste0("rw.hcse.", names4[k]), se[k])
}

# 5. PRESS of Fertility and Infant on Agriculture Education, and after
#    restrict Agriculture = Education then delete Catholic from Agriculture
#    Education Catholic (the restricted two-regressor fit).
press <- function(f) sum((residuals(f) / (1 - hatvalues(f)))^2)
put("press.Fertility", press(lm(Fertility ~ Agriculture + Education, data = sw)))
put("press.Infant", press(lm(Infant ~ Agriculture + Education, data = sw)))
put("press.restricted", press(lm(Fertility ~ I(Agriculture + Education), data = sw)))
# BY groups: the first 24 provinces and the rest
put("press.by1", press(lm(Fertility ~ Agriculture + Education, data = sw[1:24, ])))
put("press.by2", press(lm(Fertility ~ Agriculture + Education, data = sw[25:47, ])))
bysw <- cbind(part = rep(c(1, 2), c(24, 23)), sw)
write.csv(bysw, file.path(here, "data", "swiss_parts.csv"), row.names = FALSE)

# 6. mtcars: restrict wt = hp, then the HC covariance of (wt, hp) is of
#    rank 1: TEST wt = 0, hp = 0 is singular under it.
write.csv(mtcars[, c("mpg", "wt", "hp")], file.path(here, "data", "mtcars.csv"), row.names = FALSE)
g <- lm(mpg ~ I(wt + hp), data = mtcars)
T <- rbind(c(1, 0), c(0, 1), c(0, 1))
A <- T %*% vcovHC(g, type = "HC0") %*% t(T)
stopifnot(qr(A[2:3, 2:3])$rank == 1)
put("mt.hcse.wt", sqrt(A[2, 2]))

v <- unlist(out)
write.csv(data.frame(key = names(v), value = sprintf("%.17g", v)), file.path(here, "data", "expected.csv"),
          row.names = FALSE, quote = FALSE)
