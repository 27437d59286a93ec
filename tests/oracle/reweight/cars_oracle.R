# Expected values of tests/e2e/reweight_cars.lfx (REWEIGHT on R's mtcars with
# carb as the WEIGHT variable), printed as the lines of
# tests/e2e/reweight_cars.expect that check them.  Each fit is R's lm with the
# weights that the REWEIGHT statements leave in force (0 takes an observation
# out); the HC3 covariance is sandwich's vcovHC, the tests car's
# linearHypothesis, the pure error anova() against the cell-means model.
# Usage: Rscript tests/oracle/reweight/cars_oracle.R  (from the repository root)
suppressMessages({ library(sandwich); library(car) })
d <- read.csv("tests/e2e/data/mtcars.csv")
n <- nrow(d)
num <- function(x) sprintf("%.12g", x)
flat <- '(f := lambda n: [n] + [x for c in n.get("children", []) for x in f(c)]) and '
tables <- function(step, name) sprintf('[t for n in doc["steps"][%d]["output"] for t in f(n) if t["name"] == "%s"]', step, name)
close <- function(expr, value, tol = 1e-8) cat(sprintf('json %sabs(%s - %s) <= %g * max(1, abs(%s))\n', flat, expr, num(value), tol, num(value)))

# Step 1: MODEL mpg = wt hp; REWEIGHT OBS. = 5; REWEIGHT R. > 2 / WEIGHT=0.25
# (residuals of the fit without observation 5, every observation included).
w1 <- d$carb; w1[5] <- 0
d$w1 <- w1
m1 <- lm(mpg ~ wt + hp, data = d, weights = w1, subset = w1 > 0)
r1 <- d$mpg - predict(m1, newdata = d)
sel <- which(r1 > 2)
stopifnot(all(abs(r1 - 2) > 0.01))
w2 <- w1; w2[sel] <- 0.25
d$w2 <- w2
m2 <- lm(mpg ~ wt + hp, data = d, weights = w2, subset = w2 > 0)
cat("# selected by r. > 2:", sel, "\n")
# OUTPUT after the refit (observation 5 is out of the fit: its residual is
# y - p, its Cook's D missing and its leverage 0).
p <- predict(m2, newdata = d)
X <- model.matrix(~ wt + hp, d)
C <- solve(t(X) %*% (w2 * X))
h <- w2 * rowSums((X %*% C) * X)
cd <- rep(NA, n); cd[w2 > 0] <- cooks.distance(m2)
for (i in c(1, 2, 5, 8)) {
  r <- num(d$mpg[i] - p[i])
  data <- paste(sapply(d[i, 1:12], as.character), collapse = ",")
  cat(sprintf("near o.csv 1e-8 %s,%s,%s,%s,%s\n", data, num(p[i]), r,
              if (is.na(cd[i])) "." else num(cd[i]), num(h[i])))
}
# The refit's estimates with HC3 standard errors (the last report of step 1).
pe <- paste0(tables(0, "ParameterEstimates"), '[-1]["rows"]')
hc <- sqrt(diag(vcovHC(m2, type = "HC3")))
se <- sqrt(diag(vcov(m2)))
for (k in 1:3) {
  close(sprintf('%s[%d]["Estimate"]', pe, k - 1), coef(m2)[[k]])
  close(sprintf('%s[%d]["StdErr"]', pe, k - 1), se[[k]])
  close(sprintf('%s[%d]["HCStdErr"]', pe, k - 1), hc[[k]])
}
nobs <- paste0(tables(0, "NObs"), '[-1]["rows"][1]["N"]')
cat(sprintf('json %s%s == %d\n', flat, nobs, sum(w2 > 0)))
# TEST wt = 0, hp = 0 on the refit, plain and with HC3.
lh <- linearHypothesis(m2, c("wt = 0", "hp = 0"))
close(paste0(tables(0, "TestANOVA"), '[0]["rows"][0]["FValue"]'), lh$F[2])
lhc <- linearHypothesis(m2, c("wt = 0", "hp = 0"), vcov. = vcovHC(m2, type = "HC3"), test = "Chisq")
close(paste0(tables(0, "ACovTestANOVA"), '[0]["rows"][0]["ChiSq"]'), lhc$Chisq[2])

# Step 2: MODEL mpg = cyl / LACKFIT; REWEIGHT OBS. = 5 / WEIGHT=3;
# REWEIGHT am = 1 AND hp > 150.
w3 <- d$carb; w3[5] <- 3; w3[d$am == 1 & d$hp > 150] <- 0
cat("# taken out by am = 1 and hp > 150:", which(d$am == 1 & d$hp > 150), "\n")
d$w3 <- w3
k <- w3 > 0
a <- anova(lm(mpg ~ cyl, data = d[k, ], weights = w3), lm(mpg ~ factor(cyl), data = d[k, ], weights = w3))
anova_row <- function(source) sprintf('[r for r in %s[-1]["rows"] if r["Source"] == "%s"][0]', tables(1, "ANOVA"), source)
close(paste0(anova_row("Pure Error"), '["SS"]'), a$RSS[2])
cat(sprintf('json %s%s["DF"] == %d\n', flat, anova_row("Pure Error"), a$Res.Df[2]))
close(paste0(anova_row("Lack of Fit"), '["SS"]'), a$`Sum of Sq`[2])
close(paste0(anova_row("Lack of Fit"), '["FValue"]'), a$F[2])
