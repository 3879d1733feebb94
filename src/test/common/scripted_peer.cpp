/*
 * Plays the remote side of a peer connection, byte by byte over a socket, so that tests can drive
 * a node's message handling. Outgoing payloads are framed and written without blocking; incoming
 * bytes gather in strBuffer, are cut into checked messages in vReceived, and are handed out in
 * order by WaitFor. When pump is set, the waiting loops call it to give the node a turn, and
 * otherwise they rely on the node running by itself. Handshake, AwaitBlockAnnouncement and
 * FetchBlock are built on Send and WaitFor. DriveNode does one round of a node's socket and
 * message work on the calling thread.
 */
#include "test/common/scripted_peer.h"

#include "crypto/hash.h"
#include "net/messages.h"
#include "net/node.h"
#include "net/protocol.h"
#include "net/send.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

ScriptedPeer::ScriptedPeer(SOCKET hSocketIn, bool fOwnIn)
    : nNodeVersion(0), hSocket(hSocketIn), fOwn(fOwnIn), nTimeoutMillis(10000), nNextUnread(0)
{
}

ScriptedPeer::ScriptedPeer(const CService& addr)
    : nNodeVersion(0), hSocket(INVALID_SOCKET), fOwn(true), nTimeoutMillis(10000), nNextUnread(0)
{
    // After a failed connect the destructor has nothing to close.
    if (!ConnectSocket(addr, hSocket, 5000))
        hSocket = INVALID_SOCKET;
}

ScriptedPeer::~ScriptedPeer()
{
    if (fOwn && hSocket != INVALID_SOCKET)
        CloseSocket(hSocket);
}

bool ScriptedPeer::Fail(const std::string& strWhat)
{
    // Returning false lets callers record the reason and leave in one statement.
    strError = strWhat;
    return false;
}

