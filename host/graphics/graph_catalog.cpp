#include "graphics/graph_catalog.h"
#include "files/new_file.h"
#include "files/run_files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfxhost::graphics {

std::string sanitised_name(std::string_view name, size_t limit) {
    std::string out;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\0') break;
        if (out.size() >= limit) break;
        if (std::isalnum(c) != 0 && c < 0x80)
            out += static_cast<char>(std::toupper(c));
        else if (c == '_')
            out += '_';
    }
    return out;
}

std::string unique_entry_name(const std::string& wanted, const std::set<std::string>& taken) {
    const std::string base = wanted.empty() ? std::string("GRAPH") : wanted.substr(0, 8);
    if (taken.count(base) == 0) return base;
    for (int n = 1; n < 10000000; ++n) {
        const std::string digits = std::to_string(n);
        const std::string candidate = base.substr(0, 8 - digits.size()) + digits;
        if (taken.count(candidate) == 0) return candidate;
    }
    return "";
}

std::set<std::string> entries_in(const std::string& directory) {
    std::set<std::string> names;
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".svg") == 0) names.insert(n.substr(0, n.size() - 4));
    }
    closedir(d);
    return names;
}

std::string write_entry(const std::string& directory, const std::string& name, const std::string& text,
                        std::string* temp_out) {
    if (name.empty() || sanitised_name(name, 32) != name) return "The entry name " + name + " is not usable.";
    struct stat st {};
    if (stat(directory.c_str(), &st) != 0) {
        if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
            return "The graph catalogue " + directory + " cannot be made: " + std::strerror(errno) + ".";
    } else if (!S_ISDIR(st.st_mode)) {
        return "The graph catalogue " + directory + " is not a directory.";
    }
    const std::string final_path = directory + "/" + name + ".svg";
    if (std::string clash = claim_step_file(final_path, "graph entry " + name + " of the catalogue " + directory);
        !clash.empty())
        return clash;
    // The temporary file is made afresh under a name of the process's own:
    // runs sharing a catalogue never write one another's, and a file or link
    // found at the name is neither followed nor overwritten.
    std::string temp_path;
    std::FILE* f = create_new_file(directory + "/." + name + ".svg." + std::to_string(::getpid()) + ".tmp", temp_path);
    if (f == nullptr) return "The graph " + final_path + " cannot be written: " + std::strerror(errno) + ".";
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        std::remove(temp_path.c_str());
        return "The graph " + final_path + " cannot be written.";
    }
    if (temp_out != nullptr) *temp_out = temp_path;
    return "";
}

bool commit_entry(const std::string& temp_path, const std::string& final_path, std::string* used_path) {
    // The entry is created exclusively (a hard link fails on a name taken):
    // an entry another run filed under the name since this one chose it
    // stays, and this one takes the next free name, as names are chosen
    // within a run.
    const size_t slash = final_path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : final_path.substr(0, slash);
    std::string name = final_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 4) name.resize(name.size() - 4);  // ".svg"
    std::string path = final_path;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::link(temp_path.c_str(), path.c_str()) == 0) {
            std::remove(temp_path.c_str());
            if (used_path != nullptr) *used_path = path;
            return true;
        }
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
            // A file system without hard links: put in place as before.
            if (std::rename(temp_path.c_str(), path.c_str()) != 0) break;
            if (used_path != nullptr) *used_path = path;
            return true;
        }
        if (errno != EEXIST) break;
        const std::string next = unique_entry_name(name, entries_in(directory));
        if (next.empty()) break;
        path = directory + "/" + next + ".svg";
    }
    std::remove(temp_path.c_str());
    return false;
}

void discard_entry(const std::string& temp_path) { std::remove(temp_path.c_str()); }

}  // namespace lfxhost::graphics
