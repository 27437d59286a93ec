# Independent expected values of the stepwise-family selection methods:
# FORWARD, BACKWARD and STEPWISE as loops over add1/drop1(test = "F"), { }
# groups against anova(reduced, full), MAXR and MINR by a short exchange
# search over lm refits, the DETAILS candidate tables from add1/drop1 and
# the condition-number bounds from car::vif.  Nothing here comes from lfx.
#
# Rerun from the repository root:  Rscript tests/oracle/selection/selection_oracle.R
# It rewrites data/*.csv and cases.json.
suppressMessages(library(car))
here <- "tests/oracle/selection"
datadir <- file.path(here, "data")
source("tests/oracle/report/json_writer.R")

fit_of <- function(d, y, vars) lm(reformulate(if (length(vars)) vars else "1", y), data = d)
rss <- function(f) deviance(f)

# ---- context of one data set and dependent ----------------------------------
context <- function(d, y, cands) {
    full <- fit_of(d, y, cands)
    list(d = d, y = y, cands = cands, n = nrow(d), sst = sum((d[[y]] - mean(d[[y]]))^2),
         s2 = rss(full) / df.residual(full))
}
summary_row <- function(cx, step, entered, removed, cur, ss, f, df) {
    f1 <- fit_of(cx$d, cx$y, cur)
    p <- length(cur) + 1
    row <- list(Step = step)
    if (!is.null(entered)) row$VarEntered <- entered
    if (!is.null(removed)) row$VarRemoved <- removed
    c(row, list(NumberIn = length(cur), PartialRSquare = ss / cx$sst, ModelRsquare = 1 - rss(f1) / cx$sst,
                Cp = rss(f1) / cx$s2 - (cx$n - 2 * p), FValue = f, ProbF = pf(f, 1, df, lower.tail = FALSE)))
}
# The candidate tables before a step (DETAILS): removal statistics of every
# column in the model (BACKWARD, STEPWISE), entry statistics of every column
# out of it (FORWARD, STEPWISE).
candidate_tables <- function(cx, cur, method) {
    f0 <- fit_of(cx$d, cx$y, cur)
    r2 <- 1 - rss(f0) / cx$sst
    out <- list()
    if (method >= 2 && length(cur) >= 2) {
        dr <- drop1(f0, test = "F")
        out$removal <- arr(lapply(cx$cands[cx$cands %in% cur], function(v)
            list(Variable = v, PartialRSquare = dr[v, "Sum of Sq"] / cx$sst,
                 ModelRSquare = r2 - dr[v, "Sum of Sq"] / cx$sst, FValue = dr[v, "F value"], ProbF = dr[v, "Pr(>F)"])))
    }
    rest <- cx$cands[!cx$cands %in% cur]
    if (method != 2 && length(rest)) {
        ad <- add1(f0, scope = reformulate(c(cur, rest)), test = "F")
        out$entry <- arr(lapply(rest, function(v) {
            tol <- 1 - summary(fit_of(cx$d, v, cur))$r.squared
            if (!length(cur)) tol <- 1
            list(Variable = v, Tolerance = tol, ModelRSquare = 1 - ad[v, "RSS"] / cx$sst,
                 FValue = ad[v, "F value"], ProbF = ad[v, "Pr(>F)"])
        }))
    }
    out
}
step_model <- function(cx, cur) {
    f1 <- fit_of(cx$d, cx$y, cur)
    m <- list(variables = arr(cx$cands[cx$cands %in% cur]), ModelRSquare = 1 - rss(f1) / cx$sst)
    if (length(cur) >= 2) {
        v <- vif(f1)
        m$bounds <- arr(c(max(v), length(cur) * sum(v)))
    } else if (length(cur) == 1) {
        m$bounds <- arr(c(1, 1))
    }
    m
}

