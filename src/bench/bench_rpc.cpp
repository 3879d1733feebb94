// RPC round trips: "help" with the parameter "stop" (a short reply from a
// lock-free command) over one HTTP/1.1 connection kept open per client
// thread, each thread in its own loop, against the RPC server started in
// this process on a loopback port. Beside it, the same loop against a
// fixed-reply HTTP server on 127.0.0.1 that reads each request as the RPC
// server must (headers, then the announced body) and answers with the very
// bytes the RPC server sent for it: the cost of the socket round trip
// itself. Both are timed in every iteration, in alternating order; the
// counters give both rates and their ratio (target: at least 0.3 with one
// client).
#include "rpc/http.h"
#include "rpc/server.h"
#include "support/ui_interface.h"
#include "support/util.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int ROUND_TRIPS_PER_CLIENT = 200;
const char* const REQUEST_BODY = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";

struct sockaddr_in LoopbackAddress(unsigned short nPort)
{
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(nPort);
    return sin;
}

void NoDelay(int fd)
{
    const int nOne = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
}

bool SendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t nSent = send(fd, p, n, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        p += nSent;
        n -= (size_t)nSent;
    }
    return true;
}

// Reads one HTTP message (header block and the body its Content-Length
// gives) from fd into strMessage, keeping what follows in strPending.
bool ReadMessage(int fd, std::string& strPending, std::string& strMessage)
{
    char buf[4096];
    while (true) {
        const size_t nEnd = strPending.find("\r\n\r\n");
        if (nEnd != std::string::npos) {
            size_t nLength = 0;
            const size_t nPos = strPending.find("Content-Length: ");
            if (nPos != std::string::npos && nPos < nEnd)
                nLength = (size_t)strtoul(strPending.c_str() + nPos + 16, nullptr, 10);
            if (strPending.size() >= nEnd + 4 + nLength) {
                strMessage.assign(strPending, 0, nEnd + 4 + nLength);
                strPending.erase(0, nEnd + 4 + nLength);
                return true;
            }
        }
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        strPending.append(buf, (size_t)n);
    }
}

// One kept-alive client connection.
class KeepAliveClient
{
public:
    explicit KeepAliveClient(unsigned short nPort) : fd(socket(AF_INET, SOCK_STREAM, 0))
    {
        const struct sockaddr_in sin = LoopbackAddress(nPort);
        if (connect(fd, (const struct sockaddr*)&sin, sizeof(sin)) != 0)
            throw std::runtime_error("cannot connect to the benchmark's server");
        NoDelay(fd);
    }
    ~KeepAliveClient() { close(fd); }

    // One request and its reply, which must be strExpected but for the
    // Date header's time.
    bool RoundTrip(const std::string& strRequest, const std::string& strExpected)
    {
        if (!SendAll(fd, strRequest.data(), strRequest.size()) || !ReadMessage(fd, strPending, strReply))
            return false;
        return strReply.size() == strExpected.size() &&
               strReply.compare(strReply.size() - 80, 80, strExpected, strExpected.size() - 80, 80) == 0;
    }

private:
    int fd;
    std::string strPending;
    std::string strReply;
};

// Answers every request on a connection with the same bytes, a thread per
// connection.
class FixedReplyHTTPServer
{
public:
    explicit FixedReplyHTTPServer(const std::string& strReplyIn) : strReply(strReplyIn)
    {
        fdListen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sin = LoopbackAddress(0);
        socklen_t len = sizeof(sin);
        if (bind(fdListen, (struct sockaddr*)&sin, sizeof(sin)) != 0 || listen(fdListen, 16) != 0 ||
            getsockname(fdListen, (struct sockaddr*)&sin, &len) != 0)
            throw std::runtime_error("cannot listen for the fixed-reply server");
        nPort = ntohs(sin.sin_port);
        std::thread(&FixedReplyHTTPServer::Accept, this).detach();
    }

    unsigned short Port() const { return nPort; }

private:
    void Accept()
    {
        while (true) {
            const int fd = accept(fdListen, nullptr, nullptr);
            if (fd < 0)
                continue;
            NoDelay(fd);
            std::thread(&FixedReplyHTTPServer::Serve, this, fd).detach();
        }
    }
    void Serve(int fd)
    {
        std::string strPending, strRequest;
        while (ReadMessage(fd, strPending, strRequest) && SendAll(fd, strReply.data(), strReply.size())) {
        }
        close(fd);
    }

    const std::string strReply;
    int fdListen;
    unsigned short nPort;
};

unsigned short FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = LoopbackAddress(0);
    socklen_t len = sizeof(sin);
    bind(fd, (struct sockaddr*)&sin, sizeof(sin));
    getsockname(fd, (struct sockaddr*)&sin, &len);
    close(fd);
    return ntohs(sin.sin_port);
}

