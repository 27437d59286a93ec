// The format-check statement: qor_puti with the session's locale and
// encoding, qor_put for EN_US with wlatin1, the column alone for a variable
// already marked, the format text (a format without decimals ends in the
// point, a variable without a format gets the host's default), names and
// literals quoted with their quotes doubled, and the argument errors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "contract/data_records.h"
#include "indb/indb.h"
#include "indb/indb_checks.h"
#include "program_runner.h"

namespace {

struct FormatQuery : ::testing::Test, lfxtest::program_host {
    FormatQuery() : program_host("format-query") {}
    void* member = nullptr;
    void SetUp() override {
        std::ofstream(dir + "/fq.csv") << "x,y,z,c\n1,2,3,a\n";
        std::ofstream(dir + "/fq.csv-metadata.json")
            << R"({"variables": [{"name": "x", "type": "numeric", "format": "F10.2"},
                                 {"name": "y", "type": "numeric", "format": "date9."},
                                 {"name": "z", "type": "numeric"},
                                 {"name": "c", "type": "character", "length": 6}]})";
        ASSERT_EQ(data->define_library("T", dir), "");
        std::string error;
        member = data->open({"T", "FQ"}, lfxhost::open_mode::input, error);
        ASSERT_NE(member, nullptr) << error;
    }
    void in_step(const std::function<void()>& body) {
        lfxhost::program_item step;
        step.procedure = "LFX";
        session.run_in_step(step, [&] {
            mcn_main(session.context(), &session);
            body();
        });
    }
    static void set(char* field, int32_t* length, const char* text) {
        std::strcpy(field, text);
        *length = static_cast<int32_t>(std::strlen(text));
    }
};

struct query_case {
    int32_t variable;
    const char* locale;
    const char* encoding;
    uint32_t mark;            // flag word bits set before the call
    const char* renamed;      // a name the descriptor is given, or null
    const char* statement;    // the whole text
    const char* reference;    // format_reference afterwards
};

TEST_F(FormatQuery, StatementsAsTheDatabaseRunsThem) {
    const query_case cases[] = {
        {1, "en_US", "utf-8", 0, nullptr,
         "select top 1  cast( qor_puti(\"x\", 'F10.2', 'en_US', 'utf-8') as char(10) ) from \"public\".\"fq\"",
         "F10.2"},
        {1, "EN_US", "wlatin1", 0, nullptr,
         "select top 1  cast( qor_put(\"x\", 'F10.2') as char(10) ) from \"public\".\"fq\"", "F10.2"},
        // The same locale with another encoding keeps the four arguments.
        {1, "EN_US", "utf-8", 0, nullptr,
         "select top 1  cast( qor_puti(\"x\", 'F10.2', 'EN_US', 'utf-8') as char(10) ) from \"public\".\"fq\"",
         "F10.2"},
        // No decimals: the text ends in the point.
        {2, "en_US", "utf-8", 0, nullptr,
         "select top 1  cast( qor_puti(\"y\", 'DATE9.', 'en_US', 'utf-8') as char(9) ) from \"public\".\"fq\"",
         "DATE9."},
        // No format: the host's default for numbers.
        {3, "en_US", "utf-8", 0, nullptr,
         "select top 1  cast( qor_puti(\"z\", 'BEST12.', 'en_US', 'utf-8') as char(12) ) from \"public\".\"fq\"",
         "BEST12."},
        {4, "en_US", "utf-8", 0, nullptr,
         "select top 1  cast( qor_puti(\"c\", '$6.', 'en_US', 'utf-8') as char(6) ) from \"public\".\"fq\"", "$6."},
        // A variable marked by the check is selected alone.
        {1, "en_US", "utf-8", 0x2000, nullptr, "select top 1 \"x\" from \"public\".\"fq\"", "F10.2"},
        // Trailing blanks go, a double quote is doubled; a locale with a
        // quote stays a literal.
        {1, "it's", "utf-8", 0, "a\"b  ",
         "select top 1  cast( qor_puti(\"a\"\"b\", 'F10.2', 'it''s', 'utf-8') as char(10) ) from \"public\".\"fq\"",
         "F10.2"},
    };
    in_step([&] {
        for (const query_case& c : cases) {
            lfx::zsqluse_record z;
            std::memset(&z, 0, sizeof z);
            z.dbms = 1;
            char schema[] = "public";
            z.schema = schema;
            z.schema_length = 6;
            std::strcpy(z.member, "fq");
            z.member_length = 2;
            set(z.locale, &z.locale_length, c.locale);
            set(z.encoding, &z.encoding_length, c.encoding);
            void* descriptor = nullptr;
            ASSERT_EQ(lfx::get_variable_descriptor(member, c.variable, &descriptor), 0);
            auto* d = static_cast<lfx::variable_descriptor*>(descriptor);
            const lfx::variable_descriptor saved = *d;
            d->flag_word |= c.mark;
            if (c.renamed != nullptr) {
                d->name = c.renamed;
                d->name_length = static_cast<int16_t>(std::strlen(c.renamed));
            }
            char* out = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(lfx::zsqlput(&z, member, c.variable, &out, &length, 1), 0);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(out, length), c.statement);
            EXPECT_STREQ(z.format_reference, c.reference);
            EXPECT_EQ(z.format_reference_length, static_cast<int32_t>(std::strlen(c.reference)));
            EXPECT_EQ(std::string(z.column_name, static_cast<size_t>(z.column_name_length)),
                      c.renamed != nullptr ? std::string(c.renamed) : std::string(d->name));
            lfx::context()->procedure_pool->free(lfx::context()->procedure_pool, out, length + 1, 0);
            *d = saved;
        }
    });
}

TEST_F(FormatQuery, ArgumentErrors) {
    in_step([&] {
        lfx::zsqluse_record z;
        std::memset(&z, 0, sizeof z);
        char* out = reinterpret_cast<char*>(1);
        uint32_t length = 7;
        EXPECT_EQ(lfx::zsqlput(nullptr, member, 1, &out, &length, 1), 9999);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(lfx::zsqlput(&z, nullptr, 1, &out, &length, 1), 9999);
        EXPECT_EQ(lfx::zsqlput(&z, member, 0, &out, &length, 1), 9999);
        EXPECT_EQ(lfx::zsqlput(&z, member, 99, &out, &length, 1), 1012);
    });
    const std::string& got = session.log().copy();
    for (const char* line : {"ERROR: ZSQLUSE pointer is NULL in zsqlput", "ERROR: fileid is NULL in zsqlput",
                             "ERROR: varnum=0 is nonpositive in zsqlput"})
        EXPECT_NE(got.find(line), std::string::npos) << line << "\n" << got;
}

}  // namespace
