/*
 * Turns the output operations and printed lines of a running procedure into a tree of nodes for
 * its step, and writes that tree as a listing, an HTML report and a JSON document. Calls arrive
 * through class records that lead to `handle`, or through host routines that look up the active
 * system; both work on the same level stack, titles and pending line. With streaming, finished
 * top-level nodes are cut from the tree and written while the step runs; otherwise HTML and JSON
 * are rendered in `finish`. The order is step_begins, operations, step_ends, step_closed, and
 * `finish` last.
 */
#include "output/output_system.h"

#include "files/new_file.h"
#include "files/run_files.h"
#include "messages/shown_text.h"
#include "graphics/graphics_service.h"
#include "memory/out_of_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "common/utf8_text.h"
#include "contract/data_records.h"
#include "contract/pxo_protocol.h"
#include "kernel/interrupt.h"
#include "kernel/session.h"
#include "messages/catalogue.h"
#include "messages/message_routines.h"
#include "output/format.h"
#include "output/graphs/graph_template.h"
#include "output/render.h"
#include "parser/program.h"

namespace lfxhost::output {

namespace {

using lfx::pxo_attribute;
namespace key = lfx::pxo_key;
namespace op = lfx::pxo_op;
namespace ty = lfx::pxo_type;

// The host routines at the end receive no system pointer and find it here. The constructor sets it
// and the destructor clears it only if it still names that system, so a system made later keeps
// its place when an earlier one goes.
output_system* active_system = nullptr;

constexpr uint64_t string_magic = 0x474E52545358464CULL;  // "LFXSTRNG"

// What the procedure holds as a string handle. `magic` stands first and is compared before the
// text is read, so that an object with another first word yields an empty text.
struct string_object {
    uint64_t magic = string_magic;
    std::string text;
};

// A deque, because push_back leaves the existing elements where they are: their addresses are the
// handles given out, and the keys of the index view their texts. A vector would move them as it
// grows.
std::deque<string_object>& string_store() {
    static std::deque<string_object> store;
    return store;
}

// The string objects of the step by their text: the procedure makes the
// same labels and messages again for every BY group, and each text is kept
// once (an object is only ever read), so that what a step holds does not
// grow with its groups.
std::unordered_map<std::string_view, string_object*>& string_index() {
    static std::unordered_map<std::string_view, string_object*> index;
    return index;
}

// The index goes first, since its keys are views into the texts the store is about to free. After
// this the string handles given out during the step are invalid.
void clear_strings() {
    string_index().clear();
    string_store().clear();
}

// The largest number of strings held at once since the last reset. It counts distinct texts,
// because a repeated text adds no object.
size_t strings_peak = 0;

// Returns the one object for a text: asking twice for "Mean" gives the same address twice. Callers
// may therefore not change the object they get, as others may hold it too.
void* new_string(std::string text) {
    auto& index = string_index();
    if (auto it = index.find(text); it != index.end()) return it->second;
    string_store().push_back(string_object{string_magic, std::move(text)});
    strings_peak = std::max(strings_peak, string_store().size());
    string_object* made = &string_store().back();
    // The key must view the stored text and not the parameter, which has been moved from and ends
    // with this call.
    index.emplace(std::string_view(made->text), made);
    return made;
}

// The values also index class_registry::by_kind, which has nine places: a new kind needs a place
// there and a class record, or make_object would read past the end.
enum object_kind { k_root, k_manager, k_data, k_factoid, k_equation, k_title, k_level, k_bound, k_collection };

// A text as it enters the output tree, and as every renderer shows it: a
// control character by its code ("U+0009"), so that the listing lays a
// table out by what its cells show, and no name or value from a data file
// acts on a terminal or starts a line of its own.
std::string shown(std::string text) {
    // Scans for the bytes that call for a rewrite and returns the text unchanged when there are
    // none. 0xC2 is the UTF-8 lead byte of U+0080 to U+00BF, a range that begins with further
    // control characters; whether one is really there is left to shown_text.
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || b == 0xC2) return shown_text(text);
    }
    return text;
}

// The text of a cell: a string object, a counted text, one character or a
// number.
std::string text_of(const pxo_attribute& c) {
    switch (c.type) {
        case ty::string:
            return shown(string_object_text(c.value.address));
        case ty::counted_text:
            return c.elements == nullptr
                       ? std::string()
                       : shown(std::string(static_cast<const char*>(c.elements), c.value.small.count));
        case ty::character:
            return shown(std::string(1, c.value.character));
        case ty::integer:
            return std::to_string(c.value.integer);
        // Floating-point numbers have no text here. Callers that accept numbers go through
        // value_of, which tests for them before it falls back to text_of.
        default:
            return {};
    }
}

value value_of(const pxo_attribute& c) {
    switch (c.type) {
        case ty::number:
            return value::of_number(c.value.number);
        case ty::integer:
            return value::of_integer(c.value.integer);
        case ty::flag:
            // Only the low byte of the field is the flag; the mask drops whatever the rest holds.
            return value::of_integer(c.value.small.flag & 0xFF);
        default:
            return value::of_text(text_of(c));
    }
}

// A dynamic variable of a table or a graph: a byte (a switch the procedure
// sets to 0 or 1) is a number, so that the templates read it as one and the
// JSON document writes it as one.
value dynamic_value_of(const pxo_attribute& c) {
    // Must be tested before value_of, which would turn a switch byte of 1 into the printed code of
    // a control character.
    if (c.type == ty::character) return value::of_integer(static_cast<unsigned char>(c.value.character));
    return value_of(c);
}

// The text of a fixed-width field: without trailing blanks, and without a
// character cut short at the field's end; shown as it enters the tree.
std::string trimmed(const char* p, int width) {
    // A null field or a width of 0 gives an empty text. Trailing NUL bytes go as blanks do, so a
    // field of 8 holding "AGE" gives "AGE" however it is padded. The cut at a whole character
    // comes before `shown`, which then sees complete characters.
    if (p == nullptr || width <= 0) return {};
    int n = width;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    n = static_cast<int>(lfx::common::utf8_whole_length(p, n));
    return shown(std::string(p, static_cast<size_t>(n)));
}

// Fields of a run of fixed-width names: first field, stride, width.
std::vector<std::string> field_run(const char* first, int stride, int width, int count) {
    std::vector<std::string> out;
    if (first == nullptr) return out;
    // Without a stride the fields stand side by side: with width 8 the third begins at byte 16. A
    // null first field gives an empty list, which add_matrix takes to mean that there are no such
    // names.
    if (stride <= 0) stride = width;
    for (int i = 0; i < count; ++i) out.push_back(trimmed(first + static_cast<ptrdiff_t>(i) * stride, width));
    return out;
}

}  // namespace

// What a handle of the procedure points to. While `pending` is set the object owns its node and
// `target` points at it; placing the node moves it into the tree and leaves `target` pointing
// there. flush_finished sets `target` to null once the node is written, so the operations must
// test it before use. The objects themselves live until step_ends.
struct object {
    const lfx::pxo_class* cls;  // first word: the class record
    int kind = k_root;
    std::unique_ptr<node> pending;  // the object's node until it is placed in the tree
    node* target = nullptr;         // its node (pending or placed)
    // Where add_row finds one cell: `slot` is an address in the procedure's memory, read again for
    // each row, and `kind` says how to read it. `width` is the byte length of a character field of
    // kind 6; the other kinds do not use it.
    struct binding {
        int kind;
        void* slot;
        int width;
    };
    std::vector<binding> bindings;
    std::string text;                // title objects
    // apply_template puts the text of a leading title above the table as a node of its own, and
    // that of other titles among the table's notes.
    bool lead = false;               // a title object that leads its table (cell 280)
    std::vector<std::string> terms;  // equation terms
    // Set by close; a level closed a second time then leaves the level stack alone.
    bool closed = false;
};

// The class records: one per object kind, each with its own operations and
// a parent whose operations it inherits.
struct class_registry {
    // A class record together with its bucket array. The record points into the array beside it,
    // so a `built` must stay where it was made; the deque that holds them sees to that.
    struct built {
        lfx::pxo_class cls{};
        std::array<const lfx::pxo_operation_entry*, 16> buckets{};
    };
    // Deques here too: class records point to their parents, entries to their operation records,
    // and buckets to the entries, so none may move as more are added.
    std::deque<built> classes;
    std::deque<lfx::pxo_operation_entry> entries;
    std::deque<lfx::pxo_operation_record> records;
    lfx::pxo_operation_record query_record{};
    lfx::pxo_operation_record close_record{};
    std::array<const lfx::pxo_class*, 9> by_kind{};

    // One handler serves the operations of all the classes. The entry's context is the system and
    // the record's constant is the operation's id, which is how `handle` learns what was asked.
    static int32_t operation(void* handle, void* context, int64_t constant, int64_t count, pxo_attribute* cells) {
        return static_cast<output_system*>(context)->handle(static_cast<object*>(handle),
                                                            static_cast<int32_t>(constant), count, cells);
    }
    static int32_t query(void* handle, void* context, int64_t, int64_t, pxo_attribute* cells) {
        return static_cast<output_system*>(context)->query(static_cast<object*>(handle), cells);
    }
    static int32_t close(void* handle, void* context, int64_t, int64_t, pxo_attribute*) {
        return static_cast<output_system*>(context)->close(static_cast<object*>(handle));
    }

    // Builds a class whose own operations hang in 16 buckets by the low four bits of their id.
    // Query and close are the same two records for each class. An operation not listed in `ops` is
    // to be found through `parent`, so a parent must be made before its children.
    const lfx::pxo_class* make(output_system* system, const lfx::pxo_class* parent,
                               std::initializer_list<int32_t> ops) {
        built& b = classes.emplace_back();
        b.cls.parent = parent;
        b.cls.hash_mask = 15;
        b.cls.buckets = b.buckets.data();
        b.cls.query = &query_record;
        b.cls.query_context = system;
        b.cls.close = &close_record;
        b.cls.close_context = system;
        for (int32_t id : ops) {
            lfx::pxo_operation_record& r = records.emplace_back();
            r.handler = &operation;
            r.constant = id;
            lfx::pxo_operation_entry& e = entries.emplace_back();
            e.context = system;
            e.record = &r;
            e.id = id;
            // The new entry goes to the head of its chain. Ids may share a bucket: 435 and 451
            // both leave 3 in the low four bits, and the second is linked in front of the first.
            e.next = b.buckets[static_cast<size_t>(id & 15)];
            b.buckets[static_cast<size_t>(id & 15)] = &e;
        }
        return &b.cls;
    }

    // The shared query and close records are filled before the first call of `make`, though `make`
    // stores only their addresses. The base class has no operations of its own, which is enough
    // for titles, levels, bound tables and collections: they can be queried and closed.
    explicit class_registry(output_system* system) {
        query_record.handler = &query;
        query_record.constant = 2;
        close_record.handler = &close;
        close_record.constant = 4;
        const lfx::pxo_class* base = make(system, nullptr, {});
        const lfx::pxo_class* factoid = make(system, base, {op::add_entry, op::end_table});
        by_kind[k_root] = make(system, base, {op::create_object});
        by_kind[k_manager] = make(
            system, base,
            {op::create_object, op::create_group, op::set_context, op::apply_template, op::release, op::add_matrix,
             op::add_text, op::begin_preformatted, op::end_preformatted, op::render_graph, op::op_451, op::op_435,
             op::get_destinations, op::deliver_segment, op::release_destinations});
        by_kind[k_data] =
            make(system, base, {op::define_column, op::end_columns, op::set_dynamic, op::add_row, op::end_table});
        by_kind[k_factoid] = factoid;
        // An equation is a label/value list whose entries carry the equation.
        by_kind[k_equation] = make(system, factoid, {op::add_equation_term, op::add_entry});
        by_kind[k_title] = base;
        by_kind[k_level] = base;
        by_kind[k_bound] = base;
        by_kind[k_collection] = base;
    }
};

