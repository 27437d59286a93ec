# Writes the refit fixtures of tests/oracle/model/data: a small data set with an
# exactly collinear column (x3 = x1 + x2) and an exact-fit response, and the
# values R's lm and anova give for the fits the tests make.
# Usage: Rscript tests/oracle/model/refit_oracle.R  (from the repository root)
out <- "tests/oracle/model/data"
set.seed(12)
n <- 12
x1 <- round(rnorm(n, 5, 2), 2)
x2 <- round(rnorm(n, 3, 1), 2)
x3 <- x1 + x2
x4 <- round(runif(n, 0, 10), 2)
y <- round(2 + 0.5 * x1 - 1.5 * x2 + 0.8 * x4 + rnorm(n), 2)
yexact <- 1 + x1 + 2 * x2
d <- data.frame(x1, x2, x3, x4, y, yexact)
write.csv(d, file.path(out, "collinear.csv"), row.names = FALSE, quote = FALSE)
d <- read.csv(file.path(out, "collinear.csv"))  # the values the tests read

v <- list()
add <- function(prefix, values) for (k in names(values)) v[[paste0(prefix, k)]] <<- unname(values[[k]])
full <- coef(lm(y ~ x1 + x2 + x3 + x4, d))            # x3 aliased: NA
add("full.", full[!is.na(full)])
add("delete_x1.", coef(lm(y ~ x2 + x3 + x4, d)))
a <- anova(lm(y ~ x1 + x2 + x4, d))
add("ss1.", setNames(a[["Sum Sq"]][1:3], c("x1", "x2", "x4")))
r <- coef(lm(y ~ I(x1 + x2) + x4, d))                  # restriction b1 = b2
add("restricted.", c(b0 = r[[1]], b1 = r[[2]], b2 = r[[2]], b4 = r[[3]]))
g <- anova(lm(y ~ x4, d), lm(y ~ x4 + x1 + x2, d))
add("group.", c(ss = g[2, "Sum of Sq"], f = g[2, "F"], p = g[2, "Pr(>F)"], df = g[2, "Df"]))
lines <- sprintf("%s,%.17g", names(v), unlist(v))
writeLines(c("key,value", lines), file.path(out, "refit_expected.csv"))
