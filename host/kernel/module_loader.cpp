/*
 * Opens a module library, calls its two exported entries and searches the procedure table it
 * returns for the wanted module. The steps build on one another: the versions are asked for before
 * the main entry runs, and the image information is checked before its table is followed. A
 * failure after the library is open goes through one helper that words the error, closes the
 * library and clears the handle; on success the library stays open for the caller.
 */
#include "kernel/module_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lfxhost {

namespace {

using mcn_main_entry = const lfx::image_information* (*)(lfx::host_context*, void*);
using version_entry = int32_t (*)(void*);

void* open_library(const std::string& library, const std::vector<std::string>& search_path, std::string& path,
                   std::string& error) {
    // The module calls the BLAS on one thread (short vectors, its own
    // threads above them): without this the BLAS library would start a
    // thread per core when it is loaded, each spinning for a while.  A
    // setting made outside is kept.
    static std::once_flag blas_threads;
    std::call_once(blas_threads, [] { ::setenv("OPENBLAS_NUM_THREADS", "1", 0); });
    for (const std::string& dir : search_path) {
        // An empty entry would turn into a slash plus the library name, a lookup in the root
        // directory.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + library;
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            path = candidate;
            return handle;
        }
    }
    if (void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        path = library;
        return handle;
    }
    // dlerror tells of the latest failure, so the message gives the reason from the linker's own
    // search, not from the directories tried before it.
    const char* why = dlerror();
    error = "The module library " + library + " could not be loaded: " + (why != nullptr ? why : "not found") + ".";
    return nullptr;
}

}  // namespace

bool load_module(const std::string& library, const char (&module_name)[9], const std::vector<std::string>& search_path,
                 lfx::host_context* context, void* host_data_word, loaded_module& module, std::string& error) {
    module = loaded_module{};
    module.library = library;
    module.handle = open_library(library, search_path, module.path, error);
    if (module.handle == nullptr) return false;

    auto fail = [&](const std::string& why) {
        error = "The module library " + module.path + " " + why;
        dlclose(module.handle);
        module.handle = nullptr;
        return false;
    };

    auto versions = reinterpret_cast<version_entry>(dlsym(module.handle, "qvvercn1"));
    auto main_entry = reinterpret_cast<mcn_main_entry>(dlsym(module.handle, "mcn_main"));
    if (versions == nullptr || main_entry == nullptr) return fail("does not export qvvercn1 and mcn_main.");

    if (versions(module.versions.data()) != 0) return fail("refused the version request.");

    module.image = main_entry(context, host_data_word);
    const lfx::image_information* image = module.image;
    if (image == nullptr || std::strcmp(image->eyecatcher, "QOR_Image_Information=") != 0 ||
        image->magic != 0xb0bdebedu)
        return fail("returned no valid image information.");
    if (image->procedure_table == nullptr) return fail("has no procedure table.");

    for (const lfx::module_descriptor* const* entry = image->procedure_table; *entry != nullptr; ++entry) {
        // Names are compared as 8 bytes, with blanks and case significant: the session pads
        // "qorlfx" with two blanks, so the table's name must carry them as well.
        if (std::memcmp((*entry)->name, module_name, 8) == 0) {
            module.descriptor = *entry;
            break;
        }
    }
    if (module.descriptor == nullptr)
        return fail("does not hold the module \"" + std::string(module_name, 8) + "\".");
    // The session calls this entry without testing it, so a null one has to be refused here.
    if (module.descriptor->procedure_main == nullptr) return fail("has no procedure entry.");
    return true;
}

}  // namespace lfxhost
