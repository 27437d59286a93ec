// Files made afresh in folders others may write to (a shared library, a
// graph catalogue): a name is only ever taken when nothing has it, so a file
// or a link found at a predictable name is never written through.
#pragma once

#include <cstdio>
#include <string>

namespace lfxhost {

// Opens `path` for writing when nothing (no file, no link, not even a
// dangling one) has that name: O_CREAT|O_EXCL|O_NOFOLLOW.  -1 with errno
// (EEXIST when the name is taken) otherwise.
int open_new_file(const std::string& path);

// Creates a new file for writing ("wb") under `wanted` or, when that name
// is taken, under `wanted` followed by "-" and random letters; `path`
// receives the name used.  nullptr with errno, and `path` empty, when no
// file can be made.
std::FILE* create_new_file(const std::string& wanted, std::string& path);

// The machine's name as a part of a file name ("/" and "-" as "_"; "host"
// when it has none): the temporary names of members and WORK folders carry
// it with the process's id, so that a later run finds what a dead one left.
std::string machine_name();

}  // namespace lfxhost
