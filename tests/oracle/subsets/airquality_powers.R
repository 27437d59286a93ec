# Writes tests/e2e/data/airquality_powers.csv: R's airquality, the rows with
# Ozone, and the raw powers of Temp (t, t2, t3, t4), whose crossproducts the
# all-subsets search cannot order past its tolerance, beside the centred
# powers (c1 to c4) and orthogonal polynomials (o1 to o4), which it can.  Prints the C(p)
# values of the e2e program subsets_raw_powers.lfx, with sigma^2 the mean
# square error of the model t t3 t4 (the largest the search evaluates), then
# with SIGMA=20, and the F value of the plain fit of all four powers:
#     Rscript tests/oracle/subsets/airquality_powers.R
a <- airquality[!is.na(airquality$Ozone), ]
d <- data.frame(ozone = a$Ozone, t = a$Temp, t2 = a$Temp^2, t3 = a$Temp^3, t4 = a$Temp^4)
# The remedies the README names: the powers of the centred temperature, and
# orthogonal polynomials.
centred <- a$Temp - mean(a$Temp)
o <- poly(a$Temp, 4)
e <- data.frame(c1 = centred, c2 = centred^2, c3 = centred^3, c4 = centred^4,
                o1 = o[, 1], o2 = o[, 2], o3 = o[, 3], o4 = o[, 4])
write.csv(cbind(d, e), "tests/e2e/data/airquality_powers.csv", row.names = FALSE)
n <- nrow(d)
s2 <- summary(lm(ozone ~ t + t3 + t4, d))$sigma^2
for (f in c("ozone ~ t4", "ozone ~ t + t2", "ozone ~ t + t3 + t4", "ozone ~ t2 + t3 + t4")) {
  m <- lm(as.formula(f), d)
  sse <- sum(resid(m)^2)
  cat(sprintf("%-22s C(p) %.6f  SSE %.3f\n", f, sse / s2 - (n - 2 * length(coef(m))), sse))
}
for (f in c("ozone ~ t2 + t3 + t4", "ozone ~ t")) {
  m <- lm(as.formula(f), d)
  cat(sprintf("%-22s C(p) with SIGMA=20 %.6f\n", f, sum(resid(m)^2) / 20^2 - (n - 2 * length(coef(m)))))
}
cat(sprintf("F of ozone ~ t + t2 + t3 + t4: %.7f\n", summary(lm(ozone ~ t + t2 + t3 + t4, d))$fstatistic[["value"]]))
