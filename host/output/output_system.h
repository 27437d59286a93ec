// The host's output system: receives the operations of the output protocol
// on output objects (the root, the manager, data tables, label/value lists,
// equations, titles, levels), keeps the output tree, and renders it as the
// listing (as each step ends), the HTML report and the JSON document (at the
// end of the run).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract/pxo_class.h"
#include "kernel/step_service.h"
#include "output/output_tree.h"
#include "output/render.h"
#include "output/stream_writer.h"

namespace lfxhost {

class session;
class routine_tables;

namespace output {

struct settings {
    bool listing = true;        // write the listing
    std::string listing_path;   // empty: standard output
    std::string html_path;      // empty: no HTML report
    std::string json_path;      // empty: no JSON document
    bool keep_listing = false;  // keep the listing text in memory (tests)
    // The statistical graphs' data asked for without an HTML report (the
    // JSON document's graphs, --graphs).  Graphics are on for the
    // procedure only where a graph can be seen: an HTML report, or this.
    bool graph_data = false;
    // Render the output of each BY group to every destination as soon as
    // the group is done (the HTML and JSON files written as they go, under
    // a temporary name until the run ends) and free it, so that memory
    // holds one group's output, not the step's (lfx).  Off, the whole tree
    // is kept for tree() and the files are written by finish() (tests).
    bool stream = false;
};

struct object;
struct class_registry;

class output_system : public step_service {
public:
    output_system(session& s, settings options);
    ~output_system() override;
    output_system(const output_system&) = delete;
    output_system& operator=(const output_system&) = delete;

    // The output system of the running session, or null.
    static output_system* active();

    void step_begins(const program_item& step) override;
    void step_ends(step_outcome& outcome) override;
    void step_closed(const step_outcome& outcome) override;
    void step_not_run(const program_item& step, const std::string& why) override;

    // Writes the HTML and JSON files; false (with the reason) when one
    // cannot be written.
    bool finish(std::string* error);

    const document& tree() const { return document_; }
    const std::string& listing() const { return listing_text_; }

    // Test hook: the next call of operation `op` (after `skip` calls) returns
    // `status` instead of being carried out.
    void fail_operation(int32_t op, int32_t status, int skip = 0);
    // Test hook of fault sweeps: the n-th operation from now on, whichever it
    // is, returns `status` (n >= 1; 0 turns it off).  operations_counted()
    // counts every operation received; operation_failure_armed() is true
    // while the failure is set and has not happened yet.
    void fail_operation_at(int64_t n, int32_t status);
    bool operation_failure_armed() const { return operation_countdown_ > 0; }
    int64_t operations_counted() const { return operation_count_; }

    // Services of the host routines.
    int32_t create_root(void** root);
    // Listing lines printed outside the output protocol (printer plots): text
    // placed at a column of the pending line, the line ended, a page begun.
    void place_text(const char* text, int64_t length, int64_t indent);
    void end_line();
    void new_page();
    // The lines of a listing page of page_size lines below the head that the
    // current titles make.
    int32_t body_lines(int32_t page_size) const;
    int default_message_table() const;
    // The BY line shown under the titles of what the current BY group
    // prints (empty: none).
    // A new BY group begins (or the last has ended, with an empty text):
    // the output so far is finished and, when streaming, rendered and freed.
    void set_by_line(const std::string& text);
    // The output destinations graphs are drawn for ("LISTING"; tests set
    // others, or none).
    void set_graph_destinations(std::vector<std::string> names) { graph_destinations_ = std::move(names); }

    // The answer to the procedure's graphics query: on when an HTML report
    // is written or graph data are asked for.  Device graphics (PLOT
    // statements) do not ask: they are filed in their GOUT= catalogue in
    // every run.
    bool graphics_wanted() const;

