#include "data/member_schema.h"
#include "messages/shown_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "parser/program.h"

namespace lfxhost {

bool read_sidecar(const std::string& path, sidecar& result, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "The metadata file " + path + " cannot be opened: " + std::strerror(errno) + ".";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::parse_error& e) {
        // The parser's text starts with its exception id in brackets, which
        // tells a user nothing.
        std::string what = e.what();
        if (what.rfind("[json.exception", 0) == 0 && what.find("] ") != std::string::npos)
            what.erase(0, what.find("] ") + 2);
        error = "The metadata file " + path + " is not valid JSON: " + what + ".";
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
        for (size_t i = 0; i < vars.size(); ++i) {
            const auto& v = vars[i];
            const std::string at = "variable " + std::to_string(i + 1);
            if (!v.is_object() || !v.contains("name") || !v["name"].is_string())
                return bad(at + " must be an object with a \"name\".");
            sidecar::variable out;
            out.name = v["name"].get<std::string>();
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
    if (!schema.type.empty()) doc["type"] = schema.type;
    if (!schema.label.empty()) doc["label"] = schema.label;
    doc["variables"] = nlohmann::ordered_json::array();
    for (const column_info& c : schema.columns) {
        nlohmann::ordered_json v;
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
