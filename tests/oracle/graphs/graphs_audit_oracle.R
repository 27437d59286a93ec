# Writes tests/e2e/graphs_dependents.expect, graphs_traces.expect and
# graphs_limits.expect: the hidden tables of the statistical graphs of those
# programs against R, on data the other graph tests do not use.
#   - diagnostics: lm with influence.measures (hatvalues, rstudent,
#     cooks.distance, dffits, dfbetas) of each dependent's own model, with
#     its own n and p in the cut-offs 4/n, 2p/n, 2, 2 sqrt(p/n), 2/sqrt(n);
#   - the forward selection (F to enter, SLENTRY=0.15) done here step by
#     step with anova; its step criteria by their formulas (Cp and Sawa's
#     BIC with the full model's MSE);
#   - ridge traces: VIF = diag((R + kI)^-1 R (R + kI)^-1) and standardized
#     estimates (R + kI)^-1 r, R = cor(X), r = cor(X, y), per BY group;
#   - all-subsets Cp: every subset fitted with lm, the two smallest Cp kept.
#   Rscript tests/oracle/graphs/graphs_audit_oracle.R   (from the root)
lc <- read.csv("tests/e2e/data/lifecycle.csv")
mt <- read.csv("tests/e2e/data/mtcars_am.csv")
g17 <- function(x) sprintf("%.17g", x)
py_list <- function(x) paste0("[", paste(x, collapse = ", "), "]")
py_set <- function(x) if (length(x)) paste0("{", paste0('"', x, '"', collapse = ", "), "}") else "set()"
py_nums <- function(x) if (length(x)) paste0("{", paste(x, collapse = ", "), "}") else "set()"
f <- '(f := lambda n: [n] + [x for c in n.get("children", []) for x in f(c)])'
tables <- function(step, name) sprintf('[t for n in doc["steps"][%d]["output"] for t in f(n) if t["name"] == "%s"]', step, name)
header <- c("# Written by tests/oracle/graphs/graphs_audit_oracle.R from R; do not edit.", "exit 0")
out <- list(graphs_dependents = header, graphs_traces = header, graphs_limits = header)
current <- "graphs_dependents"
lines <- header
# The lines that follow go to that program's expect file.
into <- function(name) {
  out[[current]] <<- lines
  current <<- name
  lines <<- out[[name]]
}
json <- function(cond) lines <<- c(lines, paste("json", f, "and", cond))

# The checks of one PhantomOutputStatistics table against an lm fit; labels
# by the first ID variable (the car or country) and observation numbers.
diagnostics <- function(step, k, fit, ids) {
  n <- nrow(model.frame(fit)); p <- length(coef(fit))
  cook <- cooks.distance(fit); h <- hatvalues(fit); rs <- rstudent(fit)
  dff <- dffits(fit); dfb <- as.matrix(dfbetas(fit))
  T <- sprintf("%s[%d]", tables(step, "PhantomOutputStatistics"), k - 1)
  json(sprintf('len(%s["rows"]) == %d', T, n))
  close <- function(col, v) json(sprintf('max(abs(r["%s"] - v) for r, v in zip(%s["rows"], %s)) < 1e-8', col, T, py_list(g17(v))))
  close("PredictedValue", fitted(fit)); close("Residual", residuals(fit)); close("CooksD", cook)
  close("HatDiagonal", h); close("RStudent", rs)
  json(sprintf('max(abs((r["DFFITS"] if r["DFFITS"] is not None else r["DFFITSOUT"]) - v) for r, v in zip(%s["rows"], %s)) < 1e-8', T, py_list(g17(dff))))
  # With ID variables the labels are the first ID's values, else the
  # observation numbers (counted within the BY group).
  obs <- as.integer(rownames(model.frame(fit)))  # the observation numbers of the used rows
  json(sprintf('[int(r["Observation"]) for r in %s["rows"]] == %s', T, py_list(obs)))
  labelled <- function(col, which) {
    if (is.null(ids))
      json(sprintf('{int(r["%s"]) for r in %s["rows"] if r["%s"] is not None} == %s', col, T, col, py_nums(obs[which])))
    else
      json(sprintf('{r["%s"].strip() for r in %s["rows"] if r["%s"].strip()} == %s', col, T, col, py_set(ids[which])))
  }
  labelled("CooksDLabel", cook > 4 / n)
  labelled("OutLevLabel", h > 2 * p / n | abs(rs) > 2)
  json(sprintf('{int(r["Observation"]) for r in %s["rows"] if r["DFFITSOUT"] is not None} == %s', T, py_nums(obs[abs(dff) > 2 * sqrt(p / n)])))
  for (j in seq_len(p))
    json(sprintf('{int(r["Observation"]) for r in %s["rows"] if r["_DFBETASOUT%d"] is not None} == %s', T, j, py_nums(obs[abs(dfb[, j]) > 2 / sqrt(n)])))
  json(sprintf('"_DFBETAS%d" not in [c["name"] for c in %s["columns"]]', p + 1, T))
}

