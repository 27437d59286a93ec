// Host routines a procedure step uses to start: callback objects, the task
// words of the statement context, upper-casing in place, the measures of a
// text in the session encoding (UTF-8: characters and display columns),
// images loaded by name (the in-process stand-ins of sibling modules) and
// the kernel's option routine.
#include "kernel/procedure_support.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "common/utf8_text.h"
#include "kernel/kernel_routines.h"
#include "kernel/session.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

// A callback object: the function and the two words it is called with.
struct callback_object {
    void* function;
    void* owner;
    void* data_word;
};

int32_t host_create_callback(void* function, void** callback, void* owner, void* data_word) {
    if (callback == nullptr) return 1;
    *callback = nullptr;
    lfx::memory_pool* pool = session::active().context()->step_pool;
    if (function == nullptr || pool == nullptr) return 1;
    auto* c = static_cast<callback_object*>(pool->allocate(pool, sizeof(callback_object), 0x3006));
    if (c == nullptr) return 1;
    *c = callback_object{function, owner, data_word};
    *callback = c;
    return 0;
}

int32_t host_fill_task_values(void*) { return 0; }

// The print record of the task (288 bytes); the caller's word receives it.
void* host_get_task_record(void*, void* record) {
    static unsigned char print_record[288];
    if (record != nullptr) *static_cast<void**>(record) = print_record;
    return print_record;
}

int64_t host_get_task_value(int64_t) { return 0; }

int32_t host_upcase_text(char* text, int64_t length) {
    if (text == nullptr || length < 0) return 1;
    for (int64_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    return 0;
}

std::map<std::string, image_entry>& images() {
    static std::map<std::string, image_entry> registered;
    return registered;
}

std::string image_key(const char* name) {
    std::string key;
    for (int i = 0; i < 8 && name[i] != '\0'; ++i)
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(name[i]))));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    return key;
}

struct image_record {
    image_entry entry;
};

// Loads an image by its 8-character name: only the images registered with
// the host are known; 0 when loaded.
int32_t host_load_image(void** image, const char* name, int64_t, int64_t, int64_t, int64_t) {
    if (image == nullptr) return 1;
    *image = nullptr;
    if (name == nullptr) return 1;
    auto found = images().find(image_key(name));
    if (found == images().end()) return 1;
    static std::map<std::string, image_record> loaded;
    image_record& r = loaded[found->first];
    r.entry = found->second;
    *image = &r;
    return 0;
}

int32_t host_get_image_entry(void* image, void** entry) {
    if (entry == nullptr) return 1;
    *entry = nullptr;
    if (image == nullptr) return 1;
    *entry = reinterpret_cast<void*>(static_cast<image_record*>(image)->entry);
    return 0;
}

// Kernel option routine: (kernel, name, length, request, value, size).
int32_t kernel_option(void*, const char* name, int64_t length, int64_t, void* value, int64_t size) {
    if (name == nullptr || value == nullptr || size != 8) return 1;
    if (std::string(name, static_cast<size_t>(length)) != "host.cpucount") return 1;
    const int64_t count = system_options::allowed_cpu_count();
    std::memcpy(value, &count, 8);
    return 0;
}

// The session encoding is UTF-8: a character is one to four bytes, and an
// East Asian wide character takes two columns.
int32_t host_mbcs_char_count(const char* text, int64_t length) {
    if (text == nullptr || length <= 0) return 0;
    return static_cast<int32_t>(lfx::common::utf8_char_count(text, length));
}

int32_t host_mbcs_text_width(const char* text, int64_t length) {
    if (text == nullptr || length <= 0) return 0;
    return static_cast<int32_t>(lfx::common::utf8_columns(text, length));
}

int32_t host_mbcs_char_at(const char* text, int64_t length, int64_t n, int32_t* char_length) {
    if (text == nullptr || length <= 0 || n < 0) return -1;
    int32_t bytes = 0;
    const int64_t at = lfx::common::utf8_char_offset(text, length, n, &bytes);
    if (at < 0) return -1;
    if (char_length != nullptr) *char_length = bytes;
    return static_cast<int32_t>(at);
}

}  // namespace

void register_image(const std::string& name, image_entry entry) { images()[image_key(name.c_str())] = entry; }

void bind_procedure_support(routine_tables& tables) {
    tables.bind<routine_id::create_callback>(&host_create_callback);
    tables.bind<routine_id::fill_task_values>(&host_fill_task_values);
    tables.bind<routine_id::get_task_record>(&host_get_task_record);
    tables.bind<routine_id::get_task_value_1>(&host_get_task_value);
    tables.bind<routine_id::get_task_value_2>(&host_get_task_value);
    tables.bind<routine_id::get_task_value_3>(&host_get_task_value);
    tables.bind<routine_id::upcase_text>(&host_upcase_text);
    tables.bind<routine_id::mbcs_char_count>(&host_mbcs_char_count);
    tables.bind<routine_id::mbcs_text_width>(&host_mbcs_text_width);
    tables.bind<routine_id::mbcs_char_at>(&host_mbcs_char_at);
    tables.bind<routine_id::load_image>(&host_load_image);
    tables.bind<routine_id::get_image_entry>(&host_get_image_entry);
    set_kernel_routine(kernel_option_routine, reinterpret_cast<void*>(&kernel_option));
}

}  // namespace lfxhost