    // Called by the operation handlers.
    int32_t handle(object* target, int32_t op, int64_t count, lfx::pxo_attribute* cells);
    int32_t query(object* target, lfx::pxo_attribute* cells);
    int32_t close(object* target);

private:
    object* make_object(int kind);
    node* current_container_append(std::unique_ptr<node> n);
    std::vector<std::unique_ptr<node>>& current_children();
    int32_t create_object(object* target, int64_t count, lfx::pxo_attribute* cells);
    int32_t create_group(int64_t count, lfx::pxo_attribute* cells);
    int32_t set_context(int64_t count, lfx::pxo_attribute* cells);
    int32_t define_column(object* data, int64_t count, lfx::pxo_attribute* cells);
    int32_t apply_template(int64_t count, lfx::pxo_attribute* cells);
    int32_t add_row(object* data);
    int32_t add_matrix(int64_t count, lfx::pxo_attribute* cells);
    int32_t add_entry(object* target, int64_t count, lfx::pxo_attribute* cells);
    int32_t add_text(int64_t count, lfx::pxo_attribute* cells);
    int32_t render_graph(int64_t count, lfx::pxo_attribute* cells);
    int32_t deliver_graphs(int64_t count, lfx::pxo_attribute* cells);
    std::vector<std::string> current_titles() const;
    void render_listing_of_step(const step_output& step);
    // Streaming: the files' beginnings, the finished output of the step so
    // far (all of it at the step's end) rendered and freed, text appended
    // to a file.
    void open_streams();
    void flush_finished(bool all);
    // The pictures of the statistical graphs among `nodes`, drawn on the
    // session's threads before the nodes are written (none without THREADS).
    void draw_pictures(const std::vector<std::unique_ptr<node>>& nodes,
                       std::unordered_map<const node*, std::string>& pictures) const;
    // Writes a finished part to the HTML and JSON files (on the writer
    // thread when there is one).
    void write_part(const step_output& part);
    // Waits for the writer to finish what it was given.
    void drain_writer();
    // Starts the writer, or stops it, as THREADS and CPUCOUNT= now say.
    void use_writer_as_options_say();
    void append(std::FILE* file, std::string_view text, bool& failed);
    // Memory ran out while a destination was written: the rest of the
    // step's output is left out there, and it says so; the others go on.
    // The failure is kept (the first one) to fail the step with.
    void listing_lost();
    void html_lost();
    void keep_failure(std::exception_ptr failure);
    // The failure kept, taken (null when there is none).
    std::exception_ptr take_failure();
    // Opens the listing file when it is not open yet; false when it cannot
    // be (said in the log).
    bool open_listing();

    session& session_;
    std::unique_ptr<class_registry> classes_;
    listing_state listing_;
    settings settings_;
    document document_;
    step_output* step_ = nullptr;
    std::deque<std::unique_ptr<object>> objects_;
    std::vector<node*> level_stack_;
    std::vector<std::string> title_lines_;
    std::string by_line_;
    std::vector<std::string> graph_destinations_{"LISTING"};
    std::string pending_line_;
    bool line_pending_ = false;
    bool suppressed_ = false;  // between operation 451 "DS" and 451 without text
    int default_table_ = 212;
    int page_ = 0;
    std::string listing_text_;
    std::FILE* listing_file_ = nullptr;
    std::string listing_part_;  // the temporary the listing file is written to; "" when written in place
    std::string listing_target_;  // the file the temporary replaces (where the listing file's links lead)
    bool listing_created_ = false;  // a new file made in place for the listing
    std::string listing_failure_;  // why the listing could not be written, once it could not
    void listing_failed(int error_number);
    // For a descriptor open on a regular file: the unnamed temporary the
    // listing is written to and the descriptor it is copied onto at the end
    // (files/run_files.h); -1 else.
    int listing_copy_from_ = -1, listing_copy_to_ = -1;
    bool owns_listing_file_ = false;
    // Streaming destinations.
    bool streams_open_ = false;
    std::FILE* html_file_ = nullptr;
    std::FILE* json_file_ = nullptr;
    std::string html_part_;  // the temporary each is written to; "" when written in place
    std::string json_part_;
    std::string html_target_;  // the file each temporary replaces
    std::string json_target_;
    // For a descriptor open on a regular file: the unnamed temporary and the
    // descriptor it is copied onto at the end (files/run_files.h); -1 else.
    int html_copy_from_ = -1, html_copy_to_ = -1;
    int json_copy_from_ = -1, json_copy_to_ = -1;
    bool html_failed_ = false;
    bool json_failed_ = false;
    int html_errno_ = 0;  // what the first failed write of each stream said
    int json_errno_ = 0;
    bool stream_not_opened_ = false;
    // The step's output was lost in part there (listing_lost, html_lost).
    bool listing_lost_ = false;
    bool html_lost_ = false;
    bool html_step_open_ = false;
    // The first failure of writing a destination, kept until the step is
    // told of it (written on the writer thread).
    std::mutex failure_lock_;
    std::exception_ptr write_failure_;  // an HTML or JSON file that could not be created, said when it was tried
    std::unique_ptr<html_stream> html_;
    std::unique_ptr<json_stream> json_;
    // With THREADS, the thread that writes finished parts to the files
    // while the procedure goes on; the files and the two streams above are
    // then its own until it is drained.
    std::unique_ptr<stream_writer> writer_;
    size_t writer_drawing_ = 0;  // its drawing threads
    // Objects whose node is in the tree, and so may be freed by a flush.
    std::vector<object*> placed_;
    struct injected_failure {
        int32_t op;
        int32_t status;
        int skip;
    };
    std::vector<injected_failure> failures_;
    int64_t operation_countdown_ = 0;
    int32_t operation_failure_status_ = 0;
    int64_t operation_count_ = 0;
};

// Binds create_output_root and the string-object routines.
void bind_output_routines(routine_tables& tables);

// The text of a string object made by make_string and its kin ("" for null
// or an address that is not one).
std::string string_object_text(const void* string_object);

// Test hook: the most string objects held at once since the last reset (a
// step holds each text once).
size_t string_objects_peak(bool reset);

}  // namespace output
}  // namespace lfxhost
