// The column types of the input table: one row per column from the
// catalogue view DBC.Columns (the schema and table names go in as quoted
// literals), each classified by its two-character type code.  Unsupported
// or unrecognized types, and names that are blank, NULL or occur twice,
// are reasons against in-database processing.
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/sql_text.h"
#include "indb/table_services.h"

namespace lfx {

namespace {

struct type_entry {
    char code[3];
    const char* name;
    bool accepted;
    bool tolerated;
};

constexpr type_entry types[] = {
    {"AT", "TIME", true, false},
    {"BF", "BYTE", false, false},
    {"BO", "BLOB", false, false},
    {"BV", "VARBYTE", false, false},
    {"CF", "CHAR", true, true},
    {"CO", "CLOB", false, true},
    {"CV", "VARCHAR", true, true},
    {"D ", "DECIMAL", true, true},
    {"DA", "DATE", true, false},
    {"DH", "INTERVAL DAY TO HOUR", false, false},
    {"DM", "INTERVAL DAY TO MINUTE", false, false},
    {"DS", "INTERVAL DAY TO SECOND", false, false},
    {"DY", "INTERVAL DAY", false, false},
    {"F ", "FLOAT", true, true},
    {"GF", "GRAPHIC", false, false},
    {"GV", "VARGRAPHIC", false, false},
    {"HM", "INTERVAL HOUR TO MINUTE", false, false},
    {"HR", "INTERVAL HOUR", false, false},
    {"HS", "INTERVAL HOUR TO SECOND", false, false},
    {"I ", "INTEGER", true, true},
    {"I1", "BYTEINT", true, true},
    {"I2", "SMALLINT", true, true},
    {"MI", "INTERVAL MINUTE", false, false},
    {"MO", "INTERVAL MONTH", false, false},
    {"MS", "INTERVAL MINUTE TO SECOND", false, false},
    {"SC", "INTERVAL SECOND", false, false},
    {"SZ", "TIMESTAMP WITH TIME ZONE", false, false},
    {"TS", "TIMESTAMP", true, false},
    {"TZ", "TIME WITH TIME ZONE", false, false},
    {"UT", "UDT", false, false},
    {"YM", "INTERVAL YEAR TO MONTH", false, false},
    {"YR", "INTERVAL YEAR", false, false},
};

inline constexpr uint32_t types_query_no_memory = 0x83BFC09Bu;
inline constexpr uint32_t types_query_failed = 0x83BFC098u;
inline constexpr uint32_t utf16_shown = 0x83BFC0FBu;

void add(sql_text_list* list, const char* text, int32_t flags = 0) {
    sql_text_add(list, text, static_cast<int32_t>(std::strlen(text)), flags);
}

}  // namespace

const char* dbms_type_name(const char code[2], bool* accepted, bool* tolerated) {
    for (const type_entry& t : types) {
        if (t.code[0] == code[0] && t.code[1] == code[1]) {
            *accepted = t.accepted;
            *tolerated = t.tolerated;
            return t.name;
        }
    }
    *accepted = *tolerated = false;
    return nullptr;
}

void zsql_check_column_types(zsqluse_record* z, zqvmh_record* s, bool tracing) {
    int32_t variables = 0;
    member_variable_count(z->data_set, &variables);
    std::vector<uint8_t> marked(static_cast<size_t>(std::max(variables, 0)) + 1, 0);
    sql_text_list* list = sql_text_create("Check DBMS types", -1);
    add(list, " select ", 0x120000);
    const char* columns[] = {"ColumnType", "ColumnName", "ColumnLength", "DecimalTotalDigits",
                             "DecimalFractionalDigits"};
    for (int k = 0; k < 5; ++k) {
        if (k > 0) add(list, ", ");
        add(list, columns[k], sql_flag::identifier | sql_flag::trim_both);
    }
    add(list, " from DBC.Columns where DatabaseName=");
    const char* schema = z->schema != nullptr && z->schema_length > 0 ? z->schema : "public";
    sql_text_add(list, schema, z->schema != nullptr && z->schema_length > 0 ? z->schema_length : 6,
                 sql_flag::literal | sql_flag::trim_both);
    add(list, " and TableName=");
    sql_text_add(list, z->member, z->member_length, sql_flag::literal | sql_flag::trim_both);
    add(list, " order by ColumnId");
    char* text = nullptr;
    uint32_t length = 0;
    if (sql_text_join(&list, context()->procedure_pool, &text, &length, z->all_notes ? sql_flag::print_list : 0) != 0 ||
        text == nullptr) {
        report_host_condition(0);
        zsqlwhy(&z->reasons, types_query_no_memory);
        return;
    }
    char16_t* wide = nullptr;
    int64_t units = 0;
    const int32_t rc = transcode_to_utf16(text, static_cast<int32_t>(length), s->pool, &wide, &units);
    if (rc > 4 || wide == nullptr) {
        emit_kernel_message(utf16_shown, z->display_name, static_cast<int32_t>(length), static_cast<int32_t>(length),
                            text);
        context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
        if (rc == 1016) report_host_condition(0);
        zsqlwhy(&z->reasons, rc == 1016 ? types_query_no_memory : types_query_failed);
        return;
    }
    context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
    if (zqvmhq(s, wide, units) != 0) {
        zsqlwhy_text(&z->reasons, u"SQL failed to determine DBMS data types of the variables.");
        return;
    }
    char type[3] = {};
    char* name = nullptr;
    int16_t name_size = 0;
    int32_t column_length = 0, total_digits = 0, fraction_digits = 0;
    int64_t type_ind = 0, name_ind = 0, length_ind = 0, total_ind = 0, fraction_ind = 0;
    if (zqvmhbc(s, 1, type, 2, &type_ind) != 0 || zqvmhac(s, 2, &name, &name_size, &name_ind) != 0 ||
        zqvmhbi32(s, 3, &column_length, &length_ind) != 0 || zqvmhbi32(s, 4, &total_digits, &total_ind) != 0 ||
        zqvmhbi32(s, 5, &fraction_digits, &fraction_ind) != 0) {
        zsqlwhy(&z->reasons, types_query_failed);
        return;
    }
    bool unsupported = false, doubtful = false, typeless = false;
    for (int32_t row = 0; zqvmhf(s) == 0; ++row) {
        std::string column;
        if (name_ind == qvmh_null_data) {
            zsqlwhy_text(&z->reasons, u"The name of column %i is NULL in DBC.Columns.", row);
            doubtful = true;
            column = "??? NULL Column Name ???";
        } else {
            column.assign(name, strnlen(name, static_cast<size_t>(name_size)));
            while (!column.empty() && column.back() == ' ') column.pop_back();
        }
        const int32_t n = static_cast<int32_t>(column.size());
        if (type_ind == qvmh_null_data) {
            if (z->notes) {
                print_log_line("%3zThe variable %.*s has a NULL data type in DBC.Columns.", n, column.c_str());
                print_log_line("%3zNULL column data types in DBC.Columns usually indicate that the object in question "
                               "is a DBMS view rather than a table. If the data set %s is not a DBMS view, something "
                               "may be wrong.",
                               z->display_name);
                print_log_line("%3zThe procedure cannot check for unsupported DBMS types and implicit conversion "
                               "problems in %s because of one or more columns with a NULL DBMS data type.",
                               z->display_name);
            }
            typeless = true;
            break;
        }
        if (zsql_debug_switch("-zsqluse1") != 0) {
            print_log_line("column=%i", row);
            print_log_line("name=%.*s", n, column.c_str());
            print_log_line("type=%.2s", type);
            print_log_line("length=%i", length_ind == qvmh_null_data ? 0 : column_length);
        }
        int32_t number = 0;
        find_variable(z->data_set, column.c_str(), n, &number, 0);
        if (number <= 0 || number > variables) {
            if (tracing) print_log_line("%3zThe variable %.*s has been dropped.", n, column.c_str());
            continue;
        }
        if (marked[static_cast<size_t>(number)]) {
            print_log_line("%2zThe variable name %.*s occurs more than once in the data set %s, possibly because of "
                           "case-sensitive DBMS names.",
                           n, column.c_str(), z->display_name);
            doubtful = true;
        }
        bool accepted = false, tolerated = false;
        const char* type_name = dbms_type_name(type, &accepted, &tolerated);
        if (tracing) {
            if (fraction_ind != qvmh_null_data && fraction_digits > 0)
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s(%i,%i).", n, column.c_str(), type,
                               type_name != nullptr ? type_name : "?", total_digits, fraction_digits);
            else
                print_log_line("%3zThe variable %.*s has a DBMS data type of %.2s=%s.", n, column.c_str(), type,
                               type_name != nullptr ? type_name : "?");
        }
        marked[static_cast<size_t>(number)] = 1;
        if (type_name == nullptr) {
            unsupported = true;
            zsqlwhy_text(&z->reasons, u"The variable %.*s has an unrecognized DBMS data type of %.2s.", n,
                         column.c_str(), type);
        } else if (!accepted) {
            unsupported = true;
            zsqlwhy_text(&z->reasons, u"The variable %.*s has an unsupported DBMS data type of %.2s=%s.", n,
                         column.c_str(), type, type_name);
        }
    }
    (void)unsupported;
    (void)doubtful;
    (void)typeless;
}

}  // namespace lfx
