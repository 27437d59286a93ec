// Stand-in of the item-store bridge "qordnvte": it takes the calls the
// procedure makes on the bridge (the notice of the procedure, the BY groups,
// the model records with their coefficients) and, when the step names an
// item store on a STORE or ITEMSTORE statement, writes what it received to
// that store: a JSON file LIBRARY/member.itemstore.json.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/step_codes.h"
#include "data/data_service.h"
#include "files/new_file.h"
#include "files/run_files.h"
#include "kernel/procedure_support.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

// The parts of the bridge record the procedure reads or writes.
constexpr size_t routines_offset = 0x150;
constexpr size_t sub_record_offset = 0x158;
constexpr size_t owner_record_offset = 0x160;

struct model_entry {
    int dependents = 0;
    std::vector<std::string> effects;
    std::vector<double> coefficients;
    std::vector<double> dependent_means;
};

struct bridge_state {
    alignas(16) unsigned char sub_record[0x130] = {};
    alignas(16) unsigned char counter_record[0xE0] = {};
    alignas(16) unsigned char owner_record[0x60] = {};
    std::string procedure;
    int by_groups = 0;
    bool model_ended = false;
    std::vector<model_entry> models;
};

std::map<void*, std::unique_ptr<bridge_state>>& bridges() {
    static std::map<void*, std::unique_ptr<bridge_state>> all;
    return all;
}

bridge_state* state_of(void* record) {
    auto found = bridges().find(record);
    return found == bridges().end() ? nullptr : found->second.get();
}

template <class T>
T read_at(const void* base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}

// The model record attached by the procedure: effect names and count.
void read_effects(bridge_state& b, model_entry& m) {
    void* model = read_at<void*>(b.sub_record, 0x120);
    if (model == nullptr) return;
    m.dependents = read_at<int32_t>(model, 8);
    void* part = read_at<void*>(model, 72);
    if (part == nullptr) return;
    const int32_t count = read_at<int32_t>(part, 104);
    auto* effects = read_at<unsigned char*>(part, 112);
    m.effects.clear();
    for (int32_t i = 0; i < count && i < 100000 && effects != nullptr; ++i) {
        const char* name = read_at<const char*>(effects + 216 * static_cast<size_t>(i), 0);
        m.effects.emplace_back(name != nullptr ? std::string(name, strnlen(name, 32)) : std::string());
    }
}

// The item store the step names: (libref, member), empty when none.  The
// first STORE or ITEMSTORE statement names it; one after it in the same
// RUN group draws a note that it is ignored (those of later RUN groups
// draw the procedure's warning).
std::pair<std::string, std::string> store_name() {
    step_object* step = session::active().current_step();
    if (step == nullptr || step->item == nullptr) return {};
    const program_statement* first = nullptr;
    for (const program_statement& s : step->item->statements) {
        if (s.keyword == "RUN") break;
        if (s.keyword != "STORE" && s.keyword != "ITEMSTORE") continue;
        if (first == nullptr) {
            first = &s;
            continue;
        }
        const std::string note = "The " + s.keyword + " statement at line " + std::to_string(s.line) +
                                 " is ignored: the step writes one item store, the one the " + first->keyword +
                                 " statement at line " + std::to_string(first->line) + " names.";
        session::active().log().write(log_level::note, note);
    }
    for (const program_statement& s : step->item->statements) {
        if (s.keyword != "STORE" && s.keyword != "ITEMSTORE") continue;
        std::string text = s.text.substr(s.keyword.size());
        const size_t slash = text.find('/');
        if (slash != std::string::npos) text.resize(slash);
        std::string name;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')
                name.push_back(c);
            else if (c == '=')
                name.clear();  // OUT= or OUTSTORE= before the name
            else if (!name.empty() && c != ' ')
                break;
            else if (!name.empty() && c == ' ') {
                // A name followed by "=" was the OUT= keyword.
                size_t j = i;
                while (j < text.size() && text[j] == ' ') ++j;
                if (j < text.size() && text[j] == '=') continue;
                break;
            }
        }
        const std::string upper = upper_case(name);
        const size_t dot = upper.find('.');
        if (dot == std::string::npos) return {"WORK", upper};
        return {upper.substr(0, dot), upper.substr(dot + 1)};
    }
    return {};
}

