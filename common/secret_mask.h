// The one place that hides password values in texts that show connection
// strings or options: the log, listings, journals, echoes of failed code and
// error messages all pass such a text through mask_secrets first.  It works
// on the byte text (UTF-8 or any ASCII-compatible encoding) and on UTF-16.
//
// A password value is the value of a key named PASSWORD, PASSWD, PWD, PW,
// DBPASS, DBPASSWORD or DBPWD (any case, a whole word, optionally in
// double quotes as a JSON key) followed by blanks, "=" or ":" and blanks,
// and the password part of a URI ("scheme://user:password@host").  The value
// may be bare (up to a blank, ";", ",", ")" or "&"; a backslash escapes the
// next character), in single or double quotes (doubled or backslashed quotes
// inside; where the two readings differ, the longer one), or in braces
// (ODBC style, "}}" inside).  A value remembered with remember_secret is
// hidden by its parsed form wherever it appears.  An unterminated quote or
// brace hides everything to the end of the text: nothing of a value that
// cannot be parsed survives.  The value is replaced by eight asterisks, so
// its length does not show either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lfx::common {

inline constexpr std::string_view secret_mask_text = "********";

std::string mask_secrets(std::string_view text);
std::u16string mask_secrets(std::u16string_view text);

// True when the text holds a password key or URI password that
// mask_secrets would hide.
bool has_secret(std::string_view text);

// The password values a program gave, as parsed from its statements: a
// text that shows one of them, in any of the ways it is written (bare,
// quotes doubled, backslash escapes), shows asterisks instead, whatever
// key stands before it and even where none does (values of four characters
// or more).  Remember a value while texts that may hold it are printed and
// forget it (as often as it was remembered) when they no longer are.
void remember_secret(std::string_view value);
void forget_secret(std::string_view value);

// Overwrites a buffer that held a secret before it is released; the
// compiler may not drop the writes.
void wipe_secret(void* buffer, size_t bytes);

}  // namespace lfx::common
