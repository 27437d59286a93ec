// The statement that tests whether a variable's format can be applied in
// the database: the first row of the table, the variable's column formatted
// by the published function qor_put (or qor_puti with the session's locale
// and encoding) and cast to a character value as wide as the format.  The
// column and table names go in as quoted identifiers, the format, locale
// and encoding as quoted literals.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/sql_text.h"

namespace lfx {

namespace {

// For fixed, null-terminated pieces of SQL; with the default flags of 0 no quoting or trimming is
// asked for.
void add(sql_text_list* list, const char* text, int32_t flags = 0) {
    sql_text_add(list, text, static_cast<int32_t>(std::strlen(text)), flags);
}

// a needs no terminator because its length must equal that of b before a character is read. Blanks
// count, so a padded value does not match.
bool equal_ignoring_case(const char* a, int32_t a_length, const char* b) {
    const size_t n = std::strlen(b);
    if (a_length < 0 || static_cast<size_t>(a_length) != n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// Cuts a text that is too long to size - 1 bytes, keeping room for the terminator, which *length
// leaves out. size must be at least 1.
void copy_field(char* field, size_t size, int32_t* length, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
    *length = static_cast<int32_t>(n);
}

}  // namespace

// Splits the format text into name, width and decimals. A null descriptor gives a default
// variable_format; a blank or missing format gives $ with the variable's own width, or BEST with
// width 12.
variable_format format_of_variable(const void* descriptor) {
    variable_format f;
    const auto* d = static_cast<const variable_descriptor*>(descriptor);
    if (d == nullptr) return f;
    size_t used = d->format_name != nullptr && d->format_name_length > 0 ? static_cast<size_t>(d->format_name_length) : 0;
    while (used > 0 && d->format_name[used - 1] == ' ') --used;
    const std::string text(used > 0 ? d->format_name : "", used);
    if (text.empty()) {
        // The format the host writes a variable with when it has none.
        if (d->type == variable_character) {
            f.name.assign(1, '$');
            f.width = d->width;
        } else {
            f.name.assign("BEST", 4);
            f.width = 12;
        }
        return f;
    }
    // k stops after the name and digits after the width: dollar12.2 gives k = 6 and digits = 8,
    // hence DOLLAR, 12 and 2, while $char20. gives $CHAR, 20 and no decimals.
    size_t k = 0;
    if (k < text.size() && text[k] == '$') ++k;
    while (k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
    // The width is the run of digits after the name, the decimals follow
    // the period.
    size_t digits = k;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    f.name = text.substr(0, k);
    for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    f.width = digits > k ? std::atoi(text.substr(k, digits - k).c_str()) : 0;
    if (digits < text.size() && text[digits] == '.') {
        const std::string rest = text.substr(digits + 1);
        f.decimals = rest.empty() ? 0 : std::atoi(rest.c_str());
    }
    // A format written without a width still needs one, because zsqlput puts it into the reference
    // and the char() cast: $upcase on a variable of width 8 gets 8, a numeric format gets 12.
    if (f.width <= 0) f.width = d->type == variable_character ? d->width : 12;
    return f;
}

// Builds the text in *out and also leaves the column name, format name and format reference in z,
// replacing what those fields held. Bit 1 of flags asks for a whole select statement; without it
// the result is the column expression alone. Returns 0, 1012 when no descriptor can be had, 1016
// when the text cannot be built, or 9999 for bad arguments.
int32_t zsqlput(zsqluse_record* z, void* member, int64_t variable_number, char** out, uint32_t* out_length,
                uint32_t flags) {
    if (out != nullptr) *out = nullptr;
    if (out_length != nullptr) *out_length = 0;
    if (z == nullptr) {
        print_log_line("%1zZSQLUSE pointer is NULL in zsqlput");
        return 9999;
    }
    if (member == nullptr) {
        print_log_line("%1zfileid is NULL in zsqlput");
        return 9999;
    }
    if (variable_number < 1) {
        print_log_line("%1zvarnum=%i is nonpositive in zsqlput", static_cast<int32_t>(variable_number));
        return 9999;
    }
    if (out == nullptr || out_length == nullptr) return 9999;
    // An EN_US session in wlatin1 uses qor_put, which takes no locale or encoding; other sessions
    // pass both to qor_puti.
    const bool two_arguments =
        equal_ignoring_case(z->locale, z->locale_length, "EN_US") &&
        equal_ignoring_case(z->encoding, z->encoding_length, "wlatin1");
    void* descriptor = nullptr;
    const int32_t status = get_variable_descriptor(member, variable_number, &descriptor);
    // A positive status is reported but does not stop the work as long as a descriptor came back;
    // a negative one does.
    if (status != 0) {
        report_host_rc(nullptr, status);
        if (status < 0) return 1012;
    }
    if (descriptor == nullptr) return 1012;
    const auto* d = static_cast<const variable_descriptor*>(descriptor);
    // A negative name_length means the name is null-terminated; a null name becomes an empty one.
    std::string name = d->name_length < 0 ? std::string(d->name != nullptr ? d->name : "")
                                          : std::string(d->name != nullptr ? d->name : "",
                                                        d->name != nullptr ? static_cast<size_t>(d->name_length) : 0);
    copy_field(z->column_name, sizeof z->column_name, &z->column_name_length, name);
    const variable_format f = format_of_variable(descriptor);
    copy_field(z->format_name, sizeof z->format_name, &z->format_name_length, f.name);
    char digits[40];
    // The period stays even without decimals: width 12 gives 12. and with 2 decimals 12.2, so the
    // reference built below reads BEST12. or DOLLAR12.2.
    if (f.decimals != 0)
        std::snprintf(digits, sizeof digits, "%d.%d", f.width, f.decimals);
    else
        std::snprintf(digits, sizeof digits, "%d.", f.width);
    std::string reference = f.name;
    reference.append(digits);
    copy_field(z->format_reference, sizeof z->format_reference, &z->format_reference_length, reference);

    sql_text_list* list = sql_text_create("QOR_PUT call for SQL", -1);
    if (flags & 1) add(list, "select top 1 ");
    const int32_t name_flags = sql_flag::identifier | sql_flag::trim_right;
    // With this bit set the column goes in bare, with neither the format function nor the cast.
    if (d->flag_word & 0x2000) {
        sql_text_add(list, z->column_name, z->column_name_length, name_flags);
    } else {
        // For a column price with DOLLAR12.2 the pieces join to cast( qor_put(price, DOLLAR12.2)
        // as char(12) ), with price quoted as an identifier and the format as a literal. The
        // blanks inside the fragments separate the words.
        add(list, " cast( ");
        add(list, two_arguments ? "qor_put(" : "qor_puti(");
        sql_text_add(list, z->column_name, z->column_name_length, name_flags);
        add(list, ", ");
        sql_text_add(list, z->format_reference, z->format_reference_length, sql_flag::literal | sql_flag::trim_right);
        if (!two_arguments) {
            add(list, ", ");
            sql_text_add(list, z->locale, z->locale_length, sql_flag::literal | sql_flag::trim_right);
            add(list, ", ");
            sql_text_add(list, z->encoding, z->encoding_length, sql_flag::literal | sql_flag::trim_right);
        }
        add(list, ")");
        add(list, " as char(");
        sql_text_add_int(list, f.width);
        add(list, ") )");
    }
    // Tests the same bit as the select above, so the statement gets both its ends or neither.
    if (flags & 1) {
        add(list, " from ");
        sql_text_add_dataset(list, z);
    }
    // Falls back to the procedure pool when z has none. A null text counts as failure even if the
    // join returns 0, so a caller that gets 0 can read *out.
    if (sql_text_join(&list, z->pool != nullptr ? z->pool : context()->procedure_pool, out, out_length, 0) != 0 ||
        *out == nullptr) {
        report_host_condition(0);
        return 1016;
    }
    return 0;
}

}  // namespace lfx
