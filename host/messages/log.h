// The session log: notes, warnings and errors, one line each, to standard
// error or a file.  The log counts the warnings and errors of the current
// step so that the step's outcome reflects them.
#pragma once

#include <cstdio>
#include <string>

namespace lfxhost {

enum class log_level { text = 0, note = 1, warning = 2, error = 3 };

class session_log {
public:
    session_log();
    ~session_log();
    session_log(const session_log&) = delete;
    session_log& operator=(const session_log&) = delete;

    // Where lines go: a file (created anew; one that is there already is
    // written under a temporary name and replaced when the log is closed)
    // or, with an empty path, stderr.
    bool open(const std::string& path, std::string* error);
    // Keep every line in memory as well (tests read it back).
    void keep_copy(bool keep) { keep_copy_ = keep; }
    const std::string& copy() const { return copy_; }

    // Writes one line as given.  The level is taken from a leading
    // "ERROR:", "WARNING:" or "NOTE:" when present.
    void line(const std::string& text);
    // Writes "LEVEL: text".
    void write(log_level level, const std::string& text);

    // Whether a line could not be written (a full disk), and why.
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Whether what the log says reaches standard error: the log is standard
    // error, or its file is what standard error is open on (--log
    // /dev/stderr), so that a line echoed there would be said twice.
    bool reaches_standard_error() const;
    // Closes a log file, true when what it holds was all written (and put
    // in place of the file that was there).
    bool close();

    void reset_step_counts() { step_errors_ = step_warnings_ = 0; }
    int step_errors() const { return step_errors_; }
    int step_warnings() const { return step_warnings_; }

private:
    std::FILE* out_ = nullptr;
    bool owns_ = false;
    std::string path_;
    std::string temporary_;  // the name the log is written under until it is closed; "" when in place
    std::string target_;     // the file the temporary replaces (where the log file's links lead)
    std::string failure_;
    void note_failure(int error_number);
    // A log written in place on a descriptor (or standard error) whose file
    // turned out to be a member of the program: the log goes on on standard
    // error, unless that is the file.
    void leave_member_file();
    bool keep_copy_ = false;
    std::string copy_;
    int step_errors_ = 0;
    int step_warnings_ = 0;
};

}  // namespace lfxhost
