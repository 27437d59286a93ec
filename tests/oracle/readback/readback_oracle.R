# Independent values of the statistics that the procedure reads back after a
# fit: OUTEST= statistics of a model whose intercept is restricted to 0 (R's
# fit without an intercept), Cp with the full model's error variance after a
# selection (the selection loops below use add1/drop1 F tests, the subsets
# search leaps::regsubsets), per dependent when two dependents select
# different models, and the order in which { } groups and variables enter.
# Nothing here comes from lfx.
#
# Rerun from the repository root:  Rscript tests/oracle/readback/readback_oracle.R
# It rewrites tests/oracle/readback/expected.json.
suppressMessages(library(leaps))
source("tests/oracle/report/json_writer.R")
here <- "tests/oracle/readback"
stack <- read.csv("tests/e2e/data/stackloss.csv")
swiss <- read.csv("tests/oracle/selection/data/swiss.csv")
mtcars <- read.csv("tests/e2e/data/mtcars.csv")

fit_of <- function(d, y, vars) lm(reformulate(if (length(vars)) vars else "1", y), data = d)
# Cp with the error variance s2 of the full model: SSE / s2 - n + 2p.
cp_of <- function(f, s2, n) deviance(f) / s2 - n + 2 * (length(coef(f)))

# FORWARD at slentry, as add1 F tests.
forward <- function(d, y, cands, slentry) {
    cur <- character(0)
    repeat {
        rest <- setdiff(cands, cur)
        if (!length(rest)) break
        a <- add1(fit_of(d, y, cur), scope = reformulate(c(cur, rest)), test = "F")[rest, ]
        best <- rownames(a)[which.max(a[["F value"]])]
        if (a[best, "Pr(>F)"] >= slentry) break
        cur <- c(cur, best)
    }
    cur
}
# BACKWARD at slstay, as drop1 F tests.
backward <- function(d, y, cands, slstay) {
    cur <- cands
    repeat {
        if (!length(cur)) break
        r <- drop1(fit_of(d, y, cur), test = "F")[cur, ]
        worst <- rownames(r)[which.min(r[["F value"]])]
        if (r[worst, "Pr(>F)"] < slstay) break
        cur <- setdiff(cur, worst)
    }
    cur
}
# STEPWISE: entry at slentry, then removal at slstay, as a list of events.
stepwise_events <- function(d, y, cands, slentry, slstay) {
    cur <- character(0)
    events <- list()
    for (iter in 1:50) {
        if (length(cur) >= 1) {
            r <- drop1(fit_of(d, y, cur), test = "F")[cur, , drop = FALSE]
            worst <- rownames(r)[which.min(r[["F value"]])]
            if (r[worst, "Pr(>F)"] >= slstay) {
                cur <- setdiff(cur, worst)
                events[[length(events) + 1]] <- list(removed = worst)
                next
            }
        }
        rest <- setdiff(cands, cur)
        if (!length(rest)) break
        a <- add1(fit_of(d, y, cur), scope = reformulate(c(cur, rest)), test = "F")[rest, ]
        best <- rownames(a)[which.max(a[["F value"]])]
        if (a[best, "Pr(>F)"] >= slentry) break
        # A variable removed at the step before does not enter again.
        if (length(events) && identical(events[[length(events)]]$removed, best)) break
        cur <- c(cur, best)
        events[[length(events) + 1]] <- list(entered = best)
    }
    events
}
# FORWARD over { } groups: the group whose anova F has the smallest p enters.
forward_groups <- function(d, y, groups, slentry) {
    cur <- integer(0)
    events <- character(0)
    repeat {
        rest <- setdiff(seq_along(groups), cur)
        if (!length(rest)) break
        base <- fit_of(d, y, unlist(groups[cur]))
        p <- sapply(rest, function(g) anova(base, fit_of(d, y, unlist(groups[c(cur, g)])))[2, "Pr(>F)"])
        if (min(p) >= slentry) break
        g <- rest[which.min(p)]
        cur <- c(cur, g)
        events <- c(events, paste0("GROUP", g))
    }
    events
}

