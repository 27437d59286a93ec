// Graph catalogues (GOUT=): a catalogue is a directory in its library's
// directory, an entry one SVG file in it.  Names from outside (entry names,
// catalogue names) become file names only through sanitised_name, and an
// entry name already taken in the catalogue is made unique (README.md).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace lfxhost::graphics {

// Upper-case letters, digits and underscores of a name, in order, at most
// `limit` of them; every other character is left out.
std::string sanitised_name(std::string_view name, size_t limit = 8);

// The entry name to use for `wanted` (already sanitised; blank gives
// "GRAPH") when the names in `taken` are in use: the name itself when free,
// else the name cut to leave room for a number n = 1, 2, ... followed by n,
// the first that is free (PLOT, PLOT1, ..., PLOT9, PLOT10; DADAVIZU,
// DADAVIZ1, ..., DADAVI10).  Empty when 10^7 names are taken.
std::string unique_entry_name(const std::string& wanted, const std::set<std::string>& taken);

// The entries a catalogue directory already holds (NAME.svg files).
std::set<std::string> entries_in(const std::string& directory);

// Writes text to a temporary file beside directory/NAME.svg (its path in
// *temp_path), which commit_entry renames into place when the step ends
// well and discard_entry removes otherwise; creates the directory (one
// level) when missing.  Empty on success, else the reason.
std::string write_entry(const std::string& directory, const std::string& name, const std::string& text,
                        std::string* temp_path);
// Puts the entry in place under final_path, or under the next free name
// when another run has filed an entry there meanwhile; the path used goes
// to *used_path.
bool commit_entry(const std::string& temp_path, const std::string& final_path, std::string* used_path = nullptr);
void discard_entry(const std::string& temp_path);

}  // namespace lfxhost::graphics