// The RPC server, started once for the whole run, and the fixed-reply
// server holding its reply.
struct Servers {
    std::string strRequest;
    std::string strReply;
    unsigned short nRPCPort = 0;
    std::unique_ptr<FixedReplyHTTPServer> fixed;

    Servers()
    {
        char szDir[] = "/tmp/bench_rpc_XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            throw std::runtime_error("cannot make the benchmark's data directory");
        nRPCPort = FreePort();
        ForceSetArg("-datadir", szDir);
        ForceSetArg("-rpcuser", "bench");
        ForceSetArg("-rpcpassword", "a-password-long-enough-for-no-delay");
        ForceSetArg("-rpcport", std::to_string(nRPCPort));
        uiInterface.ThreadSafeMessageBox.connect([](const std::string& message, const std::string&, unsigned int) {
            fprintf(stderr, "%s\n", message.c_str());
            return false;
        });
        StartRPCThreads();
        if (rpc_io_service == nullptr)
            throw std::runtime_error("the RPC server did not start");

        std::map<std::string, std::string> mapHeaders;
        mapHeaders["Authorization"] = "Basic " + EncodeBase64("bench:a-password-long-enough-for-no-delay");
        strRequest = HTTPPost(REQUEST_BODY, mapHeaders);
        // The client's request without "Connection: close": one connection
        // serves the whole loop.
        const std::string strClose = "Connection: close\r\n";
        strRequest.erase(strRequest.find(strClose), strClose.size());

        std::string strPending;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const struct sockaddr_in sin = LoopbackAddress(nRPCPort);
        if (connect(fd, (const struct sockaddr*)&sin, sizeof(sin)) != 0 ||
            !SendAll(fd, strRequest.data(), strRequest.size()) || !ReadMessage(fd, strPending, strReply))
            throw std::runtime_error("no reply from the RPC server");
        close(fd);
        if (strReply.find("\r\n\r\n{\"result\":\"stop\\nStop Quillmark server.\"") == std::string::npos)
            throw std::runtime_error("unexpected reply: " + strReply);
        fixed.reset(new FixedReplyHTTPServer(strReply));
    }
};

Servers& TheServers()
{
    static Servers servers;
    return servers;
}

// Every client's loop at once, on threads of their own; the time they took
// together, and false if any round trip failed.
std::chrono::steady_clock::duration RunClients(std::vector<std::unique_ptr<KeepAliveClient>>& vClients,
                                               const Servers& servers, bool& fOk)
{
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<std::thread> vThreads;
    std::vector<char> vOk(vClients.size(), 1);
    auto loop = [&servers, &vOk](KeepAliveClient* client, size_t i) {
        for (int n = 0; n < ROUND_TRIPS_PER_CLIENT; n++)
            vOk[i] &= client->RoundTrip(servers.strRequest, servers.strReply) ? 1 : 0;
    };
    if (vClients.size() == 1) {
        loop(vClients[0].get(), 0);
    } else {
        for (size_t i = 0; i < vClients.size(); i++)
            vThreads.emplace_back(loop, vClients[i].get(), i);
        for (std::thread& thread : vThreads)
            thread.join();
    }
    for (char c : vOk)
        fOk &= c != 0;
    return std::chrono::steady_clock::now() - start;
}

void BM_RPCRoundTrip(benchmark::State& state)
{
    const Servers& servers = TheServers();
    const size_t nClients = (size_t)state.range(0);
    std::vector<std::unique_ptr<KeepAliveClient>> vRPC, vFixed;
    for (size_t i = 0; i < nClients; i++) {
        vRPC.emplace_back(new KeepAliveClient(servers.nRPCPort));
        vFixed.emplace_back(new KeepAliveClient(servers.fixed->Port()));
    }

    std::chrono::steady_clock::duration dRPC{0}, dFixed{0};
    bool fRPCFirst = true;
    for (auto _ : state) {
        bool fOk = true;
        if (fRPCFirst) {
            dRPC += RunClients(vRPC, servers, fOk);
            dFixed += RunClients(vFixed, servers, fOk);
        } else {
            dFixed += RunClients(vFixed, servers, fOk);
            dRPC += RunClients(vRPC, servers, fOk);
        }
        fRPCFirst = !fRPCFirst;
        if (!fOk)
            state.SkipWithError("a round trip failed or answered other bytes");
    }
    const double nRoundTrips = (double)state.iterations() * (double)nClients * ROUND_TRIPS_PER_CLIENT;
    const double sRPC = std::chrono::duration<double>(dRPC).count();
    const double sFixed = std::chrono::duration<double>(dFixed).count();
    state.counters["rpc_per_s"] = nRoundTrips / sRPC;
    state.counters["fixed_per_s"] = nRoundTrips / sFixed;
    state.counters["ratio"] = sFixed / sRPC;
}

BENCHMARK(BM_RPCRoundTrip)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