out <- list()

# 1. Restricted intercept: the fit through the origin.
f0 <- lm(y ~ 0 + x1 + x2 + x3, data = stack)
n <- nrow(stack); k <- 3
ratio <- deviance(f0) / sum(stack$y^2)
out$restricted <- list(
    RSQ = summary(f0)$r.squared, ADJRSQ = summary(f0)$adj.r.squared,
    PC = (n + k) * ratio / (n - k), AIC = extractAIC(f0, k = 2)[2], SBC = extractAIC(f0, k = log(n))[2],
    SSE = deviance(f0))

# 2. BACKWARD on swiss at slstay 0.01 (five candidates).
cands <- c("Agriculture", "Examination", "Education", "Catholic", "Infant")
full <- fit_of(swiss, "Fertility", cands)
sel <- backward(swiss, "Fertility", cands, 0.01)
fs <- fit_of(swiss, "Fertility", sel)
out$backward <- list(variables = arr(sel), CP = cp_of(fs, deviance(full) / df.residual(full), nrow(swiss)),
                     RSQ = summary(fs)$r.squared)

# 3. Two dependents selecting different models (FORWARD at 0.05).
cands2 <- c("Education", "Agriculture", "Catholic", "Examination")
two <- list()
for (y in c("Fertility", "Infant")) {
    full <- fit_of(swiss, y, cands2)
    sel <- forward(swiss, y, cands2, 0.05)
    fs <- fit_of(swiss, y, sel)
    s2 <- deviance(full) / df.residual(full)
    e <- as.list(coef(fs)); names(e)[1] <- "Intercept"
    for (v in setdiff(cands2, sel)) e[[v]] <- 0
    two[[y]] <- c(e, list(RSQ = summary(fs)$r.squared, ADJRSQ = summary(fs)$adj.r.squared,
                          CP = cp_of(fs, s2, nrow(swiss)), RMSE = summary(fs)$sigma))
}
out$two_dependents <- two

# 4. Cp of the model selection=cp chooses on mtcars (the best Cp over all
# subsets of the ten candidates, full-model variance).
cands3 <- c("cyl", "disp", "hp", "drat", "wt", "qsec", "vs", "am", "gear", "carb")
rs <- summary(regsubsets(reformulate(cands3, "mpg"), data = mtcars, nbest = 1, nvmax = 10))
out$subsets_cp <- arr(lapply(seq_len(nrow(rs$which)), function(k)
    list(variables = arr(cands3[rs$which[k, -1]]), CP = rs$cp[k])))

# The model with the smallest Cp over the subsets of four candidates, the
# one selection=cp best=1 reports and later graphs describe.
cands4 <- c("cyl", "disp", "hp", "wt")
rs4 <- summary(regsubsets(reformulate(cands4, "mpg"), data = mtcars, nbest = 1, nvmax = 4))
out$subsets_best <- list(variables = arr(cands4[rs4$which[which.min(rs4$cp), -1]]), CP = min(rs4$cp))

# 5. The order of entry: { } groups under FORWARD at 0.3, then STEPWISE at
# 0.6 / 0.05 on six variables.
groups <- list(c("cyl", "disp"), "hp", c("drat", "wt"), c("qsec", "vs"), c("am", "gear", "carb"))
out$group_entries <- arr(forward_groups(mtcars, "mpg", groups, 0.3))
out$stepwise_events <- arr(stepwise_events(mtcars, "mpg", c("cyl", "disp", "hp", "drat", "wt", "qsec"), 0.6, 0.05))

writeLines(to_json(out), file.path(here, "expected.json"))

