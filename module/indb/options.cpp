// The option layer of the in-database code: the note level, readers of the
// host's system options, and the lookup of LIBNAME and data set options in
// the engine's option records reached from a member handle.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/secret_mask.h"
#include "contract/data_records.h"
#include "contract/dbms_records.h"
#include "frame/host_binding.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"

namespace lfx {

namespace {

// Maps the engine-neutral option numbers 1001 to 1007 to positions in an engine's own option
// arrays. Those arrays carry no length of their own, so the two counts are the bounds that lookups
// and listings rely on, and they must match the arrays the engine really has.
struct engine_row {
    const char* name;
    int32_t user, database, schema_lib, schema_dso, server, mode, option_1006, account;
    int32_t libname_count, dataset_count;
};

// Marks an option the engine lacks. It must be refused before it is used as an array index.
constexpr int32_t none = -1;
// Names are blank-padded to eight characters because they are compared as eight raw bytes. SCHEMA=
// has two columns since its position differs by level: for ORACLE it is 8 in the LIBNAME array and
// 1 in the data set array.
constexpr engine_row engines[] = {
    {"TERADATA", 0, 4, 24, 1, 2, 18, 1, 3, 39, 55}, {"DB2     ", 0, 2, 10, 0, 36, none, 1, none, 56, 43},
    {"ORACLE  ", 0, 8, 8, 1, 2, none, 1, none, 28, 39},  {"QORJAKUV", 0, 41, 10, 0, 40, none, 1, none, 44, 32},
    {"ASTER   ", 0, 41, 10, 0, 40, none, 1, none, 44, 32}, {"QORLEMIZ", 0, 3, 10, 0, 4, none, 1, none, 27, 17},
    {"NETEZZA ", 0, 3, 10, 0, 4, none, 1, none, 27, 17}, {"GREENPLM", 0, 7, 10, 0, 32, none, 1, none, 38, 37},
};

// The row of an engine's eight-character name, or null.
const engine_row* engine_row_of(const char* engine) {
    // The argument needs no terminating null, but it must have eight readable bytes in the same
    // upper case and padding as the table.
    for (const engine_row& r : engines)
        if (std::memcmp(r.name, engine, 8) == 0) return &r;
    return nullptr;
}

const char* label_of(uint32_t code) {
    // The data set flag is tested first, as in zsqlopt_find, so a code with both flags gets the
    // label of the array that is really searched.
    if (code & zsqlopt::dso) return "Data Set ";
    if (code & zsqlopt::lib) return "LIBNAME ";
    return "Homeless ";
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only the text is folded to upper case, so the word must be given in upper case or it cannot
// match.
bool contains(const std::string& text, const char* word) { return upper(text).find(word) != std::string::npos; }

std::string text_option(int32_t option, int32_t room, const char* default_text) {
    std::string buffer(static_cast<size_t>(room) + 1, '\0');
    // The negative size asks get_text_option for a terminated string. For a room of 32 it passes
    // -33, which comes back as 32 characters plus the null, exactly the 33 bytes allocated above.
    const int32_t n = get_text_option(option, buffer.data(), -(room + 1), default_text);
    buffer.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return buffer;
}

// The diagnostic dump of one option record.
void dump_option(const char* label, int32_t number, const dbms_option* o) {
    print_log_line("");
    print_log_line("");
    print_log_line("=============================================");
    print_log_line("%sOption %i", label, number);
    // A record without aliases ends the dump here, so neither its type nor its value is looked at.
    if (o->alias_count <= 0) {
        print_log_line("------ no aliases");
        return;
    }
    // The alias list is read to six entries at most, whatever alias_count says.
    for (int k = 0; k < o->alias_count && k < 6; ++k)
        print_log_line("------ alias %i: %s", k, o->aliases[k] != nullptr ? o->aliases[k] : "???");
    print_log_line("--- category=%li", static_cast<long>(o->category));
    print_log_line("--- type=%li", static_cast<long>(o->type));
    print_log_line(o->set_by_user ? "--- set by user" : o->set ? "--- set by default" : "--- not set by user or by default");
    // Bit 1 is tested before bit 0x40, so a record with both is shown as single valued. With
    // neither bit the value pointer is not followed.
    if (o->category & 1)
        print_log_line("--- single valued");
    else if (o->category & 0x40)
        print_log_line("--- validate value");
    else {
        print_log_line("--- not applicable");
        return;
    }
    if (o->value == nullptr) {
        print_log_line("--- option value pointer is NULL");
    } else if (o->type == dbms_option_type::text || o->type == dbms_option_type::text_list ||
               o->type == dbms_option_type::yes_no) {
        // Option values are shown through the one masking helper: a
        // password option shows asterisks.
        const bool secret = o->aliases[0] != nullptr && common::has_secret(std::string(o->aliases[0]) + "=x");
        const std::string value = secret ? std::string(common::secret_mask_text)
                                         : std::string(o->value->text != nullptr ? o->value->text : "",
                                                       static_cast<size_t>(std::max(o->value->length, 0)));
        // A secret's length is part of the secret: not printed.
        if (secret)
            print_log_line("--- text value=%.*s", static_cast<int>(value.size()), value.c_str());
        else
            print_log_line("--- %s length=%i value=%.*s", o->type == dbms_option_type::yes_no ? "yes/no" : "text",
                           o->value->length, static_cast<int>(value.size()), value.c_str());
    } else if (o->type == dbms_option_type::integer || o->type == dbms_option_type::integer_list) {
        // Integer options keep their number in the length field of the value record; the text
        // pointer plays no part.
        print_log_line("--- integer value=%i", o->value->length);
    } else {
        print_log_line("--- unknown type=%li", static_cast<long>(o->type));
    }
}

}  // namespace

// The sign of size selects the convention. A positive size is the full room and no null is
// written; a negative one means -size bytes, the last kept for the null, so -33 leaves room for 32
// characters. The return value is the text length without padding or null.
int32_t get_text_option(int32_t option, char* buffer, int32_t size, const char* default_text) {
    const int32_t room = size < 0 ? -size - 1 : size;
    char* text = buffer;
    int32_t length = room;
    // Text and length go in as the caller's buffer and its room, and the host may change both. It
    // can fill the buffer or point text at storage of its own, which is why the pointer is
    // compared further down.
    const int32_t status = get_system_option_text(nullptr, option, 0, 0, 0, &text, &length, 0, nullptr);
    // Only a negative status is reported as an error. A positive one also leads to the default,
    // but silently.
    if (status < 0) report_host_rc(nullptr, status);
    if (status != 0) {
        // The option is not there: its default, blank-padded for a positive size.
        const int32_t given = static_cast<int32_t>(string_length(default_text));
        // A default longer than the room is cut, not refused.
        const int32_t n = given < room ? given : room;
        if (n > 0) std::memcpy(buffer, default_text, static_cast<size_t>(n));
        if (size < 0) {
            buffer[n] = '\0';
            return n;
        }
        std::memset(buffer + n, ' ', static_cast<size_t>(room - n));
        return n;
    }
    // The host answered with its own storage, so the text is copied into the caller's buffer,
    // clipped to the room.
    if (text != buffer) {
        length = length < room ? length : room;
        std::memcpy(buffer, text, static_cast<size_t>(length));
    }
    if (size < 0) buffer[length] = '\0';
    return length;
}

double get_number_option(int32_t option, double default_value) {
    double value = default_value;
    const int32_t status = get_system_option_value(nullptr, option, 0, 0, 0, &value, 0, nullptr);
    if (status < 0) report_host_rc(nullptr, status);
    // The status decides, not the variable: after a failed call the default is returned even if
    // the host has changed value.
    return status == 0 ? value : default_value;
}

int32_t zsqlnote_level() {
    const bool trace = zsql_debug_switch("-zsqlnote") != 0;
    const int32_t forced = zsql_debug_switch("-sqlnotes");
    // A nonzero debug switch replaces the whole calculation, so the system options are not read
    // and nothing is traced.
    if (forced != 0) return forced;
    const std::string trace_option = text_option(4516, 32, "");
    if (trace) print_log_line("SQL_IP_TRACE=%.*s", static_cast<int>(trace_option.size()), trace_option.c_str());
    int32_t level = 0;
    // The word may stand anywhere in the option text. The level -1 has every bit set, so a test
    // for any single bit succeeds.
    if (contains(trace_option, "ALL")) {
        level = -1;
    } else {
        const std::string generation = text_option(4549, 4096, "");
        // The default N makes a missing MSGLEVEL count as not informational.
        const std::string msglevel = text_option(4291, 32, "N");
        if (trace) {
            print_log_line("SQLGENERATION=%.*s", static_cast<int>(generation.size()), generation.c_str());
            print_log_line("MSGLEVEL=%.*s", static_cast<int>(msglevel.size()), msglevel.c_str());
        }
        const bool note = contains(trace_option, "NOTE");
        // SQLGENERATION counts as on unless its first letter is N, so an empty value is on as
        // well.
        const bool generation_on = generation.empty() || std::toupper(static_cast<unsigned char>(generation[0])) != 'N';
        const bool informational = !msglevel.empty() && std::toupper(static_cast<unsigned char>(msglevel[0])) == 'I';
        if ((generation_on && informational) || note) level |= 1;
        if (note) level |= 2;
        if (contains(trace_option, "SOURCE")) level |= 4;
    }
    if (trace) print_log_line("zsqlnote=%i", level);
    return level;
}

// Finds one option record and returns 0 when there is no usable value, 1 when it was set by
// default and 2 when the user set it. The low 20 bits of code are the option number and the flags
// choose level, array and expected type. A nonzero result can still come with a null record, so
// callers must test the pointer too.
int32_t zsqlopt_find(void* member, uint32_t code, const dbms_option** found) {
    *found = nullptr;
    const char* label = label_of(code);
    int32_t number = static_cast<int32_t>(code & 0xFFFFF);
    char engine[8];
    // The engine name is needed first, since it selects the row that translates numbers and bounds
    // the engine arrays.
    if (member == nullptr || xoinfo(member, info_item::engine, engine) != 0) {
        print_log_line("%1zzsqlopt - engine not setup for %s option %i", label, number);
        return 0;
    }
    const engine_row* row = engine_row_of(engine);
    if (row == nullptr) {
        print_log_line("%1zzsqlopt - option %i not supported for %s", number, label);
        return 0;
    }
    // These numbers mean the same option for every engine and are turned into an array index by
    // the row. For TERADATA, 1003 becomes 1 with the data set flag and 24 without it.
    if (number >= 1001 && number <= 1007) {
        const bool teradata = std::memcmp(row->name, "TERADATA", 8) == 0;
        // Other engines simply do not have these two options, so the answer is a quiet 0 with no
        // line in the log.
        if ((number == 1005 || number == 1007) && !teradata) return 0;
        const int32_t index = number == 1001   ? row->user
                              : number == 1002 ? row->database
                              : number == 1003 ? ((code & zsqlopt::dso) ? row->schema_dso : row->schema_lib)
                              : number == 1004 ? row->server
                              : number == 1005 ? row->mode
                              : number == 1006 ? row->option_1006
                                               : row->account;
        if (index < 0) {
            print_log_line("%1zzsqlopt - option %i not supported for %s", number, label);
            return 0;
        }
        number = index;
        // The translated index is valid only in the engine's own array, so the flag is forced on
        // even if the caller left it out. Messages from here on show the index, not the 1001 to
        // 1007 number.
        code |= zsqlopt::engine;
    }
    dbms_engine_record* dbixoe = nullptr;
    // The pointer is copied out bytewise because it sits at a fixed byte offset in an untyped
    // handle; this assumes nothing about alignment.
    std::memcpy(&dbixoe, static_cast<const unsigned char*>(member) + member_engine_record_offset, sizeof dbixoe);
    if (dbixoe == nullptr) {
        print_log_line("%1zzsqlopt - DBIXOE pointer is NULL for %s option %i", label, number);
        return 0;
    }
    if (dbixoe->pool_id == nullptr) {
        print_log_line("%1zzsqlopt - pool_id is NULL for %s option %i", label, number);
        return 0;
    }
    dbms_options_record* options = nullptr;
    int32_t count = 0;
    // With both level flags set, the data set options win and the LIBNAME options are not
    // consulted.
    if (code & zsqlopt::dso) {
        if (dbixoe->open == nullptr) {
            print_log_line("%1zzsqlopt - OPENSTR pointer is NULL for %s option %i", label, number);
            return 0;
        }
        options = dbixoe->open->dataset_options;
        if (options == nullptr) {
            print_log_line("%1zzsqlopt - data set options pointer is NULL for %s option %i", label, number);
            return 0;
        }
        count = (code & zsqlopt::engine) ? row->dataset_count : portable_dataset_options;
    } else if (code & zsqlopt::lib) {
        if (dbixoe->library == nullptr) {
            print_log_line("%1zzsqlopt - LIBSTR pointer is NULL for %s option %i", label, number);
            return 0;
        }
        options = dbixoe->library->libname_options;
        if (options == nullptr) {
            print_log_line("%1zzsqlopt - LIBNAME options pointer is NULL for %s option %i", label, number);
            return 0;
        }
        count = (code & zsqlopt::engine) ? row->libname_count : portable_libname_options;
    } else {
        print_log_line("%1zzsqlopt - neither ZSQLOPT_DSO nor ZSQLOPT_LIB was specified for %s option %i", label,
                       number);
        return 0;
    }
    // One number names different entries in the two arrays, so array and count must be chosen by
    // the same engine flag.
    dbms_option* array = (code & zsqlopt::engine) ? options->engine_options : options->portable_options;
    if (array == nullptr) {
        print_log_line("%1zzsqlopt - option array pointer is NULL for %s option %i", label, number);
        return 0;
    }
    // An index past the engine's array is not an option of it.
    if (number < 0 || number >= count) {
        print_log_line("%1zzsqlopt - option %i not supported for %s", number, label);
        return 0;
    }
    const dbms_option* option = &array[number];
    if (!option->set) return 0;
    // With the user flag a default does not count as found. Callers use this to ask for a user's
    // value at several levels before settling for a default.
    if ((code & zsqlopt::user) && !option->set_by_user) return 0;
    const int32_t result = option->set_by_user ? 2 : 1;
    const int32_t type = option->type;
    const bool is_text = type == dbms_option_type::text || type == dbms_option_type::text_list ||
                         type == dbms_option_type::yes_no;
    const bool is_integer = type == dbms_option_type::integer || type == dbms_option_type::integer_list;
    if (code & zsqlopt::text) {
        if (is_text) {
            // Empty text is reported as not found, which lets callers go on to their next level or
            // fallback.
            if (option->value == nullptr || option->value->length <= 0 || option->value->text == nullptr) return 0;
        } else {
            print_log_line("zsqloption - a text option was requested, but the optcode is for %s type=%li for %s "
                           "option %i",
                           is_integer ? "an integer option with" : "an unknown", static_cast<long>(type), label,
                           number);
            // A type mismatch is logged and dumped, but the result still says 1 or 2 while the
            // record stays null. Testing the result alone would not reveal it.
            dump_option(label, number, option);
            return result;
        }
    } else if (code & zsqlopt::integer) {
        if (!is_integer) {
            if (is_text)
                print_log_line("zsqloption - an integer option was requested, but the optcode is for a text option "
                               "with type=%li for %s option %i",
                               static_cast<long>(type), label, number);
            dump_option(label, number, option);
            return result;
        }
    }
    *found = option;
    return result;
}

namespace {

// The value of a found option: a copy in the pool (null when the pool has
// no room), or the host's own text without a pool.
void hand_out(const dbms_option* option, memory_pool* pool, const char** text, int32_t* length) {
    // The outputs are left untouched, so whatever default the caller placed in them survives a
    // failed lookup.
    if (option == nullptr || option->value == nullptr) return;
    *length = option->value->length;
    if (pool != nullptr) {
        // The extra byte holds the null, so a pool copy is always terminated. Text handed out
        // without a pool belongs to the option record and should be read by its length.
        auto* copy = static_cast<char*>(pool->allocate(pool, *length + 1, 0x2000));
        *text = copy;
        // The length is already set at this point although there is no text; review_option clears
        // it for that reason.
        if (copy == nullptr) return;
        std::memcpy(copy, option->value->text, static_cast<size_t>(*length));
        copy[*length] = '\0';
    } else {
        *text = option->value->text;
    }
}

}  // namespace

// Returns an option's text, falling back through related options for 1001 to 1003. The outputs
// start as the default and change only when a value is found. The result is that of zsqlopt_find,
// except that a value borrowed from another option gives 1 and number 1000 gives 3.
int32_t zsqloption(void* member, uint32_t code, memory_pool* pool, const char** text, int32_t* length,
                   const char* default_text) {
    *text = default_text;
    *length = static_cast<int32_t>(string_length(default_text));
    const uint32_t number = code & 0xFFFFF;
    // This number is not looked up in the option records. Its answer is a string constant, so the
    // pool is not used and the caller must not free or change the text.
    if (number == 1000) {
        int32_t word = 0;
        const char* cls = nullptr;
        if (member != nullptr && xoinfo(member, info_item::sql_generation, &word) == 0) {
            // A word outside this list leaves cls null, and the system option decides instead.
            if (word == 0x8000)
                cls = "NONE";
            else if (word == 0x1000)
                cls = "DBMS";
            else if (word == 0x2000 || word == 1)
                cls = "DBMUST";
            else if (word == 0x4000)
                cls = "ALL";
        }
        if (cls == nullptr) {
            // The four added blanks guarantee that g[3] exists even for short text. DBMS and
            // DBMUST differ first at that position, S against U, while ALL has a blank there and
            // is recognised by its A. Blank or unknown text ends as NONE.
            const std::string g = upper(text_option(4549, 4096, "    ") + "    ");
            cls = g[0] == 'N' ? "NONE" : g[3] == 'S' ? "DBMS" : g[3] == 'U' ? "DBMUST" : g[0] == 'A' ? "ALL" : "NONE";
        }
        *text = cls;
        *length = static_cast<int32_t>(std::strlen(cls));
        return 3;
    }
    const dbms_option* option = nullptr;
    int32_t result = 0;
    auto lookup = [&](uint32_t c) {
        const dbms_option* o = nullptr;
        // Text is requested whatever the caller's flags are, so an integer option yields no record
        // here and the default stays.
        const int32_t r = zsqlopt_find(member, c | zsqlopt::text, &o);
        return std::pair<int32_t, const dbms_option*>(r, o);
    };
    // The chains test the record and not the result, because a type mismatch returns a nonzero
    // result without a record.
    auto has_value = [](const dbms_option* o) { return o != nullptr && o->value != nullptr && o->value->length > 0; };
    const uint32_t chain_1001 = 1001 | zsqlopt::engine | zsqlopt::lib;
    const uint32_t chain_1002 = 1002 | zsqlopt::engine | zsqlopt::lib;
    if (number == 1001) {
        std::tie(result, option) = lookup(chain_1001);
    } else if (number == 1002) {
        std::tie(result, option) = lookup(chain_1002);
        if (!has_value(option)) {
            std::tie(result, option) = lookup(chain_1001);
            // A database name taken from USER= was not given as DATABASE=, so it is reported as a
            // default. If the user set only USER=abc, the lookup returns 2 but the caller sees abc
            // with result 1.
            if (has_value(option)) result = 1;
        }
    } else if (number == 1003) {
        // The order is data set SCHEMA=, LIBNAME SCHEMA=, DATABASE=, then USER=. Only the first
        // two keep their own result; the others are reported as defaults.
        std::tie(result, option) = lookup(1003 | zsqlopt::engine | zsqlopt::dso);
        if (!has_value(option)) std::tie(result, option) = lookup(1003 | zsqlopt::engine | zsqlopt::lib);
        if (!has_value(option)) {
            std::tie(result, option) = lookup(chain_1002);
            if (!has_value(option)) std::tie(result, option) = lookup(chain_1001);
            if (has_value(option)) result = 1;
        }
    } else {
        std::tie(result, option) = lookup(code);
    }
    hand_out(option, pool, text, length);
    return result;
}

namespace {

// Says when a value found counts as a reason against the request: not at all, whenever it is
// non-empty, or when its first letter matches.
enum class blocks { never, any, first_char };

struct level {
    uint32_t code;
};

// One option to review, with up to three places to look in order of precedence. Only the first
// level_count levels are filled in, and first must be upper case because the value's letter is
// folded before the comparison.
struct review_entry {
    const char* name;
    level levels[3];
    int level_count;
    blocks rule;
    char first;
    bool listed;  // printed when listing; the others when tracing
};

constexpr uint32_t DSO = zsqlopt::dso, LIB = zsqlopt::lib, USER = zsqlopt::user, ENG = zsqlopt::engine;

// Levels with USER come before the same level without it, so a user's value beats a default. For
// DBGEN_NAME= a LIBNAME default is reached only when the user set neither the data set option nor
// the LIBNAME one.
const review_entry review_table[] = {
    {"DBQORLABEL=", {{DSO | USER | 25}, {LIB | 26}}, 2, blocks::never, 0, false},
    {"DBCONDITION=", {{DSO | 9}}, 1, blocks::any, 0, false},
    {"DBFORCE=", {{DSO | USER | 8}, {DSO | 8}}, 2, blocks::never, 0, false},
    {"DBTYPE=", {{DSO | 4}}, 1, blocks::any, 0, false},
    {"DBNULL=", {{DSO | 5}}, 1, blocks::any, 0, false},
    {"NULLCHAR=", {{DSO | USER | 6}, {DSO | 6}}, 2, blocks::never, 0, false},
    {"NULLCHARVAL=", {{DSO | USER | 7}}, 1, blocks::never, 0, false},
    {"DBGEN_NAME=", {{DSO | USER | 14}, {LIB | USER | 17}, {LIB | 17}}, 3, blocks::first_char, 'S', false},
    {"PRESERVE_COL_NAMES=", {{DSO | USER | 17}, {LIB | USER | 0}, {LIB | 0}}, 3, blocks::first_char, 'N', false},
    {"PRESERVE_TAB_NAMES=", {{DSO | USER | 18}, {LIB | USER | 11}, {LIB | 11}}, 3, blocks::first_char, 'N', false},
    {"PRESERVE_NAMES=", {{LIB | USER | 19}, {LIB | 19}}, 2, blocks::first_char, 'N', false},
    {"CONNECTION=", {{LIB | USER | 2}, {LIB | 2}}, 2, blocks::never, 0, false},
    {"CONNECTION_GROUP=", {{LIB | USER | 5}, {LIB | 5}}, 2, blocks::any, 0, false},
    {"DBMSTEMP=", {{LIB | USER | 30}, {LIB | 30}}, 2, blocks::first_char, 'Y', false},
    {"DBCONINIT=", {{LIB | 8}}, 1, blocks::any, 0, false},
    {"DBCONTERM=", {{LIB | 9}}, 1, blocks::any, 0, false},
    {"MODE=", {{LIB | ENG | 1005}}, 1, blocks::never, 0, false},
};

void print_level(const char* name, uint32_t code, int32_t result, const char* text, int32_t length) {
    const bool user_level = result == 2;
    switch (result) {
        case 1:
            print_log_line("   %s%.*s was set by default.", name, length, text);
            break;
        case 2:
            print_log_line(user_level && (code & zsqlopt::dso) ? "   %s%.*s was set by the user as a data set option."
                                                                : "   %s%.*s was set by the user as a LIBNAME option.",
                           name, length, text);
            break;
        case 0:
            // The text can be null when nothing was found, so these formats print the name only.
            print_log_line((code & zsqlopt::dso) ? "   %s was not specified as a data set option."
                                                 : "   %s was not specified as a LIBNAME option.",
                           name);
            break;
        default:
            print_log_line("   %s%.*s", name, length, text);
    }
}

// One option by its levels; the value found (in the record's pool) and its
// length.
int32_t review_option(zsqluse_record* z, const char* name, const level* levels, int count, bool print,
                      const char** value, int32_t* value_length) {
    *value = nullptr;
    *value_length = 0;
    int32_t result = 0;
    // The search ends at the first level with a non-empty value, and the result returned is that
    // of the last level asked.
    for (int k = 0; k < count && *value_length == 0; ++k) {
        // Each level is asked on its own: zsqloption's chains for the
        // named options (SCHEMA= from the LIBNAME, then DATABASE=) would
        // answer a data set level with a LIBNAME value.
        const dbms_option* option = nullptr;
        result = zsqlopt_find(z->data_set, levels[k].code | zsqlopt::text, &option);
        *value = nullptr;
        hand_out(option, z->pool, value, value_length);
        if (*value == nullptr) *value_length = 0;
        // Printing happens inside the loop, so the log also shows the levels that were passed over
        // before the value was found.
        if (print) print_level(name, levels[k].code, result, *value, *value_length);
    }
    return result;
}

}  // namespace

// Fills user, database and schema in the record, then adds a reason for each table option whose
// value blocks. The three must be resolved in this order, since DATABASE= falls back on USER= and
// SCHEMA= on DATABASE=. With only USER=abc given, all three end as abc with length 3.
void review_teradata_options(zsqluse_record* z, bool tracing) {
    const bool listing = z->listing != 0;
    const char* value = nullptr;
    int32_t length = 0;
    const level server[] = {{LIB | ENG | 1004}};
    review_option(z, "SERVER=", server, 1, listing, &value, &length);
    const level user[] = {{LIB | ENG | 1001}};
    review_option(z, "USER=", user, 1, listing, &value, &length);
    z->user = const_cast<char*>(value);
    z->user_length = length;
    const level account[] = {{LIB | ENG | 1007}};
    review_option(z, "ACCOUNT=", account, 1, listing, &value, &length);
    // DATABASE= and SCHEMA= are looked up level by level: only the
    // engine's own entry, then the default named in the line.
    const level database[] = {{LIB | ENG | 1002}};
    review_option(z, "DATABASE=", database, 1, listing, &value, &length);
    if (length == 0 && z->user_length > 0) {
        // The database then shares the pointer held for the user, with no second copy, so changing
        // the text through one field changes the other.
        value = z->user;
        length = z->user_length;
        if (listing) print_log_line("   DATABASE=%.*s was set by default based on USER=.", length, value);
    }
    z->database = const_cast<char*>(value);
    z->database_length = length;
    const level schema[] = {{DSO | ENG | 1003}, {LIB | ENG | 1003}};
    review_option(z, "SCHEMA=", schema, 2, listing, &value, &length);
    if (length == 0 && z->database_length > 0) {
        value = z->database;
        length = z->database_length;
        if (listing) print_log_line("   SCHEMA=%.*s was set by default based on DATABASE=.", length, value);
    }
    z->schema = const_cast<char*>(value);
    z->schema_length = length;
    for (const review_entry& e : review_table) {
        // Unlike the named options above, which print when listing, the table options print only
        // when tracing.
        review_option(z, e.name, e.levels, e.level_count, tracing, &value, &length);
        if (length == 0 || value == nullptr) continue;
        // The length test above ensures there is a first character to read. PRESERVE_NAMES=no
        // blocks because its n folds to N, whereas CONNECTION= is looked up but never blocks.
        const bool blocking =
            e.rule == blocks::any ||
            (e.rule == blocks::first_char && std::toupper(static_cast<unsigned char>(value[0])) == e.first);
        if (blocking) {
            // The message takes a plain C string, so the value is copied by its length; text
            // handed out without a pool need not end there.
            const std::string shown(value, static_cast<size_t>(length));
            zsqlwhy(&z->reasons, indb_message::blocking_option, e.name, shown.c_str());
        }
    }
}

void zsqlopt_list(void* member) {
    print_log_line("");
    print_log_line("******  LIBNAME and data set options ******");
    // Shared by the early exits and the normal one, so the closing banner is printed however far
    // the listing gets.
    auto end = [] {
        print_log_line("");
        print_log_line("****** End of LIBNAME and data set options ******");
        print_log_line("");
    };
    if (member == nullptr) {
        print_log_line("--- fileid is NULL");
        return end();
    }
    dbms_engine_record* dbixoe = nullptr;
    std::memcpy(&dbixoe, static_cast<const unsigned char*>(member) + member_engine_record_offset, sizeof dbixoe);
    if (dbixoe == nullptr) {
        print_log_line("--- DBIXOE pointer is NULL");
        return end();
    }
    if (dbixoe->pool_id == nullptr) {
        print_log_line("--- pool_id is NULL");
        return end();
    }
    if (dbixoe->open == nullptr) {
        print_log_line("--- OPENSTR pointer is NULL");
        return end();
    }
    char engine[8];
    // Blanks match no row, so if the call leaves the buffer alone the engine sections are skipped
    // and only the portable options are listed.
    std::memset(engine, ' ', 8);
    xoinfo(member, info_item::engine, engine);
    const engine_row* row = engine_row_of(engine);
    auto section = [](const char* heading, dbms_option* array, int count) {
        print_log_line("");
        print_log_line("%s", heading);
        if (array == nullptr) {
            print_log_line("--- option array pointer is NULL");
            return;
        }
        // Unset options are dumped too, and the index printed is the number to use with
        // zsqlopt_find for that array.
        for (int k = 0; k < count; ++k) dump_option("", k, &array[k]);
    };
    dbms_options_record* lib = dbixoe->library != nullptr ? dbixoe->library->libname_options : nullptr;
    if (dbixoe->library == nullptr)
        print_log_line("--- LIBSTR pointer is NULL");
    else if (lib == nullptr)
        print_log_line("--- LIBNAME options pointer is NULL");
    else {
        section("*** Portable LIBNAME options ***", lib->portable_options, portable_libname_options);
        // Without a row the length of the engine's array is unknown, so it cannot be walked.
        if (row != nullptr)
            section("*** Access engine specific LIBNAME options ***", lib->engine_options, row->libname_count);
    }
    dbms_options_record* dso = dbixoe->open->dataset_options;
    if (dso == nullptr)
        print_log_line("--- data set options pointer is NULL");
    else {
        section("*** Portable data set options ***", dso->portable_options, portable_dataset_options);
        if (row != nullptr)
            section("*** Access engine specific data set options ***", dso->engine_options, row->dataset_count);
    }
    end();
}

// Collects the values of options whose names mark them as secret, from the portable and engine
// arrays at both levels. The values are returned unmasked as copies, so they outlive the option
// records and must not be printed. Equal values from different options are kept as duplicates.
std::vector<std::string> library_passwords(void* member) {
    std::vector<std::string> out;
    if (member == nullptr) return out;
    dbms_engine_record* dbixoe = nullptr;
    std::memcpy(&dbixoe, static_cast<const unsigned char*>(member) + member_engine_record_offset, sizeof dbixoe);
    if (dbixoe == nullptr) return out;
    char engine[8];
    std::memset(engine, ' ', 8);
    xoinfo(member, info_item::engine, engine);
    const engine_row* row = engine_row_of(engine);
    auto collect = [&](const dbms_option* array, int count) {
        if (array == nullptr) return;
        for (int k = 0; k < count; ++k) {
            const dbms_option& o = array[k];
            // The length must be positive before it is cast to an unsigned size below.
            if (!o.set || o.value == nullptr || o.value->text == nullptr || o.value->length <= 0) continue;
            if (o.type != dbms_option_type::text && o.type != dbms_option_type::text_list) continue;
            bool secret = false;
            // One matching alias among the first six is enough. The added "=x" gives has_secret a
            // name with a value, in the form of an option assignment.
            for (int a = 0; a < o.alias_count && a < 6 && !secret; ++a)
                secret = o.aliases[a] != nullptr && common::has_secret(std::string(o.aliases[a]) + "=x");
            if (secret) out.emplace_back(o.value->text, static_cast<size_t>(o.value->length));
        }
    };
    // Either record may be missing without stopping the other; a null entry is skipped in the
    // loop.
    for (const dbms_options_record* record :
         {dbixoe->library != nullptr ? dbixoe->library->libname_options : nullptr,
          dbixoe->open != nullptr ? dbixoe->open->dataset_options : nullptr}) {
        if (record == nullptr) continue;
        // The record is recognised by its address, because the LIBNAME and data set arrays have
        // different lengths and the wrong count would read past the end.
        const bool lib = dbixoe->library != nullptr && record == dbixoe->library->libname_options;
        collect(record->portable_options, lib ? portable_libname_options : portable_dataset_options);
        if (row != nullptr) collect(record->engine_options, lib ? row->libname_count : row->dataset_count);
    }
    return out;
}

// Prints USER=, DATABASE= and SCHEMA= through zsqloption, once with pool copies and once with the
// host's own text. The message state is changed for the run and set to 0, 0 at the end, so an
// early return added here would have to do the same.
void zsqlopt_self_test(zsqluse_record* z) {
    set_message_state(0, -1);
    for (memory_pool* pool : {z->pool, static_cast<memory_pool*>(nullptr)}) {
        print_log_line(pool != nullptr ? "%3zTesting zsqlopt with memory pool:" : "%3zTesting zsqlopt without memory pool:");
        const std::pair<uint32_t, const char*> names[] = {{1001, "USER="}, {1002, "DATABASE="}, {1003, "SCHEMA="}};
        for (auto [code, name] : names) {
            const char* text = nullptr;
            int32_t length = 0;
            // The codes carry no level flags because zsqloption supplies them for these three
            // numbers. A DATABASE= borrowed from USER= therefore appears below as set by default.
            const int32_t r = zsqloption(z->data_set, code, pool, &text, &length, nullptr);
            if (r == 0 || text == nullptr)
                print_log_line("   %s was not specified.", name);
            else if (r == 1)
                print_log_line("   %s%.*s was set by default.", name, length, text);
            else if (r == 2)
                print_log_line("   %s%.*s was set by the user.", name, length, text);
            else
                print_log_line("   %s%.*s", name, length, text);
        }
        print_log_line("");
    }
    set_message_state(0, 0);
}

}  // namespace lfx