// Reads the peak before it resets it. The reset goes to the number of strings held now and not to
// 0, because those still count toward the next peak.
size_t string_objects_peak(bool reset) {
    const size_t peak = strings_peak;
    if (reset) strings_peak = string_store().size();
    return peak;
}

std::string string_object_text(const void* p) {
    if (p == nullptr) return {};
    const auto* s = static_cast<const string_object*>(p);
    if (s->magic != string_magic) return {};
    return s->text;
}

// The class records keep `this` as their context, so the system must stay at its address while the
// session uses it. Registering as a step service is what brings the step_begins, step_ends and
// step_closed calls.
output_system::output_system(session& s, settings options) : session_(s), settings_(std::move(options)) {
    classes_ = std::make_unique<class_registry>(this);
    s.add_step_service(this);
    active_system = this;
}

// After a completed `finish` the file pointers are null and there is nothing left to close.
// Otherwise the temporary files are closed and removed; an empty part name means the output was
// written in place, and that file is left. Standard output is not owned and is not closed.
output_system::~output_system() {
    // The writer finishes what it was given before the files close.
    writer_.reset();
    if (active_system == this) active_system = nullptr;
    if (owns_listing_file_ && listing_file_ != nullptr) {
        std::fclose(listing_file_);
        if (!listing_part_.empty()) std::remove(listing_part_.c_str());
    }
    // A run that never finished leaves no half-written report.
    for (auto [file, part] : {std::pair{html_file_, &html_part_}, std::pair{json_file_, &json_part_}})
        if (file != nullptr) {
            std::fclose(file);
            if (!part->empty()) std::remove(part->c_str());
        }
}

output_system* output_system::active() { return active_system; }

// Arms a failure of one operation: after `skip` further calls with this id have gone through, the
// next one returns `status` without being carried out, and the entry is used up.
void output_system::fail_operation(int32_t id, int32_t status, int skip) { failures_.push_back({id, status, skip}); }

// Arms a failure by position: with n = 3 the third operation from now returns `status`, whatever
// its id. An n of 0 or less disarms it.
void output_system::fail_operation_at(int64_t n, int32_t status) {
    operation_countdown_ = n > 0 ? n : 0;
    operation_failure_status_ = status;
}

int output_system::default_message_table() const { return default_table_; }

// `objects_` owns the object through a pointer, so the address given to the procedure holds while
// the list grows. No object is freed before step_ends, not even a closed one.
object* output_system::make_object(int kind) {
    auto o = std::make_unique<object>();
    o->cls = classes_->by_kind[static_cast<size_t>(kind)];
    o->kind = kind;
    objects_.push_back(std::move(o));
    return objects_.back().get();
}

// A root exists only within a step. Outside one the caller gets -1 and a null handle instead of an
// object that nothing would free.
int32_t output_system::create_root(void** root) {
    if (root == nullptr) return -1;
    if (step_ == nullptr) {
        *root = nullptr;
        return -1;
    }
    *root = make_object(k_root);
    return 0;
}

void output_system::step_begins(const program_item& step) {
    // Null until the new step stands in the document at the end of this function: if something
    // throws on the way, operations are refused instead of landing in the previous step's tree.
    step_ = nullptr;
    level_stack_.clear();
    title_lines_.clear();
    by_line_.clear();
    listing_.headings_due = true;
    suppressed_ = false;
    default_table_ = default_message_table_number;
    listing_lost_ = false;
    html_lost_ = false;
    if (settings_.stream) {
        open_streams();
        // The writer thread uses the same html_ and json_ streams, so what it still has must be
        // written before this thread begins the next step in them.
        drain_writer();
        // The step is begun in the files before anything that needs memory,
        // so that it is ended there whatever happens.
        json_->begin_step(step.procedure);
        if (html_file_ != nullptr) {
            html_step_open_ = true;
            try {
                append(html_file_, html_->begin_step(step.procedure), html_failed_);
            } catch (const std::bad_alloc&) {
                // A fixed text that needs no memory opens the section when the real heading cannot
                // be made. The section is then open in either case, which matches html_step_open_,
                // and step_closed can end it.
                append(html_file_, "<section class=\"step\">\n", html_failed_);
                html_lost();
                throw;
            }
        }
    }
    // With streaming this step's node list is emptied again and again by flush_finished, and the
    // entry itself stays in the document. `step_` is taken anew for each step, as it points into
    // the list of steps.
    document_.steps.emplace_back();
    step_ = &document_.steps.back();
    step_->procedure = step.procedure;
}

void output_system::set_by_line(const std::string& text) {
    // What is finished goes out first, because rendering the listing reads and updates listing_,
    // and the new headings are meant for the output that follows. It also keeps a step with many
    // BY groups from holding all their tables at once.
    flush_finished(false);
    by_line_ = shown(text);
    listing_.headings_due = true;
}

// After the first failed write nothing more is written to that file, so a report does not go on
// after a gap. A null file, meaning no path was given or it could not be opened, swallows the
// text.
void output_system::append(std::FILE* file, std::string_view text, bool& failed) {
    if (file == nullptr || failed || text.empty()) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        failed = true;
        // The address of `failed` tells which file this is. The first error number is kept for the
        // message in `finish`, since later calls would overwrite errno.
        int& said = &failed == &html_failed_ ? html_errno_ : json_errno_;
        if (said == 0) said = errno;
    }
}

namespace {

// Why the output file `path`, written under a temporary name, is not put in
// place: it is a member of the program (files/run_files.h); "" when it is
// put in place.
std::string refused_output_text(const std::string& path) {
    // The sentence becomes an error line in `finish`. An empty answer also covers a path that is
    // not registered as an output of the run.
    const run_output* output = run_output_named(path);
    if (output == nullptr || !output->refused) return "";
    return "The " + output->what + " " + path + " is not written: the file is " + output->refused_because +
           ", which the program uses.";
}

// The listing on standard output, whose file turned out to be a member:
// nothing more is written there (what was is taken out: files/run_files.h).
std::string refused_standard_listing_text() {
    const run_output* output = standard_listing_output();
    if (output == nullptr || !output->refused) return "";
    return "The listing (standard output) is not written: its file is " + output->refused_because +
           ", which the program uses.";
}

}  // namespace

// Says in the listing that part of the step's output is missing, once per step, as step_begins
// clears the flag. It is called when memory has run out, so what goes to the file is a fixed text
// written straight through.
void output_system::listing_lost() {
    if (listing_lost_ || !settings_.listing) return;
    listing_lost_ = true;
    if (!open_listing()) return;
    if (settings_.keep_listing) {
        try {
            listing_text_ += std::string(output_lost_text) + "\n";
        } catch (const std::bad_alloc&) {
        }
        if (settings_.listing_path.empty()) return;
    }
    if (settings_.listing_path.empty() && !refused_standard_listing_text().empty()) return;
    errno = 0;
    if (std::fputs(output_lost_text, listing_file_) < 0 || std::fputc('\n', listing_file_) == EOF ||
        std::fflush(listing_file_) != 0)
        listing_failed(errno);
}

// Once per step as well. Setting the flag also stops write_part from adding more of the step to
// the report, so the notice is followed by nothing but the end of the section.
void output_system::html_lost() {
    if (html_lost_ || html_file_ == nullptr) return;
    html_lost_ = true;
    append(html_file_, html_stream::lost_text(), html_failed_);
}

// Keeps the first failure and drops later ones. The lock is needed because write_part may run on
// the writer thread while the step's thread calls take_failure.
void output_system::keep_failure(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> hold(failure_lock_);
    if (!write_failure_) write_failure_ = std::move(failure);
}

// Hands over the failure and clears it in one step under the lock, so that it is thrown once and
// does not fail the next step as well.
std::exception_ptr output_system::take_failure() {
    const std::lock_guard<std::mutex> hold(failure_lock_);
    return std::exchange(write_failure_, nullptr);
}

// Runs once, at the first step or in `finish` if there was none. Both streams are made in local
// variables before either member is set: if memory fails, the members and the flag are untouched
// and a later call can try again.
void output_system::open_streams() {
    if (streams_open_) return;
    // What writes the files is made before anything is written: a step
    // begun in a file is then always ended there.
    auto html = std::make_unique<html_stream>();
    // The JSON stream writes through this function and so works without a file too: with no path
    // given json_file_ is null and `append` drops the text. Its calls elsewhere therefore often
    // need no test.
    auto json = std::make_unique<json_stream>([this](std::string_view text) { append(json_file_, text, json_failed_); });
    html_ = std::move(html);
    json_ = std::move(json);
    // Set before the files are opened, so an output that cannot be opened is reported here once
    // and not tried again at each step.
    streams_open_ = true;
    auto open = [&](const std::string& path, std::FILE*& file, std::string& part, std::string& target, int& copy_from,
                    int& copy_to, bool& failed) {
        if (path.empty()) return;
        opened_output opened = open_run_output(path, false);
        file = opened.file;
        part = opened.temporary;
        target = opened.target;
        copy_from = opened.copy_from;
        copy_to = opened.copy_to;
        if (file == nullptr) {
            failed = true;
            // Besides the log message, this makes `finish` return false even if nothing else goes
            // wrong, and keeps it from reporting the same file a second time.
            stream_not_opened_ = true;
            session_.log().write(log_level::error, "The output file " + path + " cannot be written: " + opened.error + ".");
        }
    };
    open(settings_.html_path, html_file_, html_part_, html_target_, html_copy_from_, html_copy_to_, html_failed_);
    open(settings_.json_path, json_file_, json_part_, json_target_, json_copy_from_, json_copy_to_, json_failed_);
    for (const std::string_view piece : html_stream::begin_document_pieces()) append(html_file_, piece, html_failed_);
    json_->begin_document();
}

// Draws the graphs of a part ahead of time, several at once, and files each picture under its node
// for the HTML stream to pick up. A graph that is missing from the map is still drawn when it is
// written.
void output_system::draw_pictures(const std::vector<std::unique_ptr<node>>& nodes,
                                  std::unordered_map<const node*, std::string>& pictures) const {
    // The statistical graphs among the nodes (device graphs come drawn).
    if (writer_ == nullptr) return;  // drawn one by one as they are written
    std::vector<const node*> graphs;
    std::vector<const node*> todo;
    // Walks the tree with its own stack. Nodes go on in reverse so that they come off in document
    // order: for A with children B and C, followed by D, the order is A, B, C, D.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) todo.push_back(it->get());
    while (!todo.empty()) {
        const node* n = todo.back();
        todo.pop_back();
        if (n->type == node_type::graph && n->svg.empty()) graphs.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(it->get());
    }
    // One graph gains nothing from being handed to other threads.
    if (graphs.size() < 2) return;
    // The writer's drawing threads take the graphs in turn; a failure (out
    // of memory) is thrown here as it would be when drawn one by one.
    std::vector<std::string> drawn(graphs.size());
    // Each call writes only drawn[k], whose place was made beforehand, so the threads need no lock
    // among themselves. A drawing that was stopped leaves its text empty.
    writer_->for_each(graphs.size(), [&](size_t k) {
        try {
            drawn[k] = graphs::render_graph_svg(*graphs[k]);
        } catch (const graphs::drawing_stopped&) {
        }
    });
    for (size_t k = 0; k < graphs.size(); ++k) pictures.emplace(graphs[k], std::move(drawn[k]));
}

