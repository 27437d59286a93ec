// A DBMS library: LIBNAME name POSTGRES USER= PASSWORD= SERVER=|HOST=
// PORT= DATABASE= SCHEMA= and the options the in-database review reads,
// kept as the engine's typed option records (the layout of
// contract/dbms_records.h).  The library answers the member and library
// information items of its members under the engine persona "TERADATA"
// (README.md says why).  No connection is made here: the rows of a member
// come from the stand-in rows directory when the library has one.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/dbms_records.h"

namespace lfxhost {

// The engine name the library's members report (information item 16).
inline constexpr const char* dbms_engine_persona = "TERADATA";
// The engine a DBMS library is defined with (information item 1004 of its
// members), the name the log gives it.
inline constexpr const char* dbms_library_engine = "POSTGRES";

// An array of option records with the storage of their values.
class dbms_option_array {
public:
    explicit dbms_option_array(int count);
    ~dbms_option_array();
    dbms_option_array(const dbms_option_array&) = delete;
    dbms_option_array& operator=(const dbms_option_array&) = delete;

    lfx::dbms_option* data() { return options_.data(); }
    int size() const { return static_cast<int>(options_.size()); }
    // Sets option index to a text (type: text or yes/no) or an integer;
    // by_user false marks a default.
    void set_text(int index, const std::string& alias, int32_t type, const std::string& value, bool by_user);
    void set_integer(int index, const std::string& alias, int32_t value, bool by_user);
    // Option index back to not set.
    void clear(int index);

private:
    lfx::dbms_option& prepare(int index, const std::string& alias, int32_t type, bool by_user);
    std::vector<lfx::dbms_option> options_;
    std::deque<std::string> texts_;
    std::deque<lfx::dbms_option_value> values_;
};

// The two arrays of one kind (engine's own and portable) and their record.
struct dbms_option_kind {
    dbms_option_kind(int engine_count, int portable_count) : engine(engine_count), portable(portable_count) {
        record.engine_options = engine.data();
        record.portable_options = portable.data();
    }
    dbms_option_array engine;
    dbms_option_array portable;
    lfx::dbms_options_record record{};
};

class dbms_library;

// What a member of the library reports beyond its rows: its data set
// options (written after its name in the program) and the information
// items they decide.
struct dbms_member_settings {
    int64_t obs = -1;       // OBS=; negative when not given
    int64_t firstobs = 1;   // FIRSTOBS=
    std::string type;       // TYPE=
    bool view = false;      // the member is a view (the server says so when the table is read)
    std::map<std::string, std::string> options;  // other data set options, upper-case names

    // The schema of the member's table: SCHEMA= as a data set option, else
    // the library's ("public" when it has none yet).
    std::string schema_in(const dbms_library& lib) const;
    // DBCONDITION=, the condition the rows are read under ("" for none).
    std::string condition() const;
    // The rows read locally are limited by OBS=, FIRSTOBS= or DBCONDITION=.
    bool subsets() const { return obs >= 0 || firstobs > 1 || !condition().empty(); }
};

// The records of one opened member: the engine record the member handle
// points at, its open record and data set options.
struct dbms_member_records {
    dbms_member_records();
    lfx::dbms_engine_record engine{};
    lfx::dbms_open_record open{};
    dbms_option_kind dataset_options;
};

class dbms_library {
public:
    // Reads the LIBNAME options (upper-case names, values as written);
    // a non-empty result is the error, which never quotes a password.
    static std::unique_ptr<dbms_library> from_options(const std::string& libref,
                                                      const std::vector<std::pair<std::string, std::string>>& options,
                                                      std::string& error);
    ~dbms_library();

    const std::string& libref() const { return libref_; }
    const std::u16string& connection_string() const { return connection_; }
    const std::string& options_text() const { return options_text_; }
    const std::string& schema() const { return schema_; }
    // A library without SCHEMA= takes the server's current schema (the
    // first schema of the connection's search path that exists, as psql
    // finds tables) when a step first connects: it becomes the SCHEMA=
    // value the in-database code and every query of the library use until
    // the step ends (dbms_forget_default_schemas), and the next step asks
    // the server again.
    void default_schema(const std::string& current) const;
    // The library's SCHEMA= is again the one its LIBNAME statement gave
    // (none), when a step took the server's current schema.
    void forget_default_schema() const;
    // The schema SCHEMA= names as the server finds it: an unquoted name
    // folded to lower case, as the server folds it, when no schema has the
    // name as written.  It is the library's SCHEMA= from then on.
    void fold_schema(const std::string& found) const;
    // Information item 136: the SQLGENERATION= class word (0 when the
    // system option decides).
    int32_t sqlgeneration_word() const { return sqlgeneration_word_; }
    // The number that names the library's connection (information item 53
    // of its members): nonzero, different for every library defined.
    int64_t connection_id() const { return connection_id_; }

    // Stand-in until rows are read through the connection: a directory of
    // CSV members holding the table's rows.
    std::string rows_directory;
    // The engine name its members report: the persona, or another name
    // where a test shows what an engine outside the valid list gets.
    std::string engine = dbms_engine_persona;
    std::map<std::string, dbms_member_settings> members;  // by upper-case member name (the tests' stand-in)

    // The name of a member's table as the database spells it, once its
    // rows were read (else the member name as written).
    std::string table_of(const std::string& member) const;
    // decimals: the table's columns of type numeric, whose values a double
    // may not hold (decimal_columns hands them out).
    void remember_table(const std::string& member, const std::string& table,
                        const std::vector<std::string>& decimals = {}) const;
    std::vector<std::string> decimal_columns(const std::string& member) const;
    // The table remembered for a member in this library, "" when none.
    std::string remembered_table(const std::string& member) const;

    // The records of a member being opened with its settings; they live as
    // long as the library.
    dbms_member_records* open_member(const dbms_member_settings& settings);
    // A member's settings: those given through `members` (the tests'
    // stand-in), then the data set options written in the program
    // (upper-case names, values as written).  A non-empty result is the
    // error, which names the option.
    std::string member_settings(const std::string& member,
                                const std::vector<std::pair<std::string, std::string>>& options,
                                dbms_member_settings& settings) const;

private:
    dbms_library() : libname_options_(39, lfx::portable_libname_options) {}
    std::string libref_;
    mutable std::u16string connection_;
    std::string options_text_;
    std::string password_;  // remembered for masking while the library lives
    mutable std::string schema_;
    mutable bool schema_defaulted_ = false;
    mutable std::u16string connection_given_;  // the connection string before the schema was defaulted
    int32_t sqlgeneration_word_ = 0;
    int64_t connection_id_ = 0;
    mutable dbms_option_kind libname_options_;
    lfx::dbms_library_record library_record_{};
    std::deque<dbms_member_records> opened_;
    mutable std::map<std::string, std::string> tables_;  // upper-case member name: table
    mutable std::map<std::string, std::vector<std::string>> decimals_;  // upper-case member name: columns
    char pool_id_ = 1;
};

// At the end of a step: every library whose schema the step took from the
// server forgets it.
void dbms_forget_default_schemas();

}  // namespace lfxhost
