// CPU time, for the tests that bound how long some work takes: unlike the
// clock, it does not grow when other work shares the machine.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <fstream>
#include <string>

namespace lfxtest {

// The CPU time the calling thread has used, in seconds.
inline double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The time process `pid` (a single-threaded one, such as a server's
// backend) has spent running on a processor, in seconds, to the
// nanosecond (/proc/PID/schedstat); -1 when it cannot be read.
inline double process_run_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = -1;
    if (!(in >> nanoseconds)) return -1;
    return 1e-9 * nanoseconds;
}

}  // namespace lfxtest
