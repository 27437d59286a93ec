/*
 * Builds the constant tables through which a host finds this module and hands over its own state.
 * The descriptor holds the address of procedure_main, the image block points to the descriptor,
 * and mcn_main returns the image's information part, so a host reaches the main routine by
 * following pointers. That same call fills the globals, which are null until then. Version data
 * takes a separate path, copied out by qvvercn1.
 */
#include "contract/entry.h"
#include "frame/entry_points.h"

#include <cstring>

#include "frame/host_binding.h"

#ifndef LFX_RELEASE
#define LFX_RELEASE "0.1.0"
#endif
#ifndef LFX_BUILD_DATE
#define LFX_BUILD_DATE "unknown"
#endif
#ifndef LFX_BUILD_TIME
#define LFX_BUILD_TIME 0
#endif
#ifndef LFX_BUILD_PATH
#define LFX_BUILD_PATH ""
#endif

namespace lfx {

namespace {

// The module's text block: the notice comes first.
const char notice_text[] = "lfx linear regression module";
// Adjacent literals join at compile time, so LFX_RELEASE must be a string literal; the default
// gives "lfx 0.1.0".
const char release_text[] = "lfx " LFX_RELEASE;
const char build_path_text[] = LFX_BUILD_PATH;
const char empty_text[] = "";
const char family_text[] = "vesk";
const char component_text[] = "qorlfx";
const char build_id_text[] = "lfx-" LFX_RELEASE;
const char version_text[] = "version";
const char separator_text[] = "::";
// Both labels are blank-padded to 65 characters.
const char hotfix_label_text[] = "QOR_VERSION_HOTFIX_NUMBER=                                       ";
const char description_label_text[] = "TALMOR_IMAGE_DESCRIPTION=                                        ";
// sizeof counts the terminating null, so 65 characters give 66; a label edited to another length
// stops the build.
static_assert(sizeof(hotfix_label_text) == 66);
static_assert(sizeof(description_label_text) == 66);

}  // namespace

int32_t descriptor_callback_1(void*) { return 1; }
int32_t descriptor_callback_2(void*) { return 1; }
int32_t dll_entry(void*, uint32_t, void*) { return 1; }

// Values are matched to fields by position, so their order must follow the struct. The name fills
// eight characters with two blanks and has no terminator.
module_descriptor descriptor = {
    0xffff0000u,
    0x400u,
    0x400u,
    {'q', 'o', 'r', 'l', 'f', 'x', ' ', ' '},
    0u,
    &procedure_main,
    3u,
    0x25d3u,
    0x02038c29u,
    15u,
    &descriptor_callback_1,
    stub_address<routine_id::name_routine_0x2>(),
    &descriptor_callback_2,
    3u,
    {},
};

image_block image = {
    {
        "QOR_Image_Information=",
        0xb0bdebedu,
        8u,
        LFX_RELEASE,
        "lfx " LFX_RELEASE,
        LFX_BUILD_DATE,
        image.procedure_table,
        notice_text,
        "001",
    },
    {&descriptor, nullptr},
};

const version_records versions = {
    release_text,
    build_path_text,
    empty_text,
    static_cast<int64_t>(LFX_BUILD_TIME),
    family_text,
    component_text,
    family_text,
    build_id_text,
    empty_text,
    version_text,
    separator_text,
    empty_text,
    hotfix_label_text,
    build_id_text,
    description_label_text,
    build_id_text,
    {},
};

namespace globals {
::lfx::host_context* host_context = nullptr;
void* host_data_word = nullptr;
kernel_object* kernel = nullptr;
}  // namespace globals

}  // namespace lfx

extern "C" {

const lfx::image_information* mcn_main(lfx::host_context* context, void* host_data_word) {
    lfx::globals::host_context = context;
    lfx::globals::host_data_word = host_data_word;
    // A null context is accepted and leaves kernel null instead of being dereferenced.
    lfx::globals::kernel = context != nullptr ? context->kernel : nullptr;
    return &lfx::image.information;
}

// The caller's buffer must have room for sizeof(versions) bytes, since no length is passed to
// check against.
int32_t qvvercn1(void* buffer) {
    std::memcpy(buffer, &lfx::versions, sizeof(lfx::versions));
    return 0;
}

}
