// The reasons journal (one reason without its number, several numbered, a
// quiet flush that still releases and restarts the count) and the
// conversion from UTF-16 with its buffer growth.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>
#include <string>

#include "contract/entry.h"
#include "contract/nls_records.h"
#include "frame/host_binding.h"
#include "indb/indb.h"
#include "indb/indb_messages.h"
#include "kernel/session.h"
#include "step_fixture.h"

namespace {

class indb_services : public lfxtest::step_fixture {};

TEST_F(indb_services, OneReasonSeveralReasonsAndAQuietFlush) {
    run([&] {
        // Starts zeroed: no reasons, no pool, not quiet. A call with a message number adds a
        // reason, and a call with 0 and the data set's name writes out what was gathered.
        lfx::zsql_reasons r{};
        EXPECT_EQ(lfx::zsqlwhy(&r, lfx::indb_message::member_is_view), 0);
        EXPECT_EQ(r.count, 1);
        // After the flush the count is 0 and the pool pointer null, so the same record can be used
        // again for the next data set without being set up anew.
        EXPECT_EQ(lfx::zsqlwhy(&r, 0, "DATA=PG.ONE.VIEW"), 0);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.pool, nullptr);

        EXPECT_EQ(lfx::zsqlwhy(&r, lfx::indb_message::obs_option, "OBS=", 0LL), 0);
        // This form takes the message text itself instead of a number. The doubled percent sign
        // comes out as one, and the value after PASSWORD= is expected as asterisks, which the
        // checks on the log confirm.
        EXPECT_EQ(lfx::zsqlwhy_text(&r, u"Failed to connect to the DBMS via QVMH. (100%% sure; PASSWORD=%s)", "s3cret"), 0);
        EXPECT_EQ(lfx::zsqlwhy(&r, 0, "DATA=PG.TWO.DATA"), 0);

        EXPECT_EQ(lfx::zsqlwhy(&r, lfx::indb_message::member_is_view), 0);
        // Set after the reason was recorded, so it is the flush, not the recording, that has to
        // stay silent while still emptying the record.
        r.quiet = 1;
        EXPECT_EQ(lfx::zsqlwhy(&r, 0, "DATA=PG.QUIET.DATA"), 0);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.pool, nullptr);
        r.quiet = 0;
        EXPECT_EQ(lfx::zsqlwhy(&r, lfx::indb_message::several_libraries), 0);
        EXPECT_EQ(r.count, 1);  // numbering starts again
        // The last flush has its pool to release before r goes out of scope; being quiet, it adds
        // nothing to the log.
        r.quiet = 1;
        lfx::zsqlwhy(&r, 0, "DATA=PG.QUIET.DATA");
    });
    const std::string& text = log();
    EXPECT_NE(text.find("NOTE: The data set DATA=PG.ONE.VIEW is not processed in the database for the following "
                        "reason:\n      The data set is a view.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("NOTE: The data set DATA=PG.TWO.DATA is not processed in the database for the following 2 "
                        "reasons:\n   1) The data set option OBS=0 prevents processing in the database.\n   2) Failed "
                        "to connect to the DBMS via QVMH. (100% sure; PASSWORD=********)\n"),
              std::string::npos)
        << text;
    // Both quiet flushes pass a name containing QUIET, so a single search covers the two.
    EXPECT_EQ(text.find("QUIET"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// A transcoder whose output takes `factor` bytes per input unit; it counts
// its calls and the sizes it was given.
struct counting_transcoder : lfx::transcoder {
    int64_t factor = 1;
    std::vector<int64_t> sizes;
};

int32_t counting_convert(lfx::transcoder* self, const void*, int64_t input_bytes, void* output, int64_t size,
                         int64_t* produced, int32_t*) {
    auto* t = static_cast<counting_transcoder*>(self);
    // Recorded before the size is judged, so refused tries are in the list as well.
    t->sizes.push_back(size);
    // UTF-16 units are two bytes: 20 input bytes are 10 units, and with factor 3 the output needs
    // 30 bytes. When that doesn't fit, neither the output nor the produced count is written.
    const int64_t need = input_bytes / 2 * t->factor;
    if (need > size) return static_cast<int32_t>(lfx::transcode_status::too_small);
    std::memset(output, 'x', static_cast<size_t>(need));
    *produced = need;
    return 0;
}

TEST_F(indb_services, BufferGrowth) {
    // The sizes are multiples of the unit count: {1, 2, 4, 3} with 10 units stands for buffers of
    // 10, 20, 40 and 30 bytes. With factor 9 the need is 90 bytes, so 80 is refused and 160
    // accepted, but with room to spare.
    struct growth_case {
        int64_t factor;
        int64_t units;
        int32_t result;
        std::vector<int64_t> sizes;  // of the tries, in units of the length
    };
    const growth_case cases[] = {
        {1, 10, 0, {1}},               // one exact buffer, one conversion
        {4, 10, 0, {1, 2, 4}},         // 4 times: the 4x try is exact, no repeat
        {3, 10, 0, {1, 2, 4, 3}},      // a fit into 4x is repeated into an exact buffer
        {16, 10, 0, {1, 2, 4, 8, 16}}, // fills 16x exactly
        {9, 10, 1012, {1, 2, 4, 8, 16}},  // fits 16x only loosely: no try left for the exact one
        {17, 10, 1012, {1, 2, 4, 8, 16}}, // too large
    };
    for (const growth_case& c : cases) {
        counting_transcoder t;
        t.convert = &counting_convert;
        t.factor = c.factor;
        lfx::nls_context_record nls{&t, &t, 29, nullptr, nullptr};
        void* saved = session.context()->nls_context;
        std::u16string text(static_cast<size_t>(c.units), u'a');
        // Starting values that no expected outcome has: if the conversion fails, a null pointer
        // and a length of 0 can only have been written by the call.
        int32_t result = -1, length = -1;
        char* out = reinterpret_cast<char*>(1);
        run([&] {
            session.context()->nls_context = &nls;
            result = lfx::transcode_from_utf16(text.c_str(), -1, lfx::context()->procedure_pool, &out, &length);
            // The record and the transcoder are locals of this loop pass, so the context must stop
            // pointing at them before they go away.
            session.context()->nls_context = saved;
        });
        EXPECT_EQ(result, c.result) << c.factor;
        std::vector<int64_t> expected;
        for (int64_t k : c.sizes) expected.push_back(k * c.units);
        EXPECT_EQ(t.sizes, expected) << c.factor;
        if (c.result == 0) {
            // The length returned counts output bytes, not UTF-16 units.
            EXPECT_EQ(length, c.factor * c.units);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, 0);
        }
    }
    EXPECT_NE(log().find("within 6 tries (10 units): aaaaaaaaaa."), std::string::npos) << log();
}

TEST_F(indb_services, ShownTextAndRoundTrip) {
    counting_transcoder t;
    t.convert = &counting_convert;
    // 250 units would need 25000 bytes, far above the 16-fold limit of 4000, so the conversion is
    // bound to fail and write its message with the text in it.
    t.factor = 100;
    lfx::nls_context_record nls{&t, &t, 29, nullptr, nullptr};
    std::u16string long_text(250, u'b');
    std::string converted;
    int32_t rc_back = -1;
    std::u16string back;
    run([&] {
        void* saved = session.context()->nls_context;
        session.context()->nls_context = &nls;
        char* out = nullptr;
        int32_t n = 0;
        lfx::transcode_from_utf16(long_text.c_str(), 250, lfx::context()->procedure_pool, &out, &n);
        // Must come before the next conversion, which is meant to use the host's transcoders and
        // not the counting one.
        session.context()->nls_context = saved;
        // The host's own transcoders: UTF-8 and back.
        const std::u16string wide = u"Zo\u00eb \u6771\u4eac \U0001F600";
        // The text mixes characters of one, two, three and four UTF-8 bytes; the last is a
        // surrogate pair in UTF-16. Its 9 units become 16 bytes.
        EXPECT_EQ(lfx::transcode_from_utf16(wide.c_str(), -1, lfx::context()->procedure_pool, &out, &n), 0);
        converted.assign(out, static_cast<size_t>(n));
        lfx::kernel_named_pool* pool = lfx::kernel_view(lfx::globals::kernel)->create_named_pool(
            lfx::globals::kernel, " for the test", 13);
        char16_t* w = nullptr;
        int64_t units = 0;
        rc_back = lfx::transcode_to_utf16(converted.c_str(), -1, pool, &w, &units);
        // Copied out before the pool is released, because w points to memory taken from that pool.
        back.assign(w, static_cast<size_t>(units));
        pool->release(pool);
    });
    EXPECT_NE(log().find(": " + std::string(100, 'b') + "..."), std::string::npos);
    // With the check above, this fixes the cut at exactly 100 characters: a run of 101 must not
    // appear anywhere in the log.
    EXPECT_EQ(log().find(std::string(101, 'b')), std::string::npos);
    EXPECT_EQ(converted, "Zo\xc3\xab \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80");
    EXPECT_EQ(rc_back, 0);
    EXPECT_EQ(back, u"Zo\u00eb \u6771\u4eac \U0001F600");
}

}  // namespace