into("graphs_dependents")
# ---- graphs_dependents step 0: forward selection of two dependents ----------------------------
forward <- function(dep, cands, data, slentry) {
  inmodel <- character(0); steps <- list()
  repeat {
    left <- setdiff(cands, inmodel)
    if (!length(left)) break
    base <- lm(reformulate(if (length(inmodel)) inmodel else "1", dep), data)
    pv <- sapply(left, function(v) anova(base, lm(reformulate(c(inmodel, v), dep), data))[2, "Pr(>F)"])
    if (min(pv) >= slentry) break
    inmodel <- c(inmodel, left[which.min(pv)])
    steps[[length(steps) + 1]] <- lm(reformulate(inmodel, dep), data)
  }
  list(vars = inmodel, steps = steps)
}
step_criteria <- function(fit, full) {
  n <- nrow(model.frame(fit)); p <- length(coef(fit)); sse <- deviance(fit)
  s2 <- deviance(full) / df.residual(full); L <- n * log(sse / n); q <- n * s2 / sse
  c(rsq = summary(fit)$r.squared, cp = sse / s2 - n + 2 * p, aic = L + 2 * p, bic = L + 2 * q * (p + 2 - q),
    sbc = L + p * log(n))
}
k <- 0
for (dep in c("sr", "ddpi")) {
  sel <- forward(dep, c("pop15", "pop75", "dpi"), lc, 0.15)
  full <- lm(reformulate(c("pop15", "pop75", "dpi"), dep), lc)
  k <- k + 1
  S <- sprintf("%s[%d]", tables(0, "PhantomSelSummary"), k - 1)
  json(sprintf('[r["_Entered"].strip() for r in %s["rows"]] == %s', S, if (length(sel$vars)) py_list(paste0('"', sel$vars, '"')) else "[]"))
  if (length(sel$steps)) {
    crit <- sapply(sel$steps, step_criteria, full = full)
    for (c in list(c("_RSquare", "rsq", "max"), c("_Cp", "cp", "min"), c("_AIC", "aic", "min"), c("_BIC", "bic", "min"), c("_SBC", "sbc", "min"))) {
      v <- crit[c[2], ]
      json(sprintf('max(abs(r["%s"] - v) for r, v in zip(%s["rows"], %s)) < 1e-8', c[1], S, py_list(g17(v))))
      best <- if (c[3] == "max") which.max(v) else which.min(v)
      json(sprintf('[i + 1 for i, r in enumerate(%s["rows"]) if r["_Best%s"] is not None] == [%d]', S, sub("^_", "", c[1]), best))
    }
  }
  diagnostics(0, k, lm(reformulate(if (length(sel$vars)) sel$vars else "1", dep), lc), lc$country)
}

