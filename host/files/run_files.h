// The files a run of lfx writes besides its data sets (the log, the
// listing, the HTML report, the JSON document), kept apart from the files
// it reads: no output may be the program, another output, or a member a
// step reads or writes.
//
// The program and the outputs are compared before anything is opened.  A
// member is known only when a step opens it, so no output replaces a file
// that exists before the run ends: the HTML report and the JSON document
// are always written under a temporary name and renamed at the end, and
// the log and the listing are too when their name holds a file already (a
// new file is written in place, so that it can be followed as the run
// goes).  The step that opens a member which is one of the outputs stops
// with an error, and that output is not put in place: the member stays as
// it was.
//
// Two names are one file when they name the same regular file or pipe
// (device and inode) or, before it exists, resolve to the same path (a
// symbolic link that leads to no file yet by the path it leads to).
// Devices (/dev/null, a terminal) may be named by several outputs.  A name
// that is a descriptor of lfx (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, or a link that leads to one) is the file or pipe the
// descriptor is open on.  Standard output is one of the outputs when it
// carries the listing, and standard error when it carries the log (the two
// may share a file or pipe, as `2>&1` does): held against the other
// outputs, the program and the members as a descriptor named is.  Every
// name is resolved once, when the run begins: a link repointed later
// changes nothing, and the file replaced at the end is the one found then.
//
// A name that is a descriptor is written to that descriptor, sharing its
// offset, whatever it is open on; a device or a pipe is written in place.
// The listing (on standard output too), the HTML report and the JSON
// document sent to a descriptor that is open on a regular file are written
// to an unnamed temporary file and copied onto the descriptor at the end
// (not when that file turned out to be a member).  The log is written
// there as the run goes; from the moment its file turns out to be a
// member, what it had added to the file is taken out again (the file is
// cut back to the length it had when the log began) and goes, with the
// rest of the log, to standard error.  A symbolic link is never replaced:
// the file it leads to is, and a link that leads to no file is refused
// before anything runs (a file is never made through a link).
//
// An output that is not a regular file (a pipe, a FIFO, a terminal) is
// written without blocking the run for ever: a write or an open that
// waits for a reader gives up once an interrupt has had its half second
// (kernel/interrupt.h).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lfxhost {

// What a name is: a device (never the same as another name), a regular
// file or pipe that is there (device and inode), or a path where nothing
// is yet.
struct file_identity {
    bool special = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

struct run_output {
    std::string what;    // "log file", "listing file", "HTML report", "JSON document"
    std::string option;  // "--log", ...
    std::string path;    // as given
    // A member of the program is this file: an output written under a
    // temporary name is not put in its place.
    bool refused = false;
    std::string refused_because;  // the member, "the data set LIB.BASE"
    // The listing on standard output (no file named), or the log on
    // standard error (no --log): held against the other outputs, the
    // program and the members as a descriptor named is.
    bool standard_output = false;
    bool standard_error = false;
    // Where the name led when the run began (resolve_run_outputs): the
    // descriptor it names, or the file (its links followed, its folder
    // resolved), and whether it is a link; what that is.
    bool resolved = false;
    int descriptor = -1;
    std::string target;
    bool linked = false;
    file_identity id;
    // An output written as the run goes (the log, the listing on standard
    // output) on a descriptor open on a regular file that it only adds to:
    // the file's length when the run began, -1 else.  When the file turns
    // out to be a member, it is cut back to that length and what the
    // output had added is kept in `taken_out`.
    long long start_length = -1;
    std::string taken_out;
};

// The run's outputs, as lfx names them (none when a program runs in
// process in a test).
std::vector<run_output>& run_outputs();

// Resolves every output's name (once for the run), and says as a sentence
// which two of the program and the outputs are one file, or which output is
// a link that leads to no file; "" when none.
std::string run_files_clash(const std::string& program_path);

// The refusal of the member `name` (LIB.BASE) whose file is `path` (its CSV
// file or sidecar, existing or not) when that file is one of the outputs,
// which is then marked refused; "" when it is none.  `reading`: the step
// reads the member (else it writes it).
std::string member_clash(const std::string& path, const std::string& name, bool reading);

// An output file of the run opened for writing.
struct opened_output {
    std::FILE* file = nullptr;
    // The temporary name the output is written under, to be renamed to
    // `target` when complete; "" when it is written in place.
    std::string temporary;
    // The file the temporary replaces: the path, or the file its links lead
    // to.
    std::string target;
    // A new file was made at the path (written in place): it is removed
    // when the output cannot be written whole.
    bool created = false;
    // A document for a descriptor open on a regular file: `file` writes to
    // the unnamed temporary `copy_from`, to be copied onto `copy_to` (a
    // descriptor of its own) when complete (finish_descriptor_copy); -1
    // otherwise.
    int copy_from = -1;
    int copy_to = -1;
    // Why nothing was opened (the end of a sentence: "Permission denied").
    std::string error;
};

// Copies the finished temporary of `opened` onto its descriptor when
// `keep` (false with errno when that fails), and closes both.  True when
// there is nothing to copy.
bool finish_descriptor_copy(opened_output& opened, bool keep);
bool finish_descriptor_copy(int& copy_from, int& copy_to, bool keep);

// A stream that writes to `fd`, a pipe, a FIFO or a device: each write waits
// for the reader while no interrupt is pending, and gives up (EINTR) once an
// interrupt has had its half second.  `owns`: fclose closes `fd`.
std::FILE* open_waiting_stream(int fd, bool owns);

// Why an output could not be written, as the end of a sentence: the
// system's text for `error_number`, or what a write given up after an
// interrupt means.
std::string output_error_text(int error_number);

// Whether `fd` is open on something other than a regular file (a write to
// it may wait on a reader).
bool may_wait_on(int fd);

// Opens the output file `path`: a descriptor, device or pipe in place; a
// file that is there under a temporary name that replaces it at the end;
// a new file in place when `new_in_place` (the log and the listing, to be
// followed as the run goes), else under a temporary name too.  Unless
// `live` (the log), a descriptor open on a regular file is written through
// an unnamed temporary file copied onto it at the end.  An output of the
// run is opened where its name led when the run began.
opened_output open_run_output(const std::string& path, bool new_in_place, bool live = false);

// The output whose file is `path`, or null.
const run_output* run_output_named(const std::string& path);
// The listing on standard output, the log on standard error; null when
// that stream does not carry it.
run_output* standard_listing_output();
run_output* standard_error_log();
// Whether standard error is open on a file a step of the program uses: no
// message is written there.
bool standard_error_refused();

// The program file of the run, as lfx names it ("" when a program runs in
// process in a test).
std::string& run_program_path();

// Every other file a step writes (an output data set, an item store, a
// graph entry) is claimed before it is written, with its use ("the data set
// WORK.E", "the item store L.ST", "the graph entry L.GC.LFX1"): a file that
// is the program, one of the run's outputs (which is then marked refused)
// or a file the step has claimed already is refused, with an error naming
// both uses; "" when the file is the step's to write.  A file refused is
// not written, and the other use keeps its file.  The one exception: a
// file claimed `replaceable` (an OUTPUT statement's data set) claimed again
// so passes to the later claim, and `replaced` receives the path of the
// earlier claim, whose file is not to be stored.
std::string claim_step_file(const std::string& path, const std::string& use, bool replaceable = false,
                            std::string* replaced = nullptr);
// The step has ended: its claims go (a later step may replace its files).
void end_step_files();

}  // namespace lfxhost
