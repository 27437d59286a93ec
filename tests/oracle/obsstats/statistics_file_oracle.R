# Expected values for the statistics file's lifecycle, the confidence
# labels and REWEIGHT's weight column, from R's stackloss data (x1 Air.Flow,
# x2 Water.Temp, x3 Acid.Conc., y stack.loss).  Rerun from the repository
# root:
#     Rscript tests/oracle/obsstats/statistics_file_oracle.R
# It writes data/stackloss.csv and statistics_file.json.  Nothing here
# comes from lfx.
#   full       y = x1 x2 x3: per observation RSTUDENT (rstudent), STDI
#              (sigma sqrt(1 + h)), COOKD (cooks.distance), STDR (sigma
#              sqrt(1 - h)), and PRESS = sum((e / (1 - h))^2)
#   alpha      ALPHA=0.025: LCLM, UCLM (predict, interval = "confidence",
#              level = 0.975), LCL, UCL (interval = "prediction") and the
#              estimates' limits (confint, level = 0.975)
#   reweight   observation 21 given weight 0: PRED of every observation
#              (predict on the fit without it), RESIDUAL = y - PRED and the
#              weight of each observation in the fit
#   restricted y = x1 x2 x3 with RESTRICT x3 = 0, which is the fit of
#              y = x1 x2 (lm of the reduced model): per observation PRED,
#              H, STDR, STUDENT (rstandard), COOKD, RSTUDENT, DFFITS,
#              COVRATIO and STDI, on 18 error degrees of freedom
source("tests/oracle/report/json_writer.R")
datadir <- "tests/oracle/obsstats/data"
d <- data.frame(x1 = stackloss$Air.Flow, x2 = stackloss$Water.Temp, x3 = stackloss$Acid.Conc., y = stackloss$stack.loss)
d <- write_data("stackloss", d)
m <- lm(y ~ x1 + x2 + x3, data = d)
h <- hatvalues(m)
s <- summary(m)$sigma
full <- list(RSTUDENT = arr(unname(rstudent(m))), STDI = arr(unname(s * sqrt(1 + h))),
             COOKD = arr(unname(cooks.distance(m))), STDR = arr(unname(s * sqrt(1 - h))),
             PRESS = sum((residuals(m) / (1 - h))^2))
clm <- predict(m, interval = "confidence", level = 0.975)
cli <- predict(m, interval = "prediction", level = 0.975)
clb <- confint(m, level = 0.975)
alpha <- list(LCLM = arr(unname(clm[, "lwr"])), UCLM = arr(unname(clm[, "upr"])),
              LCL = arr(unname(cli[, "lwr"])), UCL = arr(unname(cli[, "upr"])),
              LowerCL = arr(unname(clb[, 1])), UpperCL = arr(unname(clb[, 2])))
w <- rep(1, nrow(d))
w[21] <- 0
mr <- lm(y ~ x1 + x2 + x3, data = d, weights = w)
pr <- predict(mr, newdata = d)
reweight <- list(PRED = arr(unname(pr)), RESIDUAL = arr(unname(d$y - pr)), Weight = arr(w))
mx <- lm(y ~ x1 + x2, data = d)
hx <- hatvalues(mx)
sx <- summary(mx)$sigma
restricted <- list(PRED = arr(unname(fitted(mx))), H = arr(unname(hx)), STDR = arr(unname(sx * sqrt(1 - hx))),
                   STUDENT = arr(unname(rstandard(mx))), COOKD = arr(unname(cooks.distance(mx))),
                   RSTUDENT = arr(unname(rstudent(mx))), DFFITS = arr(unname(dffits(mx))),
                   COVRATIO = arr(unname(covratio(mx))), STDI = arr(unname(sx * sqrt(1 + hx))),
                   ErrorDF = df.residual(mx))
out <- list(full = full, alpha = alpha, reweight = reweight, restricted = restricted)
writeLines(to_json(out), "tests/oracle/obsstats/statistics_file.json")
