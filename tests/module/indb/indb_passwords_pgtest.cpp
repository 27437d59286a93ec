// Passwords that the usual readings of an option text get wrong (quotes,
// backslashes, both, semicolons, blanks, "=", parentheses, non-ASCII, a
// thousand characters) given to a POSTGRES library and to the connection
// macro variable, as a login without the TEMP privilege (so the HELP TABLE
// way fails and its statements are shown), with every diagnostic switch
// on, run through the lfx command: no part of the password is in the log,
// the listing, the HTML and JSON files or the WORK library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

// A value quoted as a program writes it: inside single quotes, a quote
// doubled (and, as an SQL literal with standard strings, the same).
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The stretches of six bytes of the password that carry two of its marker
// letters: text of the program's own (blanks, "a\'") could occur
// elsewhere, these could not.
std::vector<std::string> telltales(const std::string& password) {
    std::vector<std::string> out;
    const std::string markers = "QZXJzxj";
    for (size_t at = 0; at + 6 <= password.size(); ++at) {
        const std::string piece = password.substr(at, 6);
        int count = 0;
        for (char c : piece) count += markers.find(c) != std::string::npos;
        if (count >= 2) out.push_back(piece);
    }
    return out;
}

TEST(IndbPasswords, NoPartOfAHostilePasswordIsShownOrStored) {
    LFX_REQUIRE_PG_SERVER(pg);
    std::string long_password;
    for (unsigned k = 0, x = 7; k < 1000; ++k) {
        x = x * 1103515245u + 12345u;
        long_password += "QZXJzxj0123456789'\\ ;="[(x >> 16) % 22];
    }
    const std::vector<std::string> passwords = {
        "a\\' QZjx\\'Qz",                         // a backslash before a quote
        "Qz''x\"J\"z'Xq",                         // both quotes, doubled
        "Q\\\\z\\J\\\\x\\",                       // backslashes, one at the end
        "Qz;x;J;Zq;",                             // semicolons
        "  Qz xJ  ZX  ",                          // blanks, leading and trailing
        "Qz=x=J=X pw=Zz",                         // "=" and a key inside
        "Q)z&x(J,Zq)",                            // what ends a bare value
        "Qz\xc3\xa9xJ\xe2\x9c\x93Xq'Z\xc3\xa9",  // non-ASCII and a quote
        long_password,
    };
    ASSERT_EQ(pg->exec("drop table if exists pwfit; create table pwfit (y float8, x1 float8, x2 int4);\n"
                       "insert into pwfit select sin(i) + i * 0.01, cos(i), i % 7 from generate_series(1, 50) i;\n"
                       "drop role if exists lfx_hostile; create role lfx_hostile login;\n"
                       "grant select on pwfit to lfx_hostile;\n"
                       "revoke temporary on database postgres from public;"),
              "");
    const std::string lfx = LFX_BINARY;
    for (size_t p = 0; p < passwords.size(); ++p) {
        const std::string& password = passwords[p];
        SCOPED_TRACE("password " + std::to_string(p));
        ASSERT_EQ(pg->exec("alter role lfx_hostile password " + quoted(password)), "");
        char pattern[] = "/tmp/lfx-passwords-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path dir = pattern;
        std::filesystem::create_directory(dir / "work");
        const std::string connection = "user=lfx_hostile password=" + quoted(password) + " host='" + pg->socket_dir() +
                                       "' port=" + std::to_string(pg->port()) + " database=postgres schema=public";
        std::ofstream(dir / "p.lfx")
            << "options msglevel=i sql_ip_trace=all debug='zsql* zqvmh* zsqlopt_all zsqlopt_test -zsqluse1=2 "
               "sqlnotes=-1 sql_user sql_database sql_table qor_put=2 qor_put_args qor_udf qor_all';\n"
            << "%let indconn=" << connection << ";\n"
            << "libname pg postgres " << connection << ";\n"
            << "proc lfx data=pg.pwfit outest=work.est outsscp=work.sscp;\n model y = x1 x2;\nrun;\n";
        const std::string command = "'" + lfx + "' --work '" + (dir / "work").string() + "' --log '" +
                                    (dir / "log.txt").string() + "' --listing '" + (dir / "listing.txt").string() +
                                    "' --html '" + (dir / "out.html").string() + "' --json '" +
                                    (dir / "out.json").string() + "' '" + (dir / "p.lfx").string() + "' > '" +
                                    (dir / "stdout.txt").string() + "' 2> '" + (dir / "stderr.txt").string() + "'";
        const int status = std::system(command.c_str());
        const std::string log = file_text(dir / "log.txt");
        // The warnings of the refused HELP TABLE way give the exit status 1.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << log;
        // The login worked: the fit ran in the database, after the HELP
        // TABLE way was refused and its statements shown.
        EXPECT_NE(log.find("were computed in the database"), std::string::npos) << log;
        EXPECT_NE(log.find("HELP DATA with PROC SQL failed"), std::string::npos) << log;
        EXPECT_NE(log.find("PASSWORD=********"), std::string::npos) << log;
        EXPECT_NE(file_text(dir / "listing.txt").find("Information for SQL USER"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(dir / "work" / "est.csv"));
        const std::vector<std::string> pieces = telltales(password);
        ASSERT_FALSE(pieces.empty());
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
            if (!f.is_regular_file() || f.path().filename() == "p.lfx") continue;
            const std::string text = file_text(f.path());
            for (const std::string& piece : pieces)
                if (text.find(piece) != std::string::npos) {
                    ADD_FAILURE() << f.path() << " shows \"" << piece << "\"\n" << text.substr(0, 20000);
                    break;
                }
        }
        std::filesystem::remove_all(dir);
    }
    ASSERT_EQ(pg->exec("grant temporary on database postgres to public"), "");
}

// A password with a blank written without quotes: the LIBNAME statement
// fails, and its error names no word of the password (the part before the
// blank is a value, the part after looks like an option name).
TEST(IndbPasswords, AnUnquotedPasswordWithABlankIsNotShownInTheParsersError) {
    LFX_REQUIRE_PG_SERVER(pg);
    char pattern[] = "/tmp/lfx-passwords-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    for (const char* rest : {"", " port=5432"}) {
        std::ofstream(dir / "p.lfx") << "libname pg postgres user=lfx_hostile password=QzxJ17 ZXqj41" << rest
                                     << " host='" << pg->socket_dir() << "';\n";
        const std::string command = "'" + std::string(LFX_BINARY) + "' --log '" + (dir / "log.txt").string() +
                                    "' '" + (dir / "p.lfx").string() + "' > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        std::string log = file_text(dir / "log.txt");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << log;
        EXPECT_NE(log.find("ERROR:"), std::string::npos) << log;
        for (char& c : log) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(log.find("ZXQJ41"), std::string::npos) << log;
        EXPECT_EQ(log.find("QZXJ17"), std::string::npos) << log;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
