// Password values are hidden in every form a connection text takes; nothing
// of the secret survives, even where the value cannot be parsed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/secret_mask.h"

namespace {

struct mask_case {
    const char* text;
    const char* masked;
};

TEST(secret_mask, EveryFormOfPasswordValue) {
    const mask_case cases[] = {
        // option text and key=value, any case
        {"USER=ann PASSWORD=s3cret SERVER=db1", "USER=ann PASSWORD=******** SERVER=db1"},
        {"user=ann password=s3cret", "user=ann password=********"},
        {"PassWord = s3cret;", "PassWord = ********;"},
        {"PWD=s3cret;UID=ann", "PWD=********;UID=ann"},
        {"pw=s3cret", "pw=********"},
        {"DBPASSWORD=s3cret,X=1", "DBPASSWORD=********,X=1"},
        // quoted values, doubled and backslashed quotes inside
        {"PASSWORD='it''s s3cret' USER=a", "PASSWORD=******** USER=a"},
        {"PASSWORD=\"say \"\"s3cret\"\"\" USER=a", "PASSWORD=******** USER=a"},
        {"host=h password='s3\\'cret' dbname=d", "host=h password=******** dbname=d"},
        {"password=s3\\ cret dbname=d", "password=******** dbname=d"},
        // a backslash before a quote: an escape in libpq's form, an ordinary
        // character in an option text as written (the quote doubled)
        {"PASSWORD='a\\'' s3cret' USER=a", "PASSWORD=******** USER=a"},
        {"password='a\\\\\\' s3cret' dbname=d", "password=******** dbname=d"},
        // where one reading leaves the quote open, all the rest goes
        {"PASSWORD='s3cret\\' USER=a", "PASSWORD=********"},
        // ODBC braces with an escaped closing brace
        {"DRIVER={PG};PWD={s3}}cret;x};UID=a", "DRIVER={PG};PWD=********;UID=a"},
        // a JSON key and a URI
        {"{\"password\": \"s3cret\", \"user\": \"a\"}", "{\"password\": ********, \"user\": \"a\"}"},
        {"postgresql://ann:s3cret@db1:5432/x", "postgresql://ann:********@db1:5432/x"},
        {"postgresql://ann@db1/x", "postgresql://ann@db1/x"},
        // ones that cannot be parsed: everything after the key goes
        {"PASSWORD='s3cret USER=ann", "PASSWORD=********"},
        {"PWD={s3cret;UID=ann", "PWD=********"},
        {"PASSWORD=\"s3cret", "PASSWORD=********"},
        // no password: unchanged
        {"PASSWORD_FILE=/x passport=1 password", "PASSWORD_FILE=/x passport=1 password"},
        {"PASSWORD=", "PASSWORD="},
        {"", ""},
    };
    for (const mask_case& c : cases) {
        const std::string got = lfx::common::mask_secrets(std::string(c.text));
        EXPECT_EQ(got, c.masked) << c.text;
        EXPECT_EQ(got.find("s3"), std::string::npos) << c.text;
        EXPECT_EQ(got.find("cret"), std::string::npos) << c.text;
    }
}

// A value the program gave is hidden by its parsed form, whatever the text
// around it, until it is forgotten.
TEST(secret_mask, RememberedValues) {
    const std::string value = "a\\' s3cr;e=t\"x";
    lfx::common::remember_secret(value);
    const mask_case cases[] = {
        {"PASSWORD='a\\'' s3cr;e=t\"x' USER=u", "PASSWORD=******** USER=u"},
        {"password='a\\\\\\' s3cr;e=t\"x' user=u", "password=******** user=u"},
        {"pwd=a\\' s3cr;e=t\"x", "pwd=********"},
        {"the server said: a\\' s3cr;e=t\"x is wrong", "the server said: ******** is wrong"},
    };
    for (const mask_case& c : cases) {
        EXPECT_EQ(lfx::common::mask_secrets(std::string(c.text)), c.masked) << c.text;
        std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(lfx::common::mask_secrets(wide), std::u16string(c.masked, c.masked + std::strlen(c.masked)))
            << c.text;
    }
    lfx::common::remember_secret(value);
    lfx::common::forget_secret(value);
    EXPECT_EQ(lfx::common::mask_secrets(std::string("said: a\\' s3cr;e=t\"x")), "said: ********");
    lfx::common::forget_secret(value);
    EXPECT_EQ(lfx::common::mask_secrets(std::string("said: a\\' s3cr;e=t\"x")), "said: a\\' s3cr;e=t\"x");
}

TEST(secret_mask, Utf16AndDetection) {
    const std::u16string wide = lfx::common::mask_secrets(std::u16string(u"SERVER=x;PWD=gé'heim;UID=a"));
    EXPECT_EQ(wide, u"SERVER=x;PWD=********;UID=a");
    EXPECT_TRUE(lfx::common::has_secret("a PASSWORD=x"));
    EXPECT_FALSE(lfx::common::has_secret("a PASSWORDS=x"));
    char buffer[8] = "s3cret";
    lfx::common::wipe_secret(buffer, sizeof buffer);
    for (char c : buffer) EXPECT_EQ(c, 0);
}

}  // namespace
