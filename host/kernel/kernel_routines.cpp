/*
 * Keeps the kernel's routine table and the map from UTF-16 names to extension factories in one
 * process-wide state. A slot throws until set_kernel_routine fills it, and the kernel block gets
 * only a pointer to the table, so slots set after install_kernel_routines are reached through it
 * too. Slot 0x48 looks an extension up by name and runs its factory.
 */
#include "kernel/kernel_routines.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "binding/routine_tables.h"

namespace lfxhost {

namespace {

constexpr int kernel_slots = 64;

[[noreturn]] void unserved_kernel_routine() {
    throw host_internal_error("Internal error: a kernel routine that the host does not provide was called.");
}

struct kernel_state {
    void* table[kernel_slots];
    std::map<std::u16string, extension_factory> extensions;
    std::set<std::u16string> refused;
    std::mutex mutex;
    kernel_state() {
        for (void*& slot : table) slot = reinterpret_cast<void*>(&unserved_kernel_routine);
    }
};

kernel_state& state() {
    static kernel_state s;
    return s;
}

// Kernel slot 0x48: (kernel, UTF-16 name, length, journal) -> extension or
// null.
void* load_extension(void*, const char16_t* name, int64_t length, void*) {
    // The length counts UTF-16 units, not bytes, and the name needs no terminator.
    if (name == nullptr || length < 0 || length > 256) return nullptr;
    const std::u16string key(name, static_cast<size_t>(length));
    extension_factory factory = nullptr;
    {
        kernel_state& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.refused.count(key) != 0) return nullptr;
        auto found = s.extensions.find(key);
        if (found == s.extensions.end()) return nullptr;
        factory = found->second;
    }
    // The lock is released by now, so a factory may itself register or refuse an extension without
    // deadlocking on the non-recursive mutex.
    return factory();
}

}  // namespace

void install_kernel_routines(void* kernel_block) {
    set_kernel_routine(0x48, reinterpret_cast<void*>(&load_extension));
    *static_cast<void***>(kernel_block) = state().table;
}

void set_kernel_routine(int offset, void* routine) {
    // Offsets are in bytes and a slot is 8 bytes wide: 0x48 is slot 9, 504 is the last offset
    // accepted, and 512 would be slot 64, past the end.
    if (offset < 0 || offset % 8 != 0 || offset / 8 >= kernel_slots)
        throw host_internal_error("Internal error: kernel routine offset out of range.");
    state().table[offset / 8] = routine;
}

void register_extension(const std::u16string& name, extension_factory factory) {
    kernel_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.extensions[name] = factory;
}

void refuse_extension(const std::u16string& name, bool refuse) {
    kernel_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (refuse) s.refused.insert(name);
    else s.refused.erase(name);
}

}  // namespace lfxhost
