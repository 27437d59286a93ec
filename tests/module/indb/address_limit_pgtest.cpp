// A step that reads a database table, run under a limit on the address
// space too small for the procedure's library: the connection is opened
// on a thread of its own while the library loads, the library cannot be
// mapped, and the step fails.  The run ends with the error and exit
// status 2, whatever the opener was doing then: it is stopped and joined
// before lfx exits, never left running in the client library while the
// process tears itself down.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pg_server.h"

namespace {

using lfxtest::file_text;

// Built only without AddressSanitizer, whose shadow memory cannot be mapped
// within such an address-space limit (the optimised build runs it).
#if !defined(__SANITIZE_ADDRESS__)
TEST(AddressLimit, ModuleNotLoadedWhileConnectingAhead) {
    LFX_REQUIRE_PG_SERVER(pg);
    ASSERT_EQ(pg->exec("drop table if exists limited; create table limited (y float8, x float8);\n"
                       "insert into limited select i * 0.5 + sin(i), i from generate_series(1, 40) i;\n"
                       "grant select on limited to public;"),
              "");
    char pattern[] = "/tmp/lfx-pg-address-limit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "p.lfx") << "libname pg postgres user=" << pg->plain_user() << " password='"
                                 << pg->plain_password() << "' host='" << pg->socket_dir() << "' port=" << pg->port()
                                 << " database=postgres schema=public;\nproc lfx data=pg.limited;\n model y = x;\nrun;\n";
    const std::string lfx = LFX_BINARY;
    int not_loaded = 0;
    for (int megabytes = 40; megabytes <= 70; megabytes += 5) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string log = (dir / ("log" + std::to_string(megabytes) + ".txt")).string();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit limit{static_cast<rlim_t>(megabytes) << 20, static_cast<rlim_t>(megabytes) << 20};
            setrlimit(RLIMIT_AS, &limit);
            execl(lfx.c_str(), lfx.c_str(), "--log", log.c_str(), "--listing", (dir / "listing.txt").c_str(),
                  (dir / "p.lfx").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        // A safety net only: the run takes a fraction of a second.
        ASSERT_TRUE(lfxtest::wait_for_child(pid, 120, status));
        const std::string text = file_text(log);
        EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "") << "\n" << text;
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 2) << text;
        }
        EXPECT_NE(text.find("ERROR: "), std::string::npos) << text;
        if (text.find("could not be loaded") != std::string::npos) ++not_loaded;
    }
    // The limits are those where the library cannot be mapped.
    EXPECT_GT(not_loaded, 0);
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
