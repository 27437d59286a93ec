// Host routines the in-database code reads: library information (with a
// DBMS library's connection string), the session encoding and locale,
// macro variables by name, the variable-list hand-back, and the
// national-language context's transcoders between UTF-16 and the session
// encoding (UTF-8, through iconv).
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "contract/dbms_records.h"
#include "contract/nls_records.h"
#include "data/data_service.h"
#include "dbms/code_submission.h"
#include "dbms/connection_pool.h"
#include "dbms/dbms_routines.h"
#include "kernel/session.h"
#include "parser/program.h"

namespace lfxhost {

namespace {

using lfx::routine_id;

// get_library_info: count 1; a DBMS library adds its connection string and
// options text.  Negative for an unknown library.
int32_t host_get_library_info(void*, void* record, void*) {
    if (record == nullptr) return -1;
    auto* info = static_cast<lfx::library_info_record*>(record);
    std::string libref(info->libref, 8);
    while (!libref.empty() && (libref.back() == ' ' || libref.back() == '\0')) libref.pop_back();
    auto* data = dynamic_cast<data_service*>(session::active().data());
    if (data == nullptr) return -1;
    dbms_library* lib = data->dbms_library_of(libref);
    if (lib == nullptr && data->library_directory(libref).empty()) return -1;
    info->count = 1;
    if (lib != nullptr) {
        info->connection_string = lib->connection_string().c_str();
        info->connection_string_length = static_cast<int32_t>(lib->connection_string().size());
        info->connection_options = lib->options_text().c_str();
        info->connection_options_length = static_cast<int32_t>(lib->options_text().size());
    }
    return 0;
}

int32_t host_get_session_encoding(int64_t, int64_t, char* buffer, int32_t* length) {
    static const char name[] = "utf-8";
    if (buffer == nullptr || length == nullptr || *length <= 0) return -1;
    const int32_t n = std::min<int32_t>(*length, static_cast<int32_t>(sizeof name - 1));
    std::memcpy(buffer, name, static_cast<size_t>(n));
    *length = n;
    return 0;
}

// The session locale record (bound under the stub name create_journal).
int32_t host_get_session_locale(void*, void** record) {
    static lfx::session_locale_info info = [] {
        lfx::session_locale_info i{};
        std::memcpy(i.name, "en_US", 5);
        i.name_length = 5;
        i.text = "English (United States)";
        i.number = 1033;
        i.wide_name = u"en_US";
        i.wide_name_length = 5;
        return i;
    }();
    if (record == nullptr) return -1;
    *record = &info;
    return 0;
}

// A macro variable's value: -1 with no text when it is not defined.
int32_t host_lookup_macro_variable(void*, const char* name, int64_t length, const char** text, int32_t* text_length,
                                   int64_t, int64_t) {
    if (text == nullptr || text_length == nullptr) return -2;
    *text = nullptr;
    *text_length = 0;
    if (name == nullptr || length <= 0) return -2;
    const auto& variables = session::active().options().macro_variables;
    auto found = variables.find(upper_case(std::string(name, static_cast<size_t>(length))));
    if (found == variables.end()) return -1;
    *text = found->second.c_str();
    *text_length = static_cast<int32_t>(found->second.size());
    return 0;
}

int32_t host_release_macro_value(void*, const char*) { return 0; }

int32_t host_xffile(void*, int64_t, int32_t*, int64_t) { return 0; }

// A transcoder over iconv.
struct iconv_transcoder : lfx::transcoder {
    const char* to;
    const char* from;
};

int32_t iconv_convert(lfx::transcoder* self, const void* input, int64_t input_bytes, void* output,
                      int64_t output_size, int64_t* produced, int32_t*) {
    auto* t = static_cast<iconv_transcoder*>(self);
    *produced = 0;
    iconv_t cd = iconv_open(t->to, t->from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char* in = const_cast<char*>(static_cast<const char*>(input));
    size_t in_left = static_cast<size_t>(input_bytes);
    char* out = static_cast<char*>(output);
    size_t out_left = static_cast<size_t>(output_size);
    const size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    const int error = errno;
    iconv_close(cd);
    *produced = output_size - static_cast<int64_t>(out_left);
    if (rc == static_cast<size_t>(-1)) {
        if (error == E2BIG) return static_cast<int32_t>(lfx::transcode_status::too_small);
        return static_cast<int32_t>(lfx::transcode_status::impossible);
    }
    return 0;
}

// The status of an encoding the host does not know (a kernel message).
constexpr uint32_t encoding_unknown_status = 0x803FE809u;

// The connection information of a member's library (item 53 names the
// library's connection): its options as written, which the caller may
// need to connect again, in a block of the pool.  Negative when the member
// or the connection is not one of a DBMS library, or the pool is full.
int32_t host_dbms_connection_info(void* member, int64_t item_53, lfx::memory_pool* pool, char** text,
                                  int32_t* length) {
    if (text == nullptr || length == nullptr) return -2;
    *text = nullptr;
    *length = 0;
    auto* in = static_cast<input_member*>(member);
    if (in == nullptr || in->tag != input_member_tag || in->dbms == nullptr || pool == nullptr) return -2;
    if (item_53 == 0 || item_53 != in->dbms->connection_id()) return -1;
    const std::string& options = in->dbms->options_text();
    auto* block = static_cast<char*>(pool->allocate(pool, static_cast<int64_t>(options.size()) + 1, 0x2000));
    if (block == nullptr) return -3;
    std::memcpy(block, options.data(), options.size());
    block[options.size()] = '\0';
    *text = block;
    *length = static_cast<int32_t>(options.size());
    return 0;
}

// The information record of an encoding; the session's UTF-8 (numbers 29
// and 62) is the one encoding the host knows.
int32_t encoding_information(lfx::nls_context_record*, int32_t encoding, lfx::encoding_information* record) {
    if (record == nullptr || (encoding != 29 && encoding != 62)) return static_cast<int32_t>(encoding_unknown_status);
    std::memset(record, 0, sizeof *record);
    record->number = encoding;
    record->class_word = 0;
    auto put = [](char* field, size_t size, const char* text) { std::strncpy(field, text, size - 1); };
    put(record->name, sizeof record->name, "utf-8");
    put(record->label, sizeof record->label, "UTF-8");
    put(record->description, sizeof record->description, "Unicode, UTF-8 (one to four bytes a character)");
    put(record->character_set, sizeof record->character_set, "UTF-8");
    put(record->family, sizeof record->family, "Unicode");
    return 0;
}

iconv_transcoder to_session{{&iconv_convert}, "UTF-8", "UTF-16LE"};
iconv_transcoder from_session{{&iconv_convert}, "UTF-16LE", "UTF-8"};
iconv_transcoder to_latin1{{&iconv_convert}, "ISO-8859-1", "UTF-16LE"};

// Encodings 29 and 62 are UTF-8, 20 Latin-1; the host has no other.
lfx::transcoder* utf16_to_encoding(int32_t encoding) {
    if (encoding == lfx::encoding_number::utf8 || encoding == lfx::encoding_number::fallback) return &to_session;
    if (encoding == lfx::encoding_number::latin1) return &to_latin1;
    return nullptr;
}

lfx::nls_context_record nls_record{&to_session, &from_session, 29, &utf16_to_encoding, &encoding_information};

}  // namespace

void bind_dbms_routines(session& s) {
    routine_tables& tables = s.routines();
    tables.bind<routine_id::utility_routine_0x47>(&host_get_library_info);
    tables.bind<routine_id::get_session_encoding>(&host_get_session_encoding);
    tables.bind<routine_id::create_journal>(&host_get_session_locale);
    tables.bind<routine_id::lookup_macro_variable>(&host_lookup_macro_variable);
    tables.bind<routine_id::release_macro_value>(&host_release_macro_value);
    tables.bind<routine_id::xffile>(&host_xffile);
    tables.bind<routine_id::dbms_connection_info>(&host_dbms_connection_info);
    bind_code_submission(tables);
    add_dbms_connection_service(s);
    s.context()->nls_context = &nls_record;
}

}  // namespace lfxhost
