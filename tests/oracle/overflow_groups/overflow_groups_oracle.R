# A member of three BY groups whose middle group's sums overflow, and R's
# fits of the other two.  Writes data/groups.csv and data/expected.csv
# (key,value).  Run from anywhere:
#   Rscript tests/oracle/overflow_groups/overflow_groups_oracle.R
# Columns: g, y, x (group 2 near 1e160: its squares overflow a double), z
# (group 2 near 1e152: its sums are finite, but not with weight 1e5 on two
# observations), v1-v100 (small values, to make the read list long).
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
out <- file.path(here, "data")
dir.create(out, showWarnings = FALSE)

n <- 8
rows <- list()
for (g in 1:3) {
  i <- 1:n
  base_x <- i + ((i * i) %% 7) / 8
  base_z <- i + ((3 * i) %% 5) / 4
  d <- data.frame(g = g, y = 1 + g + 2 * base_x + (((5 * i + g) %% 9) - 4) / 8,
                  x = if (g == 2) base_x * 1e160 else base_x,
                  z = if (g == 2) base_z * 1e152 else base_z)
  for (k in 1:100) d[[paste0("v", k)]] <- ((i * k + g) %% 17) / 4
  rows[[g]] <- d
}
groups <- do.call(rbind, rows)
fmt <- function(v) sprintf("%.17g", v)
text <- as.data.frame(lapply(groups, fmt), stringsAsFactors = FALSE)
write.csv(text, file.path(out, "groups.csv"), row.names = FALSE, quote = FALSE)

# The fits are made on the values as the member holds them.
groups <- read.csv(file.path(out, "groups.csv"))
stopifnot(all(is.infinite(sum(groups$x[groups$g == 2]^2))),
          is.finite(sum(groups$z[groups$g == 2]^2)),
          is.infinite(sum(c(1e5, 1e5) * groups$z[groups$g == 2][1:2]^2)),
          is.infinite(sum(groups$v1[groups$g == 2] * groups$x[groups$g == 2]^2)))
expected <- list()
put <- function(key, value) expected[[key]] <<- value
put_fit <- function(key, fit) {
  s <- summary(fit)$coefficients
  for (v in rownames(s)) {
    put(paste0(key, ".coef.", v), s[v, "Estimate"])
    put(paste0(key, ".se.", v), s[v, "Std. Error"])
  }
  w <- if (is.null(weights(fit))) rep(1, length(residuals(fit))) else weights(fit)
  put(paste0(key, ".sse"), sum(w * residuals(fit)^2))
  put(paste0(key, ".df"), df.residual(fit))
}
for (g in c(1, 3)) {
  d <- groups[groups$g == g, ]
  # The data pass's fit of y on x.
  put_fit(paste0("g", g, ".x"), lm(y ~ x, d))
  # REWEIGHT OBS. <= 2 / WEIGHT=1e5 of the fit of y on z (the observation
  # numbers count within the BY group).
  put_fit(paste0("g", g, ".z"), lm(y ~ z, d, weights = c(1e5, 1e5, rep(1, n - 2))))
  # WEIGHT v1 with the fit of y on x (v1 is positive in every row).
  stopifnot(all(d$v1 > 0))
  put_fit(paste0("g", g, ".xw"), lm(y ~ x, d, weights = d$v1))
}
v <- unlist(expected)
write.csv(data.frame(key = names(v), value = sprintf("%.17g", v)), file.path(out, "expected.csv"),
          row.names = FALSE, quote = FALSE)
