// The JSON document of a run: every output object with its raw values, the
// surface that end-to-end tests read.
//
// The document is the text nlohmann's serializer makes of the tree that
// step_json builds (indent 1), but a table's rows and a graph's data are
// written straight from the output tree, so that the time is linear in the
// cells and no copy of a large table is made.  A table's rows are objects
// keyed by its columns' names; a graph's data ("data") are held by column,
// each column's name once with the array of its values, one to a point.  A
// graph whose points are the rows kept by column that a node written whole
// before it in the step holds (the hidden table it is drawn from, or a
// graph drawn from the same) names that node's place instead ("data_from":
// its index in the step's output, then in each level's children).
#include <charconv>
#include <cstdio>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "kernel/interrupt.h"
#include "output/format.h"
#include "output/render.h"

namespace lfxhost::output {

namespace {

using json = nlohmann::ordered_json;

// Invalid UTF-8 is written as the replacement character.
std::string dumped(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

// A text as a JSON string: printable ASCII without quotes or backslashes
// as it is, anything else escaped by the serializer.
void put_string(std::string& out, const std::string& s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += dumped(json(s), -1);
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

// A number of a number column: null for the ordinary missing value, NaNs
// and the blank cell ("._", a cell with nothing in it); ".A" to ".Z" as
// those strings; infinities as "Infinity"/"-Infinity".  Zero has one
// spelling: a negative zero is written as 0.
void put_number(std::string& out, double x) {
    if (std::isfinite(x)) {
        // The serializer's shortest round-trip spelling of a double.
        char buffer[64];
        const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x == 0 ? 0.0 : x);
        out.append(buffer, static_cast<size_t>(end - buffer));
        return;
    }
    const std::string special = special_missing_name(x);
    if (special.empty() || special == "._")
        out += "null";
    else
        put_string(out, special);
}

void put_integer(std::string& out, int64_t x) {
    char buffer[24];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    out.append(buffer, static_cast<size_t>(end - buffer));
}

void put_value(std::string& out, const value& v) {
    switch (v.t) {
        case value::type::text:
            put_string(out, v.text);
            return;
        case value::type::integer:
            put_integer(out, v.integer);
            return;
        case value::type::number:
            put_number(out, v.number);
            return;
    }
    out += "null";
}

json value_json(const value& v) {
    switch (v.t) {
        case value::type::text:
            return v.text;
        case value::type::integer:
            return v.integer;
        case value::type::number:
            if (std::isfinite(v.number)) return v.number == 0 ? 0.0 : v.number;
            {
                const std::string special = special_missing_name(v.number);
                if (special.empty() || special == "._") return nullptr;
                return special;
            }
    }
    return nullptr;
}

// The value of a cell kept by column, written as put_value writes the value
// cell_value gives.
void put_compact_cell(std::string& out, const node& n, size_t i, size_t j) {
    const compact_rows& c = *n.compact;
    if (i < c.count && j < c.columns.size() && j < n.columns.size()) {
        const compact_rows::column_cells& cells = c.columns[j];
        switch (n.columns[j].kind) {
            case column_kind::number:
                if (i < cells.numbers.size()) return put_number(out, cells.numbers[i]);
                break;
            case column_kind::integer:
                if (i < cells.integers.size()) return put_integer(out, cells.integers[i]);
                break;
            case column_kind::text:
                if (i < cells.texts.size()) return put_string(out, cells.texts[i]);
                break;
        }
    }
    out += "null";  // the ordinary missing value
}

// The points of a graph's data: its rows kept by column, then its rows
// kept as rows (a graph drawn from a table of rows has a copy of them).
size_t point_count(const node& n) { return (n.compact ? n.compact->count : 0) + n.rows.size(); }

bool same_columns(const std::vector<column>& a, const std::vector<column>& b) {
    if (a.size() != b.size()) return false;
    for (size_t j = 0; j < a.size(); ++j)
        if (a[j].kind != b[j].kind || a[j].name != b[j].name) return false;
    return true;
}

// Whether the node that `source` names holds rows kept by column that are
// exactly n's: the same store, as many rows, the same columns, and none
// besides.
bool holds_rows_of(const json_stream::data_source& source, const node& n) {
    return !source.place.empty() && n.compact && n.rows.empty() && source.store.lock() == n.compact &&
           source.count == n.compact->count && same_columns(source.columns, n.columns);
}

// The place of the node written whole earlier in the step that holds
// graph n's data, or null: the graph's data are then that node's.
const std::vector<size_t>* data_held(const json_stream::data_source& source, const node& n) {
    if (n.type != node_type::graph || !holds_rows_of(source, n)) return nullptr;
    return &source.place;
}

// Node n (a table or a graph), whose rows kept by column were just written
// whole at source.at, holds them for the graphs that follow, unless an
// earlier node holds them already.
void hold_rows(json_stream::data_source& source, const node& n) {
    if (!n.compact || !n.rows.empty() || holds_rows_of(source, n)) return;
    source.store = n.compact;
    source.count = n.compact->count;
    source.columns = n.columns;
    source.place = source.at;
}

// The value of point i in column j, written as put_value writes it (a
// point short of the column: the ordinary missing value).
void put_point_cell(std::string& out, const node& n, size_t i, size_t j) {
    const size_t by_column = n.compact ? n.compact->count : 0;
    if (i < by_column) return put_compact_cell(out, n, i, j);
    const row& r = n.rows[i - by_column];
    if (j < r.size()) return put_value(out, r[j]);
    out += "null";
}

value point_value(const node& n, size_t i, size_t j) {
    const size_t by_column = n.compact ? n.compact->count : 0;
    if (i < by_column) return cell_value(n, i, j);
    const row& r = n.rows[i - by_column];
    if (j < r.size()) return r[j];
    return value::of_number(std::numeric_limits<double>::quiet_NaN());
}

// The members of a row's object.  A row is an object keyed by its columns'
// names, its cells set one after the other: a name that two columns share
// keeps the place of the first and the value of the last.
class row_members {
public:
    explicit row_members(const std::vector<column>& columns) : columns_(columns) {
        keys_.reserve(columns.size());
        for (const column& c : columns) {
            std::string key;
            put_string(key, c.name);
            keys_.push_back(std::move(key));
        }
        all_ = members(columns.size());
    }

    // The columns that give the members of a row of `cells` cells, in the
    // members' order.
    const std::vector<size_t>& of(size_t cells) {
        if (cells >= columns_.size()) return all_;
        if (cells != part_cells_) {
            part_ = members(cells);
            part_cells_ = cells;
        }
        return part_;
    }

    // The member's name, and as a JSON string.
    const std::string& name(size_t j) const { return columns_[j].name; }
    const std::string& key(size_t j) const { return keys_[j]; }

private:
    std::vector<size_t> members(size_t cells) const {
        std::vector<size_t> order;
        std::unordered_map<std::string_view, size_t> place;
        place.reserve(cells);
        for (size_t j = 0; j < cells; ++j) {
            const auto [it, added] = place.emplace(columns_[j].name, order.size());
            if (added)
                order.push_back(j);
            else
                order[it->second] = j;
        }
        return order;
    }

    const std::vector<column>& columns_;
    std::vector<std::string> keys_;
    std::vector<size_t> all_;
    std::vector<size_t> part_;
    size_t part_cells_ = static_cast<size_t>(-1);
};

// Text written in order, handed to the sink (when there is one) in pieces
// of about 64 KB.
struct text_out {
    std::string text;
    const json_stream::sink* sink = nullptr;
    // Set when the text is streamed: the rows of a table are then left out
    // once an interrupt's grace is over (a table of a million rows takes
    // seconds to write), and this says so.
    bool* cut_short = nullptr;

    // Whether the rest of a table's rows is left out, asked every 1024 rows.
    bool stop_at(size_t i) {
        if (cut_short == nullptr) return false;
        if (!*cut_short && ((i & 1023) != 1023 || !interrupt_grace_over())) return false;
        *cut_short = true;
        return true;
    }

    void spill() {
        if (sink != nullptr && text.size() >= (1u << 16)) {
            (*sink)(text);
            text.clear();
        }
    }
    void indent(int depth) { text.append(static_cast<size_t>(depth), ' '); }
};

// An object or array written as the serializer writes one with indent 1
// whose opening bracket stands `depth` levels deep.
class pretty {
public:
    pretty(text_out& o, int depth, char open, char close) : o_(o), depth_(depth), close_(close) { o_.text += open; }

    // Starts the next element.
    void next() {
        o_.text += first_ ? "\n" : ",\n";
        first_ = false;
        o_.indent(depth_ + 1);
    }
    // Starts the next member, with its name.
    void next(const char* name) {
        next();
        o_.text += '"';
        o_.text += name;
        o_.text += "\": ";
    }
    // Each member of a small object, its values written by the serializer.
    void members(const json& j) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            next();
            put_string(o_.text, it.key());
            o_.text += ": ";
            nested(it.value());
        }
    }
    // A value written by the serializer at this depth.
    void nested(const json& v) {
        const std::string text = dumped(v, 1);
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
            o_.text.append(text, from, at + 1 - from);
            o_.indent(depth_ + 1);
        }
        o_.text.append(text, from, std::string::npos);
    }
    void end() {
        if (!first_) {
            o_.text += '\n';
            o_.indent(depth_);
        }
        o_.text += close_;
    }

private:
    text_out& o_;
    int depth_;
    char close_;
    bool first_ = true;
};

