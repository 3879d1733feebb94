// A loopback TCP server for the targets whose reader sits behind a connect:
// per input it takes one connection, sends the input's bytes as the remote
// side's, closes its sending side and records what the client sent until
// the client closes. Nothing leaves 127.0.0.1.
#ifndef QUILLMARK_TEST_FUZZ_REPLAY_SERVER_H
#define QUILLMARK_TEST_FUZZ_REPLAY_SERVER_H

#include "net/netbase.h"
#include "test/fuzz/fuzz.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

class ReplayServer
{
public:
    ReplayServer()
    {
        fdListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (fdListen < 0)
            FuzzFail(std::string("replay server socket: ") + std::strerror(errno));
        struct sockaddr_in sin;
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = 0;
        socklen_t len = sizeof(sin);
        if (bind(fdListen, (struct sockaddr*)&sin, sizeof(sin)) != 0 || listen(fdListen, 16) != 0 ||
            getsockname(fdListen, (struct sockaddr*)&sin, &len) != 0)
            FuzzFail(std::string("replay server bind: ") + std::strerror(errno));
        addr = CService(sin);
        if (pipe(fdWake) != 0)
            FuzzFail(std::string("replay server pipe: ") + std::strerror(errno));
    }

    ~ReplayServer()
    {
        close(fdListen);
        close(fdWake[0]);
        close(fdWake[1]);
    }

    ReplayServer(const ReplayServer&) = delete;
    ReplayServer& operator=(const ReplayServer&) = delete;

    const CService& Address() const { return addr; }

    // Serves strReply to the next connection, if one comes before Finish.
    void Start(const std::string& strReplyIn)
    {
        strReply = strReplyIn;
        strReceived.clear();
        fConnected = false;
        thread = std::thread([this] { Serve(); });
    }

    // Call once the client is done (its socket closed): waits for the
    // connection to end and tells whether there was one.
    bool Finish()
    {
        const char c = 0;
        if (write(fdWake[1], &c, 1) != 1)
            FuzzFail("replay server wake");
        thread.join();
        char buf[16];
        while (read(fdWake[0], buf, 1) != 1) {
        }
        return fConnected;
    }

    // What the client sent on the connection.
    const std::string& Received() const { return strReceived; }

private:
    void Serve()
    {
        int fd = -1;
        while (fd < 0) {
            struct pollfd vpfd[2] = {{fdListen, POLLIN, 0}, {fdWake[0], POLLIN, 0}};
            if (poll(vpfd, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                FuzzFail(std::string("replay server poll: ") + std::strerror(errno));
            }
            // A connect completes before its caller returns, so a queued
            // connection is always there to take by the time Finish wakes us.
            if (vpfd[0].revents & POLLIN) {
                fd = accept(fdListen, nullptr, nullptr);
                if (fd < 0 && errno != EINTR && errno != EAGAIN)
                    FuzzFail(std::string("replay server accept: ") + std::strerror(errno));
            } else if (vpfd[1].revents & POLLIN) {
                return;
            }
        }
        fConnected = true;
        size_t nSent = 0;
        while (nSent < strReply.size()) {
            const ssize_t n = send(fd, strReply.data() + nSent, strReply.size() - nSent, MSG_NOSIGNAL);
            if (n > 0)
                nSent += (size_t)n;
            else if (n < 0 && errno != EINTR)
                break; // the client closed early
        }
        shutdown(fd, SHUT_WR);
        char buf[4096];
        while (true) {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n > 0)
                strReceived.append(buf, (size_t)n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(fd);
    }

    int fdListen;
    int fdWake[2];
    CService addr;
    std::string strReply;
    std::string strReceived;
    bool fConnected = false;
    std::thread thread;
};

#endif
