// The connection pool's opening ahead against a stand-in server on a Unix
// socket that speaks just enough of the protocol: it answers each startup
// packet with a fatal error, or with "authenticated, ready" and then hangs
// up.  A connection opened ahead on its thread reaches the request that
// waits for it (several requests at once included); a failed opening is
// reported to one request and the next tries again; the step's end waits
// for an opening no one took and closes it.  (The real server's side is
// in the PostgreSQL tests.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>


#include "dbms/connection_pool.h"

namespace {

class stand_in_server {
public:
    // accept: answer with authentication done and ready; else a fatal error.
    explicit stand_in_server(bool accept) : accept_(accept) {
        char pattern[] = "/tmp/lfx-pool-XXXXXX";
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
        path_ = dir_ + "/.s.PGSQL.5432";
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ok_ = !dir_.empty() && listener_ >= 0 &&
              bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener_, 8) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~stand_in_server() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return ok_; }
    int sessions() const { return sessions_; }
    std::string conninfo() const { return "host='" + dir_ + "' port='5432' dbname='d' user='u' password='pw-secret'"; }

private:
    void serve() {
        while (!stopping_) {
            const int c = accept(listener_, nullptr, nullptr);
            if (c < 0) break;
            // The startup packet: its length, then the rest.
            unsigned char length[4];
            if (read_all(c, length, 4)) {
                const size_t n = (size_t(length[0]) << 24 | size_t(length[1]) << 16 | size_t(length[2]) << 8 | length[3]);
                std::vector<char> rest(n > 4 && n < 10000 ? n - 4 : 0);
                if (read_all(c, rest.data(), rest.size())) {
                    ++sessions_;
                    const std::string reply = accept_ ? message('R', std::string(4, '\0')) + message('Z', "I")
                                                      : message('E', std::string("SFATAL\0C3D000\0Mno database here\0\0", 34));
                    (void)!write(c, reply.data(), reply.size());
                }
            }
            close(c);
        }
    }
    static bool read_all(int fd, void* buffer, size_t n) {
        char* p = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t got = read(fd, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    static std::string message(char type, const std::string& body) {
        const uint32_t n = static_cast<uint32_t>(body.size() + 4);
        std::string m(1, type);
        for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<char>((n >> shift) & 0xff));
        return m + body;
    }

    bool accept_;
    bool ok_ = false;
    std::string dir_, path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sessions_{0};
    std::thread thread_;
};

struct ConnectionPool : ::testing::Test {
    void TearDown() override { lfxhost::dbms_close_idle(); }
};

TEST_F(ConnectionPool, FailedOpeningReachesOneRequestAndTheNextTriesAgain) {
    stand_in_server server(false);
    ASSERT_TRUE(server.ok());
    lfxhost::dbms_open_ahead(server.conninfo(), "public, syslib");
    std::string error;
    EXPECT_EQ(lfxhost::dbms_acquire(server.conninfo(), "public, syslib", error), nullptr);
    EXPECT_NE(error.find("no database here"), std::string::npos) << error;
    EXPECT_EQ(error.find("pw-secret"), std::string::npos) << error;
    EXPECT_EQ(server.sessions(), 1);
    error.clear();
    EXPECT_EQ(lfxhost::dbms_acquire(server.conninfo(), "public, syslib", error), nullptr);
    EXPECT_NE(error.find("no database here"), std::string::npos) << error;
    EXPECT_EQ(server.sessions(), 2);
}

// Requests on several threads wait for the one opening and share its
// connection.
TEST_F(ConnectionPool, RequestsWaitForTheOpeningAndShareIt) {
    stand_in_server server(true);
    ASSERT_TRUE(server.ok());
    lfxhost::dbms_open_ahead(server.conninfo(), "");
    lfxhost::dbms_open_ahead(server.conninfo(), "");  // already being opened
    std::vector<pg_conn*> got(4, nullptr);
    std::vector<std::thread> requests;
    for (size_t k = 0; k < got.size(); ++k)
        requests.emplace_back([&, k] {
            std::string error;
            got[k] = lfxhost::dbms_acquire(server.conninfo(), "", error);
        });
    for (std::thread& t : requests) t.join();
    for (pg_conn* c : got) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c, got[0]);
    }
    EXPECT_EQ(server.sessions(), 1);
    for (pg_conn* c : got) lfxhost::dbms_release(c);
}

TEST_F(ConnectionPool, StepsEndClosesAnOpeningNoOneTook) {
    stand_in_server server(true);
    ASSERT_TRUE(server.ok());
    lfxhost::dbms_open_ahead(server.conninfo(), "");
    lfxhost::dbms_close_idle();
    EXPECT_EQ(server.sessions(), 1);
    // Gone: the next request opens a connection of its own.
    std::string error;
    pg_conn* c = lfxhost::dbms_acquire(server.conninfo(), "", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(server.sessions(), 2);
    lfxhost::dbms_release(c);
}

}  // namespace
