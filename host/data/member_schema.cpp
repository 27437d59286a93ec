#include "data/member_schema.h"
#include "memory/json_tree.h"
#include "messages/shown_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>

#include "parser/program.h"

namespace lfxhost {

namespace {

// The document builder, keeping the place and text of the first fault
// instead of throwing it (a thrown number overflow carries no place), and
// refusing nesting deeper than a tree may be.
struct sidecar_parser : bounded_json_builder<nlohmann::json> {
    explicit sidecar_parser(nlohmann::json& doc) : bounded_json_builder(doc) {}
    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& e) {
        if (fault.empty()) {
            fault = e.what();
            at = position;
            placed = true;
        }
        return false;
    }
    std::string fault;
    std::size_t at = 0;  // characters read when the fault was met
    bool placed = false;
};

}  // namespace

bool read_sidecar(const std::string& path, sidecar& result, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "The metadata file " + path + " cannot be opened: " + std::strerror(errno) + ".";
        return false;
    }
    // Read into the string directly: a stream's insertion of a buffer
    // swallows a refused request and leaves the text cut short.
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Parsed through the parser's event interface so that every fault,
    // a number out of range as much as a syntax error, keeps its place.
    nlohmann::json doc;
    const json_tree_guard doc_guard(doc);
    sidecar_parser events(doc);
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(document, &events);
    } catch (const nlohmann::json::exception& e) {
        events.fault = e.what();
        events.placed = false;
    }
    std::size_t line = 0, column = 0;
    if (events.too_deep && json_level_beyond_most(document, line, column)) {
        error = "The metadata file " + path + " nests arrays and objects more than " +
                std::to_string(most_json_levels) + " levels deep (at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ").";
        return false;
    }
    if (!parsed || !events.fault.empty()) {
        // The parser's text starts with its exception id in brackets, which
        // tells a user nothing.
        std::string what = events.fault;
        if (what.rfind("[json.exception", 0) == 0 && what.find("] ") != std::string::npos)
            what.erase(0, what.find("] ") + 2);
        if (events.placed && what.rfind("parse error", 0) != 0) {
            // The place as the parser gives it for a syntax error: the line
            // and the column of the token's last character.
            const size_t end = std::min(events.at, document.size());
            const size_t line = 1 + static_cast<size_t>(std::count(document.begin(), document.begin() + end, '\n'));
            const size_t start = document.rfind('\n', end == 0 ? 0 : end - 1);
            const size_t column = start == std::string::npos || end == 0 ? end : end - start - 1;
            what = "at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        }
        error = "The metadata file " + path + " is not valid JSON: " + shown_text(what, 400) + ".";
        return false;
    }
    const auto bad = [&](const std::string& what) {
        error = "The metadata file " + path + ": " + what;
        return false;
    };
    if (!doc.is_object()) return bad("the file must hold a JSON object.");
    result = sidecar{};
    if (doc.contains("type")) {
        if (!doc["type"].is_string()) return bad("\"type\" must be a string.");
        result.type = upper_case(doc["type"].get<std::string>());
        if (result.type.size() > 8)
            return bad("the data set type \"" + shown_text(result.type, shown_name_limit) +
                       "\" is longer than 8 characters.");
    }
    if (doc.contains("label")) {
        if (!doc["label"].is_string()) return bad("\"label\" must be a string.");
        result.label = doc["label"].get<std::string>();
    }
    if (doc.contains("variables")) {
        const auto& vars = doc["variables"];
        if (!vars.is_array()) return bad("\"variables\" must be an array.");
        std::unordered_map<std::string, size_t> described;  // upper-case name, position
        for (size_t i = 0; i < vars.size(); ++i) {
            const auto& v = vars[i];
            const std::string at = "variable " + std::to_string(i + 1);
            if (!v.is_object() || !v.contains("name") || !v["name"].is_string())
                return bad(at + " must be an object with a \"name\".");
            sidecar::variable out;
            out.name = v["name"].get<std::string>();
            // A variable described twice has no one description to take.
            const auto [first, added] = described.emplace(upper_case(out.name), i + 1);
            if (!added)
                return bad(at + " describes " + shown_text(out.name, shown_name_limit) + ", which variable " +
                           std::to_string(first->second) + " describes already.");
            if (v.contains("type")) {
                if (!v["type"].is_string()) return bad(at + ": \"type\" must be \"numeric\" or \"character\".");
                const std::string t = upper_case(v["type"].get<std::string>());
                if (t == "NUMERIC" || t == "NUM" || t == "N")
                    out.numeric = true;
                else if (t == "CHARACTER" || t == "CHAR" || t == "C")
                    out.numeric = false;
                else
                    return bad(at + ": \"type\" must be \"numeric\" or \"character\".");
                out.has_type = true;
            }
            if (v.contains("length")) {
                if (!v["length"].is_number_integer() || v["length"].get<int64_t>() < 1 ||
                    v["length"].get<int64_t>() > 32767)
                    return bad(at + ": \"length\" must be an integer from 1 to 32767.");
                out.length = static_cast<int32_t>(v["length"].get<int64_t>());
            }
            if (v.contains("characters")) {
                if (!v["characters"].is_number_integer() || v["characters"].get<int64_t>() < 1 ||
                    v["characters"].get<int64_t>() > 32767)
                    return bad(at + ": \"characters\" must be an integer from 1 to 32767.");
                out.characters = static_cast<int32_t>(v["characters"].get<int64_t>());
            }
            if (v.contains("label")) {
                if (!v["label"].is_string()) return bad(at + ": \"label\" must be a string.");
                out.label = v["label"].get<std::string>();
            }
            if (v.contains("format")) {
                if (!v["format"].is_string()) return bad(at + ": \"format\" must be a string.");
                out.format = v["format"].get<std::string>();
            }
            result.variables.push_back(std::move(out));
        }
    }
    return true;
}

std::string sidecar_text(const member_schema& schema) {
    nlohmann::ordered_json doc;
    const json_tree_guard doc_guard(doc);
    if (!schema.type.empty()) doc["type"] = schema.type;
    if (!schema.label.empty()) doc["label"] = schema.label;
    doc["variables"] = nlohmann::ordered_json::array();
    for (const column_info& c : schema.columns) {
        nlohmann::ordered_json v;
        const json_tree_guard v_guard(v);
        v["name"] = c.name;
        v["type"] = c.numeric ? "numeric" : "character";
        v["length"] = c.length;
        if (!c.numeric && c.characters > 0) v["characters"] = c.characters;
        if (!c.label.empty()) v["label"] = c.label;
        if (!c.format.empty()) v["format"] = c.format;
        doc["variables"].push_back(std::move(v));
    }
    // Labels may hold bytes of any single-byte encoding: replace what is not
    // UTF-8 rather than fail.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

bool write_sidecar(const std::string& path, const member_schema& schema, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << sidecar_text(schema);
    out.close();
    if (!out) {
        error = "The metadata file " + path + " cannot be written: " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}

}  // namespace lfxhost
