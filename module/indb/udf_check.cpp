// The published-function check: asks the DBMS catalogue which of the
// functions the in-database computation needs exist in the current database
// or in SYSLIB, records a reason when some are missing, and names each
// missing one with a second query when only part of the list is missing.
// The list is the procedure's own text; nothing from the user goes in.
#include <cstring>
#include <string>

#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/sql_text.h"
#include "indb/table_services.h"

namespace lfx {

namespace {

inline constexpr uint32_t udf_query_failed = 0x83bfc096u;
// This one and the next are passed with the same two arguments, the number missing and then the
// whole list, so their texts must stay in step with each other.
inline constexpr uint32_t one_udf_missing = 0x83bfc094u;
inline constexpr uint32_t udfs_missing = 0x83bfc095u;

void add(sql_text_list* list, const char* text, int32_t flags = 0) {
    sql_text_add(list, text, static_cast<int32_t>(std::strlen(text)), flags);
}

// Joins, converts and runs a query; false (with its reason) when any of it
// failed.
bool run(zsqluse_record* z, zqvmh_record* s, sql_text_list* list, uint32_t flags) {
    const bool reasons = (flags & udf_flag::reasons) != 0;
    char* text = nullptr;
    uint32_t length = 0;
    // A join that returns 0 but leaves no text counts as a failure too, since the conversion below
    // reads the text.
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, z->all_notes ? sql_flag::print_list : 0) != 0 ||
        text == nullptr) {
        if (reasons) zsqlwhy_text(&z->reasons, u"Not enough memory for query for checking UDFs");
        return false;
    }
    char16_t* wide = nullptr;
    int64_t units = 0;
    const int32_t rc = transcode_to_utf16(text, static_cast<int32_t>(length), s->pool, &wide, &units);
    // The narrow text is given back before rc is looked at, so none of the returns below has to
    // free it. The size passed is one byte more than the text length.
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    if (rc == 1016) {
        report_host_condition(0);
        if (reasons) zsqlwhy_text(&z->reasons, u"Not enough memory to transcode query for checking UDFs");
        return false;
    }
    // A return code up to 4 is accepted as long as a buffer came back: 4 with text goes on to the
    // query, 8 stops here. The wide text comes from the session's pool and is not freed in this
    // function.
    if (rc > 4 || wide == nullptr) {
        if (reasons) zsqlwhy_text(&z->reasons, u"Failed to transcode query for checking UDFs");
        return false;
    }
    if (zqvmhq(s, wide, units) != 0) {
        if (reasons) zsqlwhy(&z->reasons, udf_query_failed);
        return false;
    }
    return true;
}

