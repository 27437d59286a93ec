// The client library loaded ahead: a program whose text names the POSTGRES
// engine has libpq mapped by a thread of its own while the host starts; a
// program that does not, or that runs with NOTHREADS, maps nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dbms/connection_pool.h"

namespace {

bool mapped() {
    void* h = dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

TEST(ClientLibrary, LoadedAheadOnlyForAProgramThatNamesTheEngine) {
    ASSERT_FALSE(mapped()) << "the test process has libpq mapped before the test";
    lfxhost::dbms_load_client_library_ahead(
        "libname pg '/data/pg'; * the word postgresql is no engine;\n"
        "proc lfx data=pg.t; model y = x; run;");
    lfxhost::dbms_load_client_library_ahead(
        "options nothreads;\nlibname pg postgres user=u;\nproc lfx data=pg.t; run;");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(mapped());
    lfxhost::dbms_load_client_library_ahead("libname pg POSTGRES user=u host='/tmp';\nproc lfx data=pg.t; run;");
    const auto start = std::chrono::steady_clock::now();
    while (!mapped() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(mapped());
    // The first that needs it takes it as loaded; the thread ends before
    // the program does.
    lfxhost::dbms_load_client_library();
    EXPECT_EQ(lfxhost::dbms_client_library_error(), "");
    lfxhost::dbms_end_loading_ahead();
}

}  // namespace
