// The in-database eligibility test of one data set (zsqluse1) and its two
// endings: zsqluse_done after the in-database computation ran,
// zsqluse_fallback when the data are read the ordinary way.  Every obstacle
// is recorded as a numbered reason, so that all of them are shown.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "contract/data_records.h"
#include "contract/dbms_records.h"
#include "contract/nls_records.h"
#include "frame/host_binding.h"
#include "frame/messages.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "indb/table_services.h"
#include "indb/indb_messages.h"
#include "indb/sql_text.h"

namespace lfx {

namespace {

using eligibility_function = int32_t (*)(zsqluse_record*, int64_t);
// When set, this function replaces the whole test: zsqluse1 hands over to it before looking at the
// record, so it also receives null records.
eligibility_function eligibility_for_testing = nullptr;

// Compares a counted text with a terminated one as if the shorter were filled with blanks. "V9" of
// length 2 equals "V9" followed by six blanks, while "V9X" differs because X meets a blank. Case
// is ignored through the host's upcase table; while that table is absent, the bytes must match
// exactly.
bool equal_padded(const char* a, size_t a_length, const char* b) {
    const size_t b_length = std::strlen(b);
    const size_t n = std::max(a_length, b_length);
    const uint8_t* table = context()->upcase_table;
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(i < a_length ? a[i] : ' ');
        const auto cb = static_cast<unsigned char>(i < b_length ? b[i] : ' ');
        if ((table != nullptr ? table[ca] : ca) != (table != nullptr ? table[cb] : cb)) return false;
    }
    return true;
}

// Returns the length without trailing blanks and zero bytes, so an eight-byte field holding "V9"
// and six blanks gives 2 and an all-blank field gives 0. Callers use that 0 to mean that no value
// was given.
size_t trimmed(const char* text, size_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
    return length;
}

// What the steps of one test share. The input member is the opposite of the output_role flag and
// decides which obstacles apply, and tracing adds messages without changing the verdict.
struct test_context {
    zsqluse_record* z;
    bool tracing;
    bool input;
};

// The status of an encoding whose information record the host cannot give
// (the host kernel's message).
constexpr uint32_t encoding_unknown = 0x803FE809u;

// Adds a numbered reason to the record's own list. It does not touch eligible: the callers turn a
// nonzero reason count into a refusal later, which lets the checks run on and collect several
// reasons.
template <class... A>
int32_t reason(zsqluse_record* z, uint32_t id, A... args) {
    return zsqlwhy(&z->reasons, id, args...);
}

// Steps 4 to 7: the data set's names.
void identify(zsqluse_record* z) {
    // The host delivers the name as a two-byte length followed by the text. The buffer has room
    // for the text of even the largest 16-bit length, 32767, although at most 32 bytes of it are
    // used.
    std::vector<char> counted(2 + 32768, '\0');
    xoinfo(z->data_set, info_item::member_name, counted.data());
    int16_t n = 0;
    std::memcpy(&n, counted.data(), 2);
    // The clamp bounds each later copy of the name: a negative length becomes 0 and anything above
    // 32 is cut. The member field gets no terminator here, so readers must go by member_length.
    n = static_cast<int16_t>(std::clamp<int>(n, 0, 32));
    z->member_length = n;
    std::memcpy(z->member, counted.data() + 2, static_cast<size_t>(n));
    std::memset(z->libref, ' ', sizeof z->libref);
    xoinfo(z->data_set, info_item::library, z->libref);
    z->libref_length = static_cast<int32_t>(trimmed(z->libref, 8));
    // The member's identity block: library, counted member name, member type.
    std::memset(z->member_info, 0, sizeof z->member_info);
    // Layout of the block: library at 0 to 7, name length at 32 and 33, name at 34 to 65, member
    // type at 66 to 73. The 32-byte limit on the name is what keeps it clear of the type. The view
    // check in test reads the type back from offset 66.
    std::memcpy(z->member_info, z->libref, 8);
    std::memcpy(z->member_info + 32, &n, 2);
    std::memcpy(z->member_info + 34, counted.data() + 2, static_cast<size_t>(n));
    std::memset(z->member_info + 66, ' ', 8);
    xoinfo(z->data_set, info_item::member_type, z->member_info + 66);
    std::string q(z->libref, static_cast<size_t>(z->libref_length));
    q += '.';
    q.append(z->member, static_cast<size_t>(n));
    q += '.';
    q.append(reinterpret_cast<const char*>(z->member_info + 66), 8);
    // The type was appended with its blank padding, which is removed here, so library WORK, member
    // CLASS and type DATA give "WORK.CLASS.DATA". The next line cuts the text so that its
    // terminator still fits the field.
    q.resize(trimmed(q.data(), q.size()));
    q.resize(std::min<size_t>(q.size(), sizeof z->qualified_name - 1));
    std::memcpy(z->qualified_name, q.c_str(), q.size() + 1);
    // The caller's own role text wins over the flag. The flag is read from z->flags, so test must
    // store the flags before it calls identify.
    const char* role = z->role_text != nullptr                     ? z->role_text
                       : (z->flags & zsql_flag::output_role) != 0 ? "OUT="
                                                                   : "DATA=";
    const size_t role_length = std::min<size_t>(std::strlen(role), 15);
    std::memcpy(z->role, role, role_length);
    z->role[role_length] = '\0';
    // Joins role and name into the text used in the messages, for example "DATA=WORK.CLASS.DATA".
    // A nonempty display_name also tells a later call for connection information that the names
    // are already there.
    std::string d = std::string(z->role) + z->qualified_name;
    d.resize(std::min<size_t>(d.size(), sizeof z->display_name - 1));
    std::memcpy(z->display_name, d.c_str(), d.size() + 1);
}

// Reads a 32-bit item. Starting from 0 means that an item the host leaves unwritten reads as not
// set.
int32_t item_int32(void* member, int64_t item) {
    int32_t v = 0;
    xoinfo(member, item, &v);
    return v;
}

// Steps 18 to 26: the obstacles of the data set itself.
void obstacles(const test_context& t) {
    zsqluse_record* z = t.z;
    void* member = z->data_set;
    const bool v9 = (z->flags & zsql_flag::v9_valid) != 0, td = (z->flags & zsql_flag::teradata_valid) != 0;
    // The engine is restricted only if the caller names at least one valid engine by flag; with
    // neither flag set, this check is passed over. With both set, either engine will do.
    if (v9 || td) {
        const bool valid = (v9 && equal_padded(z->engine_name, z->engine_name_length, "V9")) ||
                           (td && equal_padded(z->engine_name, z->engine_name_length, "TERADATA"));
        if (!valid) {
            // Cleared directly as well as through a reason, because the branch for a memory
            // shortage records no reason and the refusal must still hold.
            z->eligible = 0;
            sql_text_list* list = sql_text_create("List of valid engines", -1);
            if (v9) sql_text_add(list, "V9", 2, 0);
            if (v9 && td) sql_text_add(list, ",", 1, 0);
            if (td) sql_text_add(list, "TERADATA", 8, 0);
            char* text = nullptr;
            uint32_t length = 0;
            if (sql_text_join(&list, context()->procedure_pool, &text, &length, 0) != 0 || text == nullptr) {
                emit_memory_shortage(indb_message::engine_list_no_memory);
            } else {
                reason(z, indb_message::engine_not_valid, z->engine_name, text);
                context()->procedure_pool->free(context()->procedure_pool, text, length + 1, 0);
            }
        }
    }
    // connection_checks later turns this into the connect attribute of the table-services session.
    z->dbms = 1;
    char type[8];
    std::memset(type, ' ', 8);
    xoinfo(member, info_item::type, type);
    const size_t type_length = trimmed(type, 8);
    // The value has up to eight characters and the terminator comes after them, so type_option
    // needs nine bytes.
    std::memcpy(z->type_option, type, type_length);
    z->type_option[type_length] = '\0';
    if (t.tracing) {
        if (type_length > 0)
            emit_kernel_message(indb_message::type_value, z->display_name, static_cast<int32_t>(type_length),
                                static_cast<int32_t>(type_length), z->type_option);
        else
            emit_kernel_message(indb_message::type_blank, z->display_name);
    }
    // A given type is an obstacle unless the caller allows it. The search for special variables
    // belongs to the blank case, so a data set with an allowed type is not searched.
    if (type_length > 0) {
        if (!(z->flags & zsql_flag::type_allowed))
            reason(z, indb_message::type_option_given, static_cast<int32_t>(type_length),
                   static_cast<int32_t>(type_length), z->type_option);
    } else if (t.input) {
        int32_t type_number = 0, name_number = 0;
        find_variable(member, "_TYPE_", 6, &type_number, 0);
        find_variable(member, "_NAME_", 6, &name_number, 0);
        // Both variables must be present; a data set with just one of _TYPE_ and _NAME_ passes.
        // The numbers start at 0, so a variable that is not found counts as absent.
        if (type_number > 0 && name_number > 0) {
            if (z->listing) emit_kernel_message(indb_message::special_listing, z->display_name);
            emit_kernel_message(indb_message::special_note);
            reason(z, indb_message::special_data_set);
            z->notes = 1;
        }
    }
    int32_t count = 0, flag = 0;
    void* list = nullptr;
    // Asks list_data_set, which test sets to the data set itself if the caller gave none. On a
    // nonzero status the list is passed over without a reason, and list_count keeps its earlier
    // value.
    if (member_get_list(z->list_data_set, &count, &list, &flag, 0, 0, 0, 70) == 0) {
        if (flag != 0) reason(z, indb_message::variable_list_flag);
        z->list_count = count;
        xffile(z->list_data_set, 70, static_cast<int32_t*>(list), count);
    }
    if (!t.input && item_int32(member, 45) != 0) reason(z, indb_message::output_item_45);
    if (t.input && item_int32(member, 134) != 0) reason(z, indb_message::input_item_134);
    // The starting values stand for no restriction, in case the host writes nothing. OBS=0 is
    // already an obstacle because the test is for 0 or more, whereas FIRSTOBS=1 is harmless and
    // FIRSTOBS=2 is not.
    int64_t obs = -1, firstobs = 1;
    xoinfo(member, info_item::obs, &obs);
    xoinfo(member, info_item::firstobs, &firstobs);
    if (obs >= 0) reason(z, indb_message::obs_option, "OBS=", static_cast<long long>(obs));
    if (firstobs > 1) reason(z, indb_message::obs_option, "FIRSTOBS=", static_cast<long long>(firstobs));
    char names[33];
    const int32_t names_length = get_text_option(4429, names, -33, "");
    if (equal_padded(names, static_cast<size_t>(names_length), "V6") ||
        equal_padded(names, static_cast<size_t>(names_length), "UPCASE"))
        reason(z, indb_message::names_option, names, z->engine_name);
    // Step 24: the member's attribute flags.
    if (const int32_t flags_52 = item_int32(member, 52); flags_52 != 0) {
        if (z->listing) {
            if (flags_52 & 0x1000) emit_kernel_message(indb_message::member_flag_1000, z->display_name);
            if (flags_52 & 0x2000) emit_kernel_message(indb_message::member_flag_2000, z->display_name);
            if (flags_52 & 0x4000) emit_kernel_message(indb_message::member_flag_4000, z->display_name);
        }
        reason(z, indb_message::member_flags, z->engine_name);
    }
    // Step 25: the engine setting (item 76) and, for input, its detail (77).
    const int32_t item_76 = item_int32(member, 76);
    // For output a nonzero item 76 is enough for a reason. For input it merely leads to item 77,
    // and the reason depends on that second value.
    if (item_76 != 0) {
        if (t.tracing) emit_kernel_message(indb_message::item_76_value, z->display_name, item_76);
        if (t.input) {
            const int32_t item_77 = item_int32(member, 77);
            if (t.tracing) emit_kernel_message(indb_message::item_77_value, z->display_name, item_77);
            if (item_77 != 0) reason(z, indb_message::input_item_77, item_77, z->engine_name);
        } else {
            reason(z, indb_message::output_item_76, item_76, z->engine_name);
        }
    }
    // Output data sets end here, so the encoding and locale fields of the record are filled for
    // input alone.
    if (!t.input) return;
    // Step 26: the session encoding and locale.
    auto* nls = static_cast<nls_context_record*>(context()->nls_context);
    encoding_information record;
    std::memset(&record, 0, sizeof record);
    // A missing national-language context or service is given the same status as an unknown
    // encoding, so both cases reach the one error branch below and print a message.
    const int32_t info_status = nls != nullptr && nls->encoding_information != nullptr
                                    ? nls->encoding_information(nls, nls->session_encoding, &record)
                                    : static_cast<int32_t>(encoding_unknown);
    if (info_status != 0) {
        kernel_message_services* services =
            globals::kernel != nullptr ? kernel_view(globals::kernel)->message_services : nullptr;
        if (services != nullptr) kernel_print_message(services, 4, info_status);
        reason(z, indb_message::encoding_unavailable);
        return;
    }
    bool marked = false;
    // Under strict encoding the class must be 0 and the number 29 or 62. The number is looked at
    // only if the class passes, so at most one reason comes from this block.
    if (z->flags & zsql_flag::strict_encoding) {
        if (record.class_word != 0) {
            reason(z, indb_message::encoding_class);
            marked = true;
        } else if (record.number != 29 && record.number != 62) {
            reason(z, indb_message::encoding_number);
            marked = true;
        }
    }
    // The details appear on request or when the encoding has just caused a refusal, so that the
    // user can see why. Classes 0 to 5 map to consecutive message ids, class 3 to encoding_class_0
    // + 3, and values outside that range share one message.
    if (z->listing || marked) {
        emit_kernel_message(record.class_word >= 0 && record.class_word <= 5
                                ? indb_message::encoding_class_0 + static_cast<uint32_t>(record.class_word)
                                : indb_message::encoding_class_other);
        // The record's texts, each cut at its field's end.
        auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
        emit_kernel_message(indb_message::encoding_record, text(record.name, sizeof record.name).c_str(),
                            text(record.label, sizeof record.label).c_str(),
                            text(record.description, sizeof record.description).c_str(),
                            text(record.character_set, sizeof record.character_set).c_str(),
                            text(record.family, sizeof record.family).c_str());
    }
    // The length goes in as the room offered and comes back as the length used. It is clamped to 0
    // to 12 before the copy, so the record's field needs 13 bytes with the terminator.
    int32_t length = 12;
    char encoding[16] = {};
    if (get_session_encoding(0, 2, encoding, &length) < 0) {
        reason(z, indb_message::encoding_unavailable);
    } else {
        length = std::clamp(length, 0, 12);
        std::memcpy(z->encoding, encoding, static_cast<size_t>(length));
        z->encoding[length] = '\0';
        z->encoding_length = length;
    }
    void* locale_record = nullptr;
    const session_locale_info* locale = nullptr;
    // Whatever its name suggests, this call is used here to obtain a record that is read as
    // session_locale_info. A negative status or a null record counts as failure, and locale then
    // stays null for the check at the end.
    if (create_journal(nullptr, &locale_record) < 0 || locale_record == nullptr) {
        reason(z, indb_message::locale_unavailable);
    } else {
        locale = static_cast<const session_locale_info*>(locale_record);
        // The record keeps at most seven characters of the locale name plus a terminator. The
        // message further down is bounded by the source field instead and can show a longer name.
        const int32_t n = std::clamp(locale->name_length, 0, 7);
        std::memcpy(z->locale, locale->name, static_cast<size_t>(n));
        z->locale[n] = '\0';
        z->locale_length = n;
    }
    if (z->listing) print_log_line("%3zSession encoding=%s, locale=%s.", z->encoding, z->locale);
    // Shown only if strict encoding refused the data set, as a companion to the encoding details
    // above.
    if (marked && locale != nullptr) {
        const int32_t n = std::clamp(locale->name_length, 0, static_cast<int32_t>(sizeof locale->name));
        emit_kernel_message(indb_message::locale_record, n, n, locale->name, locale->number, locale->number,
                            locale->text != nullptr ? locale->text : "");
    }
}

// Step 36: the connection information of the member's library, under
// the flags that ask for it.
void connection_information(const test_context& t, uint32_t flags) {
    zsqluse_record* z = t.z;
    if (!(flags & (zsql_flag::connection_info | zsql_flag::only_connection_info))) return;
    // Stored before any branch, so the caller finds the value in the record even if one of the
    // returns below is taken.
    z->item_35 = item_int32(z->data_set, info_item::connection_used);
    int64_t item_53 = 0;
    xoinfo(z->data_set, info_item::connection, &item_53);
    // For output a used connection is itself the obstacle, and no connection text is fetched.
    if (flags & zsql_flag::output_role) {
        if (z->item_35 != 0) reason(z, indb_message::output_connection);
        return;
    }
    // With only_connection_info alone, an input data set gets item_35 recorded and nothing more;
    // the text is fetched under connection_info.
    if (!(flags & zsql_flag::connection_info)) return;
    // Three cases follow from the two items: item 35 set without item 53 is an obstacle, both zero
    // means there is nothing to fetch and is no obstacle, and a nonzero item 53 is passed on to
    // fetch the text.
    if (z->item_35 != 0 && item_53 == 0) {
        reason(z, indb_message::connection_unnamed);
        return;
    }
    if (z->item_35 == 0 && item_53 == 0) {
        if (t.tracing) emit_kernel_message(indb_message::no_connection_info, z->display_name);
        return;
    }
    char* text = nullptr;
    int32_t length = 0;
    const int32_t status = dbms_connection_info(z->data_set, item_53, context()->procedure_pool, &text, &length);
    // A positive status is reported but the text is still kept; only a negative one becomes a
    // reason. The trace below is stricter and wants a status of exactly 0.
    if (status != 0) report_host_rc(nullptr, status);
    if (status < 0) {
        reason(z, indb_message::connection_info_failed);
        return;
    }
    // The record keeps the pointer itself, not a copy, and the text was requested from the
    // procedure pool. It therefore has to outlive this function.
    z->connection_info = text;
    z->connection_info_length = length;
    if (status == 0 && t.tracing) {
        // The text holds the library's password: shown masked only.
        const std::string shown = common::mask_secrets(
            std::string_view(text != nullptr ? text : "", static_cast<size_t>(std::max(length, 0))));
        emit_kernel_message(indb_message::connection_info_shown, z->display_name, static_cast<int32_t>(shown.size()),
                            static_cast<int32_t>(shown.size()), shown.c_str());
    }
}

// Steps 28 to 35: the connection and the checks that need it.
void connection_checks(const test_context& t) {
    zsqluse_record* z = t.z;
    if (z->listing) emit_kernel_message(indb_message::connecting, z->display_name);
    xoinfo(z->data_set, 88, nullptr);
    library_info_record info;
    // Clearing the record first means that fields the host does not fill read as null or 0 and are
    // caught by the check after the call.
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.libref, z->libref, 8);
    const int32_t status = utility_routine_0x47(context()->host_task->host_task_data, &info, nullptr);
    // Without a connection string neither the column types nor the published functions can be
    // checked, so one reason is recorded and both are skipped.
    if (status < 0 || info.connection_string_length <= 0 || info.connection_string == nullptr) {
        reason(z, indb_message::no_connection_string, z->libref_length, z->libref_length, z->libref);
        return;
    }
    // These are the host's own strings: the record borrows the pointers and the casts merely drop
    // const. They replace any options that test stored earlier for its listing.
    z->connection_string = const_cast<char16_t*>(info.connection_string);
    z->connection_string_length = info.connection_string_length;
    z->connection_options = const_cast<char*>(info.connection_options);
    z->connection_options_length = info.connection_options_length;
    if (zsql_debug_switch("-zsql_connect") != 0) {
        // One UTF-16 unit needs at most three UTF-8 bytes, so 10 units get 30 bytes. A surrogate
        // pair takes four bytes for its two units and fits as well. The string is then cut to the
        // length really written.
        std::string connection(static_cast<size_t>(z->connection_string_length) * 3, '\0');
        connection.resize(static_cast<size_t>(
            common::utf8_from_utf16(z->connection_string, z->connection_string_length, connection.data(), nullptr)));
        const std::string shown = common::mask_secrets(connection);
        // The readable copy is overwritten as soon as the masked one exists; it must not be wiped
        // before mask_secrets has read it.
        common::wipe_secret(connection.data(), connection.size());
        const std::string options = common::mask_secrets(
            std::string_view(z->connection_options != nullptr ? z->connection_options : "",
                             static_cast<size_t>(std::max(z->connection_options_length, 0))));
        emit_kernel_message(indb_message::connection_string_shown, z->display_name, static_cast<int32_t>(shown.size()),
                            static_cast<int32_t>(shown.size()), shown.c_str());
        emit_kernel_message(indb_message::connection_options_shown, z->display_name,
                            static_cast<int32_t>(options.size()), static_cast<int32_t>(options.size()),
                            options.c_str());
    }
    if (t.input) {
        // Steps 32 to 34: the column types through a table-services session.
        zqvmh_record session;
        std::memset(&session, 0, sizeof session);
        session.connection_string = z->connection_string;
        session.connection_length = static_cast<int32_t>(z->connection_string_length);
        session.connect_attribute = static_cast<uint8_t>(z->dbms != 0);
        session.report_errors = 1;
        // A connection error counts as an error only where falling back would end the step;
        // otherwise the step goes on locally and a warning is enough.
        session.errors_are_warnings = !fallback_stops_step(z);
        session.trace_notes = session.detail_notes = t.tracing;
        if (zqvmhi(&session) != 0)
            zsqlwhy_text(&z->reasons, u"Failed to connect to the DBMS via QVMH.");
        else
            zsql_check_column_types(z, &session, t.tracing);
        // Ends the session on both paths, after a failed start as well as after the column check.
        zqvmhe(&session);
    }
    // Step 35: the published functions.
    if (z->required_functions != nullptr) {
        // A missing function makes the data set fall back; only under DBMUST
        // (where the step then ends) is it an error, else a note, so that
        // the local fit is not discarded as a failed step.
        uint32_t udf_flags = z->flags | udf_flag::reasons | (fallback_stops_step(z) ? 0 : udf_flag::notes);
        if (t.tracing) udf_flags |= udf_flag::trace;
        zsql_check_udfs(z, z->required_functions, udf_flags);
    }
}

