// Loads a procedure module by library name and finds its procedure: calls
// the module's version entry and its main entry, follows the image
// information to the procedure table and matches the module name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/entry.h"

namespace lfxhost {

struct loaded_module {
    std::string library;  // the library name asked for
    std::string path;     // where it was found
    void* handle = nullptr;
    const lfx::image_information* image = nullptr;
    const lfx::module_descriptor* descriptor = nullptr;
    std::array<const void*, lfx::version_record_words> versions{};
};

// Searches each directory of search_path for the library, then the dynamic
// linker's own search path.  On success fills module and returns true.
bool load_module(const std::string& library, const char (&module_name)[9], const std::vector<std::string>& search_path,
                 lfx::host_context* context, void* host_data_word, loaded_module& module, std::string& error);

}  // namespace lfxhost
