#include "messages/log.h"

#include "files/new_file.h"
#include "files/run_files.h"
#include "messages/shown_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lfxhost {

session_log::session_log() : out_(stderr) {}

session_log::~session_log() {
    if (owns_ && out_ != nullptr) close();
}

bool session_log::open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    // A file that is there already is replaced when the log is closed (it
    // may be a member the program reads: files/run_files.h).
    opened_output opened = open_run_output(path, true, true);
    if (opened.file == nullptr) {
        if (error != nullptr) *error = "cannot open the log file " + path + ": " + opened.error;
        return false;
    }
    if (owns_ && out_ != nullptr) std::fclose(out_);
    out_ = opened.file;
    owns_ = true;
    path_ = path;
    temporary_ = opened.temporary;
    target_ = opened.target;
    return true;
}

bool session_log::reaches_standard_error() const {
    if (out_ == nullptr) return false;
    if (!owns_ || out_ == stderr) return true;
    struct stat log_file {};
    struct stat standard_error {};
    return fstat(fileno(out_), &log_file) == 0 && fstat(STDERR_FILENO, &standard_error) == 0 &&
           log_file.st_dev == standard_error.st_dev && log_file.st_ino == standard_error.st_ino;
}

void session_log::note_failure(int error_number) {
    if (!failure_.empty()) return;
    failure_ = (owns_ ? "The log file " + path_ : std::string("The log (standard error)")) +
               " cannot be written: " + output_error_text(error_number) + ".";
}

bool session_log::close() {
    if (!owns_ || out_ == nullptr) {
        if (out_ != nullptr && std::fflush(out_) != 0) note_failure(errno);
        return failure_.empty();
    }
    errno = 0;
    const bool flushed = std::fflush(out_) == 0 && std::ferror(out_) == 0;
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(out_) == 0;
    if (!flushed) note_failure(flush_error);
    else if (!closed) note_failure(errno);
    out_ = stderr;
    owns_ = false;
    if (!temporary_.empty()) {
        // What was written stays, under the temporary name when the file
        // turned out to be a member of the program.
        const run_output* output = run_output_named(path_);
        if (output != nullptr && output->refused) {
            keep_part_file(target_, temporary_);
            if (failure_.empty())
                failure_ = "The log file " + path_ + " is " + output->refused_because +
                           ", which the program uses: the log is left in " + temporary_ + ".";
        } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            note_failure(errno);
        }
        temporary_.clear();
    }
    return failure_.empty();
}

void session_log::leave_member_file() {
    if (out_ == nullptr || !temporary_.empty()) return;
    // The log's own output: a file named by --log, or standard error.
    run_output* output = nullptr;
    if (owns_) {
        for (run_output& named : run_outputs())
            if (named.option == "--log" && !named.standard_error) output = &named;
        if (output != nullptr && output->descriptor < 0) return;
    } else {
        output = standard_error_log();
    }
    if (output == nullptr || !output->refused) return;
    // Nothing more is written into the member, and what the log had added
    // to it was taken out again (files/run_files.h): the log goes on on
    // standard error, with what was taken out, unless that is the same
    // file.
    struct stat log_file {};
    struct stat standard_error {};
    const bool same = !owns_ || (fstat(fileno(out_), &log_file) == 0 && fstat(STDERR_FILENO, &standard_error) == 0 &&
                                 log_file.st_dev == standard_error.st_dev && log_file.st_ino == standard_error.st_ino);
    const std::string name = owns_ ? "The log file " + path_ : std::string("The log (standard error)");
    std::fflush(out_);
    if (owns_) std::fclose(out_);
    owns_ = false;
    out_ = same ? nullptr : stderr;
    std::string taken;
    taken.swap(output->taken_out);
    if (out_ != nullptr && !taken.empty()) {
        errno = 0;
        if (std::fwrite(taken.data(), 1, taken.size(), out_) != taken.size() || std::fflush(out_) != 0)
            note_failure(errno);
    }
    if (failure_.empty())
        failure_ = name + " is " + output->refused_because + ", which the program uses: " +
                   (same ? "what the log had written there was taken out again, and the rest of it is left out."
                         : "the log is on standard error, with what it had written there.");
}

void session_log::line(const std::string& raw) {
    // No control character reaches the log as it is (an escape sequence
    // would act on the terminal); line feeds and tabs lay out the text.
    const std::string text = shown_text(raw, 0, "\n\t");
    if (text.rfind("ERROR", 0) == 0) ++step_errors_;
    else if (text.rfind("WARNING", 0) == 0) ++step_warnings_;
    leave_member_file();
    if (out_ == nullptr) return;
    errno = 0;
    if (std::fputs(text.c_str(), out_) < 0 || std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
        note_failure(errno);
    if (keep_copy_) {
        copy_ += text;
        copy_ += '\n';
    }
}

void session_log::write(log_level level, const std::string& text) {
    switch (level) {
        case log_level::error: line("ERROR: " + text); break;
        case log_level::warning: line("WARNING: " + text); break;
        case log_level::note: line("NOTE: " + text); break;
        case log_level::text: line(text); break;
    }
}

}  // namespace lfxhost
