// The data-set service: libraries are directories, a member is member.csv
// with its metadata sidecar.  Input members are read as record streams in
// BY groups; output members are written to a temporary file in their
// library and renamed into place at the end of a step that succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "dbms/dbms_library.h"
#include "data/csv.h"
#include "data/csv_scan.h"
#include "data/member_schema.h"
#include "data/pass_hold.h"
#include "files/utility_files.h"
#include "contract/data_records.h"
#include "kernel/step_service.h"

namespace lfxhost {

class session;
class session_log;
class data_service;
class routine_tables;

inline constexpr uint32_t input_member_tag = 0x4C584931;   // "LXI1"
inline constexpr uint32_t output_member_tag = 0x4C584F31;  // "LXO1"
inline constexpr uint32_t accessor_tag = 0x4C584131;       // "LXA1"
inline constexpr uint32_t writer_tag = 0x4C585731;         // "LXW1"
inline constexpr uint32_t record_tag = 0x4C585231;         // "LXR1"

struct input_member;

// The record a stream hands out as its current record.
struct input_record {
    uint32_t tag = record_tag;
    input_member* owner = nullptr;
    csv_record raw;
    int64_t observation = 0;  // 1-based in the member
    // The numbers of the columns when the parallel scanner read the record
    // (null when it did not), one per column: in the scanner's buffer,
    // good as long as the record's text, or in `values`.
    const double* numbers = nullptr;
    std::vector<double> values;

    input_record() = default;
    // A record moves whole; a copy would leave its numbers in the other's.
    input_record(const input_record&) = delete;
    input_record& operator=(const input_record&) = delete;
    input_record(input_record&&) noexcept = default;
    input_record& operator=(input_record&&) noexcept = default;
};

struct by_key_variable {
    int index = 0;  // 0-based column
    bool descending = false;
};

// A data set opened for input: its object (the module's record stream)
// comes first.
struct input_member {
    lfx::data_set_object object{};
    uint32_t tag = input_member_tag;  // where every handle of the service has its tag
    // The handle's engine record sits at a fixed byte (dbms_records.h).
    unsigned char reserved_54[lfx::member_engine_record_offset - sizeof(lfx::data_set_object) - sizeof(uint32_t)] = {};
    lfx::dbms_engine_record* engine_record = nullptr;
    dbms_library* dbms = nullptr;  // the member's DBMS library, if any
    dbms_member_settings dbms_settings;  // its data set options and what the server said of the table
    data_set_name name;
    std::string path;
    // The member's rows and sidecar as they were when its variables were
    // read (size, time of change, identity; empty for a DBMS member): a row
    // that does not fit the variables is put down to a change of the member
    // when they are no longer so.
    std::string pair_stamp;
    member_schema schema;
    std::vector<lfx::variable_descriptor> descriptors;
    csv_reader reader;
    // Rows read ahead on several threads once a sequential read has gone
    // on for a while; dropped when the reader is repositioned.
    std::unique_ptr<csv_read_ahead> ahead;
    bool ahead_tried = false;  // the read-ahead was started (or refused) since the last repositioning
    // The read-ahead set aside by the last repositioning, still scanning:
    // a repositioning to a record it holds or will soon reach (the group
    // a BY-group pass reads again after a look at the next group's first
    // row) takes it up again instead of starting afresh.
    std::unique_ptr<csv_read_ahead> parked;
    int64_t rows_in_sequence = 0;
    // What the crossproducts overlay keeps of the member during the step
    // (the sums of its BY groups, read at once).
    std::shared_ptr<void> overlay_state;

    std::vector<by_key_variable> by;
    bool notsorted = false;
    // A table of a DBMS library whose rows are not fetched yet: opening it
    // reads only its columns, and the rows come (in BY order) when
    // something first reads them, so a step that computes in the database
    // never copies the table.
    bool rows_pending = false;

    // Stream state.
    input_record current;    // valid while object.current_record is set
    input_record lookahead;  // first record of the next group, once met
    bool has_lookahead = false;
    bool group_open = false;   // next_by_group has positioned on a group
    bool group_done = false;   // the stream has met the end of the group
    bool exhausted = false;    // no group follows
    input_record group_first;  // the group's first record (its key)
    int64_t group_offset = 0, group_line = 0, group_observation = 0;
    int64_t group_number = 0;  // groups opened since the stream started, this one included
    int64_t observation = 0;  // of the last record read