// Cuts a fetched column at its length, then at the first NUL, then strips trailing blanks, so a
// padded "Yes  " becomes "Yes". A negative length gives an empty string.
std::string trimmed(const char* text, int64_t length) {
    std::string out(text, static_cast<size_t>(std::max<int64_t>(length, 0)));
    const size_t nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

// Returns 0 when every name was found, the number missing otherwise, and -1 when the session or
// the first query failed. The list is pasted unchanged into "in (...)", so its elements must
// already be SQL literals separated by commas.
int32_t zsql_check_udfs(zsqluse_record* z, const char* list, uint32_t flags) {
    const int32_t level = (flags & udf_flag::notes) ? 3 : (flags & udf_flag::warnings) ? 2 : 1;
    const bool reasons = (flags & udf_flag::reasons) != 0;
    zqvmh_record s;
    // zqvmhe runs even when the setup below fails, so the record must hold zeros before anything
    // else touches it.
    std::memset(&s, 0, sizeof s);
    if (zqvmh_from_zsqluse(&s, z) != 0) {
        if (reasons) zsqlwhy_text(&z->reasons, u"Failed to initialize query for checking UDFs");
        zqvmhe(&s);
        return -1;
    }
    s.label = u" for checking UDFs";
    int32_t n = 1;
    // The count is the commas plus one: 'A','B','C' has two commas and gives 3. A comma inside a
    // name would be counted as a separator.
    for (const char* p = list; *p != '\0'; ++p) n += *p == ',';
    sql_text_list* first = sql_text_create("Check UDFs", -1);
    // "distinct" matters because rows are counted: a function present both in the current database
    // and in SYSLIB must lower the count once, not twice.
    add(first, "select distinct functionname from dbc.functions where upper(functionname) in (");
    add(first, list);
    add(first, ") and (databasename=DATABASE or databasename='SYSLIB');");
    int32_t remaining = n;
    if (!run(z, &s, first, flags)) {
        zqvmhe(&s);
        return -1;
    }
    char* name = nullptr;
    int16_t size = 0;
    zqvmhac(&s, 1, &name, &size, nullptr);
    // Each row fetched accounts for one required name: with three names and two rows, remaining
    // ends at 1. Any nonzero return from zqvmhf ends the loop, and names not fetched by then count
    // as missing.
    while (remaining > 0 && zqvmhf(&s) == 0) {
        if ((flags & udf_flag::trace) && name != nullptr) {
            // The buffer is as large as the column may be: the name ends at
            // its terminator.
            const std::string f = trimmed(name, size);
            print_log_line("%3zThe UDF %.*s has been published", static_cast<int32_t>(f.size()), f.c_str());
        }
        --remaining;
    }
    if (remaining == 0) {
        if (z->all_notes)
            print_log_line("%3zAll of the following %i UDFs that are required by the procedure have been published: %s.",
                           n, list);
        zqvmhe(&s);
        return 0;
    }
    if (reasons) zsqlwhy(&z->reasons, remaining == 1 ? one_udf_missing : udfs_missing, remaining, list);
    const char* prefix = level == 1 ? "%1z" : level == 2 ? "%2z" : "%3z";
    // Puts the chosen level in front of the format, so one text serves all three levels. The
    // arguments must match the specifiers in the body.
    auto line = [&](const std::string& body, auto... args) { print_log_line((prefix + body).c_str(), args...); };
    if (z->notes)
        line("The acronym \"UDF\" means a User-Defined Function that runs in the DBMS as part of an SQL query. Some QOR "
             "procedures use UDFs for in-database computation. The UDFs used by QOR are normally \"published\" (that "
             "is, installed on the DBMS server) when the the QOR product that does in-database computation is "
             "installed. However, something has gone wrong, and some UDF either was not published properly or has "
             "subsequently been dropped.");
    // With a single name the list itself says which one is missing, so no second query is needed.
    if (n == 1) {
        line("The following QOR-supplied UDF that is used by the procedure has not been published: %s.", list);
        z->notes = 1;
        zqvmhe(&s);
        return remaining;
    }
    if (remaining == n) {
        line("None of the following QOR-supplied %i UDFs that are used by the procedure have been published: %s.", n,
             list);
        z->notes = 1;
        zqvmhe(&s);
        return remaining;
    }
    line("%i of the following %i QOR-supplied UDFs that are used by the procedure have not been published: %s.",
         remaining, n, list);
    // From here on some names were found and some were not. The query builds a table of all
    // required names and outer-joins the catalogue to it; a name without a match has a null there
    // and yields 'No'.
    sql_text_list* second = sql_text_create("Check UDFs individually", -1);
    add(second, "select all_names.functionname, ", 0x20000);
    add(second, "(case when published_names.functionname is not null then 'Yes' else 'No' end) as yes_or_no ", 0x40000);
    add(second, "from (", 0x20000);
    const std::string all(list);
    size_t start = 0;
    for (int32_t k = 0; k < n; ++k) {
        const size_t comma = all.find(',', start);
        const std::string element = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // After the last element start moves to the end of the string. Since n is the commas plus
        // one, the loop ends exactly there.
        start = comma == std::string::npos ? all.size() : comma + 1;
        if (k > 0) add(second, " union ", 0x42000);
        add(second, "select cast( ");
        add(second, element.c_str());
        // The catalogue view serves only as a row source for the literal; "union" merges the
        // selects into one column of names.
        add(second, " as varchar(30)) as functionname from dbc.dbcinfov where infokey='Release'");
    }
    add(second, ") as all_names left outer join (", 0x24000);
    add(second, "select distinct functionname from dbc.functions where functionname in (", 0x20000);
    add(second, list);
    add(second, ") and (databasename=DATABASE or databasename='SYSLIB')", 0x4000);
    add(second, ") as published_names on all_names.functionname=published_names.functionname order by 1", 0x4000);
    // A failure from here on only loses the individual names; the count from the first query is
    // still returned.
    if (run(z, &s, second, flags)) {
        char* fname = nullptr;
        char* yes = nullptr;
        int16_t fsize = 0, ysize = 0;
        if (zqvmhac(&s, 1, &fname, &fsize, nullptr) != 0) {
            if (reasons) zsqlwhy_text(&z->reasons, u"Failed to bind function name for checking UDFs");
        } else if (zqvmhac(&s, 2, &yes, &ysize, nullptr) != 0) {
            if (reasons) zsqlwhy_text(&z->reasons, u"Failed to bind result for checking UDFs");
        } else {
            while (zqvmhf(&s) == 0) {
                const std::string f = trimmed(fname, fsize);
                if (trimmed(yes, ysize) != "Yes")
                    line("The UDF %.*s has not been published.", static_cast<int32_t>(f.size()), f.c_str());
                else if (z->listing)
                    print_log_line("%3zThe UDF %.*s has been published.", static_cast<int32_t>(f.size()), f.c_str());
            }
            z->notes = 1;
        }
    }
    zqvmhe(&s);
    return remaining;
}

}  // namespace lfx