// Writes the nodes one after another to the HTML report and the JSON document. It runs on the
// writer thread if there is one and on the step's thread otherwise, so failures are left in
// keep_failure for the step's thread to collect.
void output_system::write_part(const step_output& part) {
    // Memory that runs out while a destination is written loses the rest of
    // the step's output there (which it says); the other goes on.  The
    // failure is kept to fail the step with: nothing is thrown from here.
    std::unordered_map<const node*, std::string> pictures;
    if (html_file_ != nullptr && !html_lost_) {
        try {
            draw_pictures(part.nodes, pictures);
        } catch (const std::bad_alloc&) {
            // Drawn one by one as they are written, as memory allows.
            pictures.clear();
        }
    }
    // The stream holds a pointer to a local map, which is why it is set back to null before this
    // function returns.
    html_->set_pictures(&pictures);
    for (const auto& n : part.nodes) {
        // Half a second after an interrupt the rest of the step's output is
        // left out, as in the listing; the files stay well formed and say so.
        if (interrupt_grace_over()) {
            if (html_file_ != nullptr && !html_lost_) {
                try {
                    append(html_file_, html_->cut_short(), html_failed_);
                } catch (const std::bad_alloc&) {
                    html_lost();
                }
            }
            if (json_file_ != nullptr) json_->cut_short();
            break;
        }
        // The error names the destination that failed.
        if (html_file_ != nullptr && !html_lost_) {
            try {
                append(html_file_, html_->write(*n), html_failed_);
            } catch (const std::bad_alloc& e) {
                html_lost();
                keep_failure(out_of_memory_writing(e, "the HTML report"));
            }
        }
        if (json_file_ != nullptr) {
            try {
                json_->write(*n);
            } catch (const std::bad_alloc& e) {
                keep_failure(out_of_memory_writing(e, "the JSON document"));
            }
        }
    }
    html_->set_pictures(nullptr);
}

// Waits until the writer has finished what it was given; without a writer there is nothing to wait
// for. After it this thread may use the streams and files itself until it submits again.
void output_system::drain_writer() {
    if (writer_ != nullptr) writer_->drain();
}

// Takes finished top-level nodes out of the step and writes them: the listing on this thread, HTML
// and JSON through write_part. With `all` false it stops at the first open level, as nodes may
// still be added below that; with `all` true it takes everything and waits for the writer. Without
// streaming it does nothing and the tree stays whole.
void output_system::flush_finished(bool all) {
    if (!settings_.stream || step_ == nullptr) return;
    auto& nodes = step_->nodes;
    // Everything before the first level still open is finished.
    size_t k = 0;
    // With two finished tables followed by an open level, k is 2 and the level stays. If the open
    // level comes first, k is 0 and nothing is written yet.
    if (all)
        k = nodes.size();
    else
        while (k < nodes.size() && std::find(level_stack_.begin(), level_stack_.end(), nodes[k].get()) == level_stack_.end())
            ++k;
    if (k == 0) {
        if (all) drain_writer();
        return;
    }
    open_streams();
    use_writer_as_options_say();
    step_output part;
    part.procedure = step_->procedure;
    // Room is made before the first node moves: if memory fails here the nodes are still in the
    // step. The moves themselves then need no more.
    part.nodes.reserve(k);
    part.nodes.assign(std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.begin() + static_cast<ptrdiff_t>(k)));
    nodes.erase(nodes.begin(), nodes.begin() + static_cast<ptrdiff_t>(k));
    // From here the part is out of the tree: a destination that does not
    // get it says that it lost it.
    if (!listing_lost_) {
        // The listing is rendered before the part is handed on, since after that the writer thread
        // owns and frees it. Its page state in listing_ is used on this thread only.
        try {
            render_listing_of_step(part);
        } catch (const std::bad_alloc& e) {
            listing_lost();
            keep_failure(out_of_memory_writing(e, "the listing"));
        }
    }
    // Handles the procedure still holds lose the nodes they pointed to.
    try {
        // This must be done before the part is submitted, as the writer may free the nodes at any
        // moment afterwards and a handle would then point to freed memory.
        std::vector<const node*> freed;
        std::vector<const node*> todo;
        for (const auto& n : part.nodes) todo.push_back(n.get());
        while (!todo.empty()) {
            const node* n = todo.back();
            todo.pop_back();
            freed.push_back(n);
            for (const auto& c : n->children) todo.push_back(c.get());
        }
        // Sorted so that each handle is looked up by binary search; a part can hold many nodes and
        // the step many handles.
        std::sort(freed.begin(), freed.end());
        // Also drops handles that lost their node earlier, so the list does not grow with the
        // number of BY groups.
        std::erase_if(placed_, [&](object* o) {
            if (o->target == nullptr) return true;
            if (!std::binary_search(freed.begin(), freed.end(), static_cast<const node*>(o->target))) return false;
            // From now on add_row on this object returns -4, because there is no table left to add
            // to.
            o->target = nullptr;
            // A data object whose table is written takes no more rows: its
            // bindings go, so that what a step holds per group stays small.
            std::vector<object::binding>().swap(o->bindings);
            return true;
        });
    } catch (const std::bad_alloc&) {
        // Not known which: every handle loses its node.
        for (object* o : placed_) o->target = nullptr;
        placed_.clear();
        keep_failure(std::current_exception());
    }
    // The part is written, and freed, on the writer thread while the
    // procedure goes on; without one, here.
    try {
        if (writer_ != nullptr) {
            // The task and this scope share the part, and whichever lets go last frees it.
            auto owned = std::make_shared<step_output>(std::move(part));
            writer_->submit([this, owned] { write_part(*owned); });
            if (all) writer_->drain();
        } else {
            write_part(part);
        }
    } catch (const std::bad_alloc&) {
        // The part reached neither file.
        keep_failure(std::current_exception());
        // The notices below are written by this thread, so earlier parts must be out of the writer
        // first; otherwise two threads would write the same file and the notice might stand before
        // them.
        try {
            drain_writer();
        } catch (const std::bad_alloc&) {
        }
        html_lost();
        if (json_file_ != nullptr) json_->lose();
    }
    // Thrown last, when tree, handles and files agree again. With a writer the failure may come
    // from an earlier part, since this one may still be waiting.
    if (std::exception_ptr failure = take_failure()) std::rethrow_exception(failure);
}

// Creates, replaces or drops the writer thread to suit the current options, which may change
// between steps. There is no writer when threads are turned off, when neither file is open, or on
// a single processor.
void output_system::use_writer_as_options_say() {
    const system_options& o = session_.options();
    const int64_t cpus = o.cpu_count();
    // One processor is left for the procedure: 8 give 7 drawing threads, 32 are taken as 16 and
    // give 15, and 1 gives 0, which means no writer.
    const size_t drawing = static_cast<size_t>(std::clamp<int64_t>(cpus, 1, 16) - 1);
    const bool wanted = o.threads && drawing > 0 && (html_file_ != nullptr || json_file_ != nullptr);
    if (writer_ != nullptr && (!wanted || writer_drawing_ != drawing)) {
        writer_->drain();
        writer_.reset();
    }
    if (wanted && writer_ == nullptr) {
        try {
            writer_ = std::make_unique<stream_writer>(drawing);
            writer_drawing_ = drawing;
        } catch (const std::system_error&) {
            // No thread to be had: the parts are written here.
        }
    }
}

// Writes what is left of the step and then drops everything that belongs to it. A memory failure
// on the way is kept until the cleanup is done and thrown at the end. Handles and strings of the
// step are dead after this call.
void output_system::step_ends(step_outcome& outcome) {
    std::exception_ptr failure;
    if (step_ != nullptr) {
        step_->return_code = outcome.return_code;
        if (settings_.stream) {
            try {
                flush_finished(true);
            } catch (const std::bad_alloc&) {
                failure = std::current_exception();
            }
            // The step's output is written (its graphs drawn) before the
            // services after this one end the step: a failure or an
            // interrupt on the way is the step's, and its data sets are
            // not stored.
            try {
                drain_writer();
            } catch (const std::bad_alloc&) {
                if (!failure) failure = std::current_exception();
            }
            // The first failure wins; one the writer met later is reported only if there was none
            // before.
            if (std::exception_ptr late = take_failure(); late && !failure) failure = late;
        } else
            render_listing_of_step(*step_);
    }
    // The raw pointers in placed_ and level_stack_ go as well as the objects they lead to. step_
    // becomes null, so that an operation arriving between steps gets -1.
    placed_.clear();
    step_ = nullptr;
    level_stack_.clear();
    pending_line_.clear();
    line_pending_ = false;
    objects_.clear();
    clear_strings();
    if (failure) std::rethrow_exception(failure);
}

// Comes after step_ends, once the outcome is final. The return code is stored again because it may
// have changed since, and then the step is ended in the files.
void output_system::step_closed(const step_outcome& outcome) {
    if (!document_.steps.empty()) document_.steps.back().return_code = outcome.return_code;
    if (settings_.stream && streams_open_) {
        // The step begun in the files is ended there, whatever failed.
        try {
            drain_writer();
        } catch (const std::bad_alloc&) {
            keep_failure(std::current_exception());
        }
        // The flag keeps begin and end in pairs: if the section was not begun, or has been ended,
        // none is closed here.
        if (html_step_open_) {
            // The closing text is built in this buffer, so that a step that ran out of memory can
            // still be ended.
            char buffer[128];
            append(html_file_, html_stream::end_step(outcome.return_code, buffer), html_failed_);
            html_step_open_ = false;
        }
        json_->end_step(outcome.return_code);
    }
}

// Records a step that produced no output because it was not run. Without streaming it becomes an
// entry of the document with the reason; an empty reason is replaced by a pointer to the log, so
// that `not_run` is not left empty.
void output_system::step_not_run(const program_item& step, const std::string& why) {
    if (!settings_.stream) {
        document_.steps.emplace_back();
        document_.steps.back().procedure = step.procedure;
        document_.steps.back().not_run = why.empty() ? std::string("the log says why.") : why;
        return;
    }
    open_streams();
    if (html_file_ == nullptr) return;
    // Memory may be what stopped the step: the fixed text when the
    // section with the reason cannot be made.
    try {
        append(html_file_, html_stream::step_not_run(step.procedure, why), html_failed_);
    } catch (const std::bad_alloc&) {
        append(html_file_, html_stream::step_not_run(), html_failed_);
    }
}

void output_system::render_listing_of_step(const step_output& step) {
    if (!settings_.listing) return;
    const system_options& o = session_.options();
    // The same limits as in host_query_print_option: the procedure lays out its lines for the
    // width it was told, and the listing must use that width too. A line size of 40 is taken as
    // 64, one of 300 as 256.
    const int line_size = static_cast<int>(std::clamp<int64_t>(o.linesize, 64, 256));
    const int page_size = static_cast<int>(std::clamp<int64_t>(o.pagesize, 15, 32767));
    // Texts entered the tree with their control characters shown by their
    // codes (see shown): the listing's own line and page breaks are all.
    const std::string text = render_listing(step, line_size, page_size, listing_);
    if (settings_.keep_listing) listing_text_ += text;
    if (!open_listing()) return;
    if (settings_.keep_listing && settings_.listing_path.empty()) return;  // tests read it from memory
    if (settings_.listing_path.empty() && !refused_standard_listing_text().empty()) return;
    errno = 0;
    // Flushed after each part, so that a full disk shows here and the listing can be read while
    // the run goes on.
    if (std::fwrite(text.data(), 1, text.size(), listing_file_) != text.size() || std::fflush(listing_file_) != 0)
        listing_failed(errno);
}