void append_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    out += buffer;
}

void append_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (static_cast<unsigned char>(c) >= 32) out.push_back(c);
    }
    out.push_back('"');
}

struct staged_store {
    std::string name;  // LIBREF.MEMBER
    std::string temp;
    std::string path;
};

std::vector<staged_store>& staged_stores() {
    static std::vector<staged_store> all;
    return all;
}

void write_store(const bridge_state& b) {
    const auto [libref, member] = store_name();
    if (member.empty()) return;
    session& s = session::active();
    auto* data = dynamic_cast<data_service*>(s.data());
    // The member must be a plain name, so the store stays in its library.
    if (data == nullptr || !valid_name(member, 32)) {
        s.log().write(log_level::error, "The item store " + libref + "." + member + " cannot be written.");
        return;
    }
    const std::string directory = data->library_directory(libref);
    if (directory.empty()) {
        s.log().write(log_level::error, "The library " + libref + " of the item store is not assigned.");
        return;
    }
    std::string lower = member;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string out = "{\"procedure\": ";
    append_string(out, b.procedure);
    out += ", \"by_groups\": " + std::to_string(b.by_groups) + ", \"models\": [";
    for (size_t i = 0; i < b.models.size(); ++i) {
        const model_entry& m = b.models[i];
        out += i > 0 ? ", " : "";
        out += "{\"dependents\": " + std::to_string(m.dependents) + ", \"effects\": [";
        for (size_t k = 0; k < m.effects.size(); ++k) {
            out += k > 0 ? ", " : "";
            append_string(out, m.effects[k]);
        }
        out += "], \"coefficients\": [";
        for (size_t k = 0; k < m.coefficients.size(); ++k) {
            out += k > 0 ? ", " : "";
            append_number(out, m.coefficients[k]);
        }
        out += "], \"dependent_means\": [";
        for (size_t k = 0; k < m.dependent_means.size(); ++k) {
            out += k > 0 ? ", " : "";
            append_number(out, m.dependent_means[k]);
        }
        out += "]}";
    }
    out += "]}\n";
    const std::string path = directory + "/" + lower + ".itemstore.json";
    if (const std::string clash = claim_step_file(path, "item store " + libref + "." + member); !clash.empty()) {
        s.log().write(log_level::error, clash);
        return;
    }
    // The temporary name is the process's own: concurrent runs writing one
    // store each put a whole store in place.
    static int stores_written = 0;
    // Made afresh: a file or link found at the name is neither followed nor
    // overwritten.
    std::string temp;
    std::FILE* f = create_new_file(
        path + "." + std::to_string(::getpid()) + "." + std::to_string(++stores_written) + ".tmp", temp);
    int error_number = f == nullptr ? errno : 0;
    bool written = f != nullptr && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f != nullptr && !written) error_number = errno;
    if (f != nullptr && std::fclose(f) != 0) {
        if (written) error_number = errno;
        written = false;
    }
    if (!written) {
        if (f != nullptr) std::remove(temp.c_str());
        s.log().write(log_level::error, "The item store " + libref + "." + member + " cannot be written to " + path +
                                            ": " + std::strerror(error_number != 0 ? error_number : EIO) + ".");
        return;
    }
    // Put in place when the step ends, if it succeeded.
    staged_stores().push_back({libref + "." + member, temp, path});
}