# ---- tests/e2e/readback_after_fit.expect, from the values above -----------
g <- function(x) sprintf("%.17g", x)
r <- out$restricted
b0 <- coef(f0)
bk <- out$backward
fb <- fit_of(swiss, "Fertility", unlist(bk$variables))
two_line <- function(y, cols) {
    v <- out$two_dependents[[y]]
    est <- sapply(cols, function(c) if (c == y) "-1" else if (c %in% names(v) && v[[c]] != 0) g(v[[c]]) else if (c == "Intercept") g(v$Intercept) else ".")
    k <- sum(sapply(cands2, function(c) v[[c]] != 0))
    paste(c("MODEL1", "PARMS", y, g(v$RMSE), est, k, k + 1, 47 - k - 1, g(v$RSQ), g(v$ADJRSQ), g(v$CP)), collapse = ",")
}
walk <- '(f := lambda n: [n] + [x for c in n.get("children", []) for x in f(c)])'
nodes <- function(step, name) sprintf('[t for n in doc["steps"][%d]["output"] for t in f(n) if t["name"] == "%s"]', step, name)
pyl <- function(x) paste0("[", paste0('"', x, '"', collapse = ", "), "]")
entered <- sapply(out$stepwise_events, function(e) if (is.null(e$entered)) "" else e$entered)
removed <- sapply(out$stepwise_events, function(e) if (is.null(e$removed)) "" else e$removed)
lines <- c(
    "# Written by tests/oracle/readback/readback_oracle.R from R's values.",
    "exit 0",
    "json [s[\"rc\"] for s in doc[\"steps\"]] == [0, 0, 0, 0, 0, 0]",
    "out All Variables Entered: R-Square = . and C(p) = .",
    paste("near restr.csv 1e-9", paste(c("MODEL1", "PARMS", "y", g(summary(f0)$sigma), "0", g(b0[["x1"]]), g(b0[["x2"]]),
                                         g(b0[["x3"]]), "-1", 3, 3, 18, g(r$SSE), g(r$RSQ), g(r$ADJRSQ), g(r$PC), g(r$AIC),
                                         g(r$SBC)), collapse = ",")),
    paste("near back.csv 1e-9", paste(c("MODEL1", "PARMS", "Fertility", g(summary(fb)$sigma), g(coef(fb)[[1]]), ".", ".",
                                        g(coef(fb)[["Education"]]), g(coef(fb)[["Catholic"]]), g(coef(fb)[["Infant"]]), "-1",
                                        3, 4, 43, g(bk$RSQ), g(bk$CP)), collapse = ",")),
    paste("near two.csv 1e-9", two_line("Fertility", c("Intercept", cands2, "Fertility", "Infant"))),
    paste("near two.csv 1e-9", two_line("Infant", c("Intercept", cands2, "Fertility", "Infant"))),
    sprintf("json %s and abs(%s[0][\"dynamics\"][\"_CP\"] - %s) < 1e-9", walk, nodes(1, "DiagnosticsPanel"), g(bk$CP)),
    sprintf("work GSEG/LFX.svg >%.4f<", bk$CP),
    sprintf("json %s and [r[\"_Entered\"] for r in %s[0][\"rows\"]] == %s", walk, nodes(3, "PhantomSelSummary"),
            pyl(out$group_entries)),
    sprintf("json %s and [(r[\"_Entered\"], r[\"_Removed\"]) for r in %s[1][\"rows\"]] == %s", walk,
            nodes(3, "PhantomSelSummary"),
            paste0("[", paste0('("', entered, '", "', removed, '")', collapse = ", "), "]")),
    sprintf("json %s and %s[0][\"rows\"][0][\"VarsInModel\"] == \"%s\"", walk, nodes(4, "SubsetSelSummary"),
            paste(unlist(out$subsets_best$variables), collapse = " ")),
    sprintf("json %s and abs(%s[0][\"dynamics\"][\"_CP\"] - %s) < 1e-9", walk, nodes(4, "DiagnosticsPanel"),
            g(out$subsets_best$CP)))
writeLines(lines, "tests/e2e/readback_after_fit.expect")