// Opens the listing at its first use, so a run without output creates no file. Standard output is
// used when no path is given; owns_listing_file_ stays false then and nothing closes it.
bool output_system::open_listing() {
    if (listing_file_ != nullptr) return true;
    if (settings_.listing_path.empty()) {
        listing_file_ = stdout;
        return true;
    }
    // A file that is there already is replaced when the run ends (it may
    // be a member a later step reads: files/run_files.h).
    opened_output opened = open_run_output(settings_.listing_path, true);
    listing_file_ = opened.file;
    listing_part_ = opened.temporary;
    listing_target_ = opened.target;
    listing_copy_from_ = opened.copy_from;
    listing_copy_to_ = opened.copy_to;
    listing_created_ = opened.created;
    if (listing_file_ == nullptr) {
        session_.log().write(log_level::error, "The listing file " + settings_.listing_path +
                                                   " cannot be written: " + opened.error + ".");
        // Turns the listing off for the rest of the run, so the error is logged once and not for
        // each step.
        settings_.listing = false;
        return false;
    }
    owns_listing_file_ = true;
    return true;
}

// Keeps the first cause. Later errors on the same file mostly follow from it and would hide it.
void output_system::listing_failed(int error_number) {
    if (listing_failure_.empty())
        listing_failure_ = (settings_.listing_path.empty() ? std::string("The listing (standard output)")
                                                           : "The listing file " + settings_.listing_path) +
                           " cannot be written: " + output_error_text(error_number) + ".";
}

// Completes the outputs: ends the documents, flushes and closes the files, and gives them their
// final names. Problems are gathered one to a line in `error`, so that a failure of one file does
// not keep the others from being finished. The result is false if there was a problem or a file
// could not be opened earlier.
bool output_system::finish(std::string* error) {
    std::string failures;
    auto failed = [&](const std::string& text) {
        if (!failures.empty()) failures += '\n';
        failures += text;
    };
    auto because = [](int error_number) { return output_error_text(error_number); };
    if (settings_.stream) {
        // Every flush and close is checked: a full disk shows at any of
        // them.  A file is complete under its name or not there at all.
        open_streams();
        drain_writer();
        // A step still open here did not reach step_closed. Its section is closed with return code
        // -1, so that the report stays well formed.
        if (html_step_open_) {
            char buffer[128];
            append(html_file_, html_stream::end_step(-1, buffer), html_failed_);
            html_step_open_ = false;
        }
        append(html_file_, html_stream::end_document(), html_failed_);
        json_->end_document();
        // The two files take the same path through this loop. The tuples hold pointers, so
        // clearing a file or a part name changes the member, and the destructor then finds nothing
        // to undo.
        for (auto [file, path, part, target, copy_from, copy_to, stream_failed] :
             {std::tuple{&html_file_, &settings_.html_path, &html_part_, &html_target_, &html_copy_from_,
                         &html_copy_to_, &html_failed_},
              std::tuple{&json_file_, &settings_.json_path, &json_part_, &json_target_, &json_copy_from_,
                         &json_copy_to_, &json_failed_}}) {
            if (path->empty()) continue;
            const bool in_place = part->empty();
            // A copy, because the part name is cleared below before the temporary file may have to
            // be removed.
            const std::string temporary = in_place ? *path : *part;
            int error_number = stream_failed == &html_failed_ ? html_errno_ : json_errno_;
            const bool never_opened = *file == nullptr;
            if (*file != nullptr) {
                errno = 0;
                // ferror catches an error from an earlier write that a successful flush would not
                // show.
                if (std::fflush(*file) != 0 || std::ferror(*file) != 0) {
                    *stream_failed = true;
                    if (error_number == 0) error_number = errno;
                }
                errno = 0;
                // Closing can fail where writing did not, as some file systems report a full disk
                // only now. If an error number is known already it is kept.
                if (std::fclose(*file) != 0) {
                    *stream_failed = true;
                    if (error_number == 0) error_number = errno;
                }
                *file = nullptr;
            }
            const std::string refused = refused_output_text(*path);
            if (*copy_from >= 0) {
                // Written aside for a descriptor: copied onto it now.
                const bool keep = !*stream_failed && refused.empty();
                // Called with `keep` false as well, so that the copy is wound up even when its
                // content is not wanted. A failure counts only when the content was to be kept.
                if (!finish_descriptor_copy(*copy_from, *copy_to, keep) && keep) {
                    *stream_failed = true;
                    error_number = errno;
                }
                if (!refused.empty() && !*stream_failed) failed(refused);
            }
            // The rename comes after a successful close, so the final name shows a complete file
            // or whatever stood there before. A failed, refused or in-place output is not renamed.
            if (!*stream_failed && !in_place && refused.empty() && std::rename(temporary.c_str(), target->c_str()) != 0) {
                *stream_failed = true;
                error_number = errno;
            }
            // From here the destructor has no temporary file to remove; this loop deals with it
            // itself.
            if (!in_place) part->clear();
            if (!in_place && !refused.empty()) {
                std::remove(temporary.c_str());
                if (!*stream_failed) failed(refused);
            }
            // A file that could not be created was reported with its cause
            // when that was tried: no second, causeless message.
            if (*stream_failed && never_opened && stream_not_opened_) continue;
            if (*stream_failed) {
                // An output written in place is left as it is: it may be a device or a pipe, and
                // there is no temporary file.
                if (!in_place) std::remove(temporary.c_str());
                failed("The output file " + *path + " cannot be written: " + because(error_number) + ".");
            }
        }
    } else {
        // Without streaming the document is rendered whole and written in one go. The steps match
        // those of the loop above: write, flush, close, copy or rename, and on failure remove the
        // temporary file.
        auto write = [&](const std::string& path, const std::string& text) {
            if (path.empty()) return;
            opened_output opened = open_run_output(path, false);
            std::FILE* out = opened.file;
            const bool in_place = opened.temporary.empty();
            const std::string& temporary = opened.temporary;
            if (out == nullptr) {
                failed("The output file " + path + " cannot be written: " + opened.error + ".");
                return;
            }
            int error_number = 0;
            bool ok = true;
            {
                errno = 0;
                ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
                error_number = errno;
                errno = 0;
                const bool closed = std::fclose(out) == 0;
                // If the write had failed already, its error number is the cause and that of the
                // close is not taken.
                if (ok && !closed) error_number = errno;
                ok = ok && closed;
            }
            const std::string refused = refused_output_text(path);
            if (opened.copy_from >= 0) {
                const bool keep = ok && refused.empty();
                if (!finish_descriptor_copy(opened, keep) && keep) {
                    error_number = errno;
                    ok = false;
                }
                if (ok && !refused.empty()) {
                    failed(refused);
                    return;
                }
            }
            if (ok && !in_place && !refused.empty()) {
                std::remove(temporary.c_str());
                failed(refused);
                return;
            }
            if (ok && !in_place && std::rename(temporary.c_str(), opened.target.c_str()) != 0) {
                error_number = errno;
                ok = false;
            }
            if (!ok) {
                if (!in_place && out != nullptr) std::remove(temporary.c_str());
                failed("The output file " + path + " cannot be written: " + because(error_number) + ".");
            }
        };
        // Rendering is skipped when there is no path, as it would build the whole document in
        // memory for nothing.
        write(settings_.html_path, settings_.html_path.empty() ? std::string() : render_html(document_));
        write(settings_.json_path, settings_.json_path.empty() ? std::string() : render_json(document_));
    }
    if (listing_file_ != nullptr) {
        errno = 0;
        if (std::fflush(listing_file_) != 0 || std::ferror(listing_file_) != 0) listing_failed(errno);
        if (owns_listing_file_) {
            errno = 0;
            if (std::fclose(listing_file_) != 0) listing_failed(errno);
            // Cleared as soon as the file is closed, so that the destructor does not close it
            // again.
            owns_listing_file_ = false;
            // A listing that could not be written whole goes, as the HTML
            // and JSON files do (a device or pipe named stays).
            const bool aside = !listing_part_.empty() || listing_copy_from_ >= 0;
            const std::string refused = aside ? refused_output_text(settings_.listing_path) : "";
            if (listing_copy_from_ >= 0) {
                // Written aside for a descriptor: copied onto it now.
                const bool keep = listing_failure_.empty() && refused.empty();
                if (!finish_descriptor_copy(listing_copy_from_, listing_copy_to_, keep) && keep) listing_failed(errno);
            }
            if (!listing_part_.empty()) {
                // Renamed only when no write, flush or close has failed and the target is not
                // refused. A failed rename is recorded first, so the next test removes the
                // temporary file then too.
                if (listing_failure_.empty() && refused.empty() &&
                    std::rename(listing_part_.c_str(), listing_target_.c_str()) != 0)
                    listing_failed(errno);
                if (!listing_failure_.empty() || !refused.empty()) std::remove(listing_part_.c_str());
                listing_part_.clear();
                if (!refused.empty()) failed(refused);
            } else if (!refused.empty()) {
                failed(refused);
            } else if (!listing_failure_.empty() && listing_created_) {
                // Removed only if this run created the file. One that existed before, such as a
                // device or a pipe, stays.
                std::remove(settings_.listing_path.c_str());
            }
        }
        listing_file_ = nullptr;
    }
    if (settings_.listing && settings_.listing_path.empty()) {
        if (const std::string refused = refused_standard_listing_text(); !refused.empty()) failed(refused);
    }
    if (!listing_failure_.empty()) failed(listing_failure_);
    if (error != nullptr) *error = failures;
    // stream_not_opened_ is tested separately because that error went to the log and added no text
    // here.
    return failures.empty() && !stream_not_opened_;
}

// Where the next node goes: under the innermost open level, or directly under the step if none is
// open. In the second case step_ must not be null, which `handle` and end_line check first.
std::vector<std::unique_ptr<node>>& output_system::current_children() {
    if (!level_stack_.empty()) return level_stack_.back()->children;
    return step_->nodes;
}

// The single way into the tree. It marks the node hidden while output is suppressed, and returns
// an address that stays good until the node is written, because the tree holds nodes by pointer.
node* output_system::current_container_append(std::unique_ptr<node> n) {
    if (suppressed_) n->hidden = true;
    auto& children = current_children();
    children.push_back(std::move(n));
    return children.back().get();
}

// The titles as they stand now, copied into each node so that later changes do not reach it. Empty
// lines at the end are dropped, and the BY line follows after one blank line: "A", "", "" with the
// BY line "sex=F" gives "A", "", "sex=F".
std::vector<std::string> output_system::current_titles() const {
    std::vector<std::string> t = title_lines_;
    while (!t.empty() && t.back().empty()) t.pop_back();
    if (!by_line_.empty()) {
        t.emplace_back();
        t.push_back(by_line_);
    }
    return t;
}

