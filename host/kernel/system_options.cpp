#include "kernel/system_options.h"

#include <sched.h>

#include <thread>

namespace lfxhost {

// The processors this process may run on (its affinity mask, which taskset
// and container limits narrow), not every processor of the machine; at
// least 1.
int64_t system_options::allowed_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

}  // namespace lfxhost
