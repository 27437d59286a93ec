// The special data set reader.  Each row carries _TYPE_ (what the row holds:
// a matrix row of the data set's TYPE, or MEAN, STD/USTD, N, SUMWGT) and
// _NAME_ (the variable a matrix row belongs to).  The matrix is rebuilt from
// whichever half the rows give, the two halves checked against each other,
// then scaled to uncorrected crossproducts and bordered by the intercept.
#include "crossproducts/special_data.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "crossproducts/crossproducts.h"
#include "crossproducts/model_crossproducts.h"
#include "contract/data_records.h"
#include "frame/host_binding.h"
#include "contract/missing.h"
#include "frame/procedure_state.h"
#include "matrix/packed.h"
#include "frame/subsystems.h"
#include "statements/option_names.h"

namespace lfx {

namespace {

// Cutoff below which a diagonal counts as zero when the two halves are compared. It is tested in
// matrix_row both before and after the square root of the row's own diagonal is taken.
constexpr double tiny = 1.110223024625157e-13;
// Rounding room around 1. A correlation diagonal outside the pair, or an off-diagonal whose size
// exceeds the upper one, draws a message and result 4 instead of a refusal.
constexpr double unit_low = 0.999999999999889, unit_high = 1.000000000000111;
// The first is the code returned to the caller; the second is handed to end_step, and also marks a
// pending fatal status while the variables are being looked up.
constexpr int32_t failure = 108, fatal = 1008;
// Blank-padded to 8 so that they can be compared with memcmp against type and type_value. The
// order is also the order of preference in next_kind, and seen_kind is indexed the same way.
const char* const kinds[4] = {"CORR    ", "COV     ", "UCORR   ", "UCOV    "};

// Copies exactly length bytes, then drops blanks and NULs from the end, so fixed-width host fields
// compare equal to plain literals such as "MEAN".
std::string trimmed(const char* text, size_t length) {
    std::string s(text, length);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Length of an 8-character type without its padding.
int64_t type_length(const char* type) {
    int64_t n = 8;
    while (n > 0 && (type[n - 1] == ' ' || type[n - 1] == '\0')) --n;
    return n;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// State of one read. M, means, sd, N and row point into the caller's storage and are not owned
// here. Index q runs over the analysis variables and means the same variable in variables,
// variable_names, row, means, sd and the rows of M.
struct reader {
    void* member;
    std::string names;  // LIBRARY.MEMBER, for the messages
    char type[8];       // the effective TYPE
    int32_t v = 0;
    std::vector<int32_t> variables;
    std::vector<std::string> variable_names;
    double* M = nullptr;  // packed, order v
    double* means = nullptr;
    double* sd = nullptr;
    // Sum of weights. It stays missing until a SUMWGT row or the intercept row gives it; the
    // completion then falls back to N.
    double W = missing_dot();
    double* N = nullptr;
    // True when a TYPE of SSCP has a numeric intercept variable that is not itself analysed. In
    // that case means holds sums, not means, from the pass until the very end of
    // read_special_dataset.
    bool intercept_variable = false;
    bool intercept_flag = false;
    bool has_type = false, has_name = false;
    char kind = 'C';
    bool uncorrected = false;
    // Which of the four kinds were met on rows of another type during the first pass. Choosing one
    // clears its flag, so the same kind is not tried twice.
    bool seen_kind[4] = {false, false, false, false};
    // True when the requested type is itself one of the four kinds. For another type, such as
    // SSCP, no alternative is remembered and an unusable matrix is a failure.
    bool switchable = false;
    bool switched = false;
    int32_t result = 0;
    // Bound values of the current record.
    char type_value[8];
    char name_value[32];
    double intercept_value = 0;
    // One slot per analysis variable, filled by the accessor for each record. The addresses of
    // this array and of the three values above are given to the host, so the reader must stay in
    // place while the accessor is in use.
    double* row = nullptr;

    int64_t names_length() const { return static_cast<int64_t>(names.size()); }
    void message(catalogue_message m) { print_catalog_message(m, names_length(), names.c_str()); }
    void message_type(catalogue_message m) {
        print_catalog_message(m, type_length(type), type, names_length(), names.c_str());
    }

    // Reduces type to the letter that steers the arithmetic: 'R' for correlations, 'S' for
    // crossproducts, 'C' for the rest. Crossproducts count as uncorrected, as do types starting
    // with U. It is rerun on every pass because try_other_kind can change type.
    void derive_kind() {
        const std::string t = trimmed(type, 8);
        kind = t == "CORR" || t == "UCORR" ? 'R' : t == "SSCP" ? 'S' : 'C';
        uncorrected = kind == 'S' || type[0] == 'U';
    }

    // The remembered kind to read instead, or -1.
    int32_t next_kind() {
        for (int32_t k = 0; k < 4; ++k)
            if (seen_kind[k]) return k;
        return -1;
    }
    bool try_other_kind() {
        // Switches type to a remembered kind and asks for another pass. For COV requested with
        // CORR and UCORR rows present, CORR is tried first and UCORR if that fails too. Each
        // switch clears one flag, and pass sets none once switched is true, so the retries end.
        const int32_t k = next_kind();
        if (k < 0) return false;
        seen_kind[k] = false;
        // Printed before type is overwritten, since the message names both the old type and the
        // new one.
        print_catalog_message(msg::special_other_type_read, names_length(), names.c_str(), type_length(type), type,
                              type_length(kinds[k]), kinds[k]);
        std::memcpy(type, kinds[k], 8);
        switched = true;
        stream_rewind(member, 0x42);
        return true;
    }

    // The variable a _NAME_ value names, or -1.
    int32_t variable_of(const std::string& name) const {
        const std::string wanted = upper(name);
        for (int32_t q = 0; q < v; ++q)
            if (upper(variable_names[static_cast<size_t>(q)]) == wanted) return q;
        return -1;
    }

    // Callers use either order of i and j. The code relies on (i, j) and (j, i) being one cell,
    // which is how a value from one half meets its mirror from the other.
    double& at(int32_t i, int32_t j) { return M[packed_index(i, j)]; }

    // One matrix row for variable q; false on a failure (message given).
    bool matrix_row(int32_t q, const std::string& row_name) {
        double x = row[q];
        // x becomes the square root of this row's diagonal, so that x times the root of the other
        // diagonal gives the natural scale of the cell they share.
        if (!is_missing(x) && x > tiny) x = std::sqrt(x);
        for (int32_t m = 0; m < v; ++m) {
            const double y = row[m];
            if (is_missing(y)) continue;
            double& e = at(q, m);
            // The diagonal belongs to this row alone and has no mirror, so it is stored without a
            // comparison.
            if (is_missing(e) || m == q) {
                e = y;
                continue;
            }
            const double z = at(m, m);
            // The cell already has a value, so two halves are meeting here. Without both diagonals
            // there is no scale to judge their difference by, and the read fails.
            if (is_missing(x) || is_missing(z)) {
                print_catalog_message(msg::special_diagonal_missing, type_length(type), type, names_length(),
                                      names.c_str(), static_cast<int64_t>(row_name.size()), row_name.c_str());
                return false;
            }
            if (x > tiny && z > tiny) {
                // The tolerance is relative to the scale of the two variables. With diagonals 4
                // and 9 it is 2 * 0.0001 * 3 = 0.0006, so halves of 3 and 3.0005 agree while 3 and
                // 3.0007 are refused. When they agree the later value is kept.
                if (std::fabs(e - y) >= x * 0.0001 * std::sqrt(z)) {
                    const std::string& a = variable_names[static_cast<size_t>(q)];
                    const std::string& b = variable_names[static_cast<size_t>(m)];
                    print_catalog_message(msg::special_halves_disagree, type_length(type), type, names_length(),
                                          names.c_str(), static_cast<int64_t>(a.size()), a.c_str(),
                                          static_cast<int64_t>(b.size()), b.c_str());
                    return false;
                }
                e = y;
            }
        }
        // The intercept column of a crossproducts row holds the variable's weighted sum. It is
        // stored in means as it stands and divided by W after the border has been built.
        if (intercept_variable && !is_missing(intercept_value)) means[q] = intercept_value;
        return true;
    }

    // The smallest non-missing value of the row (missing when none), and
    // whether the non-missing values differ.
    double smallest(bool& differ) const {
        double lowest = missing_dot();
        differ = false;
        for (int32_t m = 0; m < v; ++m) {
            if (is_missing(row[m])) continue;
            if (is_missing(lowest)) {
                lowest = row[m];
            } else {
                if (row[m] != lowest) differ = true;
                if (row[m] < lowest) lowest = row[m];
            }
        }
        // A negative value is kept, for the completion to refuse by name.
        return lowest;
    }

    // One pass over the records: 0 read, 1 failure, 2 read another kind.
    int32_t pass(void* accessor) {
        derive_kind();
        const int64_t size = packed_size(v);
        for (int64_t k = 0; k < size; ++k) M[k] = missing_dot();
        for (int32_t k = 0; k < v; ++k) means[k] = sd[k] = missing_dot();
        W = missing_dot();
        int64_t records = 0;
        // Counts matrix rows, and without _NAME_ also gives each row its variable by position.
        // Starting at -1 reserves the first row for the intercept: rows then map to -1, 0, 1 and
        // so on.
        int32_t Q = intercept_variable ? -1 : 0;
        bool skipped_note = false;
        stream_cursor cursor{};
        cursor.stream = static_cast<data_set_object*>(member);
        stream_rewind(member, 0x42);
        for (;;) {
            stream_next(&cursor);
            if (cursor.stream->current_record == nullptr) break;
            std::memset(name_value, ' ', sizeof name_value);
            // Reset for each record, so a variable that has no binding reads as missing instead of
            // keeping an old value.
            for (int32_t m = 0; m < v; ++m) row[m] = missing_dot();
            intercept_value = missing_dot();
            accessor_fill(accessor, 0);
            for (char& c : type_value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Without a _TYPE_ variable every record is taken as a row of the requested matrix.
            if (!has_type) std::memcpy(type_value, type, 8);
            ++records;
            const std::string this_type = trimmed(type_value, 8);
            if (std::memcmp(type_value, type, 8) == 0) {
                int32_t q;
                std::string row_name;
                bool intercept_row = false;
                if (has_name) {
                    row_name = trimmed(name_value, 32);
                    const std::string upper_name = upper(row_name);
                    q = -2;
                    // Both spellings are accepted. Without an intercept variable such a name gets
                    // no special treatment and goes through the ordinary lookup.
                    if (intercept_variable && (upper_name == "INTERCEP" || upper_name == "INTERCEPT")) {
                        intercept_row = true;
                    } else {
                        const int32_t check = check_name_value(0, name_value, static_cast<int64_t>(row_name.size()));
                        // The row is left out with q still -2, the message appears once per pass,
                        // and the caller gets 4 if the read otherwise succeeds. A higher code ends
                        // the read.
                        if (check == 1) {
                            if (!skipped_note) {
                                print_catalog_message(msg::special_name_not_accepted, type_length(type_value),
                                                      type_value, names_length(), names.c_str());
                                skipped_note = true;
                            }
                            result = 4;
                        } else if (check > 1) {
                            print_catalog_message(msg::special_name_not_valid, static_cast<int64_t>(row_name.size()),
                                                  row_name.c_str(), names_length(), names.c_str());
                            return 1;
                        } else {
                            q = variable_of(row_name);
                        }
                    }
                } else {
                    q = Q;
                    if (q == -1) intercept_row = true;
                    // Rows are positional here, so one beyond the last variable has nowhere to go
                    // and would index past variable_names.
                    if (q >= v) {
                        message_type(msg::special_too_many_rows);
                        return 1;
                    }
                    if (q >= 0) row_name = variable_names[static_cast<size_t>(q)];
                }
                // Counts rows of the wanted type even if their name matched no analysis variable.
                // The test for missing matrix rows after the loop depends on this count.
                ++Q;
                if (intercept_row) {
                    // The intercept's crossproduct with itself is the sum of weights. It also
                    // serves as N unless one is already known; a later N row still replaces it.
                    // The other columns are the variables' sums.
                    W = intercept_value;
                    if (is_missing(*N)) *N = intercept_value;
                    for (int32_t m = 0; m < v; ++m)
                        if (!is_missing(row[m])) means[m] = row[m];
                } else if (q >= 0 && !matrix_row(q, row_name)) {
                    return 1;
                }
                continue;
            }
            bool differ = false;
            if (this_type == "MEAN") {
                // With an intercept variable, means holds sums, and a MEAN row would mix the two
                // units. It is ignored then.
                if (!intercept_variable)
                    for (int32_t m = 0; m < v; ++m) means[m] = row[m];
            } else if ((this_type == "STD" && !uncorrected) || (this_type == "USTD" && uncorrected)) {
                if (kind == 'R')
                    for (int32_t m = 0; m < v; ++m) sd[m] = row[m];
            } else if (this_type == "N") {
                *N = smallest(differ);
                if (differ) message(msg::special_n_values_differ);
            } else if (this_type == "SUMWGT") {
                W = smallest(differ);
                if (differ) message(msg::special_sumwgt_values_differ);
            } else if (switchable && !switched) {
                for (int32_t k = 0; k < 4; ++k)
                    if (std::memcmp(type_value, kinds[k], 8) == 0) seen_kind[k] = true;
            }
        }
        if (records == 0) {
            message(msg::special_no_observations);
            return 1;
        }
        // With an intercept variable the count starts at -1, so the intercept row alone still
        // leaves it at 0 and counts as no matrix.
        if (Q <= 0) {
            if (try_other_kind()) return 2;
            message_type(msg::special_no_matrix_rows);
            return 1;
        }
        return 0;
    }

    // Checks of the matrix: 0 good, 1 failure, 2 read another kind.
    int32_t check() {
        bool above_one = false;
        for (int32_t k = 0; k < v; ++k)
            for (int32_t j = 0; j <= k; ++j)
                if (is_missing(at(k, j))) {
                    message_type(msg::special_matrix_incomplete);
                    return try_other_kind() ? 2 : 1;
                }
        for (int32_t k = 0; k < v; ++k) {
            const double d = at(k, k);
            const std::string& name = variable_names[static_cast<size_t>(k)];
            if (d < 0) {
                print_catalog_message(msg::special_negative_variance, type_length(type), type, names_length(),
                                      names.c_str(), static_cast<int64_t>(name.size()), name.c_str());
                return 1;
            }
            // A variable without variance cannot vary with another, so its whole row must be zero.
            // A zero diagonal is accepted for correlations too, without the message about a
            // diagonal that is not one.
            if (d == 0) {
                for (int32_t j = 0; j < v; ++j)
                    if (at(k, j) != 0) {
                        message_type(msg::special_zero_variance_crossproducts);
                        return 1;
                    }
            } else if (kind == 'R' && (d < unit_low || d > unit_high)) {
                print_catalog_message(msg::special_diagonal_not_one, type_length(type), type, names_length(),
                                      names.c_str(), d, static_cast<int64_t>(name.size()), name.c_str());
                result = 4;
            }
            if (kind == 'R')
                for (int32_t j = 0; j < k; ++j)
                    if (std::fabs(at(k, j)) > unit_high) above_one = true;
        }
        // Just a warning at this point; the next test decides. For two variables with unit
        // diagonals the tolerance is about 0.028, so a correlation of 1.01 passes with result 4
        // and one of 1.05 is refused.
        if (above_one) {
            message_type(msg::special_correlation_above_one);
            result = 4;
        }
        if (!semidefinite()) {
            char group[1026];
            procedure_state* state = current_state();
            // Without a procedure state, or with no text for a BY group, the length is 0 and the
            // plain message is used.
            const int32_t group_length = state != nullptr ? by_group_text(state, group) : 0;
            if (group_length > 0)
                print_catalog_message(msg::special_not_semidefinite_by_group, type_length(type), type, names_length(),
                                      names.c_str(), int64_t{group_length}, group);
            else
                message_type(msg::special_not_semidefinite);
            return 1;
        }
        return 0;
    }

    // Whether data could give the matrix: crossproducts, covariances and
    // correlations are positive semi-definite.  The matrix is taken to unit
    // diagonal (a variable of zero variance, whose row is zero, is left
    // out) and refused only when its smallest eigenvalue lies below
    // -tolerance, tolerance = 0.02 sqrt(k) for k variables: that is, when
    // the Cholesky factorisation of the scaled matrix plus tolerance times
    // the identity fails.  A singular matrix of collinear data passes, and
    // so does one whose values were rounded when they were written (to two
    // decimals, a singular correlation matrix of k variables keeps its
    // smallest eigenvalue above about -0.004 sqrt(k)).
    bool semidefinite() const {
        std::vector<int32_t> kept;
        // Maps the compact index of the factorisation to the original variable. check has already
        // refused negative diagonals, so the ones dropped here are zeros.
        for (int32_t k = 0; k < v; ++k)
            if (M[packed_index(k, k)] > 0) kept.push_back(k);
        const int64_t k = static_cast<int64_t>(kept.size());
        if (k < 2) return true;
        const double tolerance = 0.02 * std::sqrt(static_cast<double>(k));
        std::vector<double> L(static_cast<size_t>(packed_size(k)));
        for (int64_t a = 0; a < k; ++a) {
            const double da = M[packed_index(kept[a], kept[a])];
            for (int64_t b = 0; b <= a; ++b) {
                const double db = M[packed_index(kept[b], kept[b])];
                // Two separate roots keep the product of two very large or very small diagonals
                // from overflowing or underflowing.
                double x = M[packed_index(kept[a], kept[b])] / (std::sqrt(da) * std::sqrt(db));
                if (a == b) x = 1 + tolerance;
                // Rows are built top down and each from left to right, so every element of L used
                // here is already final.
                for (int64_t c = 0; c < b; ++c) x -= L[packed_index(a, c)] * L[packed_index(b, c)];
                if (a == b) {
                    // Written as a negation so that a NaN is refused as well.
                    if (!(x > 0)) return false;
                    L[packed_index(a, a)] = std::sqrt(x);
                } else {
                    L[packed_index(a, b)] = x / L[packed_index(b, b)];
                }
            }
        }
        return true;
    }
};

}  // namespace

// Selects the divisor by the second letter of vardef: blank or end of text gives n, F gives n - p,
// D gives w - p, E and G give w. So "DF" with n = 20 and p = 1 gives 19. A null pointer gives n,
// and a negative divisor becomes 0.
double vardef_divisor(const char* vardef, double n, double p, double w) {
    const char c = vardef != nullptr && vardef[0] != '\0' ? vardef[1] : '\0';
    double d;
    switch (c) {
        case '\0':
        case ' ':
            d = n;
            break;
        case 'F':
            d = n - p;
            break;
        case 'D':
            // Takes w - p as zero when it is too small beside p for a ten-thousandth of it to
            // change p in double precision.
            d = p + 0.0001 * (w - p) == p ? 0 : w - p;
            break;
        case 'E':
        case 'G':
            d = w;
            break;
        default:
            // An unknown value is reported and then handled like DF; the read goes on.
            print_text_message("%1zinvalid VARDEF=%s.",
                               trimmed(vardef, std::strlen(vardef) < 8 ? std::strlen(vardef) : 8).c_str());
            d = n - p;
    }
    return d < 0 ? 0 : d;
}

// Names the data set, finds its special variables, binds them, repeats pass and check until a kind
// is usable, then completes the matrix. The matrix needs room for order v + 1, and means and
// deviations for v + 1 entries. n_out is read as well as written: a value already there counts as
// a known N.
int32_t read_special_dataset(void* member, int32_t form, statement_node* statement, int32_t slot, int32_t intercept,
                             const char* type, double* matrix, double* means, double* deviations, double* row,
                             const char* vardef, double* divisor_out, double* weight_out, double* n_out) {
    reader r;
    r.member = member;
    {
        char library[8];
        std::memset(library, ' ', sizeof library);
        // The host's layout is a two-byte length followed by up to 64 characters. A length outside
        // that range is taken as 0, which leaves the member part empty.
        unsigned char member_name[2 + 64] = {};
        xoinfo(member, info_item::library, library);
        xoinfo(member, info_item::member_name, member_name);
        int16_t length = 0;
        std::memcpy(&length, member_name, 2);
        if (length < 0 || length > 64) length = 0;
        r.names = trimmed(library, 8) + "." +
                  trimmed(reinterpret_cast<const char*>(member_name) + 2, static_cast<size_t>(length));
    }
    std::memcpy(r.type, type, 8);
    for (char& c : r.type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* k : kinds)
        if (std::memcmp(r.type, k, 8) == 0) r.switchable = true;

    const bool uncorrected_form = std::toupper(form) == 'U';
    r.intercept_flag = intercept != 0 || uncorrected_form;
    const statement_cell& cell = statement->cells[slot];
    const auto* list = static_cast<const int32_t*>(cell.pointer);
    int32_t count = cell.pointer != nullptr ? cell.count : 0;
    if (uncorrected_form) {
        means[0] = 1;
        deviations[0] = 0;
        // A leading 0 in the list is no data set variable to read. It is skipped because the
        // intercept's row and column are added at the end.
        if (count > 0 && list[0] == 0) {
            ++list;
            --count;
        }
    }
    r.v = count;
    r.variables.assign(list, list + count);
    // Entry 0 of both arrays belongs to the intercept, so the analysis variables start one further
    // on.
    r.means = means + 1;
    r.sd = deviations + 1;
    r.M = matrix;
    r.N = n_out;
    r.row = row;

    // _TYPE_, _NAME_ and the intercept variable.
    int32_t status = 0;
    int32_t type_number = 0, name_number = 0, intercept_number = 0;
    // An absent variable brings a message and the read goes on without it. One that is not
    // character sets a fatal status, which is acted on later so that the remaining lookups can
    // still report.
    auto character_variable = [&](const char* name, int32_t length, int32_t& number, catalogue_message absent) {
        find_variable(member, name, length, &number, 0);
        if (number <= 0) {
            if (absent == msg::special_no_type_variable)
                r.message_type(absent);
            else
                r.message(absent);
            return;
        }
        void* descriptor = nullptr;
        get_variable_descriptor(member, number, &descriptor);
        if (descriptor == nullptr || static_cast<variable_descriptor*>(descriptor)->type != 2) {
            print_catalog_message(msg::special_variable_not_character, int64_t{length}, name, r.names_length(),
                                  r.names.c_str());
            status = fatal;
        }
    };
    character_variable("_TYPE_", 6, type_number, msg::special_no_type_variable);
    character_variable("_NAME_", 6, name_number, msg::special_no_name_variable);
    r.has_type = type_number > 0;
    r.has_name = name_number > 0;
    if (trimmed(r.type, 8) == "SSCP") {
        find_variable(member, "INTERCEP", 8, &intercept_number, 0);
        if (intercept_number <= 0) find_variable(member, "INTERCEPT", 9, &intercept_number, 0);
        if (intercept_number <= 0) {
            r.message_type(msg::special_no_intercept_variable);
        } else {
            void* descriptor = nullptr;
            get_variable_descriptor(member, intercept_number, &descriptor);
            if (descriptor == nullptr || static_cast<variable_descriptor*>(descriptor)->type != 1) {
                r.message_type(msg::special_intercept_not_numeric);
                status = fatal;
            } else {
                // If the intercept variable is in the analysis list it is read like the other
                // variables, and the means must then come from MEAN rows.
                bool analysed = false;
                for (int32_t q = 0; q < r.v; ++q)
                    analysed = analysed || r.variables[static_cast<size_t>(q)] == intercept_number;
                if (analysed)
                    r.intercept_flag = true;
                else
                    r.intercept_variable = true;
            }
        }
    }
    if (status == fatal) {
        end_step(fatal, 0);
        return failure;
    }

    // Bindings.  Each analysis variable has its own slot: a variable the
    // host cannot describe leaves its slot missing and moves no other.
    void* accessor = nullptr;
    // Room for the analysis variables plus _TYPE_, _NAME_ and the intercept variable.
    xvgeti(member, r.v + 3, &accessor);
    r.variable_names.resize(static_cast<size_t>(r.v));
    for (int32_t q = 0; q < r.v; ++q) {
        void* descriptor = nullptr;
        const int32_t d = get_variable_descriptor(member, r.variables[static_cast<size_t>(q)], &descriptor);
        r.result = d < 0 ? 0 : d;
        // This status leaves the variable unbound and its name empty. Its slot in row then stays
        // missing on each record.
        if (d >= 0 && d % (1 << 22) == 129140) continue;
        if (descriptor != nullptr) {
            const auto* vd = static_cast<variable_descriptor*>(descriptor);
            const size_t length = vd->name_length < 0 ? std::strlen(vd->name) : static_cast<size_t>(vd->name_length);
            r.variable_names[static_cast<size_t>(q)] = trimmed(vd->name, length);
            if (vd->type != 1) {
                const std::string& name = r.variable_names[static_cast<size_t>(q)];
                print_catalog_message(msg::special_variable_not_numeric, static_cast<int64_t>(name.size()),
                                      name.c_str(), r.names_length(), r.names.c_str());
                accessor_free(accessor, 0);
                end_step(fatal, 0);
                return failure;
            }
        }
        if (xvgetd(accessor, r.variables[static_cast<size_t>(q)], 0, row + q, 8, 8, 0, 0) != 0) {
            // A variable without a descriptor has no name to print, so its number stands in.
            const std::string name = r.variable_names[static_cast<size_t>(q)].empty()
                                         ? "number " + std::to_string(r.variables[static_cast<size_t>(q)])
                                         : r.variable_names[static_cast<size_t>(q)];
            print_catalog_message(msg::special_variable_not_readable, static_cast<int64_t>(name.size()), name.c_str(),
                                  r.names_length(), r.names.c_str());
            accessor_free(accessor, 0);
            end_step(fatal, 0);
            return failure;
        }
    }
    if (r.has_type) xvgetd(accessor, type_number, 0, r.type_value, 8, 8, 0, 0);
    if (r.has_name) xvgetd(accessor, name_number, 0, r.name_value, 32, 8, 0, 0);
    if (r.intercept_variable) xvgetd(accessor, intercept_number, 0, &r.intercept_value, 8, 8, 0, 0);
    accessor_end_binding(accessor);

    // Common exit once binding is complete: it releases the accessor and turns a missing N into 0
    // for the caller, on failure as well.
    auto finish = [&](int32_t code) {
        accessor_free(accessor, 0);
        if (is_missing(*n_out)) *n_out = 0;
        return code;
    };
    // A 2 from either step means type has been changed, and the whole data set is read again under
    // the new kind.
    for (;;) {
        const int32_t p = r.pass(accessor);
        if (p == 1) return finish(failure);
        if (p == 2) continue;
        const int32_t c = r.check();
        if (c == 1) return finish(failure);
        if (c == 2) continue;
        break;
    }

    // Completion.
    const int32_t v = r.v;
    bool any = false;
    for (int32_t i = 0; i < v; ++i)
        if (is_missing(r.means[i])) {
            r.means[i] = 0;
            any = true;
        }
    if (any) r.message(msg::special_means_missing);
    if (r.kind == 'R') {
        any = false;
        for (int32_t i = 0; i < v; ++i)
            if (is_missing(r.sd[i])) {
                // A deviation of 1 leaves the correlation as it is, so the variable is treated as
                // standardised.
                r.sd[i] = 1;
                any = true;
            }
        if (any) r.message(msg::special_deviations_missing);
    }
    double& N = *n_out;
    if (is_missing(N)) {
        N = 10000;
        print_catalog_message(msg::special_n_assumed, r.names_length(), r.names.c_str(), type_length(r.type), r.type,
                              10000.0);
    }
    // A count that is not positive, a negative sum of weights or a negative
    // standard deviation describes no data: refused by name rather than
    // read as an empty or sign-flipped matrix.
    if (!(N > 0)) {
        print_catalog_message(msg::special_n_not_positive, type_length(r.type), r.type, r.names_length(),
                              r.names.c_str(), N);
        return finish(failure);
    }
    if (!is_missing(r.W) && r.W < 0) {
        print_catalog_message(msg::special_negative_sumwgt, type_length(r.type), r.type, r.names_length(),
                              r.names.c_str(), r.W);
        return finish(failure);
    }
    if (r.kind == 'R')
        for (int32_t i = 0; i < v; ++i)
            if (r.sd[i] < 0) {
                const std::string& name = r.variable_names[static_cast<size_t>(i)];
                print_catalog_message(msg::special_negative_deviation, type_length(r.type), r.type, r.names_length(),
                                      r.names.c_str(), r.sd[i], static_cast<int64_t>(name.size()), name.c_str());
                return finish(failure);
            }
    // Without a sum of weights each observation counts with weight one. N has to be settled before
    // this line.
    if (is_missing(r.W)) r.W = N;
    const double W = r.W;
    if (r.kind != 'S') {
        // Undoes the division that made a covariance: one degree of freedom goes to the mean when
        // the type is corrected, none otherwise. With DF, N = 11 and a covariance of 2, d1 is 10
        // and the corrected crossproduct is 20.
        const double d1 = vardef_divisor(vardef, N, r.uncorrected ? 0 : 1, W);
        for (int32_t i = 0; i < v; ++i)
            for (int32_t j = 0; j <= i; ++j) {
                double& e = r.at(i, j);
                e = r.kind == 'R' ? r.sd[i] * r.sd[j] * (d1 * e) : d1 * e;
            }
    }
    // Adds back what centring removed. Continuing the example, a mean of 3 and W = 11 add 99,
    // giving 119. Types that are already uncorrected, SSCP among them, skip this.
    if (!r.uncorrected && W > 0)
        for (int32_t i = 0; i < v; ++i)
            for (int32_t j = 0; j <= i; ++j) r.at(i, j) += W * r.means[i] * r.means[j];
    // No degree of freedom is taken off, as the crossproducts are uncorrected. The caller receives
    // the divisor as computed, even 0; the division below uses 1 in that case.
    double d2 = vardef_divisor(vardef, N, 0, W);
    *divisor_out = d2;
    if (!(d2 > 0)) d2 = 1;
    for (int32_t i = 0; i < v; ++i) {
        const double quotient = r.at(i, i) / d2;
        // Replaces the input deviation with the root mean square, in the example sqrt(119 / 11),
        // about 3.29. The rescaling above must therefore be finished with sd before this loop.
        r.sd[i] = quotient > 0 ? std::sqrt(quotient) : 0;
    }
    // Border with the intercept, in place from the end.
    for (int32_t i = v - 1; i >= 0; --i) {
        // Each cell moves one row down and one column right within the same array. Working from
        // the last cell backwards means a target has either been moved already or lies past the
        // old matrix; going forwards would overwrite cells not yet moved.
        for (int32_t j = i; j >= 0; --j) matrix[packed_index(i + 1, j + 1)] = matrix[packed_index(i, j)];
        // The border holds weighted sums. means already contains sums when an intercept variable
        // supplied them; otherwise mean times W gives the sum.
        matrix[packed_index(i + 1, 0)] = r.intercept_variable ? r.means[i] : r.means[i] * W;
    }
    // This cell held the first variable's diagonal until the loop moved it, so W can be stored
    // only now.
    matrix[0] = W;
    // Turns the sums back into means for the caller, after the border has used them. With W = 0
    // they are left undivided.
    if (r.intercept_variable && W > 0)
        for (int32_t i = 0; i < v; ++i) r.means[i] /= W;
    *weight_out = W;
    return finish(r.result);
}

// The data pass's call: the DATA= data set, the PROC statement's variable
// list, uncorrected crossproducts bordered by the intercept into the group's
// matrix, the means and root mean squares into the work arrays.
int32_t read_special_data_set(procedure_state* state, double* divisor, double* weights, double* count) {
    *count = missing_dot();
    // count is set to missing first because the reader would take a leftover number as a known N.
    // The work array for total sums of squares receives the root mean squares. With "DF" and no
    // degree of freedom removed, the divisor returned is N.
    return read_special_dataset(state->input_member, 'U', current_statement_context()->first_statement,
                                proc_cell::read_list, 0, state->input_type, state->sscp, state->column_means,
                                state->total_ss, state->x_row, "DF      ", divisor, weights, count);
}

}  // namespace lfx
