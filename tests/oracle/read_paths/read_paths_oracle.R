# Expected counts, sums and fits of the read-path table
# (tests/support/read_path_cases.h, run through every read path by
# tests/module/crossproducts/read_path_table_in_host_test.cpp and
# tests/module/indb/read_path_table_pgtest.cpp).
#   Rscript tests/oracle/read_paths/read_paths_oracle.R   (from the repository root)
# Reads data/six.csv, data/constant.csv and data/edges.csv, makes the
# generated data set (the test writes the same rows: generated_row in
# read_path_cases.h), and writes expected.csv (key,value).
#
# The record rule, written out here on its own: a missing weight, frequency
# or model value makes a record missing; a negative weight counts 0; the
# frequency is floored, 0 below 1; a record is used when w*f > 0.  The fits
# are R's lm on the used records expanded by their floored frequencies,
# each copy with its weight w: the frequency counts in N and in the error
# degrees of freedom.
dir <- "tests/oracle/read_paths"
na <- c("", ".", "._", paste0(".", LETTERS))
rd <- function(name) read.csv(file.path(dir, "data", name), na.strings = na)

generated <- function() {
  i <- 1:18000
  x1 <- ((i * 37) %% 101) / 4
  x2 <- ((i * 11) %% 23) - 11
  y <- 3 + 0.5 * x1 - 0.25 * x2 + (((i * 7919) %% 13) - 6) / 8 + (i %% 5) / 2
  w <- c(0.25, 0.5, 1, 2)[i %% 4 + 1]
  w[i %% 97 == 0] <- 0
  w[i %% 89 == 0] <- -1
  w[i %% 83 == 0] <- NA
  f <- c(1, 2, 4)[i %% 3 + 1]
  f[i %% 79 == 0] <- 0.5
  f[i %% 73 == 0] <- 2.5
  f[i %% 71 == 0] <- NA
  f[i %% 1009 == 0] <- 1000
  x1[i %% 61 == 0] <- NA
  y[i %% 59 == 0] <- NA
  data.frame(y, x1, x2, w, f)
}

e <- list()
put <- function(key, value) e[[key]] <<- value

# One case: the data, the model's variables (dependent first), whether
# WEIGHT w and FREQ f are given.
fit_case <- function(name, d, vars, weighted, counted) {
  n <- nrow(d)
  w <- if (weighted) d$w else rep(1, n)
  f <- if (counted) d$f else rep(1, n)
  miss <- is.na(w) | is.na(f) | apply(is.na(d[, vars, drop = FALSE]), 1, any)
  fl <- ifelse(is.na(f), 0, ifelse(f >= 1, floor(f), 0))
  wv <- ifelse(is.na(w), 0, pmax(w, 0))
  used <- !miss & wv * fl > 0
  put(paste0(name, ".read"), n)
  put(paste0(name, ".used"), sum(used))
  put(paste0(name, ".missing"), sum(miss))
  put(paste0(name, ".nonpositive"), sum(!miss & !used))
  put(paste0(name, ".freq_read"), if (counted) sum(fl) else 0)
  put(paste0(name, ".freq_used"), sum(fl[used]))
  # The sums of squares and crossproducts of the used records, weight w*f.
  u <- (wv * fl)[used]
  X <- cbind(Intercept = 1, as.matrix(d[used, vars]))
  S <- t(X) %*% (u * X)
  for (a in colnames(S)) for (b in colnames(S)) put(paste0(name, ".sscp.", a, ".", b), S[a, b])
  # The fit on the expanded records.
  rows <- rep(which(used), fl[used])
  x <- d[rows, vars]
  x$.w <- wv[rows]
  m <- lm(reformulate(vars[-1], vars[1]), data = x, weights = .w)
  s <- summary(m)
  put(paste0(name, ".n"), length(rows))
  put(paste0(name, ".dfe"), m$df.residual)
  put(paste0(name, ".sse"), sum(x$.w * resid(m)^2))
  put(paste0(name, ".rmse"), s$sigma)
  put(paste0(name, ".probf"), unname(pf(s$fstatistic[1], s$fstatistic[2], s$fstatistic[3], lower.tail = FALSE)))
  cf <- coef(m)
  names(cf)[names(cf) == "(Intercept)"] <- "Intercept"
  se <- coef(s)[, 2]
  names(se)[names(se) == "(Intercept)"] <- "Intercept"
  for (v in names(cf)) {
    if (is.na(cf[v])) {
      put(paste0(name, ".aliased.", v), 1)
    } else {
      put(paste0(name, ".est.", v), unname(cf[v]))
      put(paste0(name, ".se.", v), unname(se[v]))
    }
  }
}

fit_case("six", rd("six.csv"), c("y", "x"), TRUE, TRUE)
fit_case("constant", rd("constant.csv"), c("y", "x", "c"), TRUE, FALSE)
edges <- rd("edges.csv")
fit_case("edges", edges, c("y", "x1", "x2", "c", "k"), TRUE, TRUE)
fit_case("edges_plain", edges, c("y", "x1", "x2"), FALSE, FALSE)
fit_case("generated", generated(), c("y", "x1", "x2"), TRUE, TRUE)

write.csv(data.frame(key = names(e), value = sprintf("%.17g", unlist(e))),
          file.path(dir, "expected.csv"), row.names = FALSE, quote = FALSE)
