// The system options that OPTIONS sets and the host and module read.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace lfxhost {

struct system_options {
    bool threads = true;           // THREADS / NOTHREADS
    int64_t cpucount = 0;          // CPUCOUNT=; 0 until set (the host's processor count)
    int64_t debug = 0;             // DEBUG=
    std::string debug_text;        // DEBUG= as written ("SYN,SEM")
    std::string sqlgeneration;     // SQLGENERATION=
    std::string msglevel = "N";    // MSGLEVEL= (N or I)
    std::string sql_ip_trace;      // SQL_IP_TRACE=
    std::string formchar = "|----|+|---+=|-/\\<>*";  // FORMCHAR=
    int64_t linesize = 100;        // LINESIZE= / LS=
    int64_t pagesize = 60;         // PAGESIZE= / PS=
    bool strict_formats = false;   // STRICTFORMATS / NOSTRICTFORMATS (option 4207)
    bool graphics = true;          // whether the procedure is told graphics are on
    std::map<std::string, std::string> macro_variables;  // %LET name = value;

    // CPUCOUNT= when set, else the processors the run may use.
    int64_t cpu_count() const { return cpucount > 0 ? cpucount : allowed_cpu_count(); }
    static int64_t allowed_cpu_count();
};

}  // namespace lfxhost
