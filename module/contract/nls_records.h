// The host's national-language context (host_context.nls_context): the two
// transcoders between UTF-16 and the session encoding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfx {

// Statuses of a transcoder's convert operation.
namespace transcode_status {
inline constexpr uint32_t substituted = 0x803FE813u;  // converted with substitutions
inline constexpr uint32_t too_small = 0x803FE807u;    // the output buffer is too small
inline constexpr uint32_t impossible = 0x803FE808u;   // the text cannot be converted
}  // namespace transcode_status

struct transcoder {
    // (transcoder, input, input bytes, output, output size in bytes,
    // &produced bytes, in/out flag word set to 1 before the first call)
    int32_t (*convert)(transcoder* self, const void* input, int64_t input_bytes, void* output, int64_t output_size,
                       int64_t* produced, int32_t* flags);
};

struct nls_context_record {
    transcoder* utf16_to_session;  // 0
    transcoder* session_to_utf16;  // 8
    int32_t session_encoding;      // 16: the encoding number (29 and 62 count as UTF-8 here)
};
static_assert(offsetof(nls_context_record, session_to_utf16) == 8);
static_assert(offsetof(nls_context_record, session_encoding) == 16);

}  // namespace lfx