bool has_rows(const node& n) { return n.type != node_type::level && n.type != node_type::text; }

// A node's members before its children or rows.
json node_head(const node& n) {
    json j;
    j["type"] = node_type_name(n.type);
    j["name"] = n.name;
    j["label"] = n.label;
    j["template"] = n.template_name;
    if (n.type == node_type::level) {
        if (!n.level_type.empty()) j["level_type"] = n.level_type;
        if (n.hidden) j["hidden"] = true;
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
    }
    return j;
}

// A node's dynamic variables (levels have none in the document).
json node_dynamics(const node& n) {
    json d = json::object();
    for (const auto& [k, v] : n.dynamics) d[k] = value_json(v);
    return d;
}

// The members of node_head's object, written into `object` as the
// serializer writes them, without building the object: the streamed
// document needs no object of the library (whose destruction may itself ask
// for memory, and memory may be what ran out).
void put_head_members(text_out& o, pretty& object, const node& n, int depth) {
    auto text_member = [&](const char* name, const std::string& text) {
        object.next(name);
        put_string(o.text, text);
    };
    auto texts_member = [&](const char* name, const std::vector<std::string>& texts, bool rules) {
        object.next(name);
        pretty array(o, depth + 1, '[', ']');
        for (const std::string& t : texts) {
            array.next();
            if (rules && t == "\x01")
                o.text += "\"-\"";
            else
                put_string(o.text, t);
        }
        array.end();
    };
    text_member("type", node_type_name(n.type));
    text_member("name", n.name);
    text_member("label", n.label);
    text_member("template", n.template_name);
    if (n.type == node_type::level) {
        if (!n.level_type.empty()) text_member("level_type", n.level_type);
        if (n.hidden) {
            object.next("hidden");
            o.text += "true";
        }
        return;
    }
    if (n.hidden) {
        object.next("hidden");
        o.text += "true";
    }
    if (!n.description.empty()) text_member("description", n.description);
    if (!n.titles.empty()) texts_member("titles", n.titles, false);
    if (!n.notes.empty()) texts_member("notes", n.notes, false);
    if (n.type == node_type::text) {
        texts_member("lines", n.lines, true);
        if (n.preformatted) {
            object.next("preformatted");
            o.text += "true";
        }
    } else {
        object.next("columns");
        pretty columns(o, depth + 1, '[', ']');
        for (const column& c : n.columns) {
            columns.next();
            pretty member(o, depth + 2, '{', '}');
            member.next("name");
            put_string(o.text, c.name);
            member.next("label");
            put_string(o.text, c.label);
            member.next("kind");
            put_string(o.text, column_kind_name(c.kind));
            member.end();
        }
        columns.end();
    }
}