// The single entry for the procedure's operations. Armed failures are tried before anything else,
// so such a call changes nothing in the tree. A negative result is an error: -1 without a step, -2
// for bad cells, and other codes from the single operations.
int32_t output_system::handle(object* target, int32_t id, int64_t count, pxo_attribute* cells) {
    ++operation_count_;
    if (operation_countdown_ > 0 && --operation_countdown_ == 0) return operation_failure_status_;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->op != id) continue;
        // With skip = 2 two calls of this operation pass the entry and the third fails. An entry
        // passed over does not end the search, so a second entry for the same operation is counted
        // down as well.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        const int32_t status = it->status;
        failures_.erase(it);
        return status;
    }
    if (step_ == nullptr) return -1;
    if (count < 0 || (count > 0 && cells == nullptr)) return -2;
    switch (id) {
        case op::create_object:
            return create_object(target, count, cells);
        case op::create_group:
            return create_group(count, cells);
        case op::set_context:
            return set_context(count, cells);
        case op::define_column:
            return define_column(target, count, cells);
        case op::end_columns:
            return 0;
        // Cells come as a name followed by its value, and the name holds until the next one.
        // Values for a table that has been written already are dropped without an error.
        case op::set_dynamic: {
            std::string name;
            for (int64_t i = 0; i < count; ++i) {
                if (cells[i].key == key::dynamic_name)
                    name = text_of(cells[i]);
                else if (cells[i].key == key::value && target->target != nullptr)
                    target->target->dynamics[name] = dynamic_value_of(cells[i]);
            }
            return 0;
        }
        case op::apply_template:
            return apply_template(count, cells);
        case op::add_row:
            return add_row(target);
        case op::end_table:
            if (target->target != nullptr) {
                // Rows kept by column are recounted when the table is complete.
                target->target->open = false;
                if (target->target->compact) target->target->compact->recount();
            }
            return 0;
        case op::release: {
            // Footnotes of the released table follow it as lines of text.
            for (int64_t i = 0; i < count; ++i)
                if (cells[i].key == key::released_with) {
                    const std::string note = text_of(cells[i]);
                    if (note.empty()) continue;
                    auto n = std::make_unique<node>();
                    n->type = node_type::text;
                    n->name = "Footnote";
                    n->titles = current_titles();
                    n->lines.push_back(note);
                    current_container_append(std::move(n));
                }
            return 0;
        }
        case op::add_matrix:
            return add_matrix(count, cells);
        case op::add_entry:
            return add_entry(target, count, cells);
        case op::add_equation_term: {
            // Starts the equation of one left-hand variable; add_entry adds
            // its terms.  The node is placed at its first equation, after
            // the notes that introduce it.
            if (target->kind != k_equation || target->target == nullptr) return -4;
            std::string name;
            for (int64_t i = 0; i < count; ++i)
                if (cells[i].key == key::term_name) name = text_of(cells[i]);
            // `pending` is set for the first equation only; later equations of the same object add
            // lines to the node already placed. The titles are taken at that moment and not when
            // the object was made.
            if (target->pending) {
                target->pending->titles = current_titles();
                target->target = current_container_append(std::move(target->pending));
                placed_.push_back(target);
            }
            // The name and the terms stay with the object because add_entry builds the whole line
            // anew from them for each term.
            target->text = name;
            target->terms.clear();
            // The form of an equation without terms; the first term replaces this line.
            target->target->lines.push_back(name + " = 0");
            return 0;
        }
        case op::add_text:
            return add_text(count, cells);
        case op::begin_preformatted: {
            auto n = std::make_unique<node>();
            n->type = node_type::text;
            n->preformatted = true;
            n->open = true;
            n->titles = current_titles();
            for (int64_t i = 0; i < count; ++i) {
                if (cells[i].key == key::name)
                    n->name = text_of(cells[i]);
                else if (cells[i].key == key::label)
                    n->label = text_of(cells[i]);
            }
            current_container_append(std::move(n));
            return 0;
        }
        case op::end_preformatted: {
            // A line placed but not ended belongs to this block, so it must be written before the
            // block is closed.
            if (line_pending_) end_line();
            auto& children = current_children();
            // Searched from the back, as other nodes may have followed the block; the latest open
            // one is closed.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if ((*it)->preformatted && (*it)->open) {
                    (*it)->open = false;
                    break;
                }
            return 0;
        }
        case op::render_graph:
            return render_graph(count, cells);
        case op::get_destinations:
            // The answer is written into the caller's own cell. The list it points to is not the
            // caller's to free here: release_destinations below has nothing to do.
            if (cells[0].key != key::destinations) return -2;
            cells[0].value.address = graphics::destination_list(graph_destinations_);
            return 0;
        case op::deliver_segment:
            return deliver_graphs(count, cells);
        case op::release_destinations:
            return 0;
        case op::op_451:
            // "DS" starts output kept only as data: what follows is hidden
            // from the listing and the HTML report (the JSON keeps it,
            // marked hidden) until the operation comes again without text.
            suppressed_ = false;
            for (int64_t i = 0; i < count; ++i)
                if (cells[i].key == key::ds_text && text_of(cells[i]) == "DS") suppressed_ = true;
            return 0;
        case op::op_435:
            return 0;
    }
    return lfx::pxo_unknown_operation;
}

// Answers the one question known here, whether graphics are wanted, by writing 0 or 1 into the
// caller's cell. Other keys get the same status as an unknown operation.
int32_t output_system::query(object* target, pxo_attribute* cells) {
    if (target == nullptr || cells == nullptr) return -1;
    if (cells[0].key == key::graphics_on) {
        cells[0].value.small.flag = graphics_wanted() ? 1 : 0;
        return 0;
    }
    return lfx::pxo_unknown_operation;
}

// The option alone is not enough: without an HTML report and without a request for graph data
// nobody would see the graphs, and the procedure can spare the work.
bool output_system::graphics_wanted() const {
    return session_.options().graphics && (!settings_.html_path.empty() || settings_.graph_data);
}

// Closing changes where output goes and frees nothing; the node stays in the tree and the object
// lives until the step ends.
int32_t output_system::close(object* target) {
    if (target == nullptr) return -1;
    if (target->kind == k_level && !target->closed) {
        target->closed = true;
        auto it = std::find(level_stack_.begin(), level_stack_.end(), target->target);
        if (it != level_stack_.end()) {
            // Levels nested in this one close with it: with A, B and C open, closing B leaves A
            // alone on the stack. The top-level level may then be written by the next
            // flush_finished.
            for (auto j = it; j != level_stack_.end(); ++j) (*j)->open = false;
            level_stack_.erase(it, level_stack_.end());
        }
    } else if (target->kind == k_manager) {
        target->closed = true;
        for (node* n : level_stack_) n->open = false;
        level_stack_.clear();
    }
    return 0;
}

// Reads all the cells first, since they may come in any order, and then makes the object. It
// returns -3 without a cell for the new handle and -4 when the parent is of the wrong kind:
// managers come from a root, everything else from a manager.
int32_t output_system::create_object(object* target, int64_t count, pxo_attribute* cells) {
    std::string kind, name, label, label2, templ, text;
    pxo_attribute* handle_cell = nullptr;
    int table = 0;
    bool lead = false;
    for (int64_t i = 0; i < count; ++i) {
        pxo_attribute& c = cells[i];
        switch (c.key) {
            case key::kind:
                kind = text_of(c);
                break;
            case key::new_handle:
                handle_cell = &c;
                break;
            case key::name:
                name = text_of(c);
                break;
            case key::label:
                label = text_of(c);
                break;
            case key::second_label:
                label2 = text_of(c);
                break;
            case key::template_name:
                templ = text_of(c);
                break;
            case key::text:
                text = text_of(c);
                break;
            case key::default_table:
                table = c.value.integer;
                break;
            case key::key_280:
                lead = true;
                break;
            default:
                break;
        }
    }
    if (handle_cell == nullptr) return -3;
    object* made = nullptr;
    if (kind == "manager") {
        if (target->kind != k_root) return -4;
        made = make_object(k_manager);
        // From now until the next step, messages asked for with table 0 come from this table.
        if (table > 0) default_table_ = table;
    } else if (target->kind != k_manager) {
        return -4;
    } else if (kind == "data" || kind == "factoid" || kind == "equation") {
        made = make_object(kind == "data" ? k_data : kind == "factoid" ? k_factoid : k_equation);
        // The object owns the node for now. A table is placed when its template is applied, an
        // equation at its first equation, and a label/value list at once, so that each stands in
        // the tree where it is shown.
        made->pending = std::make_unique<node>();
        made->target = made->pending.get();
        node& n = *made->pending;
        n.type = kind == "data" ? node_type::table : kind == "factoid" ? node_type::factoid : node_type::text;
        n.name = name;
        n.label = label;
        n.template_name = templ;
        n.open = true;
        if (kind == "factoid") {
            n.columns = {{"Label", "Label", column_kind::text, "", 0, -1},
                         {"Value", "Value", column_kind::number, "", 0, -1}};
        }
        if (kind == "factoid") {
            // Label/value lists are shown where they are made; equations
            // where their first equation is written.
            n.titles = current_titles();
            made->target = current_container_append(std::move(made->pending));
            placed_.push_back(made);
        }
    } else if (kind == "title") {
        made = make_object(k_title);
        made->text = text;
        made->lead = lead;
    } else {
        // A kind that is not known is accepted as an object that can only be queried and closed. A
        // procedure that makes one for grouping can therefore go on.
        made = make_object(k_collection);
    }
    handle_cell->value.address = made;
    return 0;
}

// Opens a level: what is added from now on goes below it, until it or a level around it is closed.
int32_t output_system::create_group(int64_t count, pxo_attribute* cells) {
    pxo_attribute* handle_cell = nullptr;
    auto n = std::make_unique<node>();
    n->type = node_type::level;
    n->open = true;
    for (int64_t i = 0; i < count; ++i) {
        pxo_attribute& c = cells[i];
        if (c.key == key::new_handle)
            handle_cell = &c;
        else if (c.key == key::name)
            n->name = text_of(c);
        else if (c.key == key::label)
            n->label = text_of(c);
        else if (c.key == key::level_type)
            n->level_type = text_of(c);
    }
    // Checked before the level is placed, so that a failed call leaves neither a node in the tree
    // nor an entry on the stack.
    if (handle_cell == nullptr) return -3;
    object* level = make_object(k_level);
    // Placed before it is pushed; the other way round the level would be appended below itself.
    level->target = current_container_append(std::move(n));
    placed_.push_back(level);
    level_stack_.push_back(level->target);
    handle_cell->value.address = level;
    return 0;
}

int32_t output_system::set_context(int64_t count, pxo_attribute* cells) {
    // The first cell is not written by the caller.
    int line = 0;
    int reset = 0;
    std::string text;
    bool has_text = false;
    for (int64_t i = 1; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        if (c.key == key::title_line)
            line = c.value.integer;
        else if (c.key == key::title_reset)
            reset = c.value.integer;
        else if (c.key == key::text) {
            text = text_of(c);
            has_text = true;
        }
    }
    // A reset drops the given line and those after it: a reset to 2 with three titles keeps the
    // first, and a reset to 1 clears them. It returns here, so a title text in the same call is
    // not used.
    if (reset >= 1 && reset <= 10) {
        if (title_lines_.size() >= static_cast<size_t>(reset)) title_lines_.resize(static_cast<size_t>(reset - 1));
        return 0;
    }
    if (line < 1 || line > 10 || !has_text) return -5;
    // A title made from a name and an empty label ends in blanks that would
    // shift its centring and end up in the JSON titles.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    title_lines_.resize(static_cast<size_t>(line));
    title_lines_[static_cast<size_t>(line - 1)] = text;
    return 0;
}

