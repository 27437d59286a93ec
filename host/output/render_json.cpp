// The JSON document of a run: every output object with its raw values, the
// surface that end-to-end tests read.
#include <cmath>
#include <nlohmann/json.hpp>

#include "kernel/interrupt.h"
#include "output/format.h"
#include "output/render.h"

namespace lfxhost::output {

namespace {

using json = nlohmann::ordered_json;

json value_json(const value& v) {
    switch (v.t) {
        case value::type::text:
            return v.text;
        case value::type::integer:
            return v.integer;
        case value::type::number:
            // Zero has one spelling: a negative zero is written as 0.
            if (std::isfinite(v.number)) return v.number == 0 ? 0.0 : v.number;
            {
                // null for the ordinary missing value, NaNs and the blank
                // cell ("._", a cell with nothing in it); ".A" to ".Z" as
                // those strings; infinities as "Infinity"/"-Infinity".
                const std::string special = special_missing_name(v.number);
                if (special.empty() || special == "._") return nullptr;
                return special;
            }
    }
    return nullptr;
}

json node_json(const node& n, bool with_compact_rows = true);

// A node's JSON whose rows kept by column are written one by one to `out`
// (a graph's data may run to a million rows).  Half a second after an
// interrupt the rest of a level's children or of the rows is left out, the
// document staying well formed, and cut_short is set.
void write_node_json(const node& n, const json_stream::sink& out, bool& cut_short) {
    if (n.type == node_type::level) {
        json head;
        head["type"] = node_type_name(n.type);
        head["name"] = n.name;
        head["label"] = n.label;
        head["template"] = n.template_name;
        if (!n.level_type.empty()) head["level_type"] = n.level_type;
        std::string text = head.dump(-1, ' ', false, json::error_handler_t::replace);
        text.pop_back();
        out(text + ",\"children\": [");
        for (size_t k = 0; k < n.children.size(); ++k) {
            if (cut_short || (k > 0 && interrupt_grace_over())) {
                cut_short = true;
                break;
            }
            out(k == 0 ? "\n" : ",\n");
            write_node_json(*n.children[k], out, cut_short);
        }
        out("]}");
        return;
    }
    if (!n.compact) {
        out(node_json(n).dump(1, ' ', false, json::error_handler_t::replace));
        return;
    }
    std::string head = node_json(n, false).dump(1, ' ', false, json::error_handler_t::replace);
    // The object without its closing brace, then its rows.
    while (!head.empty() && head.back() != '}') head.pop_back();
    if (!head.empty()) head.pop_back();
    while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
    head += ",\n \"rows\": [";
    out(head);
    std::string chunk;
    for (size_t i = 0; i < n.compact->count; ++i) {
        if ((i & 1023) == 1023 && interrupt_grace_over()) {
            cut_short = true;
            break;
        }
        json o = json::object();
        for (size_t k = 0; k < n.columns.size(); ++k) o[n.columns[k].name] = value_json(cell_value(n, i, k));
        chunk += (i == 0 ? "\n  " : ",\n  ") + o.dump(-1, ' ', false, json::error_handler_t::replace);
        if (chunk.size() > (1u << 16)) {
            out(chunk);
            chunk.clear();
        }
    }
    chunk += "\n ]\n}";
    out(chunk);
}

json node_json(const node& n, bool with_compact_rows) {
    json j;
    j["type"] = node_type_name(n.type);
    j["name"] = n.name;
    j["label"] = n.label;
    j["template"] = n.template_name;
    if (n.type == node_type::level) {
        if (!n.level_type.empty()) j["level_type"] = n.level_type;
        if (n.hidden) j["hidden"] = true;
        json children = json::array();
        for (const auto& c : n.children) children.push_back(node_json(*c));
        j["children"] = std::move(children);
        return j;
    }
    if (n.hidden) j["hidden"] = true;
    if (!n.description.empty()) j["description"] = n.description;
    if (!n.titles.empty()) j["titles"] = n.titles;
    if (!n.notes.empty()) j["notes"] = n.notes;
    if (n.type == node_type::text) {
        json lines = json::array();
        for (const std::string& l : n.lines) lines.push_back(l == "\x01" ? std::string("-") : l);
        j["lines"] = std::move(lines);
        if (n.preformatted) j["preformatted"] = true;
    } else {
        json columns = json::array();
        for (const column& c : n.columns)
            columns.push_back({{"name", c.name}, {"label", c.label}, {"kind", column_kind_name(c.kind)}});
        j["columns"] = std::move(columns);
        json rows = json::array();
        if (n.compact && with_compact_rows) {
            for (size_t i = 0; i < n.compact->count; ++i) {
                json o = json::object();
                for (size_t k = 0; k < n.columns.size(); ++k) o[n.columns[k].name] = value_json(cell_value(n, i, k));
                rows.push_back(std::move(o));
            }
        }
        for (const row& r : n.rows) {
            json o = json::object();
            for (size_t k = 0; k < n.columns.size() && k < r.size(); ++k) o[n.columns[k].name] = value_json(r[k]);
            rows.push_back(std::move(o));
        }
        if (!n.compact || with_compact_rows) j["rows"] = std::move(rows);
    }
    if (!n.dynamics.empty()) {
        json d = json::object();
        for (const auto& [k, v] : n.dynamics) d[k] = value_json(v);
        j["dynamics"] = std::move(d);
    }
    return j;
}

}  // namespace

json step_json(const step_output& s) {
    json output = json::array();
    for (const auto& n : s.nodes) output.push_back(node_json(*n));
    return {{"procedure", s.procedure}, {"rc", s.return_code}, {"output", std::move(output)}};
}

void json_stream::begin_document() {
    out_("{\n \"steps\": [");
    first_step_ = true;
}

void json_stream::begin_step(const std::string& procedure) {
    out_(std::string(first_step_ ? "\n" : ",\n") + "{\"procedure\": " +
         json(procedure).dump(-1, ' ', false, json::error_handler_t::replace) + ",\n\"output\": [");
    first_step_ = false;
    first_node_ = true;
    cut_short_ = false;
}

void json_stream::write(const node& n) {
    out_(first_node_ ? "\n" : ",\n");
    first_node_ = false;
    write_node_json(n, out_, cut_short_);
}

void json_stream::end_step(int64_t return_code) {
    out_("\n],\n\"rc\": " + std::to_string(return_code) + (cut_short_ ? ",\n\"truncated\": true}" : "}"));
}

void json_stream::end_document() { out_("\n ]\n}\n"); }

std::string render_json(const document& doc) {
    json steps = json::array();
    for (const step_output& s : doc.steps) steps.push_back(step_json(s));
    json root;
    root["steps"] = std::move(steps);
    return root.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace lfxhost::output