// node_dynamics's object as the serializer writes it, its opening brace
// `depth` levels deep.
void put_dynamics(text_out& o, const node& n, int depth) {
    pretty object(o, depth, '{', '}');
    for (const auto& [k, v] : n.dynamics) {
        object.next();
        put_string(o.text, k);
        o.text += ": ";
        put_value(o.text, v);
    }
    object.end();
}

// A row's object on one line, as dump(-1) writes it.
template <typename Cell>
void put_row_line(std::string& out, const row_members& keys, const std::vector<size_t>& members, Cell cell) {
    out += '{';
    for (size_t m = 0; m < members.size(); ++m) {
        if (m > 0) out += ',';
        out += keys.key(members[m]);
        out += ':';
        cell(members[m]);
    }
    out += '}';
}

// A row's object whose opening brace stands `depth` levels deep, as dump(1)
// writes it.
template <typename Cell>
void put_row_pretty(text_out& o, int depth, const row_members& keys, const std::vector<size_t>& members, Cell cell) {
    if (members.empty()) {
        o.text += "{}";
        return;
    }
    o.text += "{\n";
    for (size_t m = 0; m < members.size(); ++m) {
        if (m > 0) o.text += ",\n";
        o.indent(depth + 1);
        o.text += keys.key(members[m]);
        o.text += ": ";
        cell(members[m]);
    }
    o.text += '\n';
    o.indent(depth);
    o.text += '}';
}

