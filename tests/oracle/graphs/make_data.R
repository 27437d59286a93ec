# Writes the data sets of the statistical-graphics end-to-end tests:
# R's mtcars (datasets package) with the car names as a column, and R's
# trees with a frequency column (2.7 on the observation of largest Cook's D).
#   Rscript tests/oracle/graphs/make_data.R   (from the repository's root)
out <- "tests/e2e/data"
m <- data.frame(car = rownames(mtcars), mtcars, row.names = NULL)
write.csv(m, file.path(out, "mtcars.csv"), row.names = FALSE, quote = TRUE)
t <- trees
names(t) <- tolower(names(t))
t$f <- 1
t$f[31] <- 2.7
write.csv(t, file.path(out, "trees_freq.csv"), row.names = FALSE)
# R's LifeCycleSavings with the country names as a column, and mtcars sorted
# by am for BY groups.
l <- data.frame(country = rownames(LifeCycleSavings), LifeCycleSavings, row.names = NULL)
write.csv(l, file.path(out, "lifecycle.csv"), row.names = FALSE, quote = TRUE)
write.csv(m[order(m$am, seq_len(nrow(m))), ], file.path(out, "mtcars_am.csv"), row.names = FALSE, quote = TRUE)
# LifeCycleSavings with dpi missing for the 5th and 30th countries.
l$dpi[c(5, 30)] <- NA
write.csv(l, file.path(out, "lifecycle_na.csv"), row.names = FALSE, quote = TRUE, na = "")