int32_t output_system::define_column(object* data, int64_t count, pxo_attribute* cells) {
    if (data->kind != k_data || data->target == nullptr) return -4;
    column col;
    // Kind 5, a double, holds when the caller names none.
    object::binding b{5, nullptr, 0};
    const lfx::variable_descriptor* descriptor = nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        switch (c.key) {
            case key::value_kind:
                b.kind = c.value.integer;
                break;
            case key::variable_descriptor:
                descriptor = static_cast<const lfx::variable_descriptor*>(c.value.address);
                break;
            case key::name:
                col.name = text_of(c);
                break;
            case key::column_slot:
                b.slot = c.value.address;
                break;
            case key::label:
                col.label = text_of(c);
                break;
            case key::template_name:
                col.format = text_of(c);
                break;
            case key::char_width:
                b.width = c.value.integer;
                break;
            case key::width:
                col.width = c.value.integer;
                break;
            case key::decimals:
                // 98 is turned into -1, the value this file gives to columns without decimals of
                // their own.
                col.decimals = c.value.integer == 98 ? -1 : c.value.integer;
                break;
            default:
                break;
        }
    }
    // Without an address add_row would have nothing to read.
    if (b.slot == nullptr) return -6;
    // An ID variable's values are shown in the format attached to it.
    if (descriptor != nullptr && descriptor->format_name_length > 0 &&
        (col.format == "IDNumVariable" || col.format == "IDCharVariable"))
        col.value_format = descriptor->format_number;
    // Kinds 3 and 4 are 32-bit integers, 5 is a double, and 1, 6 and 66 are texts in three forms.
    // An unknown kind is refused before anything is added, which is why add_row needs no default
    // case.
    switch (b.kind) {
        case 3:
        case 4:
            col.kind = column_kind::integer;
            break;
        case 5:
            col.kind = column_kind::number;
            break;
        case 1:
        case 6:
        case 66:
            col.kind = column_kind::text;
            break;
        default:
            return -7;
    }
    // Column and binding are added together and share an index, so the cells add_row makes in the
    // order of the bindings stand under the right columns.
    data->target->columns.push_back(col);
    data->bindings.push_back(b);
    return 0;
}

// Binds a data object to a template. The first call for an object also puts its table into the
// tree, below the current titles; later calls change the template, notes and dynamic variables of
// the same table. The cells are gathered in local variables until the handle and the object have
// been checked, so a refused call changes nothing.
int32_t output_system::apply_template(int64_t count, pxo_attribute* cells) {
    pxo_attribute* handle_cell = nullptr;
    object* data = nullptr;
    std::string templ, dynamic_name;
    bool graph = false;
    void** reference_slot = nullptr;
    std::vector<std::string> notes;
    std::vector<std::string> lead_lines;
    std::map<std::string, value> dynamics;
    for (int64_t i = 0; i < count; ++i) {
        pxo_attribute& c = cells[i];
        switch (c.key) {
            case key::template_handle:
                handle_cell = &c;
                break;
            case key::data_object:
                data = static_cast<object*>(c.value.address);
                break;
            case key::template_name:
                templ = text_of(c);
                break;
            case key::graph_data:
                graph = (c.value.small.flag & 0xFF) != 0;
                break;
            case key::data_reference_slot:
                reference_slot = static_cast<void**>(c.value.address);
                break;
            case key::title:
                if (c.type == ty::handle) {
                    const auto* title = static_cast<const object*>(c.value.address);
                    const bool is_title = title != nullptr && title->kind == k_title;
                    // The lines that lead a table (a selection step's line)
                    // stand above its title, not beneath it.
                    if (is_title && title->lead) {
                        if (!title->text.empty()) lead_lines.push_back(title->text);
                    } else {
                        // A handle that is null or not a title still adds an empty note, so the
                        // notes after it keep their positions.
                        notes.push_back(is_title ? title->text : std::string());
                    }
                } else {
                    notes.push_back(text_of(c));
                }
                break;
            case key::dynamic_name:
                dynamic_name = text_of(c);
                break;
            case key::value:
                dynamics[dynamic_name] = dynamic_value_of(c);
                break;
            default:
                break;
        }
    }
    if (handle_cell == nullptr || data == nullptr || data->kind != k_data || data->target == nullptr) return -3;
    node& n = *data->target;
    n.template_name = templ;
    n.notes = notes;
    // Added to those set by set_dynamic; on the same name the value given here wins.
    for (auto& [k, v] : dynamics) n.dynamics[k] = v;
    if (graph) {
        // The graphs' data: kept in the tree as a hidden table, so that the
        // JSON holds it even when no graph draws it.
        n.hidden = true;
        if (!n.compact) {
            n.compact = std::make_shared<compact_rows>();
            // Rows added before the template was applied are moved over in order, and add_row then
            // appends to the same store. After this `rows` is empty.
            for (row& r : n.rows) n.compact->append(n.columns, std::move(r));
            n.rows.clear();
            n.rows.shrink_to_fit();
        }
        // The procedure passes this address on as a data reference, and render_graph finds the
        // table's rows through it.
        if (reference_slot != nullptr) *reference_slot = data;
    }
    if (const table_template* t = find_template(templ); t != nullptr && !t->dependent_column.empty()) {
        // The dependent's column is headed by the dependent's name.
        for (auto level = level_stack_.rbegin(); level != level_stack_.rend(); ++level) {
            // Searched from the innermost level outward, and only the first level of this type
            // counts. A column that has a label keeps it.
            if (upper_case((*level)->level_type) != "DEPENDENT") continue;
            for (column& c : n.columns)
                if (c.name == t->dependent_column && c.label.empty()) c.label = (*level)->name;
            break;
        }
    }
    // True only at the first call for this object. The leading lines become a node of their own
    // and must be appended before the table to stand above it.
    if (data->pending) {
        n.titles = current_titles();
        if (!lead_lines.empty()) {
            auto lead = std::make_unique<node>();
            lead->type = node_type::text;
            lead->name = "TableLead";
            lead->titles = n.titles;
            lead->lines = std::move(lead_lines);
            current_container_append(std::move(lead));
        }
        data->target = current_container_append(std::move(data->pending));
        placed_.push_back(data);
    }
    // A separate handle for the bound table, pointing to the same node. It is entered in placed_
    // as well, so that both lose the node when it is written.
    object* bound = make_object(k_bound);
    bound->target = data->target;
    placed_.push_back(bound);
    handle_cell->value.address = bound;
    return 0;
}

// Reads the procedure's variables at this moment through the bound addresses, which must still be
// valid. The values are copied into the row, so the procedure may overwrite them for the next one.
int32_t output_system::add_row(object* data) {
    if (data->kind != k_data || data->target == nullptr) return -4;
    row r;
    r.reserve(data->bindings.size());
    for (const object::binding& b : data->bindings) {
        switch (b.kind) {
            case 1:
                r.push_back(value::of_text(trimmed(static_cast<const char*>(b.slot), 1)));
                break;
            case 3:
            case 4:
                r.push_back(value::of_integer(*static_cast<const int32_t*>(b.slot)));
                break;
            case 5:
                r.push_back(value::of_number(*static_cast<const double*>(b.slot)));
                break;
            case 6:
                r.push_back(value::of_text(trimmed(static_cast<const char*>(b.slot), b.width)));
                break;
            case 66:
                // One step more than the other texts: the slot holds a handle, and the handle
                // leads to the text.
                r.push_back(value::of_text(shown(string_object_text(*static_cast<void* const*>(b.slot)))));
                break;
        }
    }
    // The columns are passed along because the compact store keeps the cells by column.
    if (data->target->compact)
        data->target->compact->append(data->target->columns, std::move(r));
    else
        data->target->rows.push_back(std::move(r));
    return 0;
}

// Makes a complete table from a matrix in the procedure's memory, copying the values, and places
// it at once. It needs no later rows, so no object or handle is made for it.
int32_t output_system::add_matrix(int64_t count, pxo_attribute* cells) {
    auto n = std::make_unique<node>();
    n->type = node_type::matrix;
    const double* values = nullptr;
    int rows = 0, cols = 0, extra = 0;
    std::string storage = "rf";
    const char* column_names = nullptr;
    const char* row_names = nullptr;
    const char* row_labels = nullptr;
    int cn_stride = 0, cn_width = 0, rn_stride = 0, rn_width = 0, rl_stride = 0, rl_width = 0;
    int format = 98;
    for (int64_t i = 0; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        switch (c.key) {
            case key::template_name:
                n->template_name = text_of(c);
                break;
            case key::name:
                n->name = text_of(c);
                break;
            case key::label:
                n->label = text_of(c);
                break;
            case key::description:
                n->description = text_of(c);
                break;
            case key::matrix_values:
                values = static_cast<const double*>(c.value.address);
                break;
            case key::matrix_rows:
                rows = c.value.integer;
                break;
            case key::matrix_columns:
                cols = c.value.integer;
                break;
            case key::matrix_extra:
                extra = c.value.integer;
                break;
            case key::storage_code:
                storage = text_of(c);
                break;
            case key::format_code:
                // The cell holds the address of the number and not the number itself; a null
                // address leaves the default.
                if (c.value.address != nullptr) format = *static_cast<const int32_t*>(c.value.address);
                break;
            case key::column_names:
                column_names = static_cast<const char*>(c.value.address);
                break;
            case key::column_name_stride:
                cn_stride = c.value.integer;
                break;
            case key::column_name_width:
                cn_width = c.value.integer;
                break;
            case key::row_names:
                row_names = static_cast<const char*>(c.value.address);
                break;
            case key::row_name_stride:
                rn_stride = c.value.integer;
                break;
            case key::row_name_width:
                rn_width = c.value.integer;
                break;
            case key::row_labels:
                row_labels = static_cast<const char*>(c.value.address);
                break;
            case key::row_label_stride:
                rl_stride = c.value.integer;
                break;
            case key::row_label_width:
                rl_width = c.value.integer;
                break;
            case key::dynamic_name:
                break;
            default:
                break;
        }
    }
    // A matrix with 0 rows or columns is accepted and gives a table without rows or without value
    // columns.
    if (values == nullptr || rows < 0 || cols < 0) return -3;
    std::vector<std::string> cnames = field_run(column_names, cn_stride, cn_width, cols);
    std::vector<std::string> rnames = field_run(row_names, rn_stride, rn_width, rows);
    std::vector<std::string> rlabels = field_run(row_labels, rl_stride, rl_width, rows);
    // A missing or blank name is made up from the position: the third column becomes "Col3". Row
    // names have no such substitute, and without them the table has no row column.
    for (int j = 0; j < cols; ++j)
        if (static_cast<size_t>(j) >= cnames.size() || cnames[static_cast<size_t>(j)].empty())
            cnames.resize(static_cast<size_t>(cols)), cnames[static_cast<size_t>(j)] = "Col" + std::to_string(j + 1);
    // 0 to 20 are taken as a number of decimals; anything else leaves the choice to the renderer.
    const int decimals = format == 98 || format < 0 || format > 20 ? -1 : format;
    // The order of the columns here must match the order in which the cells of each row are pushed
    // below.
    if (!rnames.empty()) n->columns.push_back({"Row", "", column_kind::text, "", 0, -1});
    if (!rlabels.empty()) n->columns.push_back({"Label", "Label", column_kind::text, "", 0, -1});
    for (const std::string& name : cnames) n->columns.push_back({name, "", column_kind::number, "", 0, decimals});
    // A NaN given by its exact bits, for cells that have no stored value. add_entry fills its
    // empty cells with the same one.
    const double blank = std::bit_cast<double>(0xFFFFD20000000000ULL);
    const int order = extra > 0 ? extra : std::max(rows, cols);
    for (int i = 0; i < rows; ++i) {
        row r;
        if (!rnames.empty()) r.push_back(value::of_text(rnames[static_cast<size_t>(i)]));
        if (!rlabels.empty()) r.push_back(value::of_text(rlabels[static_cast<size_t>(i)]));
        for (int j = 0; j < cols; ++j) {
            double v;
            if (storage == "sb" || storage == "sf") {
                // A symmetric matrix stored by rows of its lower triangle: cells (1, 2) and (2, 1)
                // both use a = 2, b = 1 and read value 2 * 3 / 2 + 1 = 4. Rows from `order` on are
                // not stored and stay blank.
                const int64_t a = std::max(i, j), b = std::min(i, j);
                v = a < order ? values[a * (a + 1) / 2 + b] : blank;
            } else if (storage == "lf") {
                // The same storage for a triangular matrix: cell (2, 1) is value 4, and cells
                // above the diagonal are blank and not mirrored.
                v = j <= i ? values[static_cast<int64_t>(i) * (i + 1) / 2 + j] : blank;
            } else {
                // Full storage by rows, whose length in memory may exceed the columns shown: with
                // a stride of 5 and 3 columns, cell (1, 2) is value 1 * 5 + 2 = 7.
                const int stride = extra > 0 ? extra : cols;
                v = values[static_cast<int64_t>(i) * stride + j];
            }
            r.push_back(value::of_number(v));
        }
        n->rows.push_back(std::move(r));
    }
    n->titles = current_titles();
    current_container_append(std::move(n));
    return 0;
}