// The rows of a table (those kept by column first), as the array of
// objects that dump(1) writes `depth` levels deep.
void put_rows_pretty(text_out& o, const node& n, int depth) {
    pretty rows(o, depth, '[', ']');
    row_members keys(n.columns);
    if (n.compact) {
        const std::vector<size_t>& members = keys.of(n.columns.size());
        for (size_t i = 0; i < n.compact->count; ++i) {
            if (o.stop_at(i)) break;
            rows.next();
            put_row_pretty(o, depth + 1, keys, members, [&](size_t j) { put_compact_cell(o.text, n, i, j); });
            o.spill();
        }
    }
    for (size_t i = 0; i < n.rows.size(); ++i) {
        if (o.stop_at(i)) break;
        const row& r = n.rows[i];
        rows.next();
        put_row_pretty(o, depth + 1, keys, keys.of(r.size()), [&](size_t j) { put_value(o.text, r[j]); });
        o.spill();
    }
    rows.end();
}

// A graph's data by column, as the object of arrays that dump(1) writes
// `depth` levels deep (the whole document; the streamed one writes a
// graph with write_graph_json).
void put_data_pretty(text_out& o, const node& n, int depth) {
    pretty data(o, depth, '{', '}');
    row_members keys(n.columns);
    const size_t count = point_count(n);
    for (size_t j : keys.of(n.columns.size())) {
        data.next();
        o.text += keys.key(j);
        o.text += ": ";
        pretty values(o, depth + 1, '[', ']');
        for (size_t i = 0; i < count; ++i) {
            values.next();
            put_point_cell(o.text, n, i, j);
        }
        values.end();
    }
    data.end();
}

// A place in the step (data_source) as the array dump(1) writes `depth`
// levels deep.
void put_place_pretty(text_out& o, const std::vector<size_t>& place, int depth) {
    pretty array(o, depth, '[', ']');
    for (size_t k : place) {
        array.next();
        put_integer(o.text, static_cast<int64_t>(k));
    }
    array.end();
}

// A node as dump(1) writes the object node_json makes of it, its opening
// brace `depth` levels deep; `source` is where it stands in the step.
void put_node_pretty(text_out& o, const node& n, int depth, json_stream::data_source& source) {
    pretty object(o, depth, '{', '}');
    put_head_members(o, object, n, depth);
    if (n.type == node_type::level) {
        object.next("children");
        pretty children(o, depth + 1, '[', ']');
        for (size_t k = 0; k < n.children.size(); ++k) {
            children.next();
            source.at.push_back(k);
            put_node_pretty(o, *n.children[k], depth + 2, source);
            source.at.pop_back();
        }
        children.end();
        object.end();
        return;
    }
    const bool whole_before = o.cut_short == nullptr || !*o.cut_short;
    if (const auto* place = data_held(source, n)) {
        object.next("data_from");
        put_place_pretty(o, *place, depth + 1);
    } else if (n.type == node_type::graph) {
        object.next("data");
        put_data_pretty(o, n, depth + 1);
        hold_rows(source, n);
    } else if (has_rows(n)) {
        object.next("rows");
        put_rows_pretty(o, n, depth + 1);
        if (whole_before && (o.cut_short == nullptr || !*o.cut_short)) hold_rows(source, n);
    }
    if (!n.dynamics.empty()) {
        object.next("dynamics");
        put_dynamics(o, n, depth + 1);
    }
    object.end();
    o.spill();
}

