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

// Creates the temporary file under which an output that replaces `path`
// is written: `path` + ".part-" + machine_name() + "-" + the process's id
// (another name when that one is taken, as create_new_file does).  What a
// run of this machine that has died left under such a name for `path` is
// removed first.  nullptr with errno, and `temporary` empty, when no file
// can be made.
std::FILE* create_part_file(const std::string& path, std::string& temporary);

// Moves a temporary file that is to be kept to `path` + ".part", a name
// later runs leave alone, unless something has that name; `temporary`
// receives the name it has then.
void keep_part_file(const std::string& path, std::string& temporary);

// The machine's name as a part of a file name ("/" and "-" as "_"; "host"
// when it has none): the temporary names of members and WORK folders carry
// it with the process's id, so that a later run finds what a dead one left.
std::string machine_name();

}  // namespace lfxhost
