// The message catalogue: numbered texts by table, each with its level and
// symbol.  The tables are data files (catalogue/NNN.txt, one message a line:
// number, level letter E, W, N or T, symbol, text; README.md beside this
// file describes them) compiled into the host, so a lookup never depends on
// a file at run time.  The module cites a message by its symbol
// (lfx::msg::<symbol>, contract/catalogue_ids.h, generated from the same
// files).
//
// Texts take numbered arguments: %Ns a text given as a length and the
// address of its characters, %Nz a NUL-terminated text, %Nd an int, %Nc a
// character passed as an int, %Nl a 64-bit integer, %Ng a double; "%%" is a percent sign.  A caller passes the
// arguments in the order of their numbers.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messages/log.h"

namespace lfxhost {

struct catalogue_message {
    int table = 0;
    int number = 0;
    log_level level = log_level::text;
    std::string symbol;
    std::string text;
};

class message_catalogue {
public:
    // The catalogue compiled into the host.
    static const message_catalogue& builtin();

    // Reads one table's lines; false with the offending line in error.
    bool add_table(int table, std::string_view data, std::string* error);
    const catalogue_message* find(int table, int number) const;
    const std::map<std::pair<int, int>, catalogue_message>& messages() const { return messages_; }

private:
    std::map<std::pair<int, int>, catalogue_message> messages_;
};

// The argument kinds of a text, in the order the caller passes them; false
// when a placeholder is malformed or its number is used with two kinds.
bool argument_kinds(const std::string& text, std::vector<char>* kinds);

// A message's text with its arguments read from args.  A message the
// catalogue lacks comes back as "table/number"; its arguments cannot be
// read without the text, so they are not shown.
std::string format_catalogue_message(int table, int number, va_list args, log_level* level);

// A number argument as a message shows it: eight significant digits, and a
// missing or non-finite value as the missing value (".", ".A" to ".Z").
std::string catalogue_number_text(double v);

// A message text with its numbered arguments (%1, %2, ...) replaced by the
// values given, in argument order.
std::string compose_catalogue_text(const std::string& text, const std::vector<std::string>& values);

// The default table of table number 0: the procedure's own.
inline constexpr int default_message_table_number = 212;

}  // namespace lfxhost