    // Value of a numeric variable (0-based) of a record; stops the step
    // on a value that is not a number.  A value that is not a finite
    // number reads as missing and is noted in `nonfinite`.
    double number(const input_record& r, int index) const;

    // The values of a numeric variable that were not finite numbers (NaN,
    // an infinity, a number beyond the range of doubles): the lines they
    // are on, counted once however often they are read, and the first's
    // line; the step's end notes them, one note per variable, placed by
    // line and CSV field.
    struct nonfinite_values {
        std::set<int64_t> lines;
        int64_t first_line = 0;
    };
    mutable std::map<int, nonfinite_values> nonfinite;
    // The variables (0-based) whose values that are not finite numbers a
    // note has counted already, for the whole table (the crossproducts
    // computed in the database): the rows read again are not noted twice.
    mutable std::set<int> nonfinite_noted;
    // The variables (numbers from 1) that the step's first RUN group names:
    // the variable list of a database table (what the step reads of it,
    // and what the in-database checks count); empty: every variable.
    std::set<int32_t> named_variables;

    // Value of a character variable (0-based) of a record, as the file has
    // it.  A value that is not valid UTF-8 is passed on as it stands and
    // noted in `invalid_text`.
    std::string_view text(const input_record& r, int index) const;

    // The values of a character variable that are not valid UTF-8: the
    // lines they are on and the first's line and field; the step's end
    // notes them, one note per variable.
    struct invalid_text_values {
        std::set<int64_t> lines;
        int64_t first_line = 0;
        int64_t first_field = 0;
    };
    mutable std::map<int, invalid_text_values> invalid_text;

    // The values of a character variable longer than its declared length
    // (bytes), which are cut to it: the longest read and its line (the
    // first of that length); the step's end notes them, one note per
    // variable.
    struct cut_text_values {
        int64_t longest = 0;
        int64_t line = 0;
    };
    mutable std::map<int, cut_text_values> cut_text;
    // The character variables (0-based) whose cut values a note has counted
    // already for the whole table (the BY values of the crossproducts
    // computed in the database).
    mutable std::set<int> cut_text_noted;
};

// A data set opened for output.
struct output_writer;
struct output_member {
    lfx::data_set_object object{};
    uint32_t tag = output_member_tag;
    unsigned char reserved_54[lfx::member_engine_record_offset - sizeof(lfx::data_set_object) - sizeof(uint32_t)] = {};
    lfx::dbms_engine_record* engine_record = nullptr;  // always null: DBMS libraries are read only here
    data_set_name name;
    std::string directory;
    std::string final_path;  // member.csv
    std::string temp_path;   // written until the step ends
    std::string meta_temp_path;  // its new sidecar, once written
    member_schema schema;
    output_writer* writer = nullptr;
    std::FILE* file = nullptr;
    bool failed = false;
    bool stored = false;  // put in place at the end of the step
    // An OUTPUT statement's data set, and one that a later OUTPUT statement
    // naming the same file replaced: what it wrote is dropped.
    bool replaceable = false;
    bool superseded = false;
    // The data sets of earlier OUTPUT statements of the step that name the
    // same file: this one replaces them once it is made (a statement the
    // procedure refused before it defined its data set replaces nothing).
    std::vector<output_member*> replaces;
    // Set when the procedure refused a statement after writing rows that
    // stand by themselves: the statement it names.  The member is then
    // stored with those rows even though the step ends with an error.
    std::string ends_at;
    int64_t rows = 0;
};

// An OUTPUT statement's data set is being made: those of earlier OUTPUT
// statements naming the same file are dropped, with a note for each that
// was made.
void replace_earlier_outputs(output_member& m);

struct input_accessor {
    lfx::variable_accessor header{};
    uint32_t tag = accessor_tag;
    input_member* member = nullptr;
    struct binding {
        int index;  // 0-based column
        void* slot;
        int64_t length;
    };
    std::vector<binding> bindings;
};

struct output_writer {
    lfx::variable_accessor header{};
    uint32_t tag = writer_tag;
    output_member* target = nullptr;
    struct variable {
        void* slot;         // null: copied from the source record
        int source_number;  // variable number in source
        const input_member* source;
    };
    std::vector<variable> variables;
    bool opened = false;  // xvpute done
    std::string line;
};

class data_service : public data_catalog, public step_service {
public:
    // WORK is work_directory when given (kept at exit, created when
    // missing), else a new temporary directory removed at exit.
    explicit data_service(const std::string& work_directory = "");
    ~data_service() override;

