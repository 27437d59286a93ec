# Writes tests/e2e/diagnostic_graphs.expect: which observations the hidden
# table of the diagnostic graphs labels or moves to its out columns, from
# R's influence measures of lm on mtcars, at the cut-offs Cook's D > 4/n,
# leverage > 2p/n, |RStudent| > 2, |DFFITS| > 2 sqrt(p/n) and
# |DFBETAS| > 2/sqrt(n).
#   Rscript tests/oracle/graphs/diagnostic_graphs_oracle.R   (from the root)
m <- read.csv("tests/e2e/data/mtcars.csv")
fit <- lm(mpg ~ cyl + disp + hp + drat + wt + qsec + vs, data = m)
n <- nrow(m); p <- length(coef(fit))
cook <- cooks.distance(fit); h <- hatvalues(fit); rs <- rstudent(fit)
dff <- dffits(fit); dfb <- dfbetas(fit)
py_set <- function(x) paste0("{", paste0('"', x, '"', collapse = ", "), "}")
py_nums <- function(x) paste0("{", paste(x, collapse = ", "), "}")
f <- '(f := lambda n: [n] + [x for c in n.get("children", []) for x in f(c)])'
table <- function(step) sprintf('[t for n in doc["steps"][%d]["output"] for t in f(n) if t["name"] == "PhantomOutputStatistics"][0]', step)
graphs <- function(step, name) sprintf('[t for n in doc["steps"][%d]["output"] for t in f(n) if t["type"] == "graph" and t["name"] == "%s"]', step, name)
lines <- c("# Written by tests/oracle/graphs/diagnostic_graphs_oracle.R from R's lm; do not edit.", "exit 0")
T0 <- table(0)
lines <- c(lines,
  sprintf('json %s and len(%s["rows"]) == %d', f, T0, n),
  sprintf('json %s and {r["CooksDLabel"].strip() for r in %s["rows"] if r["CooksDLabel"].strip()} == %s', f, T0, py_set(m$car[cook > 4 / n])),
  sprintf('json %s and {r["OutLevLabel"].strip() for r in %s["rows"] if r["OutLevLabel"].strip()} == %s', f, T0, py_set(m$car[h > 2 * p / n | abs(rs) > 2])),
  sprintf('json %s and {int(r["Observation"]) for r in %s["rows"] if r["DFFITSOUT"] is not None} == %s', f, T0, py_nums(which(abs(dff) > 2 * sqrt(p / n)))),
  sprintf('json %s and all((r["DFFITS"] is None) != (r["DFFITSOUT"] is None) for r in %s["rows"])', f, T0),
  sprintf('json %s and max(abs(r["PredictedValue"] - v) for r, v in zip(%s["rows"], [%s])) < 1e-9', f, T0, paste(sprintf("%.17g", fitted(fit)), collapse = ", ")))
for (k in seq_len(p))
  lines <- c(lines, sprintf('json %s and {int(r["Observation"]) for r in %s["rows"] if r["_DFBETASOUT%d"] is not None} == %s',
                            f, T0, k, if (any(abs(dfb[, k]) > 2 / sqrt(n))) py_nums(which(abs(dfb[, k]) > 2 / sqrt(n))) else "set()"))
lines <- c(lines,
  sprintf('json %s and [(g["dynamics"]["_NPLOTS"], g["dynamics"]["_PanelLabel"], g["dynamics"]["_NROWS"], g["dynamics"]["_NCOLS"]) for g in %s] == [(6, "Panel 1", 2, 3), (1, "Panel 2", 2, 3)]', f, graphs(0, "ResidualPlot")),
  sprintf('json %s and [g["dynamics"]["_NPLOTS"] for g in %s] == [6, 2]', f, graphs(0, "DFBETASPanel")),
  sprintf('json %s and %s == []', f, graphs(0, "FitPlot")),
  sprintf('json %s and [(g["dynamics"]["_NPLOTS"], g["dynamics"]["_SHRINKFONTS"], g["dynamics"]["_PanelLabel"]) for g in %s] == [(5, "TRUE", "")]', f, graphs(1, "ResidualPlot")),
  sprintf('json %s and [(g["dynamics"]["_NROWS"], g["dynamics"]["_NCOLS"], g["dynamics"]["_HEIGHT"], g["dynamics"]["_SHRINKFONTS"]) for g in %s] == [(1, 2, 360, "FALSE")]', f, graphs(2, "ResidualPlot")),
  # FREQ 2.7 on observation 31: two rows, only the first labelled.
  sprintf('json %s and len(%s["rows"]) == 32', f, table(3)),
  sprintf('json %s and [r["CooksDLabel"] for r in %s["rows"] if r["Observation"] == 31] == [31, None]', f, table(3)),
  # MAXPOINTS=: 31 points plain, one more than 30 heat maps, and above the
  # second limit nothing.
  sprintf('json %s and len(%s) == 1 and [g["template"] for g in %s] == ["Vesk.LFX.Graphics.ResidualPlot"]', f, graphs(4, "DiagnosticsPanel"), graphs(4, "ResidualPlot")),
  sprintf('json %s and [g["template"] for g in %s] == ["Vesk.LFX.Graphics.FitHeatMap"] and %s == []', f, graphs(5, "FitPlot"), graphs(5, "DiagnosticsPanel")),
  sprintf('json %s and [g["template"] for g in %s] == ["Vesk.LFX.Graphics.ResidualHeatMap"]', f, graphs(5, "ResidualPlot")),
  sprintf('json %s and [t for n in doc["steps"][6]["output"] for t in f(n) if t["name"] == "PhantomOutputStatistics" or t["type"] == "graph"] == []', f),
  "log There are more than MAXPOINTS=30 points to plot: scatter graphs are drawn as heat maps",
  "log There are more than MAXPOINTS=30 points to plot and too many for heat maps; no diagnostic graphs are produced.",
  "nolog MAXPOINTS=31")
writeLines(lines, "tests/e2e/diagnostic_graphs.expect")