// Puts the stores a step wrote in place when the step succeeded; a failed
// step leaves the old store (or none) as it was.
class store_service : public step_service {
public:
    void step_begins(const program_item&) override {}
    void step_ends(step_outcome& outcome) override {
        session* s = session::find_active();
        const bool success =
            lfx::step_code_class(outcome.return_code) < 2 && outcome.errors == 0 && outcome.interrupted_by == 0;
        for (const staged_store& store : staged_stores()) {
            if (success && std::rename(store.temp.c_str(), store.path.c_str()) == 0) {
                outcome.stored.push_back("item store " + store.name);
                if (s != nullptr) s->log().write(log_level::note, "The item store " + store.name + " was written.");
                continue;
            }
            const int error_number = errno;
            std::remove(store.temp.c_str());
            if (s == nullptr) continue;
            if (success) {
                s->log().write(log_level::error, "The item store " + store.name + " cannot be written to " +
                                                     store.path + ": " + std::strerror(error_number) + ".");
                ++outcome.errors;
            } else {
                s->log().write(log_level::note, "The item store " + store.name + " was not written because the step " +
                                                    (outcome.interrupted_by != 0 ? "was stopped by an interrupt."
                                                                                 : "did not end successfully."));
            }
        }
        staged_stores().clear();
    }
};

int32_t bridge_shutdown(void* record, int64_t) {
    auto found = bridges().find(record);
    if (found == bridges().end()) return 0;
    if (!found->second->procedure.empty()) write_store(*found->second);
    bridges().erase(found);
    return 0;
}

int32_t bridge_notice(void* record, int64_t, const char* text) {
    if (bridge_state* b = state_of(record)) b->procedure = text != nullptr ? text : "";
    return 0;
}

// The procedure marks the end of each model it hands over: the next values
// open a new entry, so that the mark after the last model leaves no empty
// one behind.
int32_t bridge_begin_model(void* record, int64_t) {
    if (bridge_state* b = state_of(record)) b->model_ended = true;
    return 0;
}

int32_t bridge_values(void* record, int64_t code, const double* values, int64_t) {
    bridge_state* b = state_of(record);
    if (b == nullptr || values == nullptr) return 0;
    if (b->models.empty() || b->model_ended) b->models.emplace_back();
    b->model_ended = false;
    model_entry& m = b->models.back();
    read_effects(*b, m);
    if (code == 3)
        m.coefficients.assign(values, values + m.effects.size());
    else if (code == 25)
        m.dependent_means.push_back(values[0]);
    return 0;
}

int32_t bridge_new_by_group(void* record) {
    if (bridge_state* b = state_of(record)) ++b->by_groups;
    return 0;
}

int32_t bridge_finish_model(void*) { return 0; }

void* routine_table[10] = {
    reinterpret_cast<void*>(&bridge_shutdown),     reinterpret_cast<void*>(&bridge_notice),      nullptr, nullptr,
    reinterpret_cast<void*>(&bridge_begin_model),  reinterpret_cast<void*>(&bridge_values),      nullptr, nullptr,
    reinterpret_cast<void*>(&bridge_new_by_group), reinterpret_cast<void*>(&bridge_finish_model)};

// The bridge's entry: fills the routine table and its own records.
int32_t bridge_entry(void* request, void*) {
    if (request == nullptr) return 1;
    auto b = std::make_unique<bridge_state>();
    void* counter = b->counter_record;
    std::memcpy(b->sub_record + 0x18, &counter, sizeof counter);
    auto* record = static_cast<unsigned char*>(request);
    void** table = routine_table;
    void* sub = b->sub_record;
    void* owner = b->owner_record;
    std::memcpy(record + routines_offset, &table, sizeof table);
    std::memcpy(record + sub_record_offset, &sub, sizeof sub);
    std::memcpy(record + owner_record_offset, &owner, sizeof owner);
    bridges()[request] = std::move(b);
    return 0;
}

}  // namespace

void register_itemstore_bridge() { register_image("qordnvte", &bridge_entry); }

step_service* itemstore_step_service() {
    static store_service service;
    return &service;
}

}  // namespace lfxhost
