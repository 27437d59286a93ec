// A host session with its output system, in which tests run module code as
// a step's procedure and then read the output tree, listing, HTML and JSON.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "contract/entry.h"
#include "frame/host_binding.h"
#include "frame/pxo.h"
#include "kernel/session.h"
#include "output/output_system.h"
#include "output/render.h"

namespace lfxtest {

// Each call of run() adds one step to the output tree, and json() and html() render the tree as it
// stands at that moment, so a test may run several steps and look at them by index.
class output_fixture : public ::testing::Test {
protected:
    // The log's text goes to /dev/null but a copy is kept, which is what log() searches.
    output_fixture() {
        session.log().open("/dev/null", nullptr);
        session.log().keep_copy(true);
        lfxhost::output::settings s;
        s.keep_listing = true;
        output = std::make_unique<lfxhost::output::output_system>(session, s);
    }
    // The global outlives the fixture. It is cleared here because a destructor's body runs before
    // the members, the session among them, are destroyed.
    ~output_fixture() override { lfx::globals::host_context = nullptr; }

    lfxhost::step_outcome run(const std::function<void()>& body, const std::string& procedure = "LFX") {
        lfxhost::program_item step;
        step.procedure = procedure;
        // The module's entry runs first inside the step, with this session's context, so that the
        // body's protocol calls find their host.
        return session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            body();
        });
    }

    // The document is rendered and parsed anew on each call and returned by value: copy it, or the
    // part wanted, into a variable before taking references into it.
    nlohmann::json json() const { return nlohmann::json::parse(lfxhost::output::render_json(output->tree())); }
    std::string html() const { return lfxhost::output::render_html(output->tree()); }
    const std::string& log() { return session.log().copy(); }

    // Declared before the output system, which is built on it: members are destroyed in reverse
    // order, so the output system goes first.
    lfxhost::session session;
    std::unique_ptr<lfxhost::output::output_system> output;
};

// Module-side helpers that follow the standard sequences of the protocol.
struct client {
    // Both handles are filled by start(), which has to come before the other helpers that send to
    // the manager.
    void* root = nullptr;
    void* manager = nullptr;

    void start(const char* title) {
        lfx::create_output_root(&root, 0, 0, nullptr);
        lfx::pxo_attribute cells[] = {
            lfx::cell_text(lfx::pxo_key::name_space, "pxo", 3), lfx::cell_text(lfx::pxo_key::kind, "manager", 7),
            lfx::cell_new_handle(lfx::pxo_key::new_handle), lfx::cell_integer(lfx::pxo_key::default_table, 212),
            lfx::cell_flag(lfx::pxo_key::manager, true)};
        lfx::pxo_send(root, lfx::pxo_op::create_object, cells);
        // The host writes a new handle back into the cell that asked for it, so the index here
        // follows that cell's place in the array.
        manager = cells[2].value.address;
        set_title(1, title);
    }
    void set_title(int line, const char* text) {
        lfx::pxo_attribute cells[] = {lfx::pxo_cell(0xFFFF, 0xFFFF), lfx::cell_integer(lfx::pxo_key::title_line, line),
                                      lfx::cell_integer(lfx::pxo_key::minus_one, -1),
                                      lfx::cell_string(lfx::pxo_key::text, lfx::make_string(text, -1))};
        lfx::pxo_send(manager, lfx::pxo_op::set_context, cells);
    }
    // The template cell stands last so that it can be left off by the count alone: 7 cells with a
    // template, 6 without.
    void* create(const char* kind, const char* name, const char* label, const char* templ = nullptr) {
        lfx::pxo_attribute cells[] = {
            lfx::cell_text(lfx::pxo_key::name_space, "pxo", 3),
            lfx::cell_text(lfx::pxo_key::kind, kind, static_cast<uint16_t>(strlen(kind))),
            lfx::cell_new_handle(lfx::pxo_key::new_handle),
            lfx::cell_integer(lfx::pxo_key::minus_one, -1),
            lfx::cell_string(lfx::pxo_key::name, lfx::make_string(name, -1)),
            lfx::cell_string(lfx::pxo_key::label, lfx::make_label_string(label, -1)),
            lfx::cell_string(lfx::pxo_key::template_name, lfx::make_string(templ ? templ : "", -1))};
        lfx::pxo_send(manager, lfx::pxo_op::create_object, templ ? 7 : 6, cells);
        return cells[2].value.address;
    }
    // The slot is the address of the caller's own variable, which must stay alive until the last
    // row is sent. Kind 6 is text of the given width, 3 an integer and 5 a double; without a label
    // the name serves as one.
    void column(void* data, int kind, const char* name, void* slot, const char* label = nullptr, int width = 0) {
        lfx::pxo_attribute cells[] = {lfx::cell_integer(lfx::pxo_key::value_kind, kind),
                                      lfx::cell_string(lfx::pxo_key::name, lfx::make_string(name, -1)),
                                      lfx::cell_address(lfx::pxo_key::column_slot, lfx::pxo_type::slot, slot),
                                      lfx::cell_string(lfx::pxo_key::label, lfx::make_string(label ? label : name, -1)),
                                      lfx::cell_integer(lfx::pxo_key::char_width, width)};
        lfx::pxo_send(data, lfx::pxo_op::define_column, cells);
    }
    // Returns the bound handle that finish() later releases. The two graph cells stand last: 5
    // cells are sent when the caller wants a data reference, otherwise 3.
    void* apply(void* data, const char* templ, void** reference = nullptr) {
        lfx::pxo_attribute cells[] = {
            lfx::cell_new_handle(lfx::pxo_key::template_handle), lfx::cell_handle(lfx::pxo_key::data_object, data),
            lfx::cell_string(lfx::pxo_key::template_name, lfx::make_string(templ, -1)),
            lfx::cell_flag(lfx::pxo_key::graph_data, true),
            lfx::cell_address(lfx::pxo_key::data_reference_slot, lfx::pxo_type::string_slot, reference)};
        lfx::pxo_send(manager, lfx::pxo_op::apply_template, reference ? 5 : 3, cells);
        return cells[0].value.address;
    }
    // Carries no values: the row is whatever the column variables hold now, so set them before the
    // call.
    void row(void* data) { lfx::pxo_send(data, lfx::pxo_op::add_row, 0, nullptr); }
    // The table is ended before its bound template is released.
    void finish(void* data, void* bound) {
        lfx::pxo_send(data, lfx::pxo_op::end_table, 0, nullptr);
        lfx::pxo_attribute cells[] = {lfx::cell_handle(lfx::pxo_key::template_handle, bound)};
        lfx::pxo_send(manager, lfx::pxo_op::release, cells);
    }
};

}  // namespace lfxtest
