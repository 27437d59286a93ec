#include "files/run_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace lfxhost {

namespace {

struct identity {
    bool special = false;  // a device, a pipe: never the same as another name
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

// The path with its folders' links and dots resolved (the file's own name
// kept, as it may not exist yet).
std::string resolved_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(folder.c_str(), buffer) == nullptr) return path;
    const std::string base = buffer;
    return (base == "/" ? "" : base) + "/" + name;
}

identity identify(const std::string& path) {
    identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            id.special = true;
            return id;
        }
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    id.resolved = resolved_path(path);
    return id;
}

bool same_file(const identity& a, const identity& b) {
    if (a.special || b.special) return false;
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return a.resolved == b.resolved;
}

}  // namespace

std::vector<run_output>& run_outputs() {
    static std::vector<run_output> outputs;
    return outputs;
}

std::string run_files_clash(const std::string& program_path) {
    const std::vector<run_output>& outputs = run_outputs();
    const identity program = identify(program_path);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const identity output = identify(outputs[k].path);
        if (same_file(output, program))
            return "The " + outputs[k].what + " " + outputs[k].path + " (" + outputs[k].option +
                   ") is the program file " + program_path + ".";
        for (size_t j = 0; j < k; ++j)
            if (same_file(output, identify(outputs[j].path)))
                return "The " + outputs[j].what + " " + outputs[j].path + " (" + outputs[j].option + ") and the " +
                       outputs[k].what + " " + outputs[k].path + " (" + outputs[k].option + ") are the same file.";
    }
    return "";
}

namespace {

run_output* output_at(const std::string& path) {
    std::vector<run_output>& outputs = run_outputs();
    if (outputs.empty()) return nullptr;
    const identity file = identify(path);
    for (run_output& output : outputs)
        if (same_file(file, identify(output.path))) return &output;
    return nullptr;
}

}  // namespace

const run_output* run_output_named(const std::string& path) { return output_at(path); }

std::string& run_program_path() {
    static std::string path;
    return path;
}

namespace {

struct claimed_file {
    identity id;
    std::string path;
    std::string use;
};

std::vector<claimed_file>& step_claims() {
    static std::vector<claimed_file> claims;
    return claims;
}

}  // namespace

std::string claim_step_file(const std::string& path, const std::string& use) {
    const identity file = identify(path);
    if (const std::string& program = run_program_path(); !program.empty() && same_file(file, identify(program)))
        return "The " + use + " cannot be written: its file " + path + " is the program file " + program +
               " of this run.";
    if (run_output* output = output_at(path); output != nullptr) {
        if (!output->refused) {
            output->refused = true;
            output->refused_because = "the " + use;
        }
        return "The " + use + " cannot be written: its file " + path + " is the " + output->what +
               " of this run (" + output->option + " " + output->path + ").";
    }
    for (const claimed_file& claim : step_claims())
        if (same_file(file, claim.id)) {
            if (claim.use == use)
                return "The " + use + " is named for two outputs of this step: the second would replace the first, "
                       "and neither is written.";
            return "The " + use + " cannot be written: its file " + path + " is also the " + claim.use +
                   ", which this step writes.";
        }
    step_claims().push_back({file, path, use});
    return "";
}

void end_step_files() { step_claims().clear(); }

std::string member_clash(const std::string& path, const std::string& name, bool reading) {
    run_output* output = output_at(path);
    if (output == nullptr) return "";
    if (!output->refused) {
        output->refused = true;
        output->refused_because = "the data set " + name;
    }
    return "The data set " + name + " cannot be " + (reading ? "read" : "written") + ": its file " + path +
           " is the " + output->what + " of this run (" + output->option + " " + output->path + ").";
}

}  // namespace lfxhost