    // Installs the service in the session: catalogue, step service and the
    // host routines of data sets and utility files.
    void install(session& s);
    // The service last installed in a session (the in-database bridge
    // writes its result there).
    static data_service* installed();
    bool ready(std::string& error) const;
    const std::string& work_directory() const { return work_; }

    // data_catalog
    std::string define_library(const std::string& libref, const std::string& directory) override;
    std::string define_dbms_library(const std::string& libref, const std::string& engine,
                                    const std::vector<std::pair<std::string, std::string>>& options) override;
    // The DBMS library of a library reference, or null.
    dbms_library* dbms_library_of(const std::string& libref);
    std::string describe(const data_set_name& name, std::vector<variable_info>& variables) override;
    // The variables of an input data set (its handle) that the step's
    // statements name.
    void name_variables(void* input, const std::set<int32_t>& numbers) override;
    void* open(const data_set_name& name, open_mode mode, std::string& error) override;
    data_set_name last_created() const override { return last_created_; }
    data_set_name next_work_name() override;
    std::string set_by_groups(void* input, const std::vector<by_variable>& by, bool notsorted) override;

    // step_service
    // A step whose PROC statement names a library of a database starts
    // opening the library's connection while the procedure loads.
    void step_announced(const program_item& step) override;
    void step_begins(const program_item& step) override;
    void step_ends(step_outcome& outcome) override;

    // Handles made by the host routines belong to the service until the
    // step ends.
    input_accessor* new_accessor(input_member* member);
    output_writer* new_writer(output_member* member);
    std::string library_directory(const std::string& libref) const;
    // Keeps an object of the host routines until the step ends.
    void keep(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }
    // A pass over an input member has read to its end: the error that
    // stops the step when the file is not what the step first opened (its
    // size, time of change or identity differ), empty when it is.
    std::string check_pass_ended(const input_member& m);

private:
    std::string member_path(const std::string& directory, const std::string& member, bool for_output,
                            int* error_number = nullptr) const;
    void release_step_handles();
    void note_nonfinite_values(session_log* log);
    void note_invalid_text(session_log* log);
    void note_cut_text(session_log* log);
    // Puts the step's output members in place, or removes them when the
    // step failed or one of them cannot be stored.
    void commit_outputs(step_outcome& outcome, session_log* log);
    // The schema of a member file, kept while the file (and its sidecar)
    // keep their size and modification time.
    member_schema schema_for(const std::string& path);
    struct cached_schema {
        std::string stamp;
        member_schema schema;
    };
    std::vector<std::pair<std::string, cached_schema>> schemas_;
    // The database member whose columns describe() has just read into its
    // private copy (library, member and data set options) and whether it
    // is a view: the open() of the same member that follows uses them
    // instead of asking the server again.  Cleared by that open() and at
    // the end of the step.
    // The file the last describe read and its stamp (rows and sidecar),
    // which the open that follows it must find unchanged.
    std::string described_path_;
    std::string described_stamp_;
    std::string described_dbms_member_;
    bool described_dbms_view_ = false;
    std::string described_dbms_schema_;  // the schema the described table was found in

    std::string work_;
    bool remove_work_ = false;
    std::string work_error_;
    std::vector<std::pair<std::string, std::string>> libraries_;  // libref, directory
    std::vector<std::unique_ptr<dbms_library>> dbms_libraries_;
    data_set_name last_created_;
    int work_counter_ = 0;
    std::set<std::string> reserved_work_names_;

    // Each member file the step reads, as the step first opened it (size,
    // time of change, device and inode).
    std::map<std::string, std::string> step_inputs_;

