# JSON and data writers shared by the report oracle scripts: numbers with 17
# significant digits, null for NA, arrays marked with arr(); write_data
# writes a data frame to datadir (set by the caller) as the procedure reads
# it, "." for NA, and returns it as read back.
num <- function(x) if (is.na(x)) "null" else if (is.character(x)) sprintf("\"%s\"", x) else sprintf("%.17g", as.numeric(x))
to_json <- function(x, indent = "") {
    inner <- paste0(indent, "  ")
    if (inherits(x, "jarr")) {
        x <- unclass(x)
        if (length(x) == 0) return("[]")
        items <- vapply(x, function(e) to_json(e, inner), "")
        if (all(!grepl("\n", items)) && sum(nchar(items)) < 200) return(paste0("[", paste(items, collapse = ", "), "]"))
        return(paste0("[\n", inner, paste(items, collapse = paste0(",\n", inner)), "\n", indent, "]"))
    }
    if (is.list(x)) {
        if (length(x) == 0) return("{}")
        items <- vapply(seq_along(x), function(i) paste0("\"", names(x)[i], "\": ", to_json(x[[i]], inner)), "")
        if (all(!grepl("\n", items)) && sum(nchar(items)) < 160) return(paste0("{", paste(items, collapse = ", "), "}"))
        return(paste0("{\n", inner, paste(items, collapse = paste0(",\n", inner)), "\n", indent, "}"))
    }
    if (is.logical(x) && length(x) == 1 && !is.na(x)) return(if (x) "true" else "false")
    stopifnot(length(x) == 1)
    num(x)
}
arr <- function(x) structure(as.list(x), class = "jarr")
square <- function(m) arr(lapply(seq_len(nrow(m)), function(i) arr(unname(m[i, ]))))

# ---- data sets --------------------------------------------------------------

write_data <- function(name, d) {
    cells <- lapply(d, function(col) ifelse(is.na(col), ".", sprintf("%.17g", col)))
    lines <- do.call(paste, c(cells, sep = ","))
    writeLines(c(paste(names(d), collapse = ","), lines), file.path(datadir, paste0(name, ".csv")))
    read.csv(file.path(datadir, paste0(name, ".csv")), na.strings = ".")  # the values the procedure reads
}
