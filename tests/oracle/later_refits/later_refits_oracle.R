# Expected values of a refit made in a later RUN group and reported by the
# statement that follows it, and of a TYPE=SSCP input on which REWEIGHT and
# PAINT are refused: R's lm on stackloss (R's names).  Writes
# data/stackloss.csv and data/expected.csv (key,value).
# Run from anywhere: Rscript tests/oracle/later_refits/later_refits_oracle.R
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
out <- file.path(here, "data")
dir.create(out, showWarnings = FALSE)
expected <- list()
put <- function(key, value) expected[[key]] <<- value

sl <- stackloss
names(sl) <- c("air_flow", "water_temp", "acid_conc", "stack_loss")
write.csv(sl, file.path(out, "stackloss.csv"), row.names = FALSE, quote = FALSE)

# Estimates, standard errors, error sum of squares (weighted), error
# degrees of freedom and root mean square error of a fit; `fixed` holds
# coefficients a restriction sets (standard error 0).
put_fit <- function(key, fit, fixed = list()) {
  s <- summary(fit)$coefficients
  for (v in rownames(s)) {
    put(paste0(key, ".coef.", v), s[v, "Estimate"])
    put(paste0(key, ".se.", v), s[v, "Std. Error"])
  }
  for (v in names(fixed)) {
    put(paste0(key, ".coef.", v), fixed[[v]])
    put(paste0(key, ".se.", v), 0)
  }
  w <- if (is.null(weights(fit))) rep(1, length(residuals(fit))) else weights(fit)
  sse <- sum(w * residuals(fit)^2)
  put(paste0(key, ".sse"), sse)
  put(paste0(key, ".df"), df.residual(fit))
  put(paste0(key, ".rmse"), sqrt(sse / df.residual(fit)))
}

# The model of the first RUN group: all three regressors (also the ADD
# refit of the model without water_temp).
put_fit("full", lm(stack_loss ~ air_flow + water_temp + acid_conc, sl))
# DELETE acid_conc.
put_fit("delete", lm(stack_loss ~ air_flow + water_temp, sl))
# REWEIGHT OBS. <= 4 / WEIGHT=3 of the two-regressor model (and REFIT
# after it).
put_fit("reweight", lm(stack_loss ~ air_flow + water_temp, sl, weights = c(rep(3, 4), rep(1, 17))))
# RESTRICT acid_conc = 0.1 of the full model: the other coefficients are
# those of the fit with 0.1 acid_conc as an offset, with their standard
# errors; the error degrees of freedom gain the restriction.
put_fit("restrict", lm(stack_loss ~ air_flow + water_temp + offset(0.1 * acid_conc), sl),
        fixed = list(acid_conc = 0.1))
# The model a following MODEL statement fits, and after REWEIGHT, whose
# weights stay in force for the new model, the same with those weights.
put_fit("air", lm(stack_loss ~ air_flow, sl))
put_fit("air_reweight", lm(stack_loss ~ air_flow, sl, weights = c(rep(3, 4), rep(1, 17))))

v <- unlist(expected)
write.csv(data.frame(key = names(v), value = sprintf("%.17g", v)), file.path(out, "expected.csv"),
          row.names = FALSE, quote = FALSE)