// Adds a term to the current equation or an entry to a label/value list, depending on the kind of
// object. Both forms fill the last line or row of a node that stands in the tree already, and
// return -4 when that node has been written or is not there yet.
int32_t output_system::add_entry(object* target, int64_t count, pxo_attribute* cells) {
    if (target->target == nullptr) return -4;
    if (target->kind == k_equation) {
        // add_equation_term must have started an equation; the line it wrote is the one replaced
        // here.
        if (target->target->lines.empty()) return -4;
        std::string name;
        double coefficient = 0;
        for (int64_t i = 0; i < count; ++i) {
            const pxo_attribute& c = cells[i];
            // These cells hold addresses of the procedure's variables, so the name is reached
            // through one more pointer and the coefficient is read from memory.
            if (c.key == key::term_name_slot && c.value.address != nullptr)
                name = shown(string_object_text(*static_cast<void* const*>(c.value.address)));
            else if (c.key == key::entry_value && c.value.address != nullptr)
                coefficient = *static_cast<const double*>(c.value.address);
        }
        char buffer[64];
        // Printed without its sign, which is put in front as part of the sum: -0.5 gives "-0.5 *
        // x" as the first term and " - 0.5 * x" as a later one.
        std::snprintf(buffer, sizeof buffer, "%.8g", std::fabs(coefficient));
        // Every term names its variable, the intercept too ("x = 1 * Intercept").
        std::string term = std::string(buffer) + " * " + name;
        const bool negative = coefficient < 0;
        if (target->terms.empty())
            term = (negative ? "-" : "") + term;
        else
            term = (negative ? " - " : " + ") + term;
        target->terms.push_back(term);
        // The whole line is built again for each term. For y with the coefficients 2 and -0.5 it
        // grows from "y = 2 * Intercept" to "y = 2 * Intercept - 0.5 * x". Later terms bring their
        // own blank, so only the first needs one.
        std::string line = target->text + " =";
        for (size_t k = 0; k < target->terms.size(); ++k) line += (k == 0 ? " " : "") + target->terms[k];
        target->target->lines.back() = line;
        return 0;
    }
    if (target->kind != k_factoid) return -4;
    std::string label, second;
    value v = value::of_text("");
    int decimals = -1;
    bool second_column = false;
    for (int64_t i = 0; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        if (c.key == key::label)
            label = text_of(c);
        else if (c.key == key::value)
            v = value_of(c);
        else if (c.key == key::second_text)
            second = text_of(c);
        else if (c.key == key::decimals)
            decimals = c.value.integer == 98 ? -1 : c.value.integer;
        else if (c.key == key::key_376)
            second_column = c.value.integer == 2;
    }
    // An entry's format name (PVALUE6.4, 8.3, 5.): the number keeps its own
    // form whatever the other entries of its column use.
    const auto is_format_name = [](const std::string& f) {
        // Accepts letters, then at least one digit, a point, and more digits up to the end.
        // "PVALUE6.4", "8.3" and "5." pass; "Fixed" and "Yes." do not and stay ordinary text.
        if (f.empty() || f.back() == ' ') return false;
        size_t k = 0;
        while (k < f.size() && std::isalpha(static_cast<unsigned char>(f[k]))) ++k;
        if (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])) == 0) return false;
        while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k]))) ++k;
        if (k >= f.size() || f[k] != '.') return false;
        ++k;
        while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k]))) ++k;
        return k == f.size();
    };
    // Only numbers have a form of their own. A format name found here is used up and cleared, or
    // it would be shown as a text and make a third column.
    if (v.t == value::type::number) {
        if (decimals >= 0) v.decimals = decimals;
        if (is_format_name(second)) {
            std::string upper;
            for (char ch : second) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
            if (upper.rfind("PVALUE", 0) == 0) v.pvalue = true;
            second.clear();
        }
    }
    node& n = *target->target;
    // A list is either three columns wide, with a text beside the value, or four, with two
    // label/value pairs. Once it has three, an entry of the second pair becomes an ordinary row
    // below.
    if (second_column && !n.rows.empty() && n.columns.size() != 3) {
        // An entry of the second column pair goes beside the last entry.
        if (n.columns.size() == 2) {
            n.columns.push_back({"Label2", "Label2", column_kind::text, "", 0, -1});
            n.columns.push_back({"Value2", "Value2", column_kind::number, "", 0, -1});
            // Rows made while the list had two columns get empty cells, so that each row again has
            // one cell per column.
            for (row& r : n.rows) {
                r.push_back(value::of_text(""));
                r.push_back(value::of_number(std::bit_cast<double>(0xFFFFD20000000000ULL)));
            }
        }
        if (decimals >= 0 && v.t == value::type::number) n.columns[3].decimals = decimals;
        // The last row takes the entry: cells 2 and 3 are its right-hand pair, which was filled
        // with blanks when the row was made.
        row& last = n.rows.back();
        last[2] = value::of_text(label);
        last[3] = v;
        return 0;
    }
    // The first entry with a text widens a two-column list. The test on the size keeps this from
    // happening twice or in a list of pairs.
    if (!second.empty() && n.columns.size() == 2) n.columns.push_back({"Value2", "", column_kind::text, "", 0, -1});
    if (decimals >= 0 && v.t == value::type::number) n.columns[1].decimals = decimals;
    row r{value::of_text(label), v};
    if (n.columns.size() == 3) r.push_back(value::of_text(second));
    // In a list of pairs the right-hand pair starts blank, to be filled if an entry for it
    // follows.
    if (n.columns.size() == 4) {
        r.push_back(value::of_text(""));
        r.push_back(value::of_number(std::bit_cast<double>(0xFFFFD20000000000ULL)));
    }
    n.rows.push_back(std::move(r));
    return 0;
}

int32_t output_system::add_text(int64_t count, pxo_attribute* cells) {
    std::string text;
    bool separator = false;
    for (int64_t i = 0; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        if (c.key == key::text)
            text = text_of(c);
        else if (c.key == key::separator)
            separator = true;
    }
    if (separator && text.empty()) text = "-";
    auto& children = current_children();
    // Consecutive texts share one node. Named ones such as "Footnote" and "TableLead" are not
    // extended, nor are preformatted blocks, and a change of suppression starts a new node because
    // hiding applies to the node as a whole.
    if (!children.empty() && children.back()->type == node_type::text && !children.back()->preformatted &&
        children.back()->name.empty() && children.back()->hidden == suppressed_) {
        // The single byte 1 marks a rule between lines. A text from the procedure cannot be
        // mistaken for it, as `shown` has replaced its control characters by their codes.
        children.back()->lines.push_back(separator ? std::string("\x01") : text);
        return 0;
    }
    auto n = std::make_unique<node>();
    n->type = node_type::text;
    n->titles = current_titles();
    n->lines.push_back(separator ? std::string("\x01") : text);
    current_container_append(std::move(n));
    return 0;
}

// The renderer hands over the entries it filed, destination by destination;
// each becomes a graph of the output tree where the output stands, so that
// the graphs keep their order among the tables.
int32_t output_system::deliver_graphs(int64_t count, lfx::pxo_attribute* cells) {
    const lfx::gfx_entry_slot* slots = nullptr;
    for (int64_t i = 0; i < count; ++i)
        if (cells[i].key == key::segment) slots = static_cast<const lfx::gfx_entry_slot*>(cells[i].value.address);
    if (slots == nullptr) return -2;
    const size_t destinations = graph_destinations_.size();
    // The slots stand in the order of graph_destinations_, one for each destination, and that list
    // is what bounds this loop. The caller must therefore use the destinations it was given.
    for (size_t d = 0; d < destinations; ++d) {
        const auto* entry_cells = static_cast<const lfx::pxo_attribute*>(slots[d].cells);
        for (int16_t k = 0; entry_cells != nullptr && k < slots[d].count; ++k) {
            const auto* entry = static_cast<const lfx::gfx_catalog_entry*>(entry_cells[k].value.address);
            if (entry == nullptr) continue;
            // The name is a field of eight characters padded with blanks and without an end mark,
            // hence the explicit length.
            std::string name(entry->entry_name, 8);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            graphics::finished_graph g;
            // An entry for which no finished graph can be taken is passed over; the others are
            // still placed.
            if (!graphics::take_finished_graph(name, g)) continue;
            auto n = std::make_unique<node>();
            n->type = node_type::graph;
            n->titles = current_titles();
            n->name = shown(g.entry);
            n->label = shown(entry->label != nullptr ? string_object_text(entry->label) : g.entry);
            n->description = shown(g.description);
            n->template_name = shown(g.full_name);
            // A graph that arrives with its picture is not drawn again, because draw_pictures
            // takes only graphs whose `svg` is empty.
            n->svg = std::move(g.inline_svg);
            current_container_append(std::move(n));
        }
    }
    return 0;
}

// Places a statistical graph as a node with its template, dynamic variables and data. Nothing is
// drawn here: the picture is made when the node is written, so the data must stay reachable
// through the node until then.
int32_t output_system::render_graph(int64_t count, pxo_attribute* cells) {
    auto n = std::make_unique<node>();
    n->type = node_type::graph;
    std::string dynamic_name;
    // The name is remembered between calls, so that a name and its value may come as single cells
    // or inside a block.
    auto read_pair = [&](const pxo_attribute& c) {
        if (c.key == key::dynamic_name)
            dynamic_name = text_of(c);
        else if (c.key == key::value)
            n->dynamics[dynamic_name] = dynamic_value_of(c);
    };
    for (int64_t i = 0; i < count; ++i) {
        const pxo_attribute& c = cells[i];
        switch (c.key) {
            case key::name:
                n->name = text_of(c);
                break;
            case key::label:
                n->label = text_of(c);
                break;
            case key::description:
                n->description = text_of(c);
                break;
            case key::template_name:
                n->template_name = text_of(c);
                break;
            case key::data_references: {
                const auto* refs = static_cast<object* const*>(c.elements);
                for (uint16_t k = 0; refs != nullptr && k < c.value.small.count; ++k) {
                    const object* data = refs[k];
                    if (data == nullptr || data->target == nullptr) continue;
                    // The first referenced table that has columns supplies the data, and further
                    // references are ignored. A table that was written before has no node any more
                    // and is passed over.
                    if (n->columns.empty()) {
                        // A graph shares the rows of a table kept by
                        // column; other tables' rows are copied.
                        n->columns = data->target->columns;
                        // The store has shared ownership, so the graph keeps the rows even after
                        // the table's own node is freed.
                        if (data->target->compact)
                            n->compact = data->target->compact;
                        else
                            n->rows = data->target->rows;
                    }
                }
                break;
            }
            case key::dynamic_block: {
                const auto* block = static_cast<const pxo_attribute*>(c.elements);
                for (uint16_t k = 0; block != nullptr && k < c.value.small.count; ++k) read_pair(block[k]);
                break;
            }
            default:
                read_pair(c);
                break;
        }
    }
    n->titles = current_titles();
    current_container_append(std::move(n));
    return 0;
}

