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

// The information record of an encoding: its number, its class (0: text
// the database reads byte for byte, ASCII-based), and five texts.
struct encoding_information {
    int32_t number;               // 0
    int32_t class_word;           // 4
    unsigned char reserved_08[14];
    char name[18];                // 22: the short name ("utf-8")
    char label[40];               // 40: the name shown to users
    char description[80];         // 80
    char character_set[48];       // 160: the character set's registered name
    char family[32];              // 208: the family of encodings
};
static_assert(offsetof(encoding_information, name) == 22);
static_assert(offsetof(encoding_information, label) == 40);
static_assert(offsetof(encoding_information, description) == 80);
static_assert(offsetof(encoding_information, character_set) == 160);
static_assert(offsetof(encoding_information, family) == 208);

struct nls_context_record {
    transcoder* utf16_to_session;  // 0
    transcoder* session_to_utf16;  // 8
    int32_t session_encoding;      // 16: the encoding number (29 and 62 count as UTF-8 here)
    // 24: a transcoder from UTF-16 to an encoding by number, or null when
    // the host has none; the host keeps it (null entry: none at all).
    transcoder* (*utf16_to_encoding)(int32_t encoding);
    // 32: (context, encoding number, record to fill) -> 0, or a kernel
    // message number as the status when the encoding is not known.
    int32_t (*encoding_information)(nls_context_record* self, int32_t encoding, encoding_information* record);
};
static_assert(offsetof(nls_context_record, session_to_utf16) == 8);
static_assert(offsetof(nls_context_record, session_encoding) == 16);
static_assert(offsetof(nls_context_record, utf16_to_encoding) == 24);
static_assert(offsetof(nls_context_record, encoding_information) == 32);

// Encoding numbers the in-database code names.
namespace encoding_number {
inline constexpr int32_t utf8 = 29;
inline constexpr int32_t latin1 = 20;    // the journal drain's alternative encoding
inline constexpr int32_t fallback = 62;  // when no session encoding can be found (UTF-8)
}  // namespace encoding_number

}  // namespace lfx
