/*
 * Exchanges raw HTTP messages over loopback sockets, as a client and as a one-connection-at-a-time
 * server. Both sides collect bytes until MessageLength finds a whole message at the front. The
 * client keeps surplus bytes in strBuffer for its next read. The server accepts, records and
 * answers on its own thread, sharing vRequests with the test under a mutex, and that thread must
 * end before the listening socket is closed.
 */
#include "test/common/http.h"

#include "test/common/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int READ_WAIT_MILLIS = 60 * 1000;

// The announced body length of a header block, 0 without one.
size_t ContentLength(const std::string& strHead)
{
    std::string strLower = strHead;
    for (char& c : strLower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    // The leading line feed ties the name to the start of a line, so "X-Content-Length:" does not
    // match.
    const std::string::size_type nPos = strLower.find("\ncontent-length:");
    if (nPos == std::string::npos)
        return 0;
    // Lower-casing keeps every position, so the offset found in the copy fits strHead; 16 is the
    // length of the text searched for, and strtoull skips the blank after it.
    return (size_t)strtoull(strHead.c_str() + nPos + 16, nullptr, 10);
}

// The length of the message at the start of str (header block and body),
// or 0 while it is incomplete.
size_t MessageLength(const std::string& str)
{
    const std::string::size_type nEnd = str.find("\r\n\r\n");
    if (nEnd == std::string::npos)
        return 0;
    // With the blank line found at 40 and an announced body of 5, the message is 40 + 4 + 5 = 49
    // bytes long; 48 bytes still count as incomplete.
    const size_t nLength = nEnd + 4 + ContentLength(str.substr(0, nEnd + 2));
    return str.size() >= nLength ? nLength : 0;
}

} // namespace

LoopbackSocket::LoopbackSocket(unsigned short nPort) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(nPort);
    // A failed connect leaves fd at -1, which makes Send return false and reads report a closed
    // connection.
    if (fd >= 0 && connect(fd, (struct sockaddr*)&sin, sizeof(sin)) != 0) {
        close(fd);
        fd = -1;
    }
}

LoopbackSocket::~LoopbackSocket()
{
    if (fd >= 0)
        close(fd);
}

bool LoopbackSocket::Send(const std::string& str)
{
    size_t nSent = 0;
    while (fd >= 0 && nSent < str.size()) {
        // A send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(fd, str.data() + nSent, str.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += (size_t)n;
    }
    return fd >= 0;
}

LoopbackSocket::ReadResult LoopbackSocket::ReadMore()
{
    if (fd < 0)
        return READ_CLOSED;
    struct pollfd pfd = {fd, POLLIN, 0};
    int nReady;
    while ((nReady = poll(&pfd, 1, READ_WAIT_MILLIS)) < 0 && errno == EINTR) {
    }
    if (nReady <= 0) {
        ADD_FAILURE() << "nothing to read for a minute";
        return READ_TIMEOUT;
    }
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) < 0 && errno == EINTR) {
    }
    // An orderly close (0) and a reset (below 0) both count as closed.
    if (n <= 0)
        return READ_CLOSED;
    strBuffer.append(buf, (size_t)n);
    return READ_DATA;
}

std::string LoopbackSocket::ReadReply()
{
    size_t nLength;
    // The buffer is tested before the socket is read, so a second reply that arrived with the
    // first is returned without waiting.
    while ((nLength = MessageLength(strBuffer)) == 0) {
        if (ReadMore() != READ_DATA) {
            std::string strRet;
            strRet.swap(strBuffer);
            return strRet;
        }
    }
    std::string strRet = strBuffer.substr(0, nLength);
    strBuffer.erase(0, nLength);
    return strRet;
}

std::string LoopbackSocket::ReadUntilClosed(bool& fClosed)
{
    ReadResult result;
    while ((result = ReadMore()) == READ_DATA) {
    }
    fClosed = result == READ_CLOSED;
    std::string strRet;
    strRet.swap(strBuffer);
    return strRet;
}

// BoundLoopbackSocket fills nPort while fdListen is initialised, which works because nPort is
// declared earlier and has no initialiser of its own. The thread starts last, when every member it
// uses exists.
FixedReplyServer::FixedReplyServer(const std::string& strReplyIn)
    : strReply(strReplyIn), fdListen(BoundLoopbackSocket(nPort)), fStop(false)
{
    EXPECT_EQ(listen(fdListen, 16), 0) << strerror(errno);
    thread = std::thread(&FixedReplyServer::Serve, this);
}

FixedReplyServer::~FixedReplyServer()
{
    fStop = true;
    // Wakes the accept.
    shutdown(fdListen, SHUT_RDWR);
    // Joining before the close keeps Serve from using a descriptor number that has been given to
    // something else.
    thread.join();
    close(fdListen);
}

std::vector<std::string> FixedReplyServer::Requests()
{
    std::lock_guard<std::mutex> lock(mutex);
    return vRequests;
}

void FixedReplyServer::Serve()
{
    while (!fStop) {
        const int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::string strRequest;
        char buf[65536];
        while (MessageLength(strRequest) == 0) {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            strRequest.append(buf, (size_t)n);
        }
        {
            // Recorded before the reply goes out, so a client that has its answer will find its
            // request in Requests(). A request cut short by the peer is recorded as far as it
            // came.
            std::lock_guard<std::mutex> lock(mutex);
            vRequests.push_back(strRequest);
        }
        size_t nSent = 0;
        while (nSent < strReply.size()) {
            const ssize_t n = send(fd, strReply.data() + nSent, strReply.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            nSent += (size_t)n;
        }
        close(fd);
    }
}

std::string HTTPResponse(const std::string& strStatusLine, const std::string& strBody)
{
    return strStatusLine + "\r\nContent-Length: " + std::to_string(strBody.size()) +
           "\r\nConnection: close\r\n\r\n" + strBody;
}
