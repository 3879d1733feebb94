// HTTP over loopback for the RPC tests: a raw client socket that sends any
// bytes at all (bare line feeds, PUT, oversized headers) and reads what
// comes back, and a scripted server that answers every request with fixed
// bytes.
#ifndef QUILLMARK_TEST_COMMON_HTTP_H
#define QUILLMARK_TEST_COMMON_HTTP_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP connection to 127.0.0.1. Every read waits at most a minute, so that
// a fault fails the test instead of hanging it.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(unsigned short nPort);
    ~LoopbackSocket();

    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    bool Connected() const { return fd >= 0; }
    // False when not every byte went out.
    bool Send(const std::string& str);
    // One response: the header block and as many bytes as its
    // Content-Length gives; what it got when the peer closed first.
    std::string ReadReply();
    // Everything up to the peer's close (or reset); fClosed tells whether it
    // closed, rather than the minute passing.
    std::string ReadUntilClosed(bool& fClosed);
    int Descriptor() const { return fd; }

private:
    enum ReadResult { READ_DATA, READ_CLOSED, READ_TIMEOUT };
    // Appends what one read brings.
    ReadResult ReadMore();

    int fd;
    std::string strBuffer;
};

// A server on 127.0.0.1 that reads each request (headers and the body its
// Content-Length announces) and answers it with the fixed bytes, then
// closes the connection. One connection at a time.
class FixedReplyServer
{
public:
    explicit FixedReplyServer(const std::string& strReplyIn);
    ~FixedReplyServer();

    FixedReplyServer(const FixedReplyServer&) = delete;
    FixedReplyServer& operator=(const FixedReplyServer&) = delete;

    unsigned short Port() const { return nPort; }
    // The requests read so far, whole.
    std::vector<std::string> Requests();

private:
    void Serve();

    std::string strReply;
    unsigned short nPort;
    int fdListen;
    std::atomic<bool> fStop;
    std::mutex mutex;
    std::vector<std::string> vRequests;
    std::thread thread;
};

// A complete HTTP response with this status line and body, its
// Content-Length and "Connection: close".
std::string HTTPResponse(const std::string& strStatusLine, const std::string& strBody);

#endif
