# Interactive refits in later RUN groups and the observation counts of the
# data pass (tests/module/frame/interactive_refits_in_host_test.cpp and
# tests/module/crossproducts/record_counts_in_host_test.cpp).
#   Rscript tests/oracle/model/interactive_oracle.R   (from the repository root)
# Writes data/interactive.csv, data/interactive_expected.csv (key,value).
out <- "tests/oracle/model/data"
set.seed(20261216)
n <- 14
x1 <- round(rnorm(n, 10, 3), 2); x2 <- round(rnorm(n, 5, 2), 2); x3 <- round(runif(n, 0, 10), 2)
y <- round(2 + 0.5 * x1 - 1.2 * x2 + 0.3 * x3 + rnorm(n), 3)
# Weights and frequencies for the counts: weight 0, weight -1, frequency
# 0.5 (not used), 2.9 (used twice), and a row missing y whose frequency is
# below 1 (missing, not "non-positive").
w <- c(1, 0, 2, -1, 1.5, 1, 1, 2, 1, 1, 0.5, 1, 1, 1)
f <- c(1, 1, 0.5, 2, 2.9, 1, 0.4, 1, 3, 1, 1, 1, 0.5, 1)
ymiss <- y; ymiss[13] <- NA
d <- data.frame(x1, x2, x3, y, w, f, ymiss)
write.csv(d, file.path(out, "interactive.csv"), row.names = FALSE, na = "")

e <- c()
put <- function(prefix, m) {
  cf <- coef(m)
  names(cf)[names(cf) == "(Intercept)"] <- "Intercept"
  for (k in names(cf)) e[[paste0(prefix, ".", k)]] <<- unname(cf[k])
  e[[paste0(prefix, ".rmse")]] <<- summary(m)$sigma
}
# MODEL y = x1 x2; then ADD x3; DELETE x1; REWEIGHT obs. = 2 (weight 0);
# RESTRICT x2 = 0, each in its own RUN group.
put("fit0", lm(y ~ x1 + x2, d))
put("fit1", lm(y ~ x1 + x2 + x3, d))
put("fit2", lm(y ~ x2 + x3, d))
put("fit3", lm(y ~ x2 + x3, d[-2, ]))
put("fit4", lm(y ~ x3, d[-2, ]))

# Counts of the data pass with WEIGHT w, FREQ f and MODEL ymiss = x1 x2.
miss <- is.na(d$ymiss)
fl <- ifelse(is.na(d$f), 0, ifelse(d$f >= 1, floor(d$f), 0))
u <- pmax(d$w, 0) * fl
used <- !miss & u > 0
e[["read"]] <- n
e[["used"]] <- sum(used)
e[["missing"]] <- sum(miss)
e[["nonpositive"]] <- sum(!miss & u <= 0)
e[["freq_read"]] <- sum(fl)
e[["freq_used"]] <- sum(fl[used])
m <- lm(ymiss ~ x1 + x2, d[used, ], weights = u[used])
# With frequencies the error degrees of freedom are the frequency sum less
# the parameters: rescale R's sigma (fitted on the rows) accordingly.
e[["counts.rmse"]] <- sqrt(sum(u[used] * resid(m)^2) / (sum(fl[used]) - 3))
e[["counts.x1"]] <- unname(coef(m)["x1"])

write.csv(data.frame(key = names(e), value = sprintf("%.17g", unlist(e))),
          file.path(out, "interactive_expected.csv"), row.names = FALSE, quote = FALSE)