// Lays a text over the line being built, beginning at column `indent`, without ending the line.
// Several calls can thus fill one line, and a later text replaces what stands in its place.
void output_system::place_text(const char* text, int64_t length, int64_t indent) {
    if (text == nullptr || length <= 0) return;
    if (indent < 0) indent = 0;
    const size_t at = static_cast<size_t>(indent);
    const std::string placed = shown(std::string(text, static_cast<size_t>(length)));
    // A line that is too short is filled with blanks: "x" with "ab" at 4 becomes "x   ab". On a
    // longer one only the covered part changes: "abcdef" with "XY" at 2 becomes "abXYef".
    if (pending_line_.size() < at) pending_line_.resize(at, ' ');
    pending_line_.replace(at, std::min(pending_line_.size() - at, placed.size()), placed);
    line_pending_ = true;
}

// Writes the line built by place_text, without its trailing blanks, and starts a new one. With
// nothing placed it writes an empty line, which is how blank lines come about. The test for a step
// comes first because current_children needs one.
void output_system::end_line() {
    if (step_ == nullptr) return;
    while (!pending_line_.empty() && pending_line_.back() == ' ') pending_line_.pop_back();
    // Lines go to the open preformatted block, else to a text block of their own.
    auto& children = current_children();
    node* block = nullptr;
    // Only the last node counts: if a table has come since, the line must follow it and not go
    // back into the earlier block. The block must also match the current suppression, or the line
    // would be shown or hidden wrongly.
    if (!children.empty() && children.back()->type == node_type::text && children.back()->preformatted &&
        children.back()->open && children.back()->hidden == suppressed_)
        block = children.back().get();
    if (block == nullptr) {
        auto n = std::make_unique<node>();
        n->type = node_type::text;
        n->preformatted = true;
        n->titles = current_titles();
        block = current_container_append(std::move(n));
    }
    block->lines.push_back(pending_line_);
    pending_line_.clear();
    line_pending_ = false;
}

// Elsewhere than at the start of an open block the request has no effect beyond ending the pending
// line, because pages are laid out when the listing is rendered.
void output_system::new_page() {
    if (line_pending_) end_line();
    // A new page asked for at the start of an open preformatted block puts
    // the block at the top of a page.
    auto& children = current_children();
    if (!children.empty() && children.back()->type == node_type::text && children.back()->preformatted &&
        children.back()->open && children.back()->lines.empty())
        children.back()->page_start = true;
}

int32_t output_system::body_lines(int32_t page_size) const {
    // A page's head: the first title line with the page number, the other
    // title lines, a blank line.
    const int32_t head = static_cast<int32_t>(std::max<size_t>(current_titles().size(), 1)) + 1;
    // With three title lines the head takes 4 lines, and a page of 60 offers 56; without titles
    // one line is still counted for the page number, which leaves 58. At least 1 is returned,
    // however small the page.
    return std::max(page_size - head, 1);
}

namespace {

// The host routines from here on are plain functions bound into the procedure's table. Those that
// print return 1 when there is no active system, and the text is dropped.
int32_t host_print_text_line(int64_t, const char* text, int64_t length, int64_t indent) {
    output_system* system = output_system::active();
    if (system == nullptr) return 1;
    system->place_text(text, length, indent);
    return 0;
}

int32_t host_print_plot_line(int64_t flag, int64_t) {
    output_system* system = output_system::active();
    if (system == nullptr) return 1;
    // A flag of 0 keeps the line open, so that the next text is laid over it; any other value ends
    // it.
    if (flag != 0) system->end_line();
    return 0;
}

int32_t host_new_listing_page(void*) {
    if (output_system* system = output_system::active()) system->new_page();
    return 0;
}

int32_t host_get_page_header(int64_t, int64_t) {
    if (output_system* system = output_system::active()) system->new_page();
    return 0;
}

int32_t host_print_control_code(void*, int64_t, int64_t) { return 0; }

// Listing settings: 1 centring, 2 page size, 5 line size, 7 lines left on
// the page (the listing is laid out when the step ends: the lines of a new
// page below its titles), 19 columns kept from the line (none).
int32_t host_query_print_option(int64_t, int64_t code, int32_t* status) {
    const system_options& o = session::active().options();
    const auto line_size = static_cast<int32_t>(std::clamp<int64_t>(o.linesize, 64, 256));
    const auto page_size = static_cast<int32_t>(std::clamp<int64_t>(o.pagesize, 15, 32767));
    if (status != nullptr) *status = 0;
    switch (code) {
        case 1:
            return 1;
        case 2:
            return page_size;
        case 5:
            return line_size;
        case 7: {
            // The lines a page offers below its head under the current titles.
            output_system* system = output_system::active();
            return system != nullptr ? system->body_lines(page_size) : page_size;
        }
        case 19:
            return 0;
    }
    // An unknown code returns 0 with status 1, which tells it from a setting whose value is 0.
    if (status != nullptr) *status = 1;
    return 0;
}

int32_t host_create_output_root(void** root, int64_t, int64_t, void*) {
    output_system* system = output_system::active();
    if (system == nullptr) {
        // The caller's variable is cleared on failure, so that it does not keep an old handle.
        if (root != nullptr) *root = nullptr;
        return -1;
    }
    return system->create_root(root);
}

// A negative length means that the text ends at its NUL. A null text gives the object for the
// empty text and not a null handle. The object lasts until the step ends.
void* host_make_string(const char* text, int64_t length) {
    if (text == nullptr) return new_string({});
    return new_string(length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length)));
}

// The table used when a message is asked for with table 0: the one the manager named, or the
// built-in number if there is no active system.
int default_table() {
    output_system* system = output_system::active();
    return system != nullptr ? system->default_message_table() : default_message_table_number;
}

void* host_make_message_string(int64_t table, int64_t number) {
    const catalogue_message* m = message_catalogue::builtin().find(
        table == 0 ? default_table() : static_cast<int>(table), static_cast<int>(number));
    // A message that is not in the catalogue is shown by its numbers, such as "12/34", so the
    // caller still gets a usable string and the gap can be seen in the output.
    if (m == nullptr)
        return new_string(std::to_string(table == 0 ? default_table() : table) + "/" + std::to_string(number));
    // A text with placeholders but no arguments shows them empty.
    std::string text;
    for (size_t i = 0; i < m->text.size(); ++i) {
        // A doubled percent sign stands for one in the text. It is tested first, so that its
        // second half is not taken for the start of a placeholder.
        if (m->text[i] == '%' && i + 1 < m->text.size() && m->text[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (m->text[i] == '%' && i + 1 < m->text.size() &&
                   std::isdigit(static_cast<unsigned char>(m->text[i + 1]))) {
            ++i;
            while (i < m->text.size() && std::isdigit(static_cast<unsigned char>(m->text[i]))) ++i;
            // A choice of forms by a count takes the general (second) form.
            if (i < m->text.size() && m->text[i] == '{') {
                // In "{level|levels}" the bar and the brace bound the second form, "levels". Both
                // must be found, in this order, for the choice to be taken; the scan then goes on
                // after the brace.
                const size_t bar = m->text.find('|', i), close = m->text.find('}', i);
                if (bar != std::string::npos && close != std::string::npos && bar < close) {
                    text += m->text.substr(bar + 1, close - bar - 1);
                    i = close;
                }
            }
        } else {
            text += m->text[i];
        }
    }
    return new_string(text);
}

// The variable arguments are read by format_catalogue_message as the message text calls for them,
// so their types must match its placeholders.
void* host_make_message_string_args(int64_t table, int64_t number, ...) {
    va_list args;
    va_start(args, number);
    std::string text = format_catalogue_message(table == 0 ? default_table() : static_cast<int>(table),
                                                static_cast<int>(number), args, nullptr);
    va_end(args);
    return new_string(std::move(text));
}

void* host_make_formatted_string(const char* format, int64_t format_length, ...) {
    if (format == nullptr) return new_string({});
    // Copied because vformat wants a text that ends in NUL, which a format given by its length
    // need not have. A negative length means that it does.
    const std::string f =
        format_length < 0 ? std::string(format) : std::string(format, static_cast<size_t>(format_length));
    va_list args;
    va_start(args, format_length);
    std::string text = vformat(f.c_str(), args);
    va_end(args);
    return new_string(std::move(text));
}

void* host_current_output_string(int64_t) { return nullptr; }

// The decimals that a field of `digits` characters leaves for numbers up to
// `largest` in magnitude: the digits less those of the integer part and the
// decimal point, never below 0.
int32_t host_numeric_field_width(double largest, int64_t digits) {
    // For 1234.5 in 8 characters the integer part takes 4 and the point 1, which leaves 3
    // decimals. Below 10, and so for 0.5 too, one integer digit is counted, which leaves 6. An
    // infinite or missing value uses up the whole field and gives 0.
    const double a = std::fabs(largest);
    int64_t integer_digits = 1;
    if (std::isfinite(a) && a >= 10) integer_digits = static_cast<int64_t>(std::floor(std::log10(a))) + 1;
    if (!std::isfinite(a)) integer_digits = digits;
    const int64_t left = digits - integer_digits - 1;
    return static_cast<int32_t>(left > 0 ? left : 0);
}

}  // namespace

// Puts the functions above into the table through which a procedure calls its host. make_string
// and make_label_string share one function, so a label and a message with the same text are the
// same object.
void bind_output_routines(routine_tables& tables) {
    using lfx::routine_id;
    tables.bind<routine_id::create_output_root>(&host_create_output_root);
    tables.bind<routine_id::make_string>(&host_make_string);
    tables.bind<routine_id::make_label_string>(&host_make_string);
    tables.bind<routine_id::make_message_string>(&host_make_message_string);
    tables.bind<routine_id::make_message_string_args>(&host_make_message_string_args);
    tables.bind<routine_id::make_formatted_string>(&host_make_formatted_string);
    tables.bind<routine_id::numeric_field_width>(&host_numeric_field_width);
    tables.bind<routine_id::current_output_string>(&host_current_output_string);
    tables.bind<routine_id::print_text_line>(&host_print_text_line);
    tables.bind<routine_id::print_plot_line>(&host_print_plot_line);
    tables.bind<routine_id::new_listing_page>(&host_new_listing_page);
    tables.bind<routine_id::get_page_header>(&host_get_page_header);
    tables.bind<routine_id::print_control_code>(&host_print_control_code);
    tables.bind<routine_id::query_print_option>(&host_query_print_option);
}

}  // namespace lfxhost::output
