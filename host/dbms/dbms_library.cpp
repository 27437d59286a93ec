/*
 * Turns the options of a LIBNAME statement and of a data set into typed option records, a
 * connection string and member settings; no connection is opened here. Both kinds of option are
 * checked against tables of specs, and the values go into arrays whose records point at text the
 * arrays own. from_options builds a library once; for a member, member_settings checks and merges
 * the options and open_member then turns the result into records. When a step takes its schema
 * from the server, default_schema records the library in a locked, process-wide set, and
 * dbms_forget_default_schemas later puts the earlier connection string back. Buffers that may hold
 * the password are wiped before they are released or replaced.
 */
#include "dbms/dbms_library.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "common/secret_mask.h"
#include "common/utf16.h"
#include "dbms/connection_pool.h"
#include "dbms/dialect.h"
#include "messages/kernel_messages.h"

namespace lfxhost {

namespace {

using lfx::dbms_option_type::text;
using lfx::dbms_option_type::yes_no;

// One accepted option: the names it answers to and the slot its value goes to. Messages, the
// options text and later lookups use name, whichever alias was written.
struct option_spec {
    const char* name;
    // Entries not listed are null, and find_spec skips them.
    const char* aliases[3];
    bool engine;    // the engine's own array, else the portable one
    // Position within the array that engine selects, so the same number may occur once for each
    // array. It must be below that array's count, or prepare throws through at().
    int index;
    int32_t type;
    const char* default_value;  // null: not set by default
};

// LIBNAME options at the engine persona's indices.
constexpr option_spec libname_specs[] = {
    {"USER", {"UID"}, true, 0, text, nullptr},
    {"PASSWORD", {"PWD", "PW"}, true, 1, text, nullptr},
    {"SERVER", {"HOST"}, true, 2, text, nullptr},
    {"ACCOUNT", {}, true, 3, text, nullptr},
    {"DATABASE", {"DB", "DBNAME"}, true, 4, text, nullptr},
    {"PORT", {}, true, 6, text, nullptr},
    {"MODE", {}, true, 18, text, nullptr},
    {"SCHEMA", {}, true, 24, text, nullptr},
    {"PRESERVE_COL_NAMES", {}, false, 0, yes_no, "YES"},
    {"CONNECTION", {}, false, 2, text, "SHAREDREAD"},
    {"CONNECTION_GROUP", {}, false, 5, text, nullptr},
    {"DBCONINIT", {}, false, 8, text, nullptr},
    {"DBCONTERM", {}, false, 9, text, nullptr},
    {"PRESERVE_TAB_NAMES", {}, false, 11, yes_no, "YES"},
    {"DBGEN_NAME", {}, false, 17, text, "DBMS"},
    {"PRESERVE_NAMES", {}, false, 19, yes_no, nullptr},
    {"DBQORLABEL", {}, false, 26, yes_no, nullptr},
    {"DBMSTEMP", {}, false, 30, yes_no, "NO"},
};

// Data set options.
constexpr option_spec dataset_specs[] = {
    {"SCHEMA", {}, true, 1, text, nullptr},
    {"DBTYPE", {}, false, 4, text, nullptr},
    {"DBNULL", {}, false, 5, text, nullptr},
    {"NULLCHAR", {}, false, 6, text, nullptr},
    {"NULLCHARVAL", {}, false, 7, text, nullptr},
    {"DBFORCE", {}, false, 8, yes_no, nullptr},
    {"DBCONDITION", {}, false, 9, text, nullptr},
    {"DBGEN_NAME", {}, false, 14, text, nullptr},
    {"PRESERVE_COL_NAMES", {}, false, 17, yes_no, nullptr},
    {"PRESERVE_TAB_NAMES", {}, false, 18, yes_no, nullptr},
    {"DBQORLABEL", {}, false, 25, yes_no, nullptr},
};

// Size of the engine's own data set option array; each dataset_specs index marked engine must stay
// below it.
constexpr int dataset_engine_count = 55;

// Matches exactly, so callers pass the name through upper first. The result points into the static
// table and stays valid; null means the name is unknown.
template <size_t N>
const option_spec* find_spec(const option_spec (&specs)[N], const std::string& name) {
    for (const option_spec& s : specs) {
        if (name == s.name) return &s;
        for (const char* a : s.aliases)
            if (a != nullptr && name == a) return &s;
    }
    return nullptr;
}

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A value of the options text as the user would write it.
std::string written_value(const std::string& value) {
    // An empty value is not plain, so it is written as '' and does not vanish after the equals
    // sign.
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
    if (plain) return value;
    std::string out = "'";
    for (char c : value) {
        // A quote inside the value is doubled: O'Brien becomes 'O''Brien', while my-db.1 has only
        // plain characters and is returned above without quotes.
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Any letter case passes. Callers store the upper-cased word as given, so y is kept as Y and is
// not expanded to YES.
bool yes_no_value(const std::string& value) {
    const std::string v = upper(value);
    return v == "YES" || v == "NO" || v == "Y" || v == "N";
}

// Checks one option and stores it as set by the user; the result is empty on success and otherwise
// the message. Messages name the option but leave its value out, since that value can be a
// password.
template <size_t N>
std::string apply(const option_spec (&specs)[N], dbms_option_kind& kind, const std::string& name,
                  const std::string& value, const char* what) {
    const option_spec* s = find_spec(specs, name);
    if (s == nullptr) return "The " + std::string(what) + " option " + name + "= is not known to the POSTGRES engine.";
    if (s->type == yes_no && !yes_no_value(value))
        return "The " + std::string(what) + " option " + name + "= takes YES or NO.";
    dbms_option_array& array = s->engine ? kind.engine : kind.portable;
    // Stored under s->name, so UID=ann fills the USER slot with the alias USER.
    array.set_text(s->index, s->name, s->type, s->type == yes_no ? upper(value) : value, true);
    return "";
}

}  // namespace

// The vector gets its full size here and is not resized afterwards, which keeps the data()
// pointers held by dbms_option_kind valid. Zeroed records read as not set.
dbms_option_array::dbms_option_array(int count) : options_(static_cast<size_t>(count)) {
    for (lfx::dbms_option& o : options_) std::memset(&o, 0, sizeof o);
}

// Covers replaced values as well: texts_ only grows, so a password that a later set_text
// superseded is still in it and is wiped here.
dbms_option_array::~dbms_option_array() {
    for (std::string& t : texts_) lfx::common::wipe_secret(t.data(), t.size());
}

// Fills the common part of a record and gives it a fresh value slot. texts_ and values_ are deques
// because adding at the end leaves existing elements where they are; a vector could move them and
// break the pointers in the records, above all for short strings that keep their characters inside
// the object.
lfx::dbms_option& dbms_option_array::prepare(int index, const std::string& alias, int32_t type, bool by_user) {
    lfx::dbms_option& o = options_.at(static_cast<size_t>(index));
    texts_.push_back(alias);
    o.alias_count = 1;
    o.aliases[0] = texts_.back().c_str();
    o.category = 1;
    o.type = type;
    o.set = 1;
    o.set_by_user = by_user ? 1 : 0;
    values_.emplace_back();
    o.value = &values_.back();
    return o;
}

void dbms_option_array::set_text(int index, const std::string& alias, int32_t type, const std::string& value,
                                 bool by_user) {
    lfx::dbms_option& o = prepare(index, alias, type, by_user);
    // Length and pointer are taken from the stored copy, since the caller's string may be gone
    // while the record is still in use. The length counts bytes.
    texts_.push_back(value);
    o.value->length = static_cast<int32_t>(texts_.back().size());
    o.value->text = texts_.back().c_str();
}

void dbms_option_array::set_integer(int index, const std::string& alias, int32_t value, bool by_user) {
    lfx::dbms_option& o = prepare(index, alias, lfx::dbms_option_type::integer, by_user);
    // For an integer option the length field carries the number itself; no text is set.
    o.value->length = value;
}

// Links engine to open and open to the data set options inside this same object. The object must
// therefore stay at its address, which is why open_member builds it in place in a deque.
dbms_member_records::dbms_member_records() : dataset_options(dataset_engine_count, lfx::portable_dataset_options) {
    open.dataset_options = &dataset_options.record;
    engine.open = &open;
}

// A null result marks failure, with the reason in error; the half-built library is destroyed on
// that path, which wipes what it had stored.
std::unique_ptr<dbms_library> dbms_library::from_options(
    const std::string& libref, const std::vector<std::pair<std::string, std::string>>& options, std::string& error) {
    std::unique_ptr<dbms_library> lib(new dbms_library());
    static std::atomic<int64_t> defined{0};
    // Incremented before use, so the first library gets 1 and 0 is not handed out at the start.
    // The atomic keeps numbers distinct when libraries are defined at the same time.
    lib->connection_id_ = ++defined;
    lib->libref_ = upper(libref);
    // Defaults go in first, marked as not set by the user; an option given below then overwrites
    // the same slot and its mark.
    for (const option_spec& s : libname_specs)
        if (s.default_value != nullptr)
            (s.engine ? lib->libname_options_.engine : lib->libname_options_.portable)
                .set_text(s.index, s.name, s.type, s.default_value, false);
    // Keyed by the spec's main name, so aliases meet in one entry and the last one wins: UID=a
    // followed by USER=b connects as b, though the options text shows both.
    std::map<std::string, std::string> given;
    for (const auto& [raw_name, value] : options) {
        const std::string name = upper(raw_name);
        if (name == "SQLGENERATION") {
            const std::string v = upper(value);
            // The -1 is only a marker for an unknown word and leads to the error below; without
            // the option the word stays 0.
            lib->sqlgeneration_word_ = v == "NONE" ? 0x8000 : v == "DBMS" ? 0x1000 : v == "DBMUST" ? 0x2000 : v == "ALL" ? 0x4000 : -1;
            if (lib->sqlgeneration_word_ < 0) {
                error = "SQLGENERATION= takes NONE, DBMS, DBMUST or ALL.";
                return nullptr;
            }
        } else if (name == "CONNECT_TIMEOUT" || name == "QUERY_TIMEOUT") {
            // Seconds: how long opening a connection, and each statement,
            // may take (0: no limit); the connection string carries them.
            const bool digits = !value.empty() && value.size() <= 7 &&
                                std::all_of(value.begin(), value.end(),
                                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
            // digits is tested first, so stol sees neither an empty nor a non-numeric text, and
            // seven digits fit even a 32-bit long. The range test still matters: 2147484 has seven
            // digits but is refused.
            if (!digits || std::stol(value) > 2147483) {
                error = "The LIBNAME option " + name +
                        "= takes a whole number of seconds up to 2147483 (0 for no limit).";
                return nullptr;
            }
        } else if (name == "DBCONINIT" || name == "DBCONTERM") {
            // Accepted and then never run, the statement would leave the
            // user believing the connections were set up (or closed) as it
            // says: refused instead.
            error = "The LIBNAME option " + name +
                    "= is not supported by the POSTGRES engine: no statement is run "
                    "when a connection " +
                    (name == "DBCONINIT" ? "opens." : "closes.");
            return nullptr;
        } else {
            error = apply(libname_specs, lib->libname_options_, name, value, "LIBNAME");
            if (!error.empty()) return nullptr;
        }
        // SQLGENERATION and the timeouts have no spec, so s is null for them and their own
        // upper-case name serves as the key.
        const option_spec* s = find_spec(libname_specs, name);
        given[s != nullptr ? s->name : name] = value;
        if (!lib->options_text_.empty()) lib->options_text_ += ' ';
        lib->options_text_ += (s != nullptr ? std::string(s->name) : name) + "=" + written_value(value);
    }
    // The connection string in libpq's form.
    std::string conninfo;
    // Options not given are left out of the string. The order of the calls below fixes the order
    // of the parts, whatever order the user wrote.
    auto add = [&](const char* key, const char* option) {
        auto found = given.find(option);
        if (found == given.end()) return;
        if (!conninfo.empty()) conninfo += ' ';
        conninfo += std::string(key) + "=" + dbms_conninfo_value(found->second);
    };
    add("host", "SERVER");
    add("port", "PORT");
    add("dbname", "DATABASE");
    add("user", "USER");
    add("password", "PASSWORD");
    add("connect_timeout", "CONNECT_TIMEOUT");
    add("query_timeout", "QUERY_TIMEOUT");
    add("schema", "SCHEMA");
    lib->connection_ = utf16_of(conninfo);
    // This working copy holds the password in clear, so it is wiped once the UTF-16 form exists.
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
    // Texts that show the options or the connection string hide the
    // password by its value, however it was quoted.
    if (auto found = given.find("PASSWORD"); found != given.end() && !found->second.empty()) {
        // Copied before given is wiped below. The destructor needs the same value again to
        // withdraw it from masking.
        lib->password_ = found->second;
        lfx::common::remember_secret(lib->password_);
    }
    for (auto& [name, value] : given) lfx::common::wipe_secret(value.data(), value.size());
    // Searches options because the copies in given have just been wiped. Going on to the end picks
    // the last SCHEMA=, the same one the connection string got.
    auto schema = options.end();
    for (auto it = options.begin(); it != options.end(); ++it)
        if (upper(it->first) == "SCHEMA") schema = it;
    if (schema != options.end()) lib->schema_ = schema->second;
    // The record points into the library object itself, which stays put on the heap when the
    // unique_ptr is handed on.
    lib->library_record_.libname_options = &lib->libname_options_.record;
    return lib;
}

namespace {

// The libraries whose schema a step took from the server.
struct defaulted_libraries {
    // Guards the set below, which default_schema, the destructor and dbms_forget_default_schemas
    // all change.
    std::mutex lock;
    std::set<const dbms_library*> libraries;
};

defaulted_libraries& the_defaulted() {
    static defaulted_libraries d;
    return d;
}

}  // namespace

void dbms_forget_default_schemas() {
    defaulted_libraries& d = the_defaulted();
    std::set<const dbms_library*> libraries;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        // The swap empties the shared set under the lock, so the libraries are reset afterwards
        // without holding it, and a later step starts with an empty set.
        libraries.swap(d.libraries);
    }
    for (const dbms_library* lib : libraries) lib->forget_default_schema();
}

// Only the record is zeroed. Its former text and value stay in the deques until the array is
// destroyed.
void dbms_option_array::clear(int index) { std::memset(&options_.at(static_cast<size_t>(index)), 0, sizeof(lfx::dbms_option)); }

// Does nothing for a schema the LIBNAME statement gave. For a defaulted one it undoes what
// default_schema changed: the name, the option record and the connection string. The fields are
// mutable because steps hold the library as const.
void dbms_library::forget_default_schema() const {
    if (!schema_defaulted_) return;
    schema_defaulted_ = false;
    schema_.clear();
    libname_options_.engine.clear(24);
    // Wiped before the assignment, which may release the old buffer or overwrite only part of it.
    // The size is converted from char16_t units to bytes.
    lfx::common::wipe_secret(connection_.data(), connection_.size() * sizeof(char16_t));
    connection_ = connection_given_;
    lfx::common::wipe_secret(connection_given_.data(), connection_given_.size() * sizeof(char16_t));
    connection_given_.clear();
}

// Nothing happens without a schema, without an answer or when the spelling already agrees. With
// SCHEMA=Sales and sales found, the name, the option record and the connection string all move to
// sales.
void dbms_library::fold_schema(const std::string& found) const {
    if (schema_.empty() || found.empty() || found == schema_) return;
    schema_ = found;
    libname_options_.engine.set_text(24, "SCHEMA", text, found, true);
    // One UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for its two units),
    // so three times the size is enough; the resize then cuts the buffer to the length written.
    std::string conninfo(connection_.size() * 3, '\0');
    conninfo.resize(static_cast<size_t>(lfx::common::utf8_from_utf16(
        connection_.data(), static_cast<int64_t>(connection_.size()), conninfo.data(), nullptr)));
    std::string rest, given;
    if (dbms_split_conninfo(conninfo, rest, given)) {
        if (!rest.empty()) rest.push_back(' ');
        rest.append("schema=");
        rest.append(dbms_conninfo_value(found));
        lfx::common::wipe_secret(connection_.data(), connection_.size() * sizeof(char16_t));
        connection_ = utf16_of(rest);
    }
    lfx::common::wipe_secret(rest.data(), rest.size());
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
}

// Takes effect only while no schema is set, so the first name stays until forget_default_schema
// clears it and later calls change nothing.
void dbms_library::default_schema(const std::string& current) const {
    if (!schema_.empty() || current.empty()) return;
    schema_ = current;
    schema_defaulted_ = true;
    // Must be saved before schema= is appended below, as this is the string forget_default_schema
    // puts back.
    connection_given_ = connection_;
    {
        defaulted_libraries& d = the_defaulted();
        std::lock_guard<std::mutex> guard(d.lock);
        // The set holds a plain pointer and does not own the library; the destructor takes it out
        // again.
        d.libraries.insert(this);
    }
    // Not the user's: the listing says it was set by default.
    libname_options_.engine.set_text(24, "SCHEMA", text, current, false);
    std::string conninfo(connection_.size() * 3, '\0');
    conninfo.resize(static_cast<size_t>(lfx::common::utf8_from_utf16(
        connection_.data(), static_cast<int64_t>(connection_.size()), conninfo.data(), nullptr)));
    if (!conninfo.empty()) conninfo.push_back(' ');
    conninfo.append("schema=");
    conninfo.append(dbms_conninfo_value(current));
    lfx::common::wipe_secret(connection_.data(), connection_.size() * sizeof(char16_t));
    connection_ = utf16_of(conninfo);
    lfx::common::wipe_secret(conninfo.data(), conninfo.size());
}

// Leaves the set first, so that the end of a step does not reach a destroyed library; erasing is
// harmless when it was not in the set. The option arrays wipe their own texts in their
// destructors.
dbms_library::~dbms_library() {
    {
        defaulted_libraries& d = the_defaulted();
        std::lock_guard<std::mutex> guard(d.lock);
        d.libraries.erase(this);
    }
    lfx::common::wipe_secret(connection_given_.data(), connection_given_.size() * sizeof(char16_t));
    lfx::common::wipe_secret(connection_.data(), connection_.size() * sizeof(char16_t));
    lfx::common::wipe_secret(options_text_.data(), options_text_.size());
    if (!password_.empty()) {
        // Has to come before the wipe, because the secret is identified by its value.
        lfx::common::forget_secret(password_);
        lfx::common::wipe_secret(password_.data(), password_.size());
    }
}

// The library owns the records, and the deque keeps earlier ones in place when more members are
// opened, so returned pointers stay valid for the library's life. Members of one library share the
// same pool_id address.
dbms_member_records* dbms_library::open_member(const dbms_member_settings& settings) {
    opened_.emplace_back();
    dbms_member_records& r = opened_.back();
    r.engine.pool_id = &pool_id_;
    r.engine.library = &library_record_;
    // Only the options map goes into the records; OBS=, FIRSTOBS= and TYPE= stay in the settings.
    // The message from apply is not used here, as member_settings has already checked the options
    // written in the program.
    for (const auto& [name, value] : settings.options)
        apply(dataset_specs, r.dataset_options, upper(name), value, "data set");
    return &r;
}

namespace {

// A whole number written as digits only; false past int64.
bool whole_number(const std::string& text, int64_t& value) {
    // The largest 18-digit number, 999999999999999999, is below the int64 limit of about 9.2 *
    // 10^18, so stoll cannot overflow. Leading zeros count towards the 18, and value is left alone
    // on failure.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    value = std::stoll(text);
    return true;
}

}  // namespace

// Starts from the entry in members, if there is one, and lays the given options over it one by
// one. An error stops at once, with the options before it already stored in settings.
std::string dbms_library::member_settings(const std::string& member,
                                          const std::vector<std::pair<std::string, std::string>>& options,
                                          dbms_member_settings& settings) const {
    auto found = members.find(upper(member));
    settings = found != members.end() ? found->second : dbms_member_settings{};
    for (const auto& [raw_name, value] : options) {
        const std::string name = upper(raw_name);
        if (name == "OBS") {
            // MAX is stored as -1, which subsets() takes as no limit, while OBS=0 is a real limit
            // of no rows.
            if (upper(value) == "MAX")
                settings.obs = -1;
            else if (!whole_number(value, settings.obs))
                return "The data set option OBS= takes a whole number of 0 or more, or MAX.";
        } else if (name == "FIRSTOBS") {
            // whole_number has no sign handling and accepts 0, so the second test is what refuses
            // FIRSTOBS=0.
            if (!whole_number(value, settings.firstobs) || settings.firstobs < 1)
                return "The data set option FIRSTOBS= takes a whole number of 1 or more.";
        } else if (name == "TYPE") {
            const bool plain = !value.empty() && value.size() <= 8 && std::all_of(value.begin(), value.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            });
            if (!plain) return "The data set option TYPE= takes a name of at most 8 letters, digits or underscores.";
            settings.type = upper(value);
        } else {
            const option_spec* s = find_spec(dataset_specs, name);
            if (s == nullptr) return "The data set option " + name + "= is not known to the POSTGRES engine.";
            if (s->type == yes_no && !yes_no_value(value)) return "The data set option " + name + "= takes YES or NO.";
            // Checked before it is stored, so a condition written in the program reaches
            // condition() only after passing check_sql_condition.
            if (name == "DBCONDITION") {
                // The condition goes into the query that reads the rows:
                // it must be one condition and nothing else.
                if (std::string wrong = check_sql_condition(value); !wrong.empty())
                    return "The data set option DBCONDITION= must be a single SQL condition: " + wrong + ".";
            }
            settings.options[s->name] = s->type == yes_no ? upper(value) : value;
        }
    }
    return "";
}

std::string dbms_member_settings::schema_in(const dbms_library& lib) const {
    auto found = options.find("SCHEMA");
    // An empty SCHEMA= on the data set counts as not given and falls through to the library's
    // schema.
    if (found != options.end() && !found->second.empty()) return found->second;
    return lib.schema().empty() ? "public" : lib.schema();
}

std::string dbms_member_settings::condition() const {
    auto found = options.find("DBCONDITION");
    return found != options.end() ? found->second : std::string();
}

// Names are looked up in upper case, so orders and ORDERS share an entry. The fallback is the
// member name exactly as passed, not its upper-case form.
std::string dbms_library::table_of(const std::string& member) const {
    const auto found = tables_.find(upper(member));
    return found != tables_.end() ? found->second : member;
}

void dbms_library::remember_table(const std::string& member, const std::string& table,
                                  const std::vector<std::string>& decimals) const {
    // Both maps are replaced together, so a call without decimals also clears the columns
    // remembered earlier for that member.
    tables_[upper(member)] = table;
    decimals_[upper(member)] = decimals;
}

// Unlike table_of, returns an empty string for an unknown member, so a caller can tell whether a
// table was remembered.
std::string dbms_library::remembered_table(const std::string& member) const {
    const auto found = tables_.find(upper(member));
    return found != tables_.end() ? found->second : std::string();
}

// An empty list can mean that nothing was remembered or that the table was remembered without such
// columns.
std::vector<std::string> dbms_library::decimal_columns(const std::string& member) const {
    const auto found = decimals_.find(upper(member));
    return found != decimals_.end() ? found->second : std::vector<std::string>{};
}

}  // namespace lfxhost
