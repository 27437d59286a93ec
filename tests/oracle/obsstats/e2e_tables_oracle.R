# The expectations of tests/e2e/obsstats_tables.lfx from R's lm on the
# stackloss data: the studentized residuals behind the residual picture
# (one '*' per whole 0.5, at most six, on the residual's side of the centre
# bar), the sum of squared residuals and PRESS.  Rerun from the repository
# root:
#     Rscript tests/oracle/obsstats/e2e_tables_oracle.R
d <- read.csv("tests/e2e/data/stackloss.csv")
m <- lm(y ~ x1 + x2 + x3, data = d)
r <- rstandard(m)
picture <- function(s) {
  p <- strsplit("|      |      | ", "")[[1]]
  k <- min(6, trunc(abs(2 * s)))
  if (k > 0) { if (s > 0) p[8 + seq_len(k)] <- "*" else p[8 - seq_len(k)] <- "*" }
  sub(" +$", "", paste(p, collapse = ""))
}
num <- function(x) sprintf("%.17g", x)
objects <- 'doc["steps"][0]["output"][0]["children"]'
table <- paste0('[t for g in ', objects, ' if g["name"] == "ObswiseStats" for dep in g["children"] for t in dep["children"] if t["name"] == "OutputStatistics"][0]')
factoid <- paste0('[t for g in ', objects, ' if g["name"] == "ObswiseStats" for dep in g["children"] for t in dep["children"] if t["name"] == "ResidualStatistics"][0]')
lines <- c("# Written by tests/oracle/obsstats/e2e_tables_oracle.R from R's lm; do not edit.", "exit 0",
           "out Output Statistics", "out Residual Statistics", "out Predicted Residual SS (PRESS)",
           "out DFBETAS")
for (i in seq_along(r)) {
  lines <- c(lines, sprintf('json %s["rows"][%d]["Picture"].rstrip() == "%s"', table, i - 1, picture(r[i])))
  lines <- c(lines, sprintf('json abs(%s["rows"][%d]["StudentResidual"] - %s) <= 1e-9 * abs(%s)', table, i - 1,
                            num(r[i]), num(r[i])))
}
sse <- sum(residuals(m)^2)
press <- sum((residuals(m) / (1 - hatvalues(m)))^2)
lines <- c(lines, sprintf('json abs(%s["rows"][1]["Value"] - %s) <= 1e-9 * %s', factoid, num(sse), num(sse)),
           sprintf('json abs(%s["rows"][2]["Value"] - %s) <= 1e-9 * %s', factoid, num(press), num(press)),
           sprintf('json abs(%s["rows"][0]["Value"]) <= 1e-9', factoid))
writeLines(lines, "tests/e2e/obsstats_tables.expect")
