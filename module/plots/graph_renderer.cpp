// The graph context's lifecycle: graph_open (pools, work record, the output
// manager's destinations), graph_begin (the records of one plot on one
// destination), graph_finish (the filed entries handed to the manager) and
// graph_close (everything released, once per step).
#include <cstring>
#include <initializer_list>

#include "frame/host_binding.h"
#include "frame/pools.h"
#include "frame/procedure_state.h"
#include "frame/pxo.h"
#include "plots/graph_context.h"
#include "plots/plots.h"

namespace lfx {

namespace {

// Only the latest error is kept. graph_open resets the pair, graph_begin does not, and optional
// records that cannot be made store a code too, so graph_begin can return 0 with a non-zero error
// in the context.
void set_error(graph_context* c, int16_t cls, int16_t number) {
    c->error_class = cls;
    c->error_number = number;
}

// Makes the record on first use and clears it in place later, so repeated plots reuse the same
// memory. Returns null when the allocation fails. Callers read fields straight after an
// allocation, which relies on pool_alloc_2002 handing out zeroed memory.
template <class T>
T* fresh(memory_pool* pool, T*& slot) {
    if (slot == nullptr) slot = static_cast<T*>(pool_alloc_2002(pool, sizeof(T)));
    else std::memset(static_cast<void*>(slot), 0, sizeof(T));
    return slot;
}

void blank_style(text_style& s, char justification) {
    std::memset(s.color, ' ', 16);
    std::memset(s.font, ' ', 8);
    s.justification = justification;
    s.device_text = 1;
    s.color_handle = -1;
}

// A main axis: its records cleared (or made), defaults set.
int32_t begin_axis(graph_context* c, graph_axis*& axis, int32_t number) {
    memory_pool* pool = c->pool;
    // Clearing the axis wipes the pointers to its sub-records. They are saved first, so that the
    // same records can be cleared and attached again below.
    tick_spec* spec = axis != nullptr ? axis->spec : nullptr;
    tick_set* ticks = axis != nullptr ? axis->ticks : nullptr;
    tick_mark_style* marks = axis != nullptr ? axis->marks : nullptr;
    counted_label* label = axis != nullptr ? axis->label : nullptr;
    // Failure is reported as the byte size that could not be allocated, a positive number; 0 means
    // the axis is ready.
    if (fresh(pool, axis) == nullptr) return static_cast<int32_t>(sizeof(graph_axis));
    axis->number = number;
    axis->label_offset = axis->label_gap = axis->value_gap = axis->start_offset = axis->end_offset = -1.0;
    std::memset(axis->line_color, ' ', 16);
    blank_style(axis->label_style, 'C');
    if (number == 1) axis->label_style.angle = 90;
    axis->marks = fresh(pool, marks);
    // Tick marks and the label are optional: without memory the axis is only flagged. The tick set
    // and its spec are required.
    if (axis->marks != nullptr) std::memset(axis->marks->color, ' ', 16);
    else axis->flags |= axis_flag::no_marks;
    // A preset tick set keeps the caller's values until it is filled again.
    axis->ticks = fresh(pool, ticks);
    if (axis->ticks == nullptr) return static_cast<int32_t>(sizeof(tick_set));
    blank_style(axis->ticks->style, number == 2 ? 'C' : 'R');
    // Number 2 is the horizontal axis, number 1 the vertical one. With the preset flag set the
    // axis has no spec; the saved one is dropped, and a later plot without the flag allocates
    // another.
    const uint32_t preset = number == 2 ? graph_flag::preset_h : graph_flag::preset_v;
    if ((c->graph_flags & preset) == 0) {
        axis->spec = fresh(pool, spec);
        if (axis->spec == nullptr) return static_cast<int32_t>(sizeof(tick_spec));
        axis->spec->data_min = 1.7976931348623157e308;
        axis->spec->data_max = 2.2250738585072014e-308;
    } else {
        axis->spec = nullptr;
    }
    axis->label = fresh(pool, label);
    if (axis->label != nullptr) std::memset(axis->label->text, ' ', 256);
    else axis->flags |= axis_flag::no_label;
    return 0;
}

}  // namespace

// Returns 0 when the context is ready, a negative code for a missing argument, pool or destination
// list, and a positive byte count when a record could not be allocated. A context passed in is
// reused with its work record and pools.
int32_t graph_open(graph_context** context, void* root, void* manager, int32_t series_count, uint32_t flags) {
    if (context == nullptr) return -10;
    graph_context* c = *context;
    bool made = false;
    memory_pool* new_pool = nullptr;
    if (c == nullptr) {
        new_pool = pool_create(nullptr, 1024, 0);
        if (new_pool == nullptr) return -10;
        c = static_cast<graph_context*>(pool_alloc_2002(new_pool, sizeof(graph_context)));
        if (c == nullptr) {
            pool_destroy(new_pool);
            return static_cast<int32_t>(sizeof(graph_context));
        }
        c->pool = new_pool;
        *context = c;
        made = true;
    }
    set_error(c, 0, 0);
    // The manager is taken only together with a root object. A call with a null root relies on the
    // pointers stored by an earlier call.
    if (root != nullptr) {
        c->root_object = root;
        if (manager != nullptr) c->pxo_manager = manager;
    }
    if (c->root_object == nullptr || c->pxo_manager == nullptr) return -99;
    // Only a context made in this call is taken back: it goes with its pool, and the return code
    // is all that remains. A context passed in survives and keeps its error pair.
    auto undo = [&](int32_t code) {
        if (made) {
            *context = nullptr;
            pool_destroy(new_pool);
        }
        return code;
    };
    if (c->work == nullptr) {
        c->work = static_cast<graph_work*>(pool_alloc_2002(c->pool, sizeof(graph_work)));
        if (c->work == nullptr) {
            set_error(c, 31, 101);
            return undo(static_cast<int32_t>(sizeof(graph_work)));
        }
        // Bit 0x1 records that the context's pool was created here; graph_close destroys that pool
        // only when the bit is set.
        if (made) c->work->state |= 0x1;
    }
    graph_work* w = c->work;
    if (w->pool1 == nullptr) w->pool1 = pool_create(nullptr, 1024, 2);
    if (w->pool2 == nullptr) w->pool2 = pool_create(nullptr, 1024, 2);
    if (w->pool1 == nullptr || w->pool2 == nullptr) {
        set_error(c, 31, 102);
        if (w->pool1 != nullptr) pool_destroy(w->pool1);
        if (w->pool2 != nullptr) pool_destroy(w->pool2);
        w->pool1 = w->pool2 = nullptr;
        return undo(-10);
    }
    std::memset(c->graph_library, ' ', 8);
    c->catalog_name_length[0] = c->catalog_name_length[1] = 4;
    c->catalog_name = "GSEG";
    // The host draws annotate data sets itself: no module to load.
    if ((flags & graph_flag::no_annotate) == 0) w->state |= 0x4;
    // Cleared before the query, so that a failed call and an answer without a list both end in the
    // null test below.
    c->destinations = nullptr;
    pxo_attribute cell = pxo_cell(pxo_key::destinations, pxo_type::record);
    if (dispatch_object_operation(c->pxo_manager, nullptr, pxo_op::get_destinations, 1, &cell) >= 0)
        c->destinations = static_cast<gfx_destination_list*>(cell.value.address);
    if (c->destinations == nullptr) {
        set_error(c, 34, 114);
        print_catalog_message(msg::graph_elements_missing);
        return -17;
    }
    w->device = gfx_device_record(nullptr, nullptr);
    const int32_t n = c->destinations->count > 0 ? c->destinations->count : 0;
    // The entry array grows but does not shrink. With a capacity of 3, 2 destinations reuse it and
    // clear 2 entries; 5 destinations get a new array, and the old one stays in pool2 until
    // graph_close.
    if (n > w->entry_capacity) {
        w->entries = static_cast<gfx_catalog_entry*>(pool_alloc_2002(w->pool2, sizeof(gfx_catalog_entry) * n));
        if (w->entries == nullptr) {
            w->entry_capacity = 0;
            set_error(c, 31, 101);
            return static_cast<int32_t>(sizeof(gfx_catalog_entry) * n);
        }
        w->entry_capacity = n;
    } else if (n > 0) {
        std::memset(static_cast<void*>(w->entries), 0, sizeof(gfx_catalog_entry) * n);
    }
    c->graph_flags = flags;
    // Counts below 2 become 1: 0 and -3 both give 1, while 5 stays 5.
    c->series_count = series_count >= 2 ? series_count : 1;
    return 0;
}

// Needs a successful graph_open and a destination_index within the list. Call it before each plot,
// since it clears what the previous plot left in the shared records.
int32_t graph_begin(graph_context** context) {
    graph_context* c = context != nullptr ? *context : nullptr;
    if (c == nullptr || c->work == nullptr || c->destinations == nullptr) return -10;
    graph_work* w = c->work;
    if (c->destination_index < 0 || c->destination_index >= c->destinations->count) return -10;
    gfx_destination* d = c->destinations->entries[c->destination_index].destination;
    w->destination = d;
    // The first destination is exempt. For later ones the name is upper-cased in a local copy, so
    // "document" and "Document" both match and return -80 before any plot record is cleared.
    if (c->destination_index > 0 && d != nullptr && d->name_length == 8 && d->name != nullptr) {
        char upper[8];
        for (int k = 0; k < 8; ++k) upper[k] = static_cast<char>(d->name[k] >= 'a' && d->name[k] <= 'z' ? d->name[k] - 32 : d->name[k]);
        if (std::memcmp(upper, "DOCUMENT", 8) == 0) return -80;
    }
    if (w->pool1 == nullptr) {
        set_error(c, 32, 102);
        return -10;
    }
    std::memset(w->area, 0, sizeof w->area);
    std::memset(&w->text_item, 0, sizeof w->text_item);
    std::memset(w->extent, 0, sizeof w->extent);
    std::memset(w->rotation, 0, sizeof w->rotation);
    w->text_item.extent = w->extent;
    memory_pool* pool = c->pool;
    // Reuse clears the whole array: with 6 records allocated and 4 wanted, all 6 are zeroed. If a
    // larger array cannot be had, the allocated count drops to 0 to match the null pointer.
    if (c->series == nullptr || w->series_allocated < c->series_count) {
        c->series = static_cast<graph_series*>(pool_alloc_2002(pool, sizeof(graph_series) * c->series_count));
        if (c->series == nullptr) {
            w->series_allocated = 0;
            set_error(c, 31, 101);
            return static_cast<int32_t>(sizeof(graph_series) * c->series_count);
        }
        w->series_allocated = c->series_count;
    } else {
        std::memset(static_cast<void*>(c->series), 0, sizeof(graph_series) * w->series_allocated);
    }
    if (int32_t rc = begin_axis(c, c->haxis, 2); rc != 0) {
        set_error(c, 31, 104);
        return rc;
    }
    if (int32_t rc = begin_axis(c, c->vaxis, 1); rc != 0) {
        set_error(c, 31, 105);
        return rc;
    }
    if ((c->graph_flags & graph_flag::frame_lines) != 0) {
        for (graph_axis** a : {&c->raxis, &c->taxis}) {
            // The extra axes are optional. When one cannot be made, the flag is cleared and the
            // plot goes on; slot_count is derived from the flag afterwards and falls back to 2.
            if (fresh(pool, *a) == nullptr) {
                set_error(c, 31, a == &c->raxis ? 106 : 107);
                c->graph_flags &= ~graph_flag::frame_lines;
                break;
            }
            (*a)->number = a == &c->raxis ? 3 : 4;
            (*a)->label_offset = -1.0;
            if (a == &c->raxis) (*a)->value_gap = (*a)->label_gap = (*a)->start_offset = (*a)->end_offset = -1.0;
            std::memset((*a)->line_color, ' ', 16);
            (*a)->flags = 0x1f0;
        }
    } else {
        if (c->raxis != nullptr) c->raxis->flags |= axis_flag::not_drawn;
        if (c->taxis != nullptr) c->taxis->flags |= axis_flag::not_drawn;
    }
    w->slot_count = (c->graph_flags & graph_flag::frame_lines) != 0 ? 4 : 2;
    std::memset(w->slots, 0, sizeof w->slots);
    struct {
        uint32_t flag;
        reference_line_set** set;
        int16_t number;
    } refs[] = {{graph_flag::href, &c->href_set, 111}, {graph_flag::vref, &c->vref_set, 112}};
    for (auto& r : refs) {
        if ((c->graph_flags & r.flag) == 0) continue;
        if (fresh(pool, *r.set) == nullptr) {
            set_error(c, 31, r.number);
            c->graph_flags &= ~r.flag;
            continue;
        }
        std::memset((*r.set)->color, ' ', 16);
    }
    if (c->series_count < 2) c->graph_flags |= graph_flag::no_legend;
    if ((c->graph_flags & graph_flag::no_legend) == 0) {
        // Read before fresh clears the legend, which would wipe this pointer.
        counted_label* title = c->legend != nullptr ? c->legend->title : nullptr;
        if (fresh(pool, c->legend) == nullptr || fresh(pool, title) == nullptr ||
            fresh(pool, w->symbol_request) == nullptr) {
            set_error(c, 31, 108);
            c->legend = nullptr;
            c->graph_flags |= graph_flag::no_legend;
        } else {
            c->legend->title = title;
            std::memset(title->text, ' ', 256);
            std::memset(c->legend->texts, ' ', sizeof c->legend->texts);
            c->legend->wanted = -1;
        }
    } else {
        c->legend = nullptr;
    }
    c->size_units = static_cast<uint32_t>(gfx_unit::cells);
    c->inset_units = static_cast<int32_t>(gfx_unit::cells);
    c->inset_left = c->inset_right = c->inset_bottom = c->inset_top = 0;
    std::memset(c->entry_name, ' ', 8);
    c->name_length = 0;
    std::memset(c->name_text, ' ', 256);
    std::memset(c->description, ' ', 256);
    std::memset(c->frame_fill, ' ', 16);
    c->entry_name_string = c->description_string = nullptr;
    for (int32_t i = 0; i < c->series_count; ++i) {
        graph_series& s = c->series[i];
        s.status = '1';
        std::memset(s.label, ' ', 256);
        std::memset(s.line_color, ' ', 16);
        std::memset(s.symbol_color, ' ', 16);
        std::memset(s.symbol_name, ' ', 8);
        s.interpolation = '0';
        s.baseline = 0;
    }
    c->annotate_plot = nullptr;
    // Copied only now, because the steps above may have switched off frame or reference lines or
    // switched on no_legend; an earlier copy could announce records that do not exist.
    w->flags = c->graph_flags;
    std::memcpy(w->library, c->graph_library, 8);
    // Later destinations are filed in a catalogue named after them (32
    // characters at most).
    std::memset(w->catalog_text, 0, sizeof w->catalog_text);
    // The first destination takes the context's catalogue name, "GSEG" with length 4 unless
    // changed after graph_open. Lengths are clipped before the copy: 40 gives 32, -1 gives 0.
    if (c->destination_index == 0 || d == nullptr || d->name == nullptr) {
        const int n = c->catalog_name_length[0] > 32 ? 32 : c->catalog_name_length[0] < 0 ? 0 : c->catalog_name_length[0];
        if (c->catalog_name != nullptr) std::memcpy(w->catalog_text, c->catalog_name, static_cast<size_t>(n));
        w->catalog.length = w->catalog.length_again = static_cast<int16_t>(n);
    } else {
        const int n = d->name_length > 32 ? 32 : d->name_length < 0 ? 0 : d->name_length;
        std::memcpy(w->catalog_text, d->name, static_cast<size_t>(n));
        w->catalog.length = w->catalog.length_again = static_cast<int16_t>(n);
    }
    w->catalog.text = w->catalog_text;
    // Checked last, so a device failure returns -1 with the plot's records already set up but no
    // environment fetched.
    if (gfx_device_check(w->device) != 0) {
        set_error(c, 33, 100);
        return -1;
    }
    w->environment = gfx_session_environment(nullptr, nullptr);
    return 0;
}

// Gives up the destination list, so graph_begin returns -10 until graph_open fetches another. The
// result is 0 on every path and does not tell whether entries were delivered.
int32_t graph_finish(graph_context** context) {
    graph_context* c = context != nullptr ? *context : nullptr;
    if (c == nullptr || c->work == nullptr) return 0;
    graph_work* w = c->work;
    if (c->destinations != nullptr) {
        const int32_t n = c->destinations->count > 0 ? c->destinations->count : 0;
        // At least one element is requested, so an empty list does not ask for zero bytes. Both
        // arrays live until graph_close destroys pool2.
        auto* slots = static_cast<gfx_entry_slot*>(pool_alloc_2002(w->pool2, sizeof(gfx_entry_slot) * (n > 0 ? n : 1)));
        auto* cells = static_cast<pxo_attribute*>(pool_alloc_2002(w->pool2, sizeof(pxo_attribute) * (n > 0 ? n : 1)));
        if (slots != nullptr && cells != nullptr) {
            for (int32_t k = 0; k < n && k < w->entry_capacity; ++k) {
                // Slot k belongs to destination k. An entry whose field eight is not 8 is passed
                // over without filling its slot, so the others keep their positions.
                if (w->entries[k].eight != 8) continue;
                cells[k] = pxo_cell(0, pxo_type::record);
                cells[k].value.address = &w->entries[k];
                slots[k].count = 1;
                slots[k].cells = &cells[k];
            }
            pxo_attribute hand[2] = {pxo_cell(pxo_key::destinations, pxo_type::record),
                                     pxo_cell(pxo_key::segment, pxo_type::record)};
            hand[0].value.address = c->destinations;
            hand[1].value.address = slots;
            pxo_send(c->pxo_manager, pxo_op::deliver_segment, hand);
        }
        pxo_attribute release = pxo_cell(pxo_key::destinations, pxo_type::record);
        release.value.address = c->destinations;
        pxo_send(c->pxo_manager, pxo_op::release_destinations, 1, &release);
        // The null pointer keeps graph_close from releasing the list a second time.
        c->destinations = nullptr;
    }
    return 0;
}

int32_t graph_close(graph_context** context) {
    graph_context* c = context != nullptr ? *context : nullptr;
    if (c == nullptr || c->work == nullptr) return -11;
    graph_work* w = c->work;
    if (c->destinations != nullptr) {
        pxo_attribute release = pxo_cell(pxo_key::destinations, pxo_type::record);
        release.value.address = c->destinations;
        pxo_send(c->pxo_manager, pxo_op::release_destinations, 1, &release);
        c->destinations = nullptr;
    }
    if (w->pool1 != nullptr) pool_destroy(w->pool1);
    if (w->pool2 != nullptr) pool_destroy(w->pool2);
    // The flag and the pool pointer are read before the pool is destroyed, because a context made
    // by graph_open lives in that pool.
    const bool made = (w->state & 0x1) != 0;
    memory_pool* pool = c->pool;
    *context = nullptr;
    if (made) pool_destroy(pool);
    return 0;
}

// The step's graph context, closed once when the step ends.
int32_t close_graphics_output() {
    procedure_state* state = current_state();
    if (state == nullptr || state->graphics == nullptr || state->graphics->graph_context == nullptr) return 0;
    auto* c = static_cast<graph_context*>(state->graphics->graph_context);
    // graph_close nulls only the local pointer c, so the step's own pointer is cleared separately;
    // a second call then returns early.
    graph_close(&c);
    state->graphics->graph_context = nullptr;
    return 0;
}

}  // namespace lfx
