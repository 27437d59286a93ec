// The three renderings of the output tree.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "output/output_tree.h"

namespace lfxhost::output {

struct listing_state {
    int page = 0;
    int line = 0;                     // lines written on the current page
    std::vector<std::string> titles;  // the titles of the current page
};

// One step's output as listing text for the line and page size.
std::string render_listing(const step_output& step, int line_size, int page_size, listing_state& state);

// The whole run as one self-contained HTML page.
std::string render_html(const document& doc);

// The whole run as JSON: {"steps": [{"procedure", "rc", "output": [...]}]}.
std::string render_json(const document& doc);

// One step of that document: {"procedure", "rc", "output": [...]}.
nlohmann::ordered_json step_json(const step_output& step);

// HTML text with &, <, >, " and ' escaped.
std::string html_escape(const std::string& text);

}  // namespace lfxhost::output
