#include "messages/log.h"

#include <cerrno>
#include <cstring>

namespace lfxhost {

session_log::session_log() : out_(stderr) {}

session_log::~session_log() {
    if (owns_ && out_ != nullptr) std::fclose(out_);
}

bool session_log::open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        if (error != nullptr) *error = "cannot open the log file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (owns_ && out_ != nullptr) std::fclose(out_);
    out_ = f;
    owns_ = true;
    return true;
}

void session_log::line(const std::string& text) {
    if (text.rfind("ERROR", 0) == 0) ++step_errors_;
    else if (text.rfind("WARNING", 0) == 0) ++step_warnings_;
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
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
