// A data catalogue for parser tests: members are declared in code with
// their variables; open() hands back a distinct handle per call and records
// the mode.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "data/catalog.h"

namespace lfxtest {

class fake_catalog : public lfxhost::data_catalog {
public:
    // Declares libref.member with variables "name" (numeric) or "$name" (character).
    void add(const std::string& libref, const std::string& member, const std::vector<std::string>& variables) {
        std::vector<lfxhost::variable_info> list;
        for (const std::string& v : variables) {
            lfxhost::variable_info info;
            info.numeric = v[0] != '$';
            info.name = info.numeric ? v : v.substr(1);
            list.push_back(info);
        }
        members_[libref + "." + member] = list;
        last_ = {libref, member};
    }

    std::string define_library(const std::string& libref, const std::string& directory) override {
        libraries_[libref] = directory;
        return "";
    }
    std::string describe(const lfxhost::data_set_name& name, std::vector<lfxhost::variable_info>& variables) override {
        auto found = members_.find(name.libref + "." + name.member);
        if (found == members_.end()) return "data set " + name.libref + "." + name.member + " does not exist.";
        variables = found->second;
        return "";
    }
    void* open(const lfxhost::data_set_name& name, lfxhost::open_mode mode, std::string& error) override {
        const std::string key = name.libref + "." + name.member;
        if (mode == lfxhost::open_mode::input && members_.count(key) == 0) {
            error = "data set " + key + " does not exist.";
            return nullptr;
        }
        opened.push_back({key, mode});
        return &opened.back();  // any non-null address will do
    }
    lfxhost::data_set_name last_created() const override { return last_; }
    // BY groups are accepted; the procedure's probes do not read them.
    std::string set_by_groups(void*, const std::vector<lfxhost::by_variable>&, bool) override { return ""; }
    lfxhost::data_set_name next_work_name() override { return {"WORK", "DATA" + std::to_string(++work_count_)}; }

    struct open_record {
        std::string name;
        lfxhost::open_mode mode;
    };
    std::deque<open_record> opened;
    std::map<std::string, std::string> libraries_;

private:
    std::map<std::string, std::vector<lfxhost::variable_info>> members_;
    lfxhost::data_set_name last_;
    int work_count_ = 0;
};

}  // namespace lfxtest
