// What the statement parser asks of the data-set service: libraries,
// members and their variables, and data sets opened for a statement.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lfxhost {

// A two-level data set name, upper-cased; a one-level name has libref WORK.
struct data_set_name {
    std::string libref;
    std::string member;
    // Data set options written after the name, "member(OBS=10 ...)": the
    // upper-cased option names with their values as written (a quoted
    // value without its quotes).  The catalogue accepts or refuses them.
    std::vector<std::pair<std::string, std::string>> options = {};
    // The member's name as the program wrote it (its case kept), when known:
    // a database table's name may be spelled in mixed case.
    std::string written = {};
};

// statement_output: the OUT= data set of an OUTPUT statement, which a
// later OUTPUT statement of the step naming the same data set replaces.
enum class open_mode { input, output, update, statement_output };

struct variable_info {
    std::string name;   // as written in the header, case kept
    bool numeric = true;
    int64_t length = 8;
    std::string label;
    std::string format;
};

struct by_variable {
    std::string name;
    bool descending = false;
};

class data_catalog {
public:
    virtual ~data_catalog() = default;

    // LIBNAME libref 'directory';  returns "" or an error text.
    virtual std::string define_library(const std::string& libref, const std::string& directory) = 0;

    // LIBNAME libref engine option=value ...;  a DBMS library.  "" or an
    // error text, which never quotes an option's value.
    virtual std::string define_dbms_library(const std::string& libref, const std::string& engine,
                                            const std::vector<std::pair<std::string, std::string>>& options) {
        (void)options;
        return "The engine " + engine + " of library " + libref + " is not supported by this data-set service.";
    }

    // The variables of an existing member, in order; "" or an error text.
    virtual std::string describe(const data_set_name& name, std::vector<variable_info>& variables) = 0;

    // Opens a data set for a statement (DATA= input, OUTEST= output, ...):
    // the handle the module's data-set routines take, or null with error set.
    virtual void* open(const data_set_name& name, open_mode mode, std::string& error) = 0;

    // The most recently created data set (the default DATA=); empty libref
    // when there is none.
    virtual data_set_name last_created() const = 0;

    // The next unused WORK.DATAn (the default OUT=).
    virtual data_set_name next_work_name() = 0;

    // The variables (numbers from 1) of a data set opened for input that
    // the step's statements name.
    virtual void name_variables(void* input, const std::set<int32_t>& numbers) {
        (void)input;
        (void)numbers;
    }

    // BY groups of a data set opened for input (the handle open gave):
    // variables by name, each ascending unless DESCENDING; without
    // NOTSORTED the rows must be sorted by them.  "" or an error text.
    virtual std::string set_by_groups(void* input, const std::vector<by_variable>& by, bool notsorted) {
        (void)input;
        (void)by;
        (void)notsorted;
        return "BY groups are not supported by this data-set service.";
    }
};

}  // namespace lfxhost