// Fills the record and gives the verdict. The order matters: flags before names, names before
// messages, the cheap exits before the library lookup, and all obstacles before any connection.
// Some early exits clear eligible without recording a reason, so an empty reason list does not
// mean that the data set passed.
int32_t test(zsqluse_record* z, uint32_t flags) {
    // The level is a set of bits: 1 for notes, 2 for the listing, 8 for all notes and tracing.
    // Level 10 thus gives listing and tracing without the plain notes bit. A debug switch above 1
    // turns on tracing alone.
    const int32_t note_level = zsqlnote_level();
    const int32_t use_switch = zsql_debug_switch("-zsqluse1");
    if (z->list_data_set == nullptr) z->list_data_set = z->data_set;
    if (flags & zsql_flag::only_connection_info) {
        // Step 36 alone; the names only for its messages.
        test_context t{z, (note_level & 8) != 0 || use_switch > 1, (flags & zsql_flag::output_role) == 0};
        // An empty display name means that identify has not yet run on this record. The flags are
        // stored just for that case, since identify takes the role from them; otherwise the flags
        // of the earlier test stay in force.
        if (z->display_name[0] == '\0') {
            z->flags = flags;
            identify(z);
        }
        connection_information(t, flags);
        // This path does not set eligible to 1 first, so the answer rests on the verdict already
        // in the record, and any recorded reason turns it into 0.
        return z->reasons.count > 0 ? 0 : z->eligible;
    }
    z->flags = flags;
    // Starts as eligible; from here on the checks can only lower it.
    z->eligible = 1;
    z->test_ran = 1;
    z->notes = (note_level & 1) != 0;
    z->listing = (note_level & 2) != 0;
    z->all_notes = (note_level & 8) != 0;
    test_context t{z, (note_level & 8) != 0 || use_switch > 1, (flags & zsql_flag::output_role) == 0};
    identify(z);
    // Step 5: members of these names belong to the in-database code.
    const size_t member_length = static_cast<size_t>(z->member_length);
    for (const char* reserved : {"_ZSQL_", "_HYLAT_"}) {
        // The comparison ignores case when the upcase table is present. A match ends the step with
        // code 2000 instead of recording a reason, because falling back would not help.
        if (equal_padded(z->member, member_length, reserved)) {
            emit_kernel_message(indb_message::reserved_member, reserved);
            end_step(2000, 0);
            z->eligible = 0;
            return 0;
        }
    }
    z->dbms_engine = static_cast<uint32_t>(item_int32(z->data_set, info_item::dbms_engine));
    z->engine_capability = static_cast<uint32_t>(item_int32(z->data_set, info_item::engine_capability));
    char engine[8];
    std::memset(engine, ' ', 8);
    xoinfo(z->data_set, info_item::engine, engine);
    z->engine_name_length = static_cast<uint32_t>(trimmed(engine, 8));
    std::memcpy(z->engine_name, engine, z->engine_name_length);
    z->engine_name[z->engine_name_length] = '\0';
    if (z->listing) emit_kernel_message(indb_message::engine_of, z->display_name, z->engine_name);
    // An engine that is no DBMS engine is an ordinary case and not an obstacle. It gets no reason,
    // and not_in_database later keeps zsqluse_fallback quiet about it.
    if (z->dbms_engine == 0) {
        if (z->listing) emit_kernel_message(indb_message::not_dbms_engine, z->display_name);
        z->not_in_database = 1;
        z->eligible = 0;
        return 0;
    }
    z->strict_formats = get_number_option(4207, 1) != 0 ? 1 : 0;
    if (zsql_debug_switch("zsqlopt_all") != 0) zsqlopt_list(z->data_set);
    const char* generation = nullptr;
    int32_t generation_length = 0;
    zsqloption(z->data_set, 1000, nullptr, &generation, &generation_length, nullptr);
    // Keeps the pointer that zsqloption returned, not a copy of the text.
    z->sqlgeneration = generation;
    // One letter decides: a value beginning with N turns in-database work off for this data set,
    // and like a foreign engine it is no obstacle to be explained.
    if (generation != nullptr && generation[0] == 'N') {
        if (z->listing) emit_kernel_message(indb_message::class_none, z->display_name, generation);
        z->not_in_database = 1;
        z->eligible = 0;
        return 0;
    }
    // Recognises DBMUST by its fourth character: D, B, M, U has U at index 3, while DBMS has S
    // there. The length test keeps shorter values from being read past their end.
    if (generation != nullptr && generation_length >= 4 && generation[3] == 'U') {
        z->dbmust = 1;
        if (t.tracing) emit_kernel_message(indb_message::dbmust_set);
    }
    if (z->listing) {
        print_log_line("%3zThe following options pertain to in-database computation for the data set %s:",
                       z->display_name);
        print_log_line("   SQLGENERATION=%.*s", generation_length, generation);
    }
    // A pool already in the record is reused, so testing the same record again does not create a
    // second one.
    if (z->pool == nullptr) {
        z->pool = pool_create(nullptr, 1024, 0);
        if (z->pool == nullptr) {
            report_host_condition(0);
            reason(z, indb_message::pool_not_created);
            z->eligible = 0;
            return 0;
        }
    }
    const bool teradata = equal_padded(z->engine_name, z->engine_name_length, "TERADATA");
    if (teradata) review_teradata_options(z, t.tracing);
    if (z->listing) print_log_line("");
    if (teradata && zsql_debug_switch("zsqlopt_test") != 0) zsqlopt_self_test(z);
    library_info_record info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.libref, z->libref, 8);
    const int32_t status = utility_routine_0x47(context()->host_task->host_task_data, &info, nullptr);
    // Any nonzero status is reported, but only a negative one ends the test; a positive one lets
    // it go on with what was returned.
    if (status != 0) {
        report_host_rc(nullptr, status);
        emit_kernel_message(indb_message::library_info_failed, z->libref_length, z->libref_length, z->libref);
        if (status < 0) {
            z->eligible = 0;
            return 0;
        }
    }
    if (info.count > 1) {
        reason(z, indb_message::several_libraries);
        z->eligible = 0;
        return 0;
    }
    if (t.input) {
        // Step 17: the listings connect with the library's options.
        if (z->connection_options == nullptr) {
            z->connection_options = const_cast<char*>(info.connection_options);
            z->connection_options_length = info.connection_options_length;
        }
        zsql_show_dbms_info(z);
    }
    // Compares all eight bytes, so the literal carries its blank padding. It relies on identify
    // having filled the type at offset 66.
    if (t.input && std::memcmp(z->member_info + 66, "VIEW    ", 8) == 0) reason(z, indb_message::member_is_view);
    obstacles(t);
    // All obstacles have been gathered by now. Stopping here avoids connecting to the DBMS for a
    // data set that is refused anyway.
    if (z->reasons.count > 0) {
        z->eligible = 0;
        return 0;
    }
    // The caller can ask for a verdict without a connection. It then covers the checks so far and
    // leaves the connection fields for the later steps unset.
    if (flags & zsql_flag::no_connection) return z->eligible;
    connection_checks(t);
    connection_information(t, flags);
    if (z->reasons.count > 0) z->eligible = 0;
    return z->eligible;
}

