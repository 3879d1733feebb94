// One RPC connection: the input is everything a client sends on it, served
// by ServiceConnection over a pair of connected sockets against the fixture
// chain, with fixed credentials (a password long enough that a refusal
// costs no pause). Request lines, header blocks, Content-Length, keep-alive,
// authentication, bodies and batches; the commands run through the real
// dispatcher without a wallet. What the server writes must be whole HTTP
// responses, each body as long as its Content-Length says, and nothing but
// a refusal may answer a connection that never presented the credentials.
//
// Left out, so that every input meets the same node: inputs naming
// "addnode" (it opens connections and keeps a list), "stop" (the shutdown
// request), "setmininput" (a process-wide setting) or "verifychain" (it
// takes seconds), and, since an escape could spell any of those names, every
// input holding a \u escape; the json target reads those.
//
// Input: the bytes of the connection.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "rpc/http.h"
#include "rpc/server.h"
#include "support/util.h"

#include <boost/asio/ip/address.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <thread>

namespace {

const std::string strCredentials = "fuzzer:a-fuzzing-password-of-thirty-one";
const char* const EXCLUDED[] = {"addnode", "stop", "setmininput", "verifychain", "\\u"};

void Init()
{
    FuzzChainState::Get();
    ForceSetArg("-rpcuser", "fuzzer");
    ForceSetArg("-rpcpassword", strCredentials.substr(strCredentials.find(':') + 1));
    strRPCUserColonPass = strCredentials;
    if (strCredentials.size() % 3 != 0)
        FuzzFail("the credentials' Base64 text would end in padding");
}

// Reads and writes a socket directly; reads take what is there.
class SocketBuffer : public std::streambuf
{
public:
    explicit SocketBuffer(int fdIn) : fd(fdIn) { setg(buf, buf, buf); }

protected:
    int_type underflow() override
    {
        ssize_t n;
        do
            n = recv(fd, buf, sizeof(buf), 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return traits_type::eof();
        setg(buf, buf, buf + n);
        return traits_type::to_int_type(buf[0]);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize nDone = 0;
        while (nDone < n) {
            const ssize_t nSent = send(fd, s + nDone, (size_t)(n - nDone), MSG_NOSIGNAL);
            if (nSent < 0 && errno == EINTR)
                continue;
            if (nSent <= 0)
                break;
            nDone += nSent;
        }
        return nDone;
    }

private:
    int fd;
    char buf[4096];
};

class SocketConnection : public AcceptedConnection
{
public:
    explicit SocketConnection(int fdIn) : fd(fdIn), buffer(fdIn), iostream(&buffer) {}
    ~SocketConnection() override { close(); }

    std::iostream& stream() override { return iostream; }
    std::string peer_address_to_string() const override { return "127.0.0.1"; }
    boost::asio::ip::address peer_address() const override { return boost::asio::ip::make_address("127.0.0.1"); }
    void close() override
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
    SocketBuffer buffer;
    std::iostream iostream;
};

// The client's side: writes the input, ends its sending side, and reads
// whatever the server writes until the server closes.
void RunClient(int fd, const std::string& strInput, std::string& strOutput)
{
    size_t nSent = 0;
    bool fShut = false;
    while (true) {
        if (!fShut && nSent == strInput.size()) {
            shutdown(fd, SHUT_WR);
            fShut = true;
        }
        struct pollfd pfd = {fd, (short)(POLLIN | (fShut ? 0 : POLLOUT)), 0};
        if (poll(&pfd, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            FuzzFail("poll failed");
        }
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n > 0)
                strOutput.append(buf, (size_t)n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        if (!fShut && (pfd.revents & POLLOUT)) {
            const ssize_t n = send(fd, strInput.data() + nSent, strInput.size() - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                nSent += (size_t)n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                fShut = true; // the server has gone; nothing more is read
        }
    }
    close(fd);
}

// Takes the server's output apart into responses; a finding when it is not
// a sequence of whole responses. The statuses, in order.
std::vector<int> Responses(const std::string& strOutput)
{
    std::vector<int> vStatus;
    size_t nPos = 0;
    while (nPos < strOutput.size()) {
        const size_t nEnd = strOutput.find("\r\n\r\n", nPos);
        if (nEnd == std::string::npos)
            FuzzFail("a response without the end of its headers: " + SanitizeString(strOutput.substr(nPos, 200)));
        const std::string strHead = strOutput.substr(nPos, nEnd - nPos);
        if (strHead.compare(0, 9, "HTTP/1.1 ") != 0 && strHead.compare(0, 9, "HTTP/1.0 ") != 0)
            FuzzFail("a response that is no HTTP status line: " + SanitizeString(strHead.substr(0, 200)));
        vStatus.push_back(std::atoi(strHead.c_str() + 9));
        const size_t nLength = strHead.find("\r\nContent-Length: ");
        if (nLength == std::string::npos)
            FuzzFail("a response without Content-Length");
        const size_t nBody = (size_t)std::strtoull(strHead.c_str() + nLength + 18, nullptr, 10);
        if (nEnd + 4 + nBody > strOutput.size())
            FuzzFail(strprintf("a body shorter than its Content-Length %u", (unsigned int)nBody));
        nPos = nEnd + 4 + nBody;
    }
    return vStatus;
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    const std::vector<unsigned char> vch = input.ReadRest();
    const std::string strInput(vch.begin(), vch.end());
    for (const char* pszExcluded : EXCLUDED)
        if (strInput.find(pszExcluded) != std::string::npos)
            return;
    FuzzChainState::Get().Reset();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        FuzzFail("socketpair failed");
    std::string strOutput;
    std::thread client(RunClient, fds[1], std::cref(strInput), std::ref(strOutput));
    {
        SocketConnection conn(fds[0]);
        ServiceConnection(&conn);
    }
    client.join();

    const std::vector<int> vStatus = Responses(strOutput);
    const bool fPresented = strInput.find(EncodeBase64(strCredentials)) != std::string::npos;
    for (size_t i = 0; i < vStatus.size(); i++) {
        // Every refusal and every error reply ends the connection.
        if (vStatus[i] != 200 && i + 1 < vStatus.size())
            FuzzFail(strprintf("a response after status %d", vStatus[i]));
        // 404 also answers a wrong path before the credentials are looked at.
        if (vStatus[i] != 401 && vStatus[i] != 404 && !fPresented)
            FuzzFail(strprintf("status %d without the credentials", vStatus[i]));
    }
}