# FORWARD (method 1), BACKWARD (2), STEPWISE (3) with the column rules:
# the largest (entry) or smallest (removal) sum of squares is tested, the
# first in column order among equals; STEPWISE stops when the column to
# enter is the one just removed.
# A STEPWISE starting model larger than INCLUDE= lets one such return pass.
select <- function(cx, method, include = 0, sle = 0.15, sls = 0.15, maxstep = Inf, details = FALSE, start = include) {
    forced <- cx$cands[seq_len(include)]
    free <- setdiff(cx$cands, forced)
    cur <- if (method == 2) cx$cands else cx$cands[seq_len(start)]
    returns_allowed <- if (start > include) 1 else 0
    rows <- list(); steps <- list(); tables <- list()
    # A starting model that is not empty is reported first.
    if (length(cur)) steps[[1]] <- step_model(cx, cur)
    last_removed <- ""
    k <- 0
    limit <- if (method == 1) length(free) else if (method == 2) length(free) else 3 * length(cx$cands)
    if (method == 1) limit <- length(free) - (start - include)
    repeat {
        if (k >= min(limit, maxstep)) break
        if (details) tables[[length(tables) + 1]] <- candidate_tables(cx, cur, method)
        f0 <- fit_of(cx$d, cx$y, cur)
        done <- TRUE
        inside <- intersect(free, cur)
        if (method >= 2 && length(inside)) {
            dr <- drop1(f0, scope = reformulate(inside), test = "F")
            v <- inside[which.min(dr[inside, "Sum of Sq"])]
            if (dr[v, "Pr(>F)"] > sls) {
                cur <- setdiff(cur, v)
                k <- k + 1
                rows[[k]] <- summary_row(cx, k, if (method == 3) "" else NULL, v, cur, dr[v, "Sum of Sq"],
                                         dr[v, "F value"], df.residual(f0))
                steps[[length(steps) + 1]] <- step_model(cx, cur)
                last_removed <- v
                next
            }
        }
        if (method == 2) break
        rest <- setdiff(free, cur)
        if (!length(rest)) break
        ad <- add1(f0, scope = reformulate(c(cur, rest)), test = "F")
        v <- rest[which.max(ad[rest, "Sum of Sq"])]
        if (ad[v, "Pr(>F)"] > sle) break
        if (v == last_removed) {
            if (returns_allowed == 0) break
            returns_allowed <- returns_allowed - 1
        }
        cur <- c(cur, v)
        k <- k + 1
        f1 <- fit_of(cx$d, cx$y, cur)
        rows[[k]] <- summary_row(cx, k, v, if (method == 3) "" else NULL, cur, ad[v, "Sum of Sq"], ad[v, "F value"],
                                 df.residual(f1))
        steps[[length(steps) + 1]] <- step_model(cx, cur)
        last_removed <- ""
    }
    out <- list(summary = arr(rows), steps = arr(steps))
    if (details) out$details <- arr(tables)
    out
}

# { } groups: each group's F and p against anova(reduced, full).
select_groups <- function(cx, groups, method, sle = 0.15, sls = 0.15, details = FALSE) {
    cur <- if (method == 2) names(groups) else character(0)
    vars <- function(g) unlist(groups[g], use.names = FALSE)
    rows <- list(); tables <- list()
    k <- 0
    repeat {
        f0 <- fit_of(cx$d, cx$y, vars(cur))
        if (details && method == 1 && length(setdiff(names(groups), cur))) {
            r2 <- 1 - rss(f0) / cx$sst
            tables[[length(tables) + 1]] <- list(entry = arr(lapply(setdiff(names(groups), cur), function(g) {
                a <- anova(f0, fit_of(cx$d, cx$y, vars(c(cur, g))))
                list(Group = g, DF = a[2, "Df"], NumDF = a[2, "Df"], DenDF = a[2, "Res.Df"], ModelRsquare = r2 + a[2, "Sum of Sq"] / cx$sst,
                     FValue = a[2, "F"], ProbF = a[2, "Pr(>F)"])
            })))
        }
        if (method == 2) {
            if (!length(cur)) break
            ps <- sapply(cur, function(g) { a <- anova(fit_of(cx$d, cx$y, vars(setdiff(cur, g))), f0); a[2, "Pr(>F)"] })
            g <- cur[which.max(ps)]
            if (ps[g] <= sls) break
            a <- anova(fit_of(cx$d, cx$y, vars(setdiff(cur, g))), f0)
            cur <- setdiff(cur, g)
            k <- k + 1
            rows[[k]] <- list(Step = k, GroupRemoved = g, FValue = a[2, "F"], ProbF = a[2, "Pr(>F)"],
                              PartialRSquare = a[2, "Sum of Sq"] / cx$sst,
                              ModelRsquare = 1 - rss(fit_of(cx$d, cx$y, vars(cur))) / cx$sst)
        } else {
            rest <- setdiff(names(groups), cur)
            if (!length(rest)) break
            ps <- sapply(rest, function(g) { a <- anova(f0, fit_of(cx$d, cx$y, vars(c(cur, g)))); a[2, "Pr(>F)"] })
            g <- rest[which.min(ps)]
            if (ps[g] > sle) break
            a <- anova(f0, fit_of(cx$d, cx$y, vars(c(cur, g))))
            cur <- c(cur, g)
            k <- k + 1
            rows[[k]] <- list(Step = k, GroupEntered = g, FValue = a[2, "F"], ProbF = a[2, "Pr(>F)"],
                              PartialRSquare = a[2, "Sum of Sq"] / cx$sst,
                              ModelRsquare = 1 - rss(fit_of(cx$d, cx$y, vars(cur))) / cx$sst)
        }
    }
    out <- list(summary = arr(rows))
    if (details) out$details <- arr(tables)
    out
}