    std::vector<std::unique_ptr<input_member>> inputs_;
    std::vector<std::unique_ptr<output_member>> outputs_;
    std::vector<std::unique_ptr<input_accessor>> accessors_;
    std::vector<std::unique_ptr<output_writer>> writers_;
    std::unique_ptr<utility_files> utility_;
    std::vector<std::shared_ptr<void>> kept_;
};

// Reads a member's variables: header, sidecar, and a scan of the rows for
// what the sidecar leaves open (types and character lengths).  Throws
// csv_error naming file, line and column.
member_schema load_member_schema(const std::string& path, bool check_all_rows);

// True when text is a valid name (letter or underscore, then letters, digits
// and underscores) of at most max_length characters.
bool valid_name(const std::string& text, size_t max_length);

// Set up the module-visible objects of new members (in data_routines.cpp).
void prepare_input_object(input_member& m);
void prepare_output_object(output_member& m);
// Steps an input member's record stream within its current BY group.
void step_stream(input_member& m);

// Binds the host routines of data sets (in data_routines.cpp) and of the
// bulk reader (bulk_reader.cpp).
void bind_data_routines(routine_tables& tables);
void bind_bulk_reader(routine_tables& tables);
// Reads the member's next row (false at the end of the file); a malformed
// row stops the step.
bool read_row(input_member& m, input_record& r);
// Counts a row just read as the member's next observation; false for an
// empty line (passed over), and a row with the wrong number of fields
// stops the step.
bool accept_row(input_member& m, input_record& r);
void seek_data_start(input_member& m);
// Positions the member's reader at a record it reported (offset and line).
void reposition(input_member& m, int64_t offset, int64_t line);
// Fetches the rows of a DBMS member opened without them (in the order of
// its BY variables); "" when they are in place, else the error.
std::string fetch_pending_rows(input_member& m);
[[noreturn]] void stop_step(const std::string& text);
// Stops the step on a row of the member that cannot be read as its
// variables say (text says why): when the member's files have been replaced
// since its variables were read, the error says that the member was changed
// instead.
[[noreturn]] void stop_at_row_error(const input_member& m, const std::string& text);
// At the end of a pass over a member: stops the step when the member's file
// is no longer the one the step first read (check_pass_ended).
void stop_if_member_changed(const input_member& m);
// A test hook: at the end of each pass over an input member, a line with
// the member's name (LIB.MEMBER) is added to the file at `path`, so that a
// test knows the rows have been read (a line once there stays).  "" turns
// it off.
void report_passes_to(const std::string& path);
// Each read path calls rows_read_in_pass when it has handed rows of a pass
// over m on to the step, before the pass has ended (the record stream at
// each row, the bulk reader at each buffer and at each piece of a file), so
// that the hold of LFX_HOLD_IN_PASS (data/pass_hold.h) is decided there
// alone.  Without the hook it costs one load.
inline void rows_read_in_pass(const input_member& m) {
    if (pass_hold_armed.load(std::memory_order_relaxed)) hold_in_pass(m.name.libref + "." + m.name.member);
}
// BY-group order: two values of a numeric BY variable compared (-1, 0, 1),
// the missing values first ("._", ".", ".A" to ".Z"); and the value of the
// character variable `index` as it is stored and compared: the field cut
// to the variable's length, without trailing blanks.
int compare_by_numbers(double x, double y);
std::string_view stored_text(const input_member& m, int32_t index, std::string_view field);

// Whether a text is valid UTF-8.
bool valid_utf8(std::string_view text);

// Test hooks: moments at which another process may change a member, each
// called with the member's file (member.csv) while set.  `after_schema`:
// an input member's variables have been read and its rows not yet;
// `before_replace`: a step is about to move an output member's old sidecar
// aside, having found it there.
struct member_hooks {
    std::function<void(const std::string&)> after_schema;
    std::function<void(const std::string&)> before_replace;
};
void set_member_hooks(member_hooks hooks);

// Test hook of fault sweeps: the n-th write of an output data set from now
// on (creating its temporary file, writing a row, completing it at the end
// of the step) fails as on a full disk (n >= 1; 0 turns it off).
void fail_data_write_at(int64_t n);
bool data_write_failure_armed();
// The writes counted since the process started.
int64_t data_writes_counted();
// Counts one write; true when it is to fail.
bool inject_data_write_failure();

}  // namespace lfxhost