// The passwords of the data set's library, as the host parsed them, are
// known to the masking helper while the test prints: every text that shows
// the connection options or string hides them by their values.
class remembered_passwords {
public:
    explicit remembered_passwords(void* member) : values_(library_passwords(member)) {
        // The values stay registered as long as this object lives, so it must be created before
        // the first message that could show them and kept as a named local until the function
        // returns.
        for (const std::string& v : values_) common::remember_secret(v);
    }
    ~remembered_passwords() {
        for (std::string& v : values_) {
            // Forgetting comes first because forget_secret is given the value itself; after the
            // wipe it would no longer receive the text that was registered.
            common::forget_secret(v);
            common::wipe_secret(v.data(), v.size());
        }
    }
    // A copy would withdraw the passwords from the masking helper when it was destroyed, while the
    // first object still counted on them. Copying is therefore ruled out.
    remembered_passwords(const remembered_passwords&) = delete;
    remembered_passwords& operator=(const remembered_passwords&) = delete;

private:
    std::vector<std::string> values_;
};

}  // namespace

// Passing null brings back the real test.
void set_eligibility_for_testing(int32_t (*f)(zsqluse_record*, int64_t)) { eligibility_for_testing = f; }

// Returns the verdict and leaves it in the record together with the reasons. A null record gives 0
// and a log line; a record without a data set gives 0 without a reason.
int32_t zsqluse1(zsqluse_record* record, int64_t flags) {
    if (eligibility_for_testing != nullptr) return eligibility_for_testing(record, flags);
    if (record == nullptr) {
        print_log_line("zsqluse1: pointer to ZSQLUSE structure is NULL");
        return 0;
    }
    if (record->data_set == nullptr) {
        record->eligible = 0;
        return 0;
    }
    const remembered_passwords passwords(record->data_set);
    test(record, static_cast<uint32_t>(flags));
    // The verdict is settled here once more because the short path for connection information
    // returns 0 on a reason without clearing eligible in the record.
    if (record->reasons.count > 0) record->eligible = 0;
    return record->eligible;
}