// A row's object built for the tree (members added in order, without the
// serializer's search of the members).
template <typename Cell>
json row_json(const row_members& keys, const std::vector<size_t>& members, Cell cell) {
    json o = json::object();
    auto& object = o.get_ref<json::object_t&>();
    object.reserve(members.size());
    for (size_t j : members) object.emplace_back(keys.name(j), value_json(cell(j)));
    return o;
}

json node_json(const node& n, json_stream::data_source& source) {
    json j = node_head(n);
    if (n.type == node_type::level) {
        json children = json::array();
        for (size_t k = 0; k < n.children.size(); ++k) {
            source.at.push_back(k);
            children.push_back(node_json(*n.children[k], source));
            source.at.pop_back();
        }
        j["children"] = std::move(children);
        return j;
    }
    if (const auto* place = data_held(source, n)) {
        j["data_from"] = *place;
    } else if (n.type == node_type::graph) {
        json data = json::object();
        auto& columns = data.get_ref<json::object_t&>();
        row_members keys(n.columns);
        const size_t count = point_count(n);
        for (size_t k : keys.of(n.columns.size())) {
            json values = json::array();
            auto& array = values.get_ref<json::array_t&>();
            array.reserve(count);
            for (size_t i = 0; i < count; ++i) array.push_back(value_json(point_value(n, i, k)));
            columns.emplace_back(keys.name(k), std::move(values));
        }
        j["data"] = std::move(data);
        hold_rows(source, n);
    } else if (has_rows(n)) {
        json rows = json::array();
        row_members keys(n.columns);
        if (n.compact) {
            const std::vector<size_t>& members = keys.of(n.columns.size());
            for (size_t i = 0; i < n.compact->count; ++i)
                rows.push_back(row_json(keys, members, [&](size_t k) { return cell_value(n, i, k); }));
        }
        for (const row& r : n.rows) rows.push_back(row_json(keys, keys.of(r.size()), [&](size_t k) { return r[k]; }));
        j["rows"] = std::move(rows);
        hold_rows(source, n);
    }
    if (!n.dynamics.empty()) j["dynamics"] = node_dynamics(n);
    return j;
}

// A graph of the streamed document: its data come last, each column's
// values on one line, or the place of the node written whole before it
// that holds them.  Half a second after an interrupt the rest of the values
// is left out (asked every 1024 values, as a table's rows are), the
// document staying well formed, and cut_short is set.
void write_graph_json(const node& n, text_out& o, const json_stream::sink& out, json_stream::data_source& source,
                      bool& cut_short) {
    {
        // The object without its closing brace, then its data.
        pretty object(o, 0, '{', '}');
        put_head_members(o, object, n, 0);
        if (!n.dynamics.empty()) {
            object.next("dynamics");
            put_dynamics(o, n, 1);
        }
        if (const auto* place = data_held(source, n)) {
            object.next("data_from");
            put_place_pretty(o, *place, 1);
            o.text += "\n}";
            out(o.text);
            return;
        }
    }
    o.text += ",\n \"data\": {";
    out(o.text);
    o.text.clear();
    bool whole = true;
    row_members keys(n.columns);
    const size_t count = point_count(n);
    size_t cells = 0;
    bool first = true;
    for (size_t j : keys.of(n.columns.size())) {
        o.text += first ? "\n  " : ",\n  ";
        first = false;
        o.text += keys.key(j);
        o.text += ": [";
        for (size_t i = 0; i < count; ++i, ++cells) {
            if ((cells & 1023) == 1023 && interrupt_grace_over()) {
                whole = false;
                cut_short = true;
                break;
            }
            if (i > 0) o.text += ',';
            put_point_cell(o.text, n, i, j);
            o.spill();
        }
        o.text += ']';
        if (!whole) break;
    }
    o.text += n.columns.empty() ? "}\n}" : "\n }\n}";
    out(o.text);
    if (whole) hold_rows(source, n);
}