bool ScriptedPeer::Send(const std::string& strCommand, const std::string& strPayload)
{
    const std::string strFrame = TestPeer::Frame(strCommand, strPayload);
    size_t nDone = 0;
    while (nDone < strFrame.size()) {
        // MSG_DONTWAIT returns control when the socket is full, so that pump can run; MSG_NOSIGNAL
        // turns a write to a closed connection into an error instead of a SIGPIPE that would end
        // the test process.
        const ssize_t n = send(hSocket, strFrame.data() + nDone, strFrame.size() - nDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            nDone += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Fail("cannot send \"" + strCommand + "\": " + std::strerror(errno));
        // The node's socket is full: let it read.
        if (pump)
            pump();
        struct pollfd pfd = {(int)hSocket, POLLOUT, 0};
        // With a pump the node has just had its turn, so there is nothing to wait for; without
        // one, a short wait avoids a busy loop.
        poll(&pfd, 1, pump ? 0 : 10);
    }
    return true;
}

size_t ScriptedPeer::Flood(const std::string& strCommand, const std::string& strPayload, size_t nCount,
                           int nStallMillis)
{
    // A batch of frames, written over and over.
    const std::string strFrame = TestPeer::Frame(strCommand, strPayload);
    // Frames of 32 bytes give 2048 to a batch. A frame above 65536 bytes would give 0, hence the
    // lower bound of 1.
    const size_t nBatch = std::max<size_t>(1, std::min<size_t>(nCount, 65536 / strFrame.size()));
    std::string strBatch;
    strBatch.reserve(nBatch * strFrame.size());
    for (size_t i = 0; i < nBatch; i++)
        strBatch += strFrame;

    const uint64 nTotal = (uint64)nCount * strFrame.size();
    uint64 nSent = 0;
    while (nSent < nTotal) {
        // A send may stop in the middle of a frame, and the next one resumes at that byte. With a
        // batch of 64000 and 100000 sent, the offset is 36000 and at most 28000 bytes follow
        // before the batch starts over.
        const size_t nOffset = (size_t)(nSent % strBatch.size());
        const size_t nLen = (size_t)std::min<uint64>(strBatch.size() - nOffset, nTotal - nSent);
        const ssize_t n = send(hSocket, strBatch.data() + nOffset, nLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            nSent += (uint64)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        // The node's socket is full: let it read, or see that it does not.
        if (pump)
            pump();
        struct pollfd pfd = {(int)hSocket, POLLOUT, 0};
        // No room for nStallMillis means that the node has stopped reading, and the flood ends
        // there.
        if (poll(&pfd, 1, nStallMillis) == 0)
            break;
    }
    // Rounds down, so a frame sent in part is not counted. Such a frame stays cut short in the
    // stream, and anything sent later would be read as its rest.
    return (size_t)(nSent / strFrame.size());
}

bool ScriptedPeer::ParseBuffer()
{
    size_t nPos = 0;
    // The header holds the start bytes at 0, the command at 4, the payload size at 16 and the
    // checksum at 20.
    while (strBuffer.size() - nPos >= CMessageHeader::HEADER_SIZE) {
        const unsigned char* p = (const unsigned char*)strBuffer.data() + nPos;
        if (std::memcmp(p, pchMessageStart, 4) != 0)
            return Fail("message with foreign start bytes");
        const char* pszCommand = (const char*)p + 4;
        // A command that fills its field has no terminating zero, so the length is bounded.
        const std::string strCommand(pszCommand, strnlen(pszCommand, CMessageHeader::COMMAND_SIZE));
        // Little-endian: the bytes 2c 01 00 00 give 300.
        const uint32_t nSize = (uint32_t)p[16] | (uint32_t)p[17] << 8 | (uint32_t)p[18] << 16 | (uint32_t)p[19] << 24;
        // The payload has not arrived in full; the header stays in the buffer and is read again
        // after the next receive.
        if (strBuffer.size() - nPos - CMessageHeader::HEADER_SIZE < nSize)
            break;
        const char* pPayload = (const char*)p + CMessageHeader::HEADER_SIZE;
        const uint256 hash = Hash(pPayload, pPayload + nSize);
        if (std::memcmp(hash.begin(), p + 20, 4) != 0)
            return Fail("\"" + strCommand + "\" with a wrong checksum");
        vReceived.push_back(Message{strCommand, std::string(pPayload, nSize)});
        nPos += CMessageHeader::HEADER_SIZE + nSize;
    }
    strBuffer.erase(0, nPos);
    return true;
}

bool ScriptedPeer::ReadSome(int nWaitMillis)
{
    struct pollfd pfd = {(int)hSocket, POLLIN, 0};
    // Silence is no failure here; the deadline in WaitFor decides when to give up.
    if (poll(&pfd, 1, nWaitMillis) <= 0)
        return true;
    char buf[65536];
    while (true) {
        const ssize_t n = recv(hSocket, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            strBuffer.append(buf, (size_t)n);
            continue;
        }
        if (n == 0)
            return Fail("the node closed the connection");
        // EAGAIN is the normal way out, once everything that had arrived is in strBuffer.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? true : Fail(std::strerror(errno));
    }
}

bool ScriptedPeer::WaitFor(const std::string& strCommand, Message& msg)
{
    if (!IsOpen())
        return Fail("not connected");
    const int64 nDeadline = GetTimeMillis() + nTimeoutMillis;
    while (true) {
        if (!ParseBuffer())
            return false;
        // Messages of other kinds are passed over for good: after "ping", "inv", "block", a wait
        // for "block" leaves the "inv" behind, and a later wait for "inv" needs a new one. Waits
        // must therefore follow the order in which the node sends.
        while (nNextUnread < vReceived.size()) {
            const Message& m = vReceived[nNextUnread++];
            if (m.strCommand == strCommand) {
                msg = m;
                return true;
            }
        }
        // Tested after the buffer was parsed, so a message that is already here is found even past
        // the deadline.
        if (GetTimeMillis() > nDeadline)
            return Fail("no \"" + strCommand + "\" from the node");
        if (pump)
            pump();
        // The wait is short with a pump because the node does nothing until pump runs again.
        if (!ReadSome(pump ? 1 : 50))
            return false;
    }
}

bool ScriptedPeer::Handshake(int nStartingHeight)
{
    if (!Send("version", TestPeer::VersionPayload(NET_PROTOCOL_VERSION, 0x5eed5eed5eed5eedULL, nStartingHeight)))
        return false;

    // The node answers with its own "version" (an inbound node only now),
    // then "verack".
    Message msg;
    if (!WaitFor("version", msg))
        return false;
    if (msg.strPayload.size() < 4)
        return Fail("\"version\" without a version field");
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the higher
    // ones.
    nNodeVersion = (int)((uint32_t)(unsigned char)msg.strPayload[0] | (uint32_t)(unsigned char)msg.strPayload[1] << 8 |
                         (uint32_t)(unsigned char)msg.strPayload[2] << 16 |
                         (uint32_t)(unsigned char)msg.strPayload[3] << 24);
    if (nNodeVersion < PEER_MIN_VERSION)
        return Fail(strprintf("the node announced version %d", nNodeVersion));
    if (!WaitFor("verack", msg))
        return false;
    return Send("verack");
}

bool ScriptedPeer::AwaitBlockAnnouncement(uint256& hashBlock)
{
    Message msg;
    // An "inv" without a block is skipped, and each new wait has the full time-out again. Only the
    // first block of an "inv" is reported.
    while (WaitFor("inv", msg)) {
        std::vector<CInv> vInv;
        CDataStream ss(msg.strPayload.data(), msg.strPayload.data() + msg.strPayload.size(), STREAM_NETWORK,
                       NET_PROTOCOL_VERSION);
        try {
            ss >> vInv;
        } catch (const std::exception& e) {
            return Fail(std::string("unreadable \"inv\": ") + e.what());
        }
        for (const CInv& inv : vInv) {
            if (inv.nType == INV_BLOCK) {
                hashBlock = inv.hash;
                return true;
            }
        }
    }
    return false;
}

bool ScriptedPeer::FetchBlock(const uint256& hashBlock, CBlock& block)
{
    const std::vector<CInv> vInv(1, CInv(INV_BLOCK, hashBlock));
    if (!Send("getdata", TestPeer::Payload(NET_PROTOCOL_VERSION, vInv)))
        return false;
    Message msg;
    while (WaitFor("block", msg)) {
        CDataStream ss(msg.strPayload.data(), msg.strPayload.data() + msg.strPayload.size(), STREAM_NETWORK,
                       NET_PROTOCOL_VERSION);
        try {
            ss >> block;
        } catch (const std::exception& e) {
            return Fail(std::string("unreadable \"block\": ") + e.what());
        }
        if (!ss.empty())
            return Fail("\"block\" with bytes after the block");
        // Another block is read past, so after a false return the output may hold a block that was
        // not asked for.
        if (block.GetHash() == hashBlock)
            return true;
    }
    return false;
}

void DriveNode(CNode* pnode, bool fSendTrickle)
{
    // The socket thread's part: what arrived, into the receive queue.
    char buf[65536];
    while (pnode->hSocket != INVALID_SOCKET) {
        const ssize_t n = recv(pnode->hSocket, buf, sizeof(buf), MSG_DONTWAIT);
        // Nothing more to read, a closed connection and an error all just end the reading; what
        // was received before is still processed below.
        if (n <= 0)
            break;
        LOCK(pnode->cs_vRecvMsg);
        pnode->nBytesRecv += (uint64)n;
        // Refused bytes end the round at once, so no message queued so far is processed.
        if (!pnode->ReceiveMsgBytes(buf, (unsigned int)n)) {
            pnode->CloseSocketDisconnect();
            return;
        }
    }

    // The message thread's part.
    {
        LOCK(pnode->cs_vRecvMsg);
        if (!ProcessMessages(pnode))
            pnode->CloseSocketDisconnect();
    }
    {
        LOCK(pnode->cs_vSend);
        SendMessages(pnode, fSendTrickle);
        // Writes out what is still queued; the socket is tested again because the steps above can
        // disconnect the node.
        if (!pnode->vSendMsg.empty() && pnode->hSocket != INVALID_SOCKET)
            SocketSendData(pnode);
    }
}