// Marks the data set as not eligible, passes the fallback on to its partner and then closes the
// list of reasons. Eligible is cleared even if there is no data set.
void zsqluse_fallback(zsqluse_record* z) {
    if (z == nullptr) return;
    z->eligible = 0;
    if (z->data_set == nullptr) return;
    const remembered_passwords passwords(z->data_set);
    // With DBMUST the ordinary way is not permitted for a DBMS engine, so the step ends with code
    // 1012 unless the caller set fallback_never_stops. The reasons are handled before end_step so
    // that they come ahead of the message that the step stops.
    if (z->dbmust && z->dbms_engine != 0 && !(z->flags & zsql_flag::fallback_never_stops)) {
        zsqlwhy(&z->reasons, 0, z->display_name);
        emit_kernel_message(indb_message::dbmust_fallback, z->display_name);
        end_step(1012, 0);
    }
    // Two linked data sets must go the same way: if this one is read ordinarily, a partner that
    // was still eligible is refused too. The partner gets a reason naming both, unless it was not
    // in the database to begin with.
    if (z->previous != nullptr && z->previous->eligible) {
        z->previous->eligible = 0;
        if (!z->previous->not_in_database)
            zsqlwhy(&z->previous->reasons, indb_message::partner_fallback, z->previous->display_name, z->display_name);
    }
    // Quiet has to be set before the closing zsqlwhy call below. If notes are wanted and the data
    // set is in a database, an empty reason list gets a message of its own, so that the fallback
    // does not pass unexplained.
    if (!z->notes || z->not_in_database)
        z->reasons.quiet = 1;
    else if (z->reasons.count == 0)
        emit_kernel_message(indb_message::no_reason_recorded, z->display_name);
    zsqlwhy(&z->reasons, 0, z->display_name);
}

// The counterpart of zsqluse_fallback after success. It leaves eligible as it is and closes the
// reason list with quiet set, since reasons for a fallback are of no interest once the computation
// has run in the database.
void zsqluse_done(zsqluse_record* z) {
    if (z == nullptr || z->data_set == nullptr) return;
    const remembered_passwords passwords(z->data_set);
    z->reasons.quiet = 1;
    zsqlwhy(&z->reasons, 0, z->display_name);
    // The count goes no further than this block; a caller that sets no_row_totals skips both the
    // count call and the reset of the member.
    if (!(z->flags & zsql_flag::no_row_totals)) {
        int32_t count = 0;
        member_variable_count(z->data_set, &count);
        member_reset(z->data_set);
    }
    emit_kernel_message(indb_message::in_dbms_done, z->display_name);
}

}  // namespace lfx