# ---- graphs_dependents step 1: BY groups, two dependents, the OUTPUT data set -------------------
k <- 0
for (g in c(0, 1)) {
  d <- mt[mt$am == g, ]
  rownames(d) <- NULL  # observations are numbered within the BY group
  for (dep in c("mpg", "qsec")) {
    fit <- lm(reformulate(c("wt", "hp"), dep), d)
    k <- k + 1
    diagnostics(1, k, fit, NULL)
    # The OUTPUT data set holds the same statistics (one line per car; the
    # first dependent's columns only when the statement names one).
    if (dep == "mpg")
      for (i in seq_len(nrow(d)))
        lines <- c(lines, sprintf("near o.csv 1e-9 %s,%s,%s,%s,%s,%s,%s", paste(d[i, ], collapse = ","),
                                  g17(fitted(fit)[i]), g17(residuals(fit)[i]), g17(cooks.distance(fit)[i]),
                                  g17(hatvalues(fit)[i]), g17(rstudent(fit)[i]), g17(dffits(fit)[i])))
  }
}

into("graphs_traces")
# ---- graphs_traces step 0: ridge traces of two dependents in BY groups ----------------------
vars <- c("cyl", "disp", "hp", "wt")
ks <- c(0, 0.1, 0.2)
k <- 0
for (g in c(0, 1)) {
  d <- mt[mt$am == g, ]
  X <- as.matrix(d[, vars]); R <- cor(X)
  for (dep in c("mpg", "qsec")) {
    r <- cor(X, d[[dep]])
    vif <- sapply(ks, function(kk) { A <- solve(R + kk * diag(4)); diag(A %*% R %*% A) })
    est <- sapply(ks, function(kk) solve(R + kk * diag(4), r))
    for (grp in list(1:3, 4)) {
      k <- k + 1
      T <- sprintf("%s[%d]", tables(0, "StackedRidge"), k - 1)
      want <- do.call(rbind, lapply(grp, function(j) data.frame(j = j, k = ks, vif = vif[j, ], est = est[j, ])))
      json(sprintf('[(r["ParmName"].strip(), r["RidgeIndex"], r["RidgeValue"]) for r in %s["rows"]] == %s', T,
                   py_list(sprintf('("%s", %d, %s)', vars[want$j], want$j, g17(want$k)))))
      json(sprintf('max(max(abs(r["Vif"] - a), abs(r["ParameterEstimate"] - b)) for r, a, b in zip(%s["rows"], %s, %s)) < 1e-9', T,
                   py_list(g17(want$vif)), py_list(g17(want$est))))
    }
    # The OUTEST= rows carry the same values: the VIF row (written once, with
    # the first dependent) and the standardized estimates, whose root MSE is
    # that of the ridge fit (error df n - 1 - 4).
    for (i in seq_along(ks)) {
      b <- est[, i] * sd(d[[dep]]) / apply(X, 2, sd)
      b0 <- mean(d[[dep]]) - sum(b * colMeans(X))
      rmse <- sqrt(sum((d[[dep]] - b0 - X %*% b)^2) / (nrow(d) - 5))
      other <- if (dep == "mpg") "-1,." else ".,-1"
      if (dep == "mpg")
        lines <- c(lines, sprintf("near est.csv 1e-9 %d,MODEL1,RIDGEVIF,%s,%s,.,.,.,%s,%s", g, dep, g17(ks[i]),
                                  paste(g17(vif[, i]), collapse = ","), other))
      lines <- c(lines, sprintf("near est.csv 1e-9 %d,MODEL1,RIDGESTB,%s,%s,.,%s,0,%s,%s", g, dep, g17(ks[i]), g17(rmse),
                                paste(g17(est[, i]), collapse = ","), other))
    }
  }
}

