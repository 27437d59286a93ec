// A data service in a temporary folder with the library STUDY, and the
// module's way of reading a member: host routines called through the
// module's stubs inside a host step.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/data_records.h"
#include "contract/entry.h"
#include "data/data_service.h"
#include "frame/host_binding.h"
#include "kernel/session.h"

namespace lfxtest {

// Sets up a temporary folder with a data service installed in a host session, and reads members
// back through the module's stubs. A test writes files into the library folder, then calls run()
// with a body that opens a member and passes the handle to read_group(). The body belongs inside
// run(), since mcn_main receives the session's context there first. The folder and session last
// for one test.
class data_service_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/lfx-data-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/lib");
        session_.log().open("/dev/null", nullptr);
        session_.log().keep_copy(true);
        data_ = std::make_unique<lfxhost::data_service>(root_ + "/work");
        data_->install(session_);
        EXPECT_EQ(data_->define_library("study", root_ + "/lib"), "");
    }
    void TearDown() override {
        // The service goes while the session it was installed in and its folder still exist.
        data_.reset();
        // This pointer is global and would otherwise outlive the session.
        lfx::globals::host_context = nullptr;
        std::filesystem::remove_all(root_);
    }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(root_ + "/lib/" + name, std::ios::binary) << content;
    }
    std::string lib(const std::string& name) const { return root_ + "/lib/" + name; }

    lfxhost::step_outcome run(const std::function<void()>& body) {
        lfxhost::program_item step;
        step.procedure = "LFX";
        return session_.run_in_step(step, [&] {
            mcn_main(session_.context(), &session_);
            body();
        });
    }

    // A failed open is recorded without stopping the test, and the null handle is still returned.
    void* open_input(const std::string& member) {
        std::string error;
        void* m = data_->open(lfxhost::data_set_name{"STUDY", member}, lfxhost::open_mode::input, error);
        EXPECT_NE(m, nullptr) << error;
        return m;
    }

    // Reads the rest of the current group: the values of the given
    // variables, each record as one vector.
    static std::vector<std::vector<double>> read_group(void* member, const std::vector<int32_t>& numbers) {
        void* accessor = nullptr;
        EXPECT_EQ(lfx::xvgeti(member, static_cast<int64_t>(numbers.size()), &accessor), 0);
        // Sized once, because the accessor is given the addresses of these elements; resizing
        // after binding could leave them dangling.
        std::vector<double> slots(numbers.size());
        for (size_t k = 0; k < numbers.size(); ++k)
            EXPECT_EQ(lfx::xvgetd(accessor, numbers[k], 0, &slots[k], 8, 102, 0, 0), 0);
        EXPECT_EQ(lfx::accessor_end_binding(accessor), 0);
        std::vector<std::vector<double>> rows;
        lfx::stream_cursor cursor{};
        cursor.stream = static_cast<lfx::data_set_object*>(member);
        for (;;) {
            EXPECT_NE(cursor.stream->flags & lfx::stream_generic, 0u);
            lfx::stream_next(&cursor);
            if (cursor.stream->current_record == nullptr) break;
            EXPECT_EQ(lfx::accessor_fill(accessor, 0), 0);
            // Copies the slots, which the next fill reuses; two variables and three records give
            // three vectors of two values.
            rows.push_back(slots);
        }
        return rows;
    }

    std::string root_;
    lfxhost::session session_;
    std::unique_ptr<lfxhost::data_service> data_;
};

}  // namespace lfxtest
