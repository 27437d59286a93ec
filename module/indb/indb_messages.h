// Numbered messages of the host kernel's catalogue that the in-database
// code cites; the kernel holds their texts.
#pragma once

#include <cstdint>

namespace lfx::indb_message {

inline constexpr uint32_t macro_variable_shortage = 0x83BFC018u;  // (name)
inline constexpr uint32_t macro_variable_no_memory = 0x83BFC019u;  // (name)
inline constexpr uint32_t sql_list_not_created = 0x83BFC032u;  // (length, length, name)
inline constexpr uint32_t sql_text_too_long = 0x83BFC033u;     // (size / 2^30, limit in GB)
inline constexpr uint32_t sql_text_gigabytes = 0x83BFC034u;    // (size / 2^30)
inline constexpr uint32_t sql_text_megabytes = 0x83BFC035u;    // (size / 2^20)
inline constexpr uint32_t sql_text_kilobytes = 0x83BFC036u;    // (size / 1024)
inline constexpr uint32_t sql_text_bytes = 0x83BFC037u;        // (size)
inline constexpr uint32_t sql_text_list_named = 0x83BFC038u;   // (length, length, name)
inline constexpr uint32_t sql_text_no_list = 0x83BFC039u;
inline constexpr uint32_t one_reason = 0x83BFC064u;            // (display name, 1)
inline constexpr uint32_t several_reasons = 0x83BFC065u;       // (display name, count)
inline constexpr uint32_t pool_not_created = 0x83BFC06Eu;
inline constexpr uint32_t blocking_option = 0x83BFC071u;       // (option, value)
inline constexpr uint32_t obs_option = 0x83BFC072u;            // (option, value)
inline constexpr uint32_t several_libraries = 0x83BFC078u;
inline constexpr uint32_t member_is_view = 0x83BFC079u;
inline constexpr uint32_t engine_not_valid = 0x83BFC07Au;      // (engine, list)
inline constexpr uint32_t type_option_given = 0x83BFC07Bu;     // (length, length, value)
inline constexpr uint32_t special_data_set = 0x83BFC07Cu;
inline constexpr uint32_t variable_list_flag = 0x83BFC07Du;
inline constexpr uint32_t output_item_45 = 0x83BFC07Eu;
inline constexpr uint32_t input_item_134 = 0x83BFC07Fu;
inline constexpr uint32_t names_option = 0x83BFC080u;          // (value, engine)
inline constexpr uint32_t member_flags = 0x83BFC081u;          // (engine)
inline constexpr uint32_t output_item_76 = 0x83BFC082u;        // (value, engine)
inline constexpr uint32_t input_item_77 = 0x83BFC083u;         // (value, engine)
inline constexpr uint32_t encoding_unavailable = 0x83BFC084u;
inline constexpr uint32_t encoding_class = 0x83BFC085u;
inline constexpr uint32_t encoding_number = 0x83BFC087u;
inline constexpr uint32_t locale_unavailable = 0x83BFC089u;
inline constexpr uint32_t no_connection_string = 0x83BFC08Bu;  // (library reference)
inline constexpr uint32_t connection_unnamed = 0x83BFC09Eu;
inline constexpr uint32_t output_connection = 0x83BFC09Fu;
inline constexpr uint32_t connection_info_failed = 0x83BFC0A0u;
inline constexpr uint32_t partner_fallback = 0x83BFC0BEu;      // (partner, this data set)
inline constexpr uint32_t in_dbms_done = 0x83BFC0D2u;          // (display name)
inline constexpr uint32_t no_reason_recorded = 0x83BFC0D3u;    // (display name)
inline constexpr uint32_t reserved_member = 0x83BFC0DCu;       // (name)
inline constexpr uint32_t class_none = 0x83BFC0DDu;            // (display name, class)
inline constexpr uint32_t not_dbms_engine = 0x83BFC0DEu;       // (display name)
inline constexpr uint32_t dbmust_set = 0x83BFC0DFu;
inline constexpr uint32_t engine_of = 0x83BFC0E0u;             // (display name, engine)
inline constexpr uint32_t type_value = 0x83BFC0E1u;            // (display name, length, length, value)
inline constexpr uint32_t type_blank = 0x83BFC0E2u;            // (display name)
inline constexpr uint32_t special_listing = 0x83BFC0E3u;       // (display name)
inline constexpr uint32_t special_note = 0x83BFC0E4u;
inline constexpr uint32_t member_flag_1000 = 0x83BFC0E5u;   // (display name)
inline constexpr uint32_t member_flag_2000 = 0x83BFC0E6u;   // (display name)
inline constexpr uint32_t member_flag_4000 = 0x83BFC0E7u;   // (display name)
inline constexpr uint32_t item_76_value = 0x83BFC0E8u;      // (display name, value)
inline constexpr uint32_t item_77_value = 0x83BFC0E9u;      // (display name, value)
inline constexpr uint32_t connecting = 0x83BFC0EAu;            // (display name)
inline constexpr uint32_t library_info_failed = 0x83BFC0EBu;   // (library reference)
inline constexpr uint32_t dbmust_fallback = 0x83BFC0EDu;       // (display name)
inline constexpr uint32_t encoding_class_0 = 0x83BFC0EEu;      // 0x83BFC0EE + class for classes 0 to 5
inline constexpr uint32_t encoding_class_other = 0x83BFC0F4u;
inline constexpr uint32_t encoding_record = 0x83BFC0F5u;       // (five texts)
inline constexpr uint32_t locale_record = 0x83BFC0F6u;         // (length, length, name, number, number, text)
inline constexpr uint32_t connection_string_shown = 0x83BFC0F7u;   // (display name, length, length, text)
inline constexpr uint32_t connection_options_shown = 0x83BFC0F8u;  // (display name, length, length, text)
inline constexpr uint32_t connection_info_shown = 0x83BFC10Bu;  // (display name, length, length, text)
inline constexpr uint32_t no_connection_info = 0x83BFC10Cu;     // (display name)
inline constexpr uint32_t engine_list_no_memory = 0x83BFC10Du;
inline constexpr uint32_t utf16_tries_used = 0x83BFC190u;      // (tries, length, shown text)
inline constexpr uint32_t utf16_no_memory = 0x83BFC191u;       // (length, size, shown text)
inline constexpr uint32_t utf16_failed = 0x83BFC192u;          // (shown text)
inline constexpr uint32_t session_tries_used = 0x83BFC195u;    // (tries, pool name, length, shown text)
inline constexpr uint32_t session_no_memory = 0x83BFC196u;     // (length, size, pool name, shown text)
inline constexpr uint32_t session_failed = 0x83BFC197u;        // (pool name, shown text)

}  // namespace lfx::indb_message