# ---- graphs_traces step 1: all-subsets Cp criterion tables, two dependents in BY groups ----
# Every subset of disp, hp and wt; Cp with the full model's MSE; the two
# smallest Cp reported; a model is the best of its size among the reported
# ones when its value is the best there (Cp smallest, R-square largest).
vars <- c("disp", "hp", "wt")
subsets <- unlist(lapply(1:3, function(m) combn(vars, m, simplify = FALSE)), recursive = FALSE)
k <- 0
for (g in c(0, 1)) {
  d <- mt[mt$am == g, ]
  for (dep in c("mpg", "qsec")) {
    full <- lm(reformulate(vars, dep), d)
    s2 <- deviance(full) / df.residual(full)
    fits <- lapply(subsets, function(v) lm(reformulate(v, dep), d))
    cp <- sapply(fits, function(m) deviance(m) / s2 - nrow(d) + 2 * length(coef(m)))
    rsq <- sapply(fits, function(m) summary(m)$r.squared)
    size <- sapply(subsets, length)
    keep <- order(cp)[1:2]
    best_cp <- sapply(keep, function(i) cp[i] == min(cp[keep][size[keep] == size[i]]))
    best_rsq <- sapply(keep, function(i) rsq[i] == max(rsq[keep][size[keep] == size[i]]))
    k <- k + 1
    T <- sprintf("%s[%d]", tables(1, "PhantomSubsetSelSummary"), k - 1)
    json(sprintf('[(r["_ModelIndex"], r["_VarsInModel"].strip(), r["_NumInModel"]) for r in %s["rows"]] == %s', T,
                 py_list(sprintf('(%d, "%s", %d)', 1:2, sapply(subsets[keep], function(v) paste(sort(v), collapse = " ")), size[keep] + 1))))
    for (c in list(list("Cp", cp[keep], best_cp), list("RSquare", rsq[keep], best_rsq)))
      json(sprintf('all(abs((r["_Best%s"] if b else r["_%s"]) - v) < 1e-9 and r["_Best%s" if not b else "_%s"] is None for r, v, b in zip(%s["rows"], %s, %s))',
                   c[[1]], c[[1]], c[[1]], c[[1]], T, py_list(g17(c[[2]])), py_list(ifelse(c[[3]], "True", "False"))))
  }
}
into("graphs_limits")
# ---- graphs_limits step 0: values on the cut-offs -------------------------------------------
# x = 0 (six cars of y 12, 8, 11, 9, 10, 10) and x = 1 (y 21, 19): the two
# x = 1 observations have leverage 1/2 = 2p/n, Cook's D 1/2 = 4/n and DFFITS
# +-1 = 2 sqrt(p/n) exactly, so nothing is labelled or moved out.
ties <- read.csv("tests/e2e/data/cutoff_ties.csv")
fit <- lm(y ~ x, ties)
n <- nrow(ties); p <- 2
stopifnot(all.equal(unname(hatvalues(fit)[7:8]), rep(2 * p / n, 2)),
          all.equal(unname(cooks.distance(fit)[7:8]), rep(4 / n, 2)),
          all.equal(unname(abs(dffits(fit))[7:8]), rep(2 * sqrt(p / n), 2)),
          max(abs(rstudent(fit))) < 2, max(cooks.distance(fit)[1:6]) < 4 / n, max(hatvalues(fit)[1:6]) < 2 * p / n,
          max(abs(dffits(fit))[1:6]) < 2 * sqrt(p / n))