// A node of the streamed document, written to `out` piece by piece.  Half
// a second after an interrupt the rest of a level's children, of the rows
// or of a graph's values is left out, the document staying well formed,
// and cut_short is set.
void write_node_json(const node& n, const json_stream::sink& out, json_stream::kept_rows& kept,
                     json_stream::data_source& source, bool& cut_short, const char* lead) {
    if (n.type == node_type::level) {
        // The level's members on one line, as dump(-1) writes them.
        std::string text = lead;
        text += "{\"type\":";
        put_string(text, node_type_name(n.type));
        text += ",\"name\":";
        put_string(text, n.name);
        text += ",\"label\":";
        put_string(text, n.label);
        text += ",\"template\":";
        put_string(text, n.template_name);
        if (!n.level_type.empty()) {
            text += ",\"level_type\":";
            put_string(text, n.level_type);
        }
        if (n.hidden) text += ",\"hidden\":true";
        text += ",\"children\": [";
        out(text);
        for (size_t k = 0; k < n.children.size(); ++k) {
            if (cut_short || (k > 0 && interrupt_grace_over())) {
                cut_short = true;
                break;
            }
            // The separator goes with the child's first text: a child cut
            // off before it wrote anything leaves no dangling comma.
            source.at.push_back(k);
            write_node_json(*n.children[k], out, kept, source, cut_short, k == 0 ? "\n" : ",\n");
            source.at.pop_back();
        }
        out("]}");
        return;
    }
    text_out o;
    o.sink = &out;
    o.cut_short = &cut_short;
    o.text = lead;
    if (n.type == node_type::graph) {
        write_graph_json(n, o, out, source, cut_short);
        return;
    }
    if (!n.compact) {
        put_node_pretty(o, n, 0, source);
        if (!o.text.empty()) out(o.text);
        return;
    }
    // Rows kept by column (the hidden table of a graph's data, which may
    // run to a million rows) come last, a row to a line.
    {
        // The object without its closing brace, then its rows.
        pretty object(o, 0, '{', '}');
        put_head_members(o, object, n, 0);
        if (!n.dynamics.empty()) {
            object.next("dynamics");
            put_dynamics(o, n, 1);
        }
    }
    o.text += ",\n \"rows\": [";
    if (kept.store.lock() == n.compact && kept.count == n.compact->count && same_columns(kept.columns, n.columns)) {
        out(o.text);
        out(kept.text);
        out("\n ]\n}");
        hold_rows(source, n);
        return;
    }
    out(o.text);
    o.text.clear();
    // The rows' text is kept while it is within the limit.
    kept.store.reset();
    kept.text.clear();
    bool keep = true, whole = true;
    row_members keys(n.columns);
    const std::vector<size_t>& members = keys.of(n.columns.size());
    for (size_t i = 0; i < n.compact->count; ++i) {
        if ((i & 1023) == 1023 && interrupt_grace_over()) {
            whole = false;
            cut_short = true;
            break;
        }
        o.text += i == 0 ? "\n  " : ",\n  ";
        put_row_line(o.text, keys, members, [&](size_t j) { put_compact_cell(o.text, n, i, j); });
        if (o.text.size() >= (1u << 16)) {
            keep = keep && kept.text.size() + o.text.size() <= json_stream::kept_rows_limit;
            if (keep) kept.text += o.text;
            o.spill();
        }
    }
    keep = keep && whole && kept.text.size() + o.text.size() <= json_stream::kept_rows_limit;
    if (keep) {
        kept.text += o.text;
        kept.store = n.compact;
        kept.count = n.compact->count;
        kept.columns = n.columns;
    } else {
        std::string().swap(kept.text);
    }
    o.text += "\n ]\n}";
    out(o.text);
    if (whole) hold_rows(source, n);
}

}  // namespace

json step_json(const step_output& s) {
    json output = json::array();
    json_stream::data_source source;
    for (size_t k = 0; k < s.nodes.size(); ++k) {
        source.at = {k};
        output.push_back(node_json(*s.nodes[k], source));
    }
    return {{"procedure", s.procedure}, {"rc", s.return_code}, {"output", std::move(output)}};
}

