// Utility files: private temporary files of a step, written and read by
// byte offset (64-bit), removed when the step ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/step_service.h"

namespace lfxhost {

class session;

inline constexpr uint32_t utility_file_tag = 0x4C585531;  // "LXU1"

struct utility_file {
    uint32_t tag = utility_file_tag;
    int fd = -1;
    int64_t position = 0;
    int64_t size = 0;
    // Bytes [cache_start, cache_start + cache_length) of the file, read in
    // one block so that a run of short reads (a record at a time) costs one
    // system call per block; a write over them drops them.
    std::vector<char> cache;
    int64_t cache_start = 0;
    int64_t cache_length = 0;
    int64_t blocks_read = 0;  // system reads made, for tests
};

class utility_files : public step_service {
public:
    explicit utility_files(std::string directory) : directory_(std::move(directory)) {}
    ~utility_files() override;

    // A new empty file; null with error set when it cannot be made.
    utility_file* create(std::string& error);
    // Closes and removes a file of this service; false for an unknown handle.
    bool close(utility_file* file);
    bool owns(const utility_file* file) const;
    size_t open_count() const { return files_.size(); }

    void step_begins(const program_item&) override {}
    void step_ends(step_outcome&) override;

    static utility_files* active();
    // The folder the files are made in (WORK).
    const std::string& directory() const { return directory_; }

    // Test hook of fault sweeps: the n-th creation of or write to a utility
    // file from now on fails as on a full disk (n >= 1; 0 turns it off).
    static void fail_write_at(int64_t n);
    static bool write_failure_armed();
    // Creations and writes counted since the process started.
    static int64_t writes_counted();
    // Counts one creation or write; true when it is to fail.
    static bool inject_write_failure();

private:
    std::string directory_;
    std::vector<std::unique_ptr<utility_file>> files_;
};

// Adds the service to the session's step services, makes it the one the
// host routines use, and binds them.
void install_utility_files(session& s, utility_files& files);

}  // namespace lfxhost