T <- sprintf("%s[0]", tables(0, "PhantomOutputStatistics"))
json(sprintf('[r["HatDiagonal"] for r in %s["rows"][3:]][6:] == [0.5, 0.5] and [r["CooksD"] for r in %s["rows"][3:]][6:] == [0.5, 0.5]', T, T))
json(sprintf('[(r["CooksDLabel"], r["OutLevLabel"], r["DFFITSOUT"], r["RsByLevIndex"]) for r in %s["rows"][3:]] == [(None, None, None, 1)] * 8', T))
into("graphs_traces")
# ---- graphs_traces step 2: partial regression panels of seven parameters --------------------
# The slopes are the estimates of the full fit (coef of lm).
fit <- lm(mpg ~ cyl + disp + hp + drat + wt + qsec, read.csv("tests/e2e/data/mtcars.csv"))
G <- sprintf('[t for n in doc["steps"][2]["output"] for t in f(n) if t["type"] == "graph" and t["name"] == "PartialPlot"]')
json(sprintf('[(g["dynamics"]["_NPLOTS"], g["dynamics"]["_SHRINKFONTS"], g["dynamics"]["_PanelLabel"], g["dynamics"]["_HEIGHT"]) for g in %s] == [(6, "TRUE", "Panel 1", 480), (1, "FALSE", "Panel 2", 480)]', G))
json(sprintf('max(abs(v - w) for v, w in zip([g["dynamics"]["PartialSlope%%d" %% j] for g in %s for j in range(1, 7) if g["dynamics"].get("PartialSlope%%d" %% j) is not None], %s)) < 1e-9 and len([1 for g in %s for j in range(1, 7) if g["dynamics"].get("PartialSlope%%d" %% j) is None]) == 5', G, py_list(g17(coef(fit))), G))
into("graphs_limits")
# ---- graphs_limits steps 1 and 2: the point limits of an intercept-only model --------------
json('[t["template"] for n in doc["steps"][1]["output"] for t in f(n) if t["type"] == "graph"] == [] and len([t for n in doc["steps"][1]["output"] for t in f(n) if t["name"] == "PhantomOutputStatistics"]) == 1')
json('[t for n in doc["steps"][2]["output"] for t in f(n) if t["name"] == "PhantomOutputStatistics" or t["type"] == "graph"] == []')
lines <- c(lines, "log There are more than MAXPOINTS=20 points to plot: scatter graphs are drawn as heat maps",
           "log There are more than MAXPOINTS=20 points to plot and too many for heat maps; no diagnostic graphs are produced.")
into("graphs_dependents")
# ---- graphs_dependents step 2: a WEIGHT variable --------------------------------------------------
# lm with weights; its influence measures are those of the weighted fit.
tf <- read.csv("tests/e2e/data/trees_freq.csv")
fit <- lm(volume ~ girth + height, tf, weights = f)
diagnostics(2, 1, fit, NULL)
json(sprintf('[r["_WEIGHT"] for r in %s[0]["rows"]] == %s', tables(2, "PhantomOutputStatistics"), py_list(g17(tf$f))))
# ---- graphs_dependents step 3: missing values -----------------------------------------------------
diagnostics(3, 1, lm(sr ~ pop15 + pop75 + dpi + ddpi, read.csv("tests/e2e/data/lifecycle_na.csv")), NULL)
into("graphs_limits")
# ---- graphs_limits steps 3 and 4: frequencies of 0, -1 and missing, and USEALL -------------
# freq_edges.csv (written by hand): f = 1, 0, -1, missing, 2, 1, 1, 1 and y
# missing on the 8th row.  Which rows the table has follows from the
# frequencies alone; the fit itself is checked against R.
fe <- read.csv("tests/e2e/data/freq_edges.csv")
fit <- lm(y ~ x, fe[!is.na(fe$f) & fe$f > 0, ], weights = f)
T10 <- sprintf("%s[0]", tables(3, "PhantomOutputStatistics"))
json(sprintf('[int(r["Observation"]) for r in %s["rows"]] == [1, 5, 5, 6, 7]', T10))
json(sprintf('max(abs(r["PredictedValue"] - v) for r, v in zip(%s["rows"], %s)) < 1e-9', T10,
             py_list(g17(fitted(fit)[c(1, 2, 2, 3, 4)]))))
json(sprintf('[int(r["Observation"]) for r in %s[0]["rows"]] == [1, 2, 3, 4, 5, 5, 6, 7, 8]', tables(4, "PhantomOutputStatistics")))
# ---- graphs_limits step 5: over both limits, then an OUTPUT statement ----------------------
fit <- lm(mpg ~ wt, mt)
json('[t for n in doc["steps"][5]["output"] for t in f(n) if t["name"] == "PhantomOutputStatistics" or t["type"] == "graph"] == []')
for (i in seq_len(nrow(mt)))
  lines <- c(lines, sprintf("near lim.csv 1e-9 %s,%s,%s,%s,%s", paste(mt[i, ], collapse = ","), g17(fitted(fit)[i]),
                            g17(residuals(fit)[i]), g17(cooks.distance(fit)[i]), g17(hatvalues(fit)[i])))
into(current)
for (name in names(out)) writeLines(out[[name]], sprintf("tests/e2e/%s.expect", name))