# MAXR (minr = FALSE) and MINR: fill the next size with the column that
# lowers the residual sum of squares most (least), then exchange one model
# column for one outside while an exchange lowers it; MAXR takes the
# largest reduction, MINR the smallest.  Every model reported is recorded.
exchange <- function(cx, minr = FALSE, start = 0, stop = length(cx$cands), eps = 1e-9) {
    cur <- character(0)
    if (start > 0) cur <- cx$cands[seq_len(start)]
    models <- list()
    if (start > 0) models[[1]] <- step_model(cx, cur)
    r_of <- function(v) rss(fit_of(cx$d, cx$y, v))
    search <- function() {
        repeat {
            r0 <- r_of(cur)
            best <- if (minr) cx$sst else 0; pick <- NULL
            for (i in cx$cands[cx$cands %in% cur]) for (j in cx$cands[!cx$cands %in% cur]) {
                g <- r0 - r_of(c(setdiff(cur, i), j))
                if (g <= eps * cx$sst) next
                if ((!minr && g > best) || (minr && g < best)) { best <- g; pick <- c(i, j) }
            }
            if (is.null(pick)) break
            cur[cur == pick[1]] <<- pick[2]
            models[[length(models) + 1]] <<- step_model(cx, cur)
        }
    }
    if (start > 0) search()
    while (length(cur) < stop) {
        rest <- cx$cands[!cx$cands %in% cur]
        r0 <- r_of(cur)
        gains <- sapply(rest, function(j) r0 - r_of(c(cur, j)))
        j <- if (minr) rest[which.min(gains)] else rest[which.max(gains)]
        cur <- c(cur, j)
        models[[length(models) + 1]] <- step_model(cx, cur)
        search()
    }
    list(steps = arr(models))
}

# ---- data sets -----------------------------------------------------------------
cars <- write_data("mtcars", mtcars)
swiss_d <- write_data("swiss", setNames(swiss, c("Fertility", "Agriculture", "Examination", "Education",
                                                 "Catholic", "Infant")))
mt <- context(cars, "mpg", c("cyl", "disp", "hp", "drat", "wt", "qsec", "vs", "am", "gear", "carb"))
sw <- context(swiss_d, "Fertility", c("Agriculture", "Examination", "Education", "Catholic", "Infant"))
mt_model <- "model mpg = cyl disp hp drat wt qsec vs am gear carb"
sw_model <- "model Fertility = Agriculture Examination Education Catholic Infant"

