// The host's device graphics: the graphics routines (table 116) drawing
// graph segments as SVG, the annotate processor (table 117), and the graphs
// they finish, which the output system places in the output tree when the
// renderer hands the entries over.
#pragma once

#include <string>
#include <vector>

#include "contract/graphics_records.h"

namespace lfxhost {

class session;

namespace graphics {

// A graph filed in its catalogue.
struct finished_graph {
    std::string entry;        // entry name
    std::string full_name;    // LIBRARY.CATALOG.ENTRY
    std::string description;  // as given (escaped only when written)
    std::string path;         // the SVG file
    std::string inline_svg;   // the picture without the XML prolog
};

// Binds the graphics routines and the annotate processor.
void bind_graphics_routines(session& s);

// The destination list the output manager gives the renderer: one
// destination per name ("LISTING" unless set otherwise).
lfx::gfx_destination_list* destination_list(const std::vector<std::string>& names);

// Takes the graph filed under an entry name of a catalogue (null when none
// waits).
bool take_finished_graph(const std::string& entry, finished_graph& out);

// Test hooks: the graphs filed so far in this run, and the SVG of every
// segment the next segment creations make (appended in order).
const std::vector<finished_graph>& filed_graphs();
void clear_filed_graphs();

}  // namespace graphics
}  // namespace lfxhost
