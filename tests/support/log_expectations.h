// Checks on a step's log shared by the in-database tests: texts that must
// appear in order, texts that must not, and a password that never may.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lfxtest {

inline void expect_log_lines(const std::string& name, const std::string& log, const std::vector<std::string>& expected,
                             const std::vector<std::string>& absent, const std::string& secret) {
    size_t at = 0;
    for (const std::string& e : expected) {
        const size_t found = log.find(e, at);
        EXPECT_NE(found, std::string::npos) << name << ": " << e << "\n" << log;
        if (found != std::string::npos) at = found + e.size();
    }
    for (const std::string& a : absent) EXPECT_EQ(log.find(a), std::string::npos) << name << ": " << a << "\n" << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << name;
}

}  // namespace lfxtest