void json_stream::emit(std::string_view text) {
    out_(text);  // first: text that could not be handed over was not written
    for (const char c : text) {
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"') {
                in_string_ = false;
                last_ = key_ ? 'k' : 'v';
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                key_ = !open_.empty() && open_.back() == '{' && (last_ == '{' || last_ == ',');
                break;
            case '{':
            case '[':
                open_.push_back(c);
                last_ = c;
                break;
            case '}':
            case ']':
                if (!open_.empty()) open_.pop_back();
                last_ = 'v';
                break;
            case ',':
            case ':':
                last_ = c;
                break;
            case ' ':
            case '\n':
            case '\r':
            case '\t':
                break;
            default:
                last_ = 'v';  // a number, true, false or null
        }
    }
}

// Ends what is open beyond `depth` brackets: a string, a member without its
// value, an element after its comma, then each object and array.  The texts
// are short enough to need no memory of their own (memory may be what ran
// out).
void json_stream::close_to(size_t depth) {
    if (in_string_) emit(escaped_ ? "\\\"" : "\"");
    if (last_ == 'k') emit(": null");
    while (open_.size() > depth) {
        if (last_ == ':') emit("null");
        if (last_ == ',') emit(open_.back() == '{' ? "\"cut\": true" : "null");
        emit(open_.back() == '{' ? "}" : "]");
    }
}

void json_stream::begin_document() {
    emit("{\n \"steps\": [");
    first_step_ = true;
}

void json_stream::begin_step(const std::string& procedure) {
    if (step_open_) end_step(-1);
    emit(first_step_ ? "\n{\"procedure\": \"" : ",\n{\"procedure\": \"");
    first_step_ = false;
    step_open_ = true;
    first_node_ = true;
    nodes_ = 0;
    source_ = {};
    cut_short_ = false;
    lost_ = false;
    // The name escaped a character at a time (a procedure's name is a word).
    for (const char c : procedure) {
        char escaped[8];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = c;
            emit(std::string_view(escaped, 2));
        } else if (u < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            emit(std::string_view(escaped, 6));
        } else {
            emit(std::string_view(&c, 1));
        }
    }
    emit("\",\n\"output\": [");
}

void json_stream::write(const node& n) {
    if (lost_) return;
    const size_t depth = open_.size();
    const bool first = first_node_;
    try {
        source_.at.assign(1, nodes_++);
        write_node_json(n, emit_, kept_, source_, cut_short_, first ? "\n" : ",\n");
    } catch (...) {
        // The node is closed where it was cut off, and the step is marked
        // truncated; the step's end closes the rest.
        close_to(depth);
        lose();
        kept_ = {};
        source_ = {};
        if (last_ != '[') first_node_ = false;
        throw;
    }
    first_node_ = false;
}

void json_stream::end_step(int64_t return_code) {
    if (!step_open_) return;
    kept_ = {};
    source_ = {};
    // Back to the step's output array (the document's object, its steps,
    // the step, its output).
    close_to(4);
    char number[32];
    const int length = std::snprintf(number, sizeof number, "%lld", static_cast<long long>(return_code));
    emit("\n],\n\"rc\": ");
    emit(std::string_view(number, static_cast<size_t>(length)));
    emit(cut_short_ ? ",\n\"truncated\": true}" : "}");
    step_open_ = false;
}

void json_stream::end_document() {
    if (step_open_) end_step(-1);
    close_to(2);
    emit("\n ]\n}\n");
}

std::string render_json(const document& doc) {
    // {"steps": [{"procedure", "rc", "output": [...]}]} as dump(1) writes it.
    text_out o;
    pretty root(o, 0, '{', '}');
    root.next("steps");
    pretty steps(o, 1, '[', ']');
    for (const step_output& s : doc.steps) {
        if (!s.not_run.empty()) continue;  // shown in the HTML report only
        steps.next();
        pretty step(o, 2, '{', '}');
        step.next("procedure");
        put_string(o.text, s.procedure);
        step.next("rc");
        put_integer(o.text, s.return_code);
        step.next("output");
        pretty output(o, 3, '[', ']');
        json_stream::data_source source;
        for (size_t k = 0; k < s.nodes.size(); ++k) {
            output.next();
            source.at = {k};
            put_node_pretty(o, *s.nodes[k], 4, source);
        }
        output.end();
        step.end();
    }
    steps.end();
    root.end();
    o.text += '\n';
    return std::move(o.text);
}

}  // namespace lfxhost::output