case <- function(name, data, program, expected) c(list(name = name, data = data, program = program), expected)
cases <- list(
    case("mtcars forward default", "mtcars", paste0(mt_model, " / selection=forward;"), select(mt, 1, sle = 0.5)),
    case("mtcars backward default", "mtcars", paste0(mt_model, " / selection=backward;"), select(mt, 2, sls = 0.1)),
    case("mtcars stepwise default", "mtcars", paste0(mt_model, " / selection=stepwise;"), select(mt, 3)),
    case("mtcars stepwise 0.3 0.05", "mtcars", paste0(mt_model, " / selection=stepwise slentry=0.3 slstay=0.05;"),
         select(mt, 3, sle = 0.3, sls = 0.05)),
    case("mtcars forward 0.05", "mtcars", paste0(mt_model, " / selection=forward slentry=0.05;"),
         select(mt, 1, sle = 0.05)),
    case("mtcars backward 0.01", "mtcars", paste0(mt_model, " / selection=backward slstay=0.01;"),
         select(mt, 2, sls = 0.01)),
    case("swiss forward default", "swiss", paste0(sw_model, " / selection=forward;"), select(sw, 1, sle = 0.5)),
    case("swiss backward 0.01", "swiss", paste0(sw_model, " / selection=backward slstay=0.01;"),
         select(sw, 2, sls = 0.01)),
    case("swiss stepwise 0.2 0.01", "swiss", paste0(sw_model, " / selection=stepwise slentry=0.2 slstay=0.01;"),
         select(sw, 3, sle = 0.2, sls = 0.01)),
    case("mtcars forward include=2 maxstep=2", "mtcars", paste0(mt_model, " / selection=forward include=2 maxstep=2;"),
         select(mt, 1, include = 2, sle = 0.5, maxstep = 2)),
    case("mtcars backward include=3", "mtcars", paste0(mt_model, " / selection=backward include=3;"),
         select(mt, 2, include = 3, sls = 0.1)),
    case("mtcars stepwise include=1", "mtcars", paste0(mt_model, " / selection=stepwise include=1;"),
         select(mt, 3, include = 1)),
    case("swiss forward details", "swiss", paste0(sw_model, " / selection=forward details;"),
         select(sw, 1, sle = 0.5, details = TRUE)),
    case("swiss stepwise details=all", "swiss", paste0(sw_model, " / selection=stepwise details=all;"),
         select(sw, 3, details = TRUE)),
    case("mtcars maxr", "mtcars", paste0(mt_model, " / selection=maxr;"), exchange(mt)),
    case("mtcars minr", "mtcars", paste0(mt_model, " / selection=minr;"), exchange(mt, minr = TRUE)),
    case("swiss maxr", "swiss", paste0(sw_model, " / selection=maxr;"), exchange(sw)),
    case("swiss minr start=2 stop=4", "swiss", paste0(sw_model, " / selection=minr start=2 stop=4;"),
         exchange(sw, minr = TRUE, start = 2, stop = 4)),
    case("mtcars maxr start=3 stop=5", "mtcars", paste0(mt_model, " / selection=maxr start=3 stop=5;"),
         exchange(mt, start = 3, stop = 5))
)
gmodel <- "model mpg = {cyl disp hp} {drat wt} qsec {vs am} {gear carb}"
gr <- list(GROUP1 = c("cyl", "disp", "hp"), GROUP2 = c("drat", "wt"), GROUP3 = "qsec", GROUP4 = c("vs", "am"),
           GROUP5 = c("gear", "carb"))
cases[[length(cases) + 1]] <- case("mtcars groups forward", "mtcars", paste0(gmodel, " / selection=forward;"),
                                   select_groups(mt, gr, 1, sle = 0.5))
cases[[length(cases) + 1]] <- case("mtcars groups backward", "mtcars", paste0(gmodel, " / selection=backward;"),
                                   select_groups(mt, gr, 2, sls = 0.1))
cases[[length(cases) + 1]] <- case("mtcars groups stepwise", "mtcars", paste0(gmodel, " / selection=stepwise;"),
                                   select_groups(mt, gr, 3))

cases[[length(cases) + 1]] <- case("mtcars groups forward details", "mtcars",
                                   paste0(gmodel, " / selection=forward details;"),
                                   select_groups(mt, gr, 1, sle = 0.5, details = TRUE))
cases[[length(cases) + 1]] <- case("mtcars stepwise start=3", "mtcars", paste0(mt_model, " / selection=stepwise start=3;"),
                                   select(mt, 3, start = 3))
cases[[length(cases) + 1]] <- case("swiss stepwise start=4 include=1", "swiss",
                                   paste0(sw_model, " / selection=stepwise start=4 include=1 slstay=0.01;"),
                                   select(sw, 3, include = 1, start = 4, sls = 0.01))

writeLines(to_json(list(cases = arr(cases))), file.path(here, "cases.json"))
