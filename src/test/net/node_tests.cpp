/*
 * Exercises a peer connection object from both sides: what it writes to a socket, how it cuts
 * received bytes into messages, and how it schedules requests, scores misbehaviour, closes and
 * takes its queue limits from options. Most tests build a node through the fixture, drive it
 * directly, then compare its fields, the debug log or the bytes at the other end of a socket pair
 * with values worked out by hand. Expected frames come from small local helpers, so an encoding
 * mistake in the node cannot hide in the expectation. Clock, options, bans and the sync peer are
 * process-wide, so tests set them first and teardown or a reset clears them between cases.
 */
#include "net/node.h"

#include "chain/blockindex.h"
#include "chain/main.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

//
// Allocation probe: records the sizes of operator new requests while
// armed, so that a test can see how much memory a few bytes from a peer
// make us allocate. Forwards to the runtime's own operator new, whose
// memory the runtime's operator delete frees.
//
namespace {

// Atomics, because operator new below serves every thread in the process, including the helper
// threads some tests start.
std::atomic<bool> fProbeArmed(false);
std::atomic<size_t> nProbeLargest(0);
std::atomic<size_t> nProbeCountAbove1K(0);

// Looks up the next definition of operator new(unsigned long) by its mangled name. Calling
// operator new directly from the replacement would recurse without end. The pointer is a
// function-local static, so it is resolved on first use, even when that comes from another file's
// static initialiser.
void* RuntimeNew(std::size_t n)
{
    typedef void* (*NewFn)(std::size_t);
    static const NewFn fn = reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, "_Znwm"));
    return fn(n);
}

// Scope guard for one measurement. Both figures live in globals, so two probes must not overlap:
// the second would reset the first, and whichever ended first would stop the counting for both.
struct AllocationProbe {
    AllocationProbe()
    {
        // Clear the old figures before arming, so that an allocation from another thread cannot be
        // recorded and then wiped.
        nProbeLargest = 0;
        nProbeCountAbove1K = 0;
        fProbeArmed = true;
    }
    ~AllocationProbe() { fProbeArmed = false; }
    size_t Largest() const { return nProbeLargest; }
    size_t CountAbove1K() const { return nProbeCountAbove1K; }
};

} // namespace

// Replaces the global operator new for the whole test program. While no probe is armed it costs
// one relaxed load. It must not allocate through new itself, or it would call itself again.
void* operator new(std::size_t n)
{
    if (fProbeArmed.load(std::memory_order_relaxed)) {
        size_t nPrev = nProbeLargest.load();
        // Raises the maximum without a lock. A failed exchange reloads nPrev, so the loop ends
        // either when n is stored or when another thread has recorded something at least as large.
        while (n > nPrev && !nProbeLargest.compare_exchange_weak(nPrev, n)) {
        }
        // A request of exactly 1024 bytes is not counted; 1025 is.
        if (n > 1024)
            nProbeCountAbove1K++;
    }
    return RuntimeNew(n);
}

namespace {

std::string Bytes(const std::string& hex)
{
    std::vector<unsigned char> v = ParseHex(hex);
    // Built from iterators rather than a C string, so zero bytes inside the data survive.
    return std::string(v.begin(), v.end());
}

std::string Hex(const std::string& s)
{
    return HexStr(s.begin(), s.end());
}

// Lowest byte first: LE(0x0102, 4) gives 02 01 00 00. Bytes of n beyond nBytes are dropped, and
// nBytes must not exceed 8, since a shift by 64 is undefined.
std::string LE(uint64 n, int nBytes)
{
    std::string s;
    for (int i = 0; i < nBytes; i++)
        s.push_back((char)((n >> (8 * i)) & 0xff));
    return s;
}

// The whole frame of a message, built without the node's own code: start
// bytes, NUL-padded command, size, first four bytes of double SHA-256.
std::string Frame(const std::string& strCommand, const std::string& strPayload)
{
    unsigned char h1[32], h2[32];
    SHA256((const unsigned char*)strPayload.data(), strPayload.size(), h1);
    // The second round hashes the 32-byte digest, not the payload again.
    SHA256(h1, sizeof(h1), h2);
    std::string s = Bytes("fcc2bdd3");
    std::string cmd = strCommand;
    // Brings the command to exactly 12 bytes, which makes the header 4 + 12 + 4 + 4 = 24 bytes. A
    // longer name would be cut, so tests must pass at most 12 characters.
    cmd.resize(12, '\0');
    s += cmd;
    s += LE(strPayload.size(), 4);
    s += std::string((const char*)h2, 4);
    return s + strPayload;
}

// The header alone, for a size the test does not want to hash.
std::string Header(const std::string& strCommand, unsigned int nSize)
{
    std::string s = Bytes("fcc2bdd3");
    std::string cmd = strCommand;
    cmd.resize(12, '\0');
    // The checksum field is simply zero. That suits tests that look only at framing, which goes by
    // the announced size.
    return s + cmd + LE(nSize, 4) + LE(0, 4);
}

// In hex the address is cb 00 71 07, the tail of the address bytes expected in several payloads
// below. Port 2333 appears there as 091d, high byte first.
const char* const pszRoutable = "203.0.113.7";

// Owns each node made by NewNode and the peer ends of their socket pairs, so a test may use the
// raw pointers and descriptors freely until teardown.
class NetTest : public NodeStateTest
{
protected:
    std::vector<std::unique_ptr<CNode>> vOwned;
    std::vector<int> vPeerEnds;

    void TearDown() override
    {
        // Nodes go first, while the base fixture's state still exists.
        vOwned.clear();
        for (int fd : vPeerEnds)
            if (fd >= 0)
                close(fd);
        // Bans are kept outside any node. Left in place, a ban on pszRoutable would carry over
        // into the next test that uses the address.
        CNode::ClearBanned();
        NodeStateTest::TearDown();
    }

    // A node on one end of a socket pair; *pfdPeer gets the other end.
    CNode* NewNode(const std::string& strIpPort, bool fInbound, int* pfdPeer = nullptr)
    {
        // Without pfdPeer the node has no socket at all, which is enough for tests that look only
        // at its queues and fields.
        SOCKET hSocket = INVALID_SOCKET;
        if (pfdPeer != nullptr) {
            int sv[2];
            EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
            hSocket = (SOCKET)sv[0];
            *pfdPeer = sv[1];
            // Remembered for TearDown. A test that closes this end itself must overwrite the entry
            // with -1, or the same number would be closed twice.
            vPeerEnds.push_back(sv[1]);
        }
        CAddress addr(CService(strIpPort.c_str(), 2333));
        // The vector holds the node; the returned pointer stays valid until TearDown even if the
        // vector grows, since only the unique_ptr moves.
        vOwned.emplace_back(new CNode(hSocket, addr, "", fInbound));
        return vOwned.back().get();
    }

    // Everything the peer end can read without waiting.
    static std::string ReadAvailable(int fd)
    {
        std::string s;
        char buf[65536];
        while (true) {
            // MSG_DONTWAIT turns an empty socket into -1 instead of a hang. A closed connection
            // gives 0. Both end the loop, so an empty result does not tell the two apart; tests
            // that care call recv themselves.
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                break;
            s.append(buf, (size_t)n);
        }
        return s;
    }
};

//
// Framing of outgoing messages
//

TEST_F(NetTest, EmptyMessageFrameBytes)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    pnode->PushMessage("verack");
    // Spelled out by hand rather than through Frame, which pins Frame's layout as well: start
    // bytes, "verack" with six NULs, size 0, and the first four bytes of the double SHA-256 of no
    // data.
    EXPECT_EQ("fcc2bdd3"
              "76657261636b000000000000"
              "00000000"
              "5df6e0e2",
        Hex(ReadAvailable(fd)));
    // With nothing queued ahead, the push itself writes the 24 bytes, so the queue is already
    // empty again.
    EXPECT_EQ(24u, pnode->nBytesSent);
    EXPECT_EQ(0u, pnode->nSendSize);
    EXPECT_TRUE(pnode->vSendMsg.empty());
}

// The same object can serialize differently depending on the version set on ssSend, so each case
// sets that version before pushing and compares the complete frame.
TEST_F(NetTest, PayloadsAtTheSendStreamVersion)
{
    uint256 hash;
    // Different marks at the two ends show that the hash goes out in memory order and is not
    // reversed.
    hash.begin()[0] = 0xab;
    hash.begin()[31] = 0xcd;
    CAddress addr(CService(pszRoutable, 2333));
    // On the wire this becomes 00 10 5e 5f, lowest byte first, which is the prefix in the second
    // addr case.
    addr.nTime = 0x5f5e1000;
    // Services as eight bytes with value 1, the IPv4 address in its ::ffff: mapped form, then the
    // port in network byte order.
    const std::string strAddrBody = "0100000000000000"
                                    "00000000000000000000ffffcb007107"
                                    "091d";
    const std::string strHash = "ab" + std::string(60, '0') + "cd";

    struct Case {
        const char* pszCommand;
        int nSendVersion;
        std::function<void(CNode*)> push;
        std::string strPayloadHex;
    };
    // The lambdas capture hash and addr by reference, so both must outlive this vector. Each list
    // payload starts with a one-byte count, 01 here.
    const std::vector<Case> vCases = {
        {"ping", PEER_INIT_VERSION, [](CNode* p) { p->PushMessage("ping", (uint64)0x0102030405060708ULL); },
            "0807060504030201"},
        {"inv", PEER_INIT_VERSION, [&](CNode* p) { p->PushMessage("inv", std::vector<CInv>{CInv(INV_TX, hash)}); },
            "01" "01000000" + strHash},
        // A network address carries its time only from version 31402 on.
        {"addr", PEER_INIT_VERSION, [&](CNode* p) { p->PushMessage("addr", std::vector<CAddress>{addr}); },
            "01" + strAddrBody},
        {"addr", NET_PROTOCOL_VERSION, [&](CNode* p) { p->PushMessage("addr", std::vector<CAddress>{addr}); },
            "01" "00105e5f" + strAddrBody},
        {"getaddr", NET_PROTOCOL_VERSION, [](CNode* p) { p->PushMessage("getaddr"); }, ""},
    };

    for (const Case& c : vCases) {
        SCOPED_TRACE(std::string(c.pszCommand) + " at " + std::to_string(c.nSendVersion));
        int fd;
        CNode* pnode = NewNode(pszRoutable, true, &fd);
        pnode->ssSend.SetVersion(c.nSendVersion);
        c.push(pnode);
        EXPECT_EQ(Hex(Frame(c.pszCommand, Bytes(c.strPayloadHex))), Hex(ReadAvailable(fd)));
    }
}

// Fails halfway through on purpose: two bytes are already in the stream when the exception leaves,
// so a sender that does not clean up would keep a partial message.
struct ThrowingRecord {
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s.write("xx", 2);
        throw std::runtime_error("record refused");
    }
};

TEST_F(NetTest, FailedSerializationDiscardsTheMessageAndReleasesTheLock)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    // By the time it throws, the header, the eight-byte integer and "xx" are pending. The
    // exception must still reach the caller.
    EXPECT_THROW(pnode->PushMessage("tx", (uint64)7, ThrowingRecord()), std::runtime_error);
    EXPECT_EQ(0u, pnode->ssSend.size());
    EXPECT_TRUE(pnode->vSendMsg.empty());

    bool fOtherThreadGotLock = false;
    // The check needs a second thread: cs_vSend is recursive, so this thread could lock it again
    // even if PushMessage had left it held.
    std::thread([&] {
        TRY_LOCK(pnode->cs_vSend, lockSend);
        fOtherThreadGotLock = lockSend;
    }).join();
    EXPECT_TRUE(fOtherThreadGotLock);

    // Nothing of the broken message reaches the wire; the next one is whole.
    pnode->PushMessage("verack");
    // Leftover bytes would show up in front of this frame or change its size and checksum.
    EXPECT_EQ(Hex(Frame("verack", "")), Hex(ReadAvailable(fd)));
}

TEST_F(NetTest, DropMessagesTestOption)
{
    struct Case {
        const char* pszValue; // nullptr: option not given
        bool fDelivered;
    };
    // Giving the option is what matters in these cases: each of the three given values drops the
    // messages, "0" included.
    const Case vCases[] = {{nullptr, true}, {"1", false}, {"0", false}, {"", false}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszValue ? c.pszValue : "(unset)");
        // Clears the option set by the previous case, which matters because the first case relies
        // on its absence.
        ResetTestArgs();
        if (c.pszValue)
            ForceSetArg("-dropmessagestest", c.pszValue);
        int fd;
        CNode* pnode = NewNode(pszRoutable, true, &fd);
        DebugLogTail log;
        // Several sends, so that dropping just some of them would also be noticed.
        for (int i = 0; i < 5; i++)
            pnode->PushMessage("verack");
        std::string strExpected;
        if (c.fDelivered)
            for (int i = 0; i < 5; i++)
                strExpected += Frame("verack", "");
        EXPECT_EQ(Hex(strExpected), Hex(ReadAvailable(fd)));
        EXPECT_EQ(!c.fDelivered, log.Read().find("dropmessages DROPPING SEND MESSAGE\n") != std::string::npos);
        // A dropped message must leave the stream empty too, or the next one would be appended to
        // it.
        EXPECT_EQ(0u, pnode->ssSend.size());
    }
}

TEST_F(NetTest, BacklogIsWrittenInOrderAcrossPartialWrites)
{
    SetMockTime(1700000000);
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);

    // Far more than a socket pair buffers: the optimistic write stops part-way.
    std::vector<unsigned char> vBig(3 * 1024 * 1024);
    // A repeating pattern makes lost or shifted bytes visible in the final comparison.
    for (size_t i = 0; i < vBig.size(); i++)
        vBig[i] = (unsigned char)(i * 7);
    pnode->PushMessage("block", vBig);
    // Still queued, because a message leaves vSendMsg only once its last byte is written.
    // nSendOffset says how much of the front message is gone.
    ASSERT_EQ(1u, pnode->vSendMsg.size());
    EXPECT_GT(pnode->nSendOffset, 0u);
    const uint64 nFirst = pnode->vSendMsg.front().size();
    // nSendSize counts whole queued messages, without subtracting the part already written: 24 + 5
    // + 3145728 = 3145757 bytes here, whatever nSendOffset is.
    EXPECT_EQ(nFirst, pnode->nSendSize);
    EXPECT_EQ(pnode->nSendOffset, pnode->nBytesSent);

    // Queued behind the backlog, not written by EndMessage.
    const uint64 nSentBefore = pnode->nBytesSent;
    pnode->PushMessage("verack");
    EXPECT_EQ(2u, pnode->vSendMsg.size());
    // Writing the second message now would place its bytes in the middle of the first one.
    EXPECT_EQ(nSentBefore, pnode->nBytesSent);
    EXPECT_EQ(nFirst + 24, pnode->nSendSize);

    // A vector of this length carries a five-byte count: the marker fe and the size in four bytes.
    const std::string strPayload = Bytes("fe") + LE(vBig.size(), 4) + std::string(vBig.begin(), vBig.end());
    const std::string strExpected = Frame("block", strPayload) + Frame("verack", "");

    std::string strGot;
    // Each pass drains the peer end, which makes room for the next partial write. The cap on
    // passes turns a stalled sender into a failed size check rather than an endless loop.
    for (int nPass = 0; nPass < 10000 && strGot.size() < strExpected.size(); nPass++) {
        strGot += ReadAvailable(fd);
        // SocketSendData and the queue it works on are used under cs_vSend, which PushMessage
        // takes by itself but a direct caller must hold.
        LOCK(pnode->cs_vSend);
        if (!pnode->vSendMsg.empty())
            SocketSendData(pnode);
    }
    // Picks up anything written after the last read, including surplus bytes that the size check
    // should catch.
    strGot += ReadAvailable(fd);

    ASSERT_EQ(strExpected.size(), strGot.size());
    // Compared as a bool so that a failure does not print megabytes of data.
    EXPECT_TRUE(strExpected == strGot);
    EXPECT_TRUE(pnode->vSendMsg.empty());
    EXPECT_EQ(0u, pnode->nSendSize);
    EXPECT_EQ(0u, pnode->nSendOffset);
    EXPECT_EQ(strExpected.size(), pnode->nBytesSent);
    EXPECT_EQ(1700000000, pnode->nLastSend);
}

TEST_F(NetTest, SendErrorDisconnects)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    close(fd);
    // The descriptor is already closed and its number may be reused, so TearDown must skip it.
    vPeerEnds.back() = -1;

    DebugLogTail log;
    pnode->PushMessage("verack");
    const std::string strLog = log.Read();
    // Writing to a stream socket whose other end is closed fails with EPIPE.
    EXPECT_NE(std::string::npos, strLog.find(strprintf("socket send error %d\n", EPIPE)));
    EXPECT_TRUE(pnode->fDisconnect);
    // The sender only marks the node: the socket thread, which may be
    // selecting on the descriptor, is the one that closes it.
    EXPECT_EQ(std::string::npos, strLog.find("disconnecting node"));
    EXPECT_NE(INVALID_SOCKET, pnode->hSocket);
    // The message stays queued until the node goes.
    EXPECT_EQ(1u, pnode->vSendMsg.size());
    EXPECT_EQ(24u, pnode->nSendSize);

    // Stands in for the socket thread: only this call logs the disconnect and gives up the
    // descriptor.
    pnode->CloseSocketDisconnect();
    EXPECT_NE(std::string::npos, log.Read().find("disconnecting node 203.0.113.7:2333\n"));
    EXPECT_EQ(INVALID_SOCKET, pnode->hSocket);
}

//
// Received bytes into messages
//

struct WireMessage {
    std::string strCommand;
    std::string strPayload;
};

// TCP may deliver a stream in any pieces, so the parser has to resume from any point in a header
// or payload and reach the same messages.
TEST_F(NetTest, ReceivedBytesSplitAtEveryBoundary)
{
    const std::vector<WireMessage> vMessages = {
        {"verack", ""},
        {"ping", Bytes("0102030405060708")},
        {"inv", Bytes("01" "02000000") + std::string(32, '\x5a')},
        {"filterclear", ""},
        {"tx", std::string(1, '\x01')},
    };
    std::string strWire;
    std::vector<size_t> vEnds;
    for (const WireMessage& m : vMessages) {
        strWire += Frame(m.strCommand, m.strPayload);
        // Running end offsets of the frames: 24, 56, 117, 141 and 166.
        vEnds.push_back(strWire.size());
    }

    auto CheckAll = [&](CNode* pnode) {
        ASSERT_EQ(vMessages.size(), pnode->vRecvMsg.size());
        for (size_t i = 0; i < vMessages.size(); i++) {
            const CNetMessage& msg = pnode->vRecvMsg[i];
            EXPECT_TRUE(msg.complete());
            EXPECT_EQ(vMessages[i].strCommand, msg.header.GetCommand());
            EXPECT_EQ(vMessages[i].strPayload.size(), msg.header.nMessageSize);
            EXPECT_EQ(Hex(vMessages[i].strPayload), Hex(msg.ssPayload.str()));
        }
    };

    // Two pieces, split at every position.
    for (size_t nSplit = 0; nSplit <= strWire.size(); nSplit++) {
        SCOPED_TRACE("split at " + std::to_string(nSplit));
        CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
        ASSERT_TRUE(node.ReceiveMsgBytes(strWire.data(), (unsigned int)nSplit));

        size_t nComplete = 0;
        for (size_t nEnd : vEnds)
            if (nEnd <= nSplit)
                nComplete++;
        // A split inside a frame leaves one partial message. At 30, one message is complete and a
        // second has begun, so two are queued; at 24 the cut falls between frames and only one is,
        // since a new entry appears with its first byte.
        const bool fInside = nSplit != 0 && std::find(vEnds.begin(), vEnds.end(), nSplit) == vEnds.end();
        // A message cut at the split is the only incomplete one, and last.
        ASSERT_EQ(nComplete + (fInside ? 1 : 0), node.vRecvMsg.size());
        for (size_t i = 0; i < nComplete; i++)
            EXPECT_TRUE(node.vRecvMsg[i].complete());
        if (fInside) {
            EXPECT_FALSE(node.vRecvMsg.back().complete());
        }

        ASSERT_TRUE(node.ReceiveMsgBytes(strWire.data() + nSplit, (unsigned int)(strWire.size() - nSplit)));
        CheckAll(&node);
    }

    // One byte at a time.
    CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
    // The extreme case: 166 calls, each of which must keep the partial header or payload for the
    // next.
    for (char c : strWire)
        ASSERT_TRUE(node.ReceiveMsgBytes(&c, 1));
    CheckAll(&node);
}

// The announced size is judged before any payload arrives. MAX_SIZE itself is allowed, one more is
// not, and the largest 32-bit value checks that the comparison is not fooled by a sign.
TEST_F(NetTest, HeaderSizeLimit)
{
    struct Case {
        unsigned int nSize;
        bool fAccepted;
    };
    const Case vCases[] = {{MAX_SIZE, true}, {MAX_SIZE + 1, false}, {0xffffffffu, false}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nSize);
        const std::string strHeader = Header("block", c.nSize);
        // The header in two pieces: the verdict comes with its last byte.
        CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
        EXPECT_TRUE(node.ReceiveMsgBytes(strHeader.data(), 10));
        // Bytes 11 to 24 complete the header. A refusal makes the call return false and keeps the
        // message out of the payload state, though its entry stays in the queue.
        EXPECT_EQ(c.fAccepted, node.ReceiveMsgBytes(strHeader.data() + 10, 14));
        ASSERT_EQ(1u, node.vRecvMsg.size());
        EXPECT_EQ(c.fAccepted, node.vRecvMsg[0].fInPayload);
        EXPECT_FALSE(node.vRecvMsg[0].complete());
    }
}

TEST_F(NetTest, LargestPayloadThenTheNextMessage)
{
    std::string strPayload(MAX_SIZE, '\0');
    // 251 does not divide the 64 KiB read size, so neighbouring reads carry different data and a
    // misplaced one is noticed.
    for (size_t i = 0; i < strPayload.size(); i++)
        strPayload[i] = (char)(i % 251);
    const std::string strWire = Frame("block", strPayload) + Frame("verack", "") + Header("tx", 5).substr(0, 3);

    CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
    // Armed only after the wire string is built, whose own allocations are larger than the limit
    // checked below.
    AllocationProbe probe;
    for (size_t nPos = 0; nPos < strWire.size(); nPos += 65536) {
        const size_t n = std::min<size_t>(65536, strWire.size() - nPos);
        ASSERT_TRUE(node.ReceiveMsgBytes(strWire.data() + nPos, (unsigned int)n));
    }
    // Never more room than announced, and a buffer that doubles rather than
    // moving with every read.
    EXPECT_LE(probe.Largest(), (size_t)MAX_SIZE);
    // The payload spans 513 reads, so growing by each read would take hundreds of allocations.
    // Doubling from 64 KiB to 32 MiB takes nine steps, which leaves plenty of slack under 40.
    EXPECT_LT(probe.CountAbove1K(), 40u);

    ASSERT_EQ(3u, node.vRecvMsg.size());
    EXPECT_TRUE(node.vRecvMsg[0].complete());
    EXPECT_EQ(MAX_SIZE, node.vRecvMsg[0].nPayloadPos);
    EXPECT_TRUE(strPayload == node.vRecvMsg[0].ssPayload.str());
    EXPECT_TRUE(node.vRecvMsg[1].complete());
    EXPECT_EQ("verack", node.vRecvMsg[1].header.GetCommand());
    EXPECT_FALSE(node.vRecvMsg[2].complete());
    // The last read also held the start of a third message, which must be kept as a partial
    // header.
    EXPECT_EQ(3u, node.vRecvMsg[2].nHeaderPos);
}

// Memory must follow the bytes a peer has really sent. Otherwise 24 bytes of header would be
// enough to make the node reserve 32 MiB.
TEST_F(NetTest, ReceiveBufferGrowsWithThePayload)
{
    // A header that announces 32 MiB, followed by a trickle of bytes.
    const std::string strHeader = Header("block", MAX_SIZE);
    const std::string strSome(100, '\x42');

    CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
    {
        // The inner scope disarms the probe before the later checks, which allocate strings of
        // their own.
        AllocationProbe probe;
        ASSERT_TRUE(node.ReceiveMsgBytes(strHeader.data(), (unsigned int)strHeader.size()));
        ASSERT_TRUE(node.ReceiveMsgBytes(strSome.data(), (unsigned int)strSome.size()));
        EXPECT_LT(probe.Largest(), (size_t)4096);
    }
    ASSERT_EQ(1u, node.vRecvMsg.size());
    const CNetMessage& msg = node.vRecvMsg[0];
    EXPECT_TRUE(msg.fInPayload);
    EXPECT_EQ(100u, msg.nPayloadPos);
    EXPECT_EQ(100u, msg.ssPayload.size());
    EXPECT_EQ(strSome, msg.ssPayload.str());
}

// Messages are parsed into streams that carry a protocol version, and the version can change while
// some are already queued. The queue here holds two complete messages and one that has only its
// header.
TEST_F(NetTest, ReceiveVersionAppliesToQueuedMessages)
{
    const std::string strWire = Frame("verack", "") + Frame("ping", LE(9, 8)) + Header("tx", 4);
    CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
    ASSERT_TRUE(node.ReceiveMsgBytes(strWire.data(), (unsigned int)strWire.size()));
    ASSERT_EQ(3u, node.vRecvMsg.size());
    EXPECT_EQ(PEER_INIT_VERSION, node.vRecvMsg[1].ssPayload.GetVersion());

    node.SetRecvVersion(NET_PROTOCOL_VERSION);
    for (const CNetMessage& msg : node.vRecvMsg) {
        EXPECT_EQ(NET_PROTOCOL_VERSION, msg.ssHeader.GetVersion());
        EXPECT_EQ(NET_PROTOCOL_VERSION, msg.ssPayload.GetVersion());
    }
    // The first four bytes finish the waiting "tx" payload. The frame after them starts a new
    // message, which has to pick up the changed version from the node.
    const std::string strNext = LE(1, 4) + Frame("getaddr", "");
    ASSERT_TRUE(node.ReceiveMsgBytes(strNext.data(), (unsigned int)strNext.size()));
    ASSERT_EQ(4u, node.vRecvMsg.size());
    EXPECT_EQ(NET_PROTOCOL_VERSION, node.vRecvMsg[3].ssPayload.GetVersion());
}

// The heap in use, in bytes, as glibc or AddressSanitizer count it; -1
// under ThreadSanitizer, whose allocator rounds sizes up to classes of its
// own.
#if defined(__SANITIZE_THREAD__)
int64 HeapInUse()
{
    return -1;
}
#elif defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
int64 HeapInUse()
{
    return (int64)__sanitizer_get_current_allocated_bytes();
}
#else
int64 HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks covers blocks inside the arenas and hblkhd those mapped separately. Large payload
    // buffers may be in either, so both are needed.
    return (int64)(info.uordblks + info.hblkhd);
}
#endif

// Adds up the cost of each queued message afresh, to compare with the running total that the node
// adjusts as bytes arrive and messages leave.
uint64 RecountQueueBytes(const CNode& node)
{
    uint64 nTotal = 0;
    for (const CNetMessage& msg : node.vRecvMsg)
        nTotal += msg.QueueBytes();
    return nTotal;
}

// nRecvQueueBytes has to reflect real memory, not wire bytes: an empty message is 24 bytes on the
// wire but costs a whole message object. The cases vary the share of that overhead, and one stops
// in mid-payload.
TEST_F(NetTest, ReceiveQueueCountsWhatItsMessagesCost)
{
    struct Case {
        const char* name;
        std::string strWire;
    };
    std::string strEmpty, strSmall, strLarge;
    for (int i = 0; i < 20000; i++)
        strEmpty += Frame("ping", "");
    for (int i = 0; i < 5000; i++)
        strSmall += Frame("tx", std::string(100, '\x11'));
    for (int i = 0; i < 20; i++)
        strLarge += Frame("block", std::string(100000, '\x22'));
    const std::vector<Case> vCases = {
        {"empty messages", strEmpty},
        {"small messages", strSmall},
        {"large messages", strLarge},
        {"a large message still arriving", Header("block", 1000000) + std::string(300000, '\x33')},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
        // Taken after the node exists, so that only the growth of its queue is measured.
        const int64 nHeapBefore = HeapInUse();
        for (size_t nPos = 0; nPos < c.strWire.size(); nPos += 65536) {
            const size_t n = std::min<size_t>(65536, c.strWire.size() - nPos);
            ASSERT_TRUE(node.ReceiveMsgBytes(c.strWire.data() + nPos, (unsigned int)n));
        }
        const int64 nGrowth = HeapInUse() - nHeapBefore;
        const uint64 nCounted = node.nRecvQueueBytes;
        EXPECT_EQ(RecountQueueBytes(node), nCounted);
        // The count covers what the queue really takes, and does not hold
        // ordinary traffic to much less than the limit promises.
        if (nHeapBefore >= 0) {
            // Allows real use to exceed the count by a tenth plus 64 KiB: a count of 10,000,000
            // permits growth up to 11,065,536 bytes.
            EXPECT_LE(nGrowth, (int64)(nCounted * 11 / 10) + 65536) << nCounted;
            // The opposite bound: the count may be at most one and a half times the real growth,
            // plus the same 64 KiB.
            EXPECT_LE((int64)nCounted, nGrowth * 3 / 2 + 65536) << nGrowth;
        }

        // Handled messages leave the count with their payloads.
        const size_t nTake = std::min<size_t>(3, node.vRecvMsg.size());
        // False for the half-received case, which has a single incomplete message and no payload
        // ready to take.
        if (node.vRecvMsg.front().complete()) {
            // Taking the payload empties the message but leaves it in the queue, so the count must
            // drop now and again, by the remainder, when the entry is erased.
            CDataStream ssPayload = node.TakeRecvPayload(node.vRecvMsg.front());
            EXPECT_EQ(ssPayload.size(), node.vRecvMsg.front().header.nMessageSize);
            EXPECT_EQ(RecountQueueBytes(node), node.nRecvQueueBytes);
            // Erases from the front up to the given position, including the message whose payload
            // was just taken.
            node.EraseRecvMsgs(node.vRecvMsg.begin() + nTake);
            EXPECT_EQ(RecountQueueBytes(node), node.nRecvQueueBytes);
        }
        node.EraseRecvMsgs(node.vRecvMsg.end());
        EXPECT_EQ(0u, node.nRecvQueueBytes);
    }

    // A closed connection's queue goes with its count.
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    // 10000 bytes are 80 whole frames of 124 bytes plus 80 bytes of the next one, so the queue
    // holds both kinds when it is closed.
    ASSERT_TRUE(pnode->ReceiveMsgBytes(strSmall.data(), 10000));
    EXPECT_GT(pnode->nRecvQueueBytes, 10000u);
    pnode->CloseSocketDisconnect();
    EXPECT_EQ(0u, pnode->nRecvQueueBytes);
}

//
// The "version" we send
//

TEST_F(NetTest, VersionMessageBytes)
{
    const int64 nNow = 1700000000;
    SetMockTime(nNow);
    // Four peers 100 s ahead and our own zero sample: a median offset of 100.
    for (int i = 1; i <= 4; i++)
        AddTimeData(CNetAddr(strprintf("198.51.100.%d", i)), nNow + 100);
    // The inbound case below depends on this offset, so there is no point in going on without it.
    ASSERT_EQ(nNow + 100, GetAdjustedTime());
    nBestHeight = 1234;

    const std::string strNone = "00000000000000000000ffff00000000"
                                "0000";
    const std::string strRoutable = "00000000000000000000ffffcb007107"
                                    "091d";
    struct Case {
        const char* pszName;
        const char* pszIp;
        bool fInbound;
        bool fProxy;
        int64 nTime;
        std::string strAddrYou; // services, address, port
    };
    const Case vCases[] = {
        // Outbound peers hear our own clock, inbound ones the network's.
        {"outbound", pszRoutable, false, false, nNow, "0100000000000000" + strRoutable},
        {"inbound", pszRoutable, true, false, nNow + 100, "0100000000000000" + strRoutable},
        {"unroutable", "10.0.0.1", false, false, nNow, "0100000000000000" + strNone},
        {"through a proxy", pszRoutable, false, true, nNow, "0100000000000000" + strNone},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        if (c.fProxy) {
            ASSERT_TRUE(SetProxy(NET_V4, CService(c.pszIp, 9050), 5));
        }
        int fd;
        // Created before the node, because an outbound node sends and logs its version while it is
        // being constructed.
        DebugLogTail log;
        CNode* pnode = NewNode(c.pszIp, c.fInbound, &fd);
        if (c.fInbound) {
            EXPECT_EQ("", Hex(ReadAvailable(fd))) << "an inbound peer speaks first";
            pnode->PushVersion();
        }
        // In order: version, services, time, their address, our address, nonce, client name with
        // its length 0x11 = 17, and height. That is 4 + 8 + 8 + 26 + 26 + 8 + 18 + 4 = 102 bytes.
        // The nonce is random, so it is read back from the global after the send.
        const std::string strPayload = LE(70002, 4) + LE(1, 8) + LE(c.nTime, 8) + Bytes(c.strAddrYou) +
                                       Bytes("0000000000000000" + strNone) + LE(nLocalHostNonce, 8) +
                                       Bytes("11") + "/Tavisol:0.8.7.5/" + LE(1234, 4);
        EXPECT_EQ(102u, strPayload.size());
        EXPECT_EQ(Hex(Frame("version", strPayload)), Hex(ReadAvailable(fd)));

        const std::string strThem = c.strAddrYou == "0100000000000000" + strNone ? "0.0.0.0:0" : std::string(c.pszIp) + ":2333";
        EXPECT_NE(std::string::npos, log.Read().find(strprintf("send version message: version 70002, blocks=1234, "
                                                               "us=0.0.0.0:0, them=%s, peer=%s:2333\n",
                                                         strThem.c_str(), c.pszIp)));
        // The proxy setting is global and would change later outbound nodes.
        if (c.fProxy)
            SetProxy(NET_V4, CService(), 0);
    }
}

// No socket is needed: PushVersion leaves the nonce it used in nLocalHostNonce. Eight distinct
// values in the set mean that none was repeated.
TEST_F(NetTest, EveryVersionCarriesAFreshNonce)
{
    CNode* pnode = NewNode(pszRoutable, true);
    std::set<uint64> setNonces;
    for (int i = 0; i < 8; i++) {
        pnode->PushVersion();
        setNonces.insert(nLocalHostNonce);
    }
    EXPECT_EQ(8u, setNonces.size());
}

//
// Requests and queues
//

TEST_F(NetTest, AskForSchedule)
{
    const int64 T = 1700000000;
    const int64 M = 1000000;
    SetMockTime(T);
    CNode* pnodeA = NewNode("203.0.113.1", false);
    CNode* pnodeB = NewNode("203.0.113.2", false);
    CNode* pnodeC = NewNode("203.0.113.3", false);
    uint256 h1, h2;
    h1.begin()[0] = 1;
    h2.begin()[0] = 2;
    const CInv inv1(INV_TX, h1), inv2(INV_BLOCK, h2);

    // Lists the schedule in map order, earliest first, with items as text so that a failure is
    // readable.
    auto TimesOf = [](const CNode* p) {
        std::vector<std::pair<int64, std::string>> v;
        for (const auto& e : p->mapAskFor)
            v.emplace_back(e.first, e.second.ToString());
        return v;
    };

    // Within one second: a second apart from now, then one microsecond apart.
    pnodeA->AskFor(inv1);
    pnodeA->AskFor(inv2);
    EXPECT_EQ((std::vector<std::pair<int64, std::string>>{{(T - 1) * M, inv1.ToString()}, {(T - 1) * M + 1, inv2.ToString()}}),
        TimesOf(pnodeA));

    // The same item announced by a second peer: two minutes after A's turn.
    pnodeB->AskFor(inv1);
    EXPECT_EQ((std::vector<std::pair<int64, std::string>>{{(T - 1) * M + 120 * M, inv1.ToString()}}), TimesOf(pnodeB));
    // The shared map keeps the latest turn given to an item, which is what the next peer's two
    // minutes are counted from.
    EXPECT_EQ((T - 1) * M + 120 * M, mapAlreadyAskedFor.find(inv1)->second);

    // Much later, the present wins over two minutes after B's turn.
    SetMockTime(T + 1000);
    pnodeC->AskFor(inv1);
    // Two minutes after B's turn would be T + 239 s, long past, so the request is due at once, at
    // the current time less one second.
    EXPECT_EQ((T + 999) * M, pnodeC->mapAskFor.begin()->first);

    // A clock that steps back still hands out increasing times.
    SetMockTime(T - 500);
    uint256 h3;
    h3.begin()[0] = 3;
    pnodeC->AskFor(CInv(INV_TX, h3));
    // The clock alone would give T - 501 s. The time handed out last is later, so the new one is
    // that plus a microsecond.
    EXPECT_EQ((T + 999) * M + 1, pnodeC->mapAskFor.rbegin()->first);
}

TEST_F(NetTest, AskForQueueLimit)
{
    SetMockTime(1700000000);
    CNode* pnode = NewNode(pszRoutable, false);
    // Filled directly, since going through AskFor would also fill mapAlreadyAskedFor. With 50001
    // entries the queue is full; with 50000 one more is accepted.
    for (int i = 0; i < 50001; i++)
        pnode->mapAskFor.insert(std::make_pair((int64)i, CInv()));
    const size_t nAskedBefore = mapAlreadyAskedFor.size();

    uint256 h;
    h.begin()[0] = 9;
    pnode->AskFor(CInv(INV_TX, h));
    EXPECT_EQ(50001u, pnode->mapAskFor.size());
    EXPECT_EQ(nAskedBefore, mapAlreadyAskedFor.size());
    // A refused item must not be recorded as asked for, or a request to another peer would be put
    // off by two minutes although nobody was asked.
    EXPECT_EQ(0u, mapAlreadyAskedFor.count(CInv(INV_TX, h)));

    // One fewer and it goes in.
    pnode->mapAskFor.erase(pnode->mapAskFor.begin());
    pnode->AskFor(CInv(INV_TX, h));
    EXPECT_EQ(50001u, pnode->mapAskFor.size());
    EXPECT_EQ(1u, mapAlreadyAskedFor.count(CInv(INV_TX, h)));
}

TEST_F(NetTest, GetBlocksIsNotRepeated)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    uint256 hashStop1, hashStop2;
    hashStop1.begin()[0] = 0x11;
    hashStop2.begin()[0] = 0x22;

    // Without a start block the locator names the genesis block alone.
    pnode->PushGetBlocks(nullptr, hashStop1);
    pnode->PushGetBlocks(nullptr, hashStop1);
    const std::string strGenesis((const char*)hashGenesisBlock.begin(), 32);
    const std::string strStop1((const char*)hashStop1.begin(), 32);
    EXPECT_EQ(Hex(Frame("getblocks", LE(PEER_INIT_VERSION, 4) + Bytes("01") + strGenesis + strStop1)),
        Hex(ReadAvailable(fd)));

    pnode->PushGetBlocks(nullptr, hashStop2);
    const std::string strSecond = ReadAvailable(fd);
    // 93 bytes: header, version, a one-byte count, one locator hash and the stop hash. The stop is
    // the last 32.
    ASSERT_EQ(24u + 4 + 1 + 32 + 32, strSecond.size());
    EXPECT_EQ(std::string((const char*)hashStop2.begin(), 32), strSecond.substr(24 + 4 + 1 + 32));

    // The same stop from another start block is a new request.
    uint256 hashBlock;
    hashBlock.begin()[0] = 0x33;
    CBlockIndex index;
    // The index only points at its hash, so hashBlock has to outlive it. With no predecessor set,
    // the locator is this block followed by genesis, hence the count 02.
    index.pBlockHash = &hashBlock;
    pnode->PushGetBlocks(&index, hashStop2);
    pnode->PushGetBlocks(&index, hashStop2);
    EXPECT_EQ(Hex(Frame("getblocks", LE(PEER_INIT_VERSION, 4) + Bytes("02") + std::string((const char*)hashBlock.begin(), 32) +
                                         strGenesis + std::string((const char*)hashStop2.begin(), 32))),
        Hex(ReadAvailable(fd)));
}

TEST_F(NetTest, InventoryKnownSetFollowsTheSendLimit)
{
    // Must be set before the node is made, since the constructor sizes the set. A value of 2 means
    // a send limit of 2000 bytes, and a thousandth of that is 2 entries.
    ForceSetArg("-maxsendbuffer", "2");
    CNode* pnode = NewNode(pszRoutable, true);
    EXPECT_EQ(2u, pnode->setInventoryKnown.max_size());

    uint256 h[3];
    for (int i = 0; i < 3; i++)
        h[i].begin()[0] = (unsigned char)(i + 1);
    // Adding the third item to a set of two pushes out h[0].
    for (int i = 0; i < 3; i++)
        pnode->AddInventoryKnown(CInv(INV_TX, h[i]));

    // The oldest left the set; the peer is taken to have the others.
    for (int i = 0; i < 3; i++)
        pnode->PushInventory(CInv(INV_TX, h[i]));
    ASSERT_EQ(1u, pnode->vInventoryToSend.size());
    EXPECT_EQ(h[0], pnode->vInventoryToSend[0].hash);
}

// An address is queued only if it is valid and the peer is not known to have it. The port is part
// of the identity, so the same IP on port 2334 still goes out.
TEST_F(NetTest, AddressQueue)
{
    CNode* pnode = NewNode(pszRoutable, true);
    const CAddress addrKnown(CService("203.0.113.20", 2333));
    pnode->AddAddressKnown(addrKnown);

    pnode->PushAddress(CAddress(CService("203.0.113.10", 2333)));
    pnode->PushAddress(addrKnown);
    pnode->PushAddress(CAddress(CService("0.0.0.0", 0))); // not a valid address
    pnode->PushAddress(CAddress(CService("203.0.113.20", 2334))); // another port
    ASSERT_EQ(2u, pnode->vAddrToSend.size());
    EXPECT_EQ("203.0.113.10:2333", pnode->vAddrToSend[0].ToStringIPPort());
    EXPECT_EQ("203.0.113.20:2334", pnode->vAddrToSend[1].ToStringIPPort());
}

//
// Misbehaviour and bans
//

TEST_F(NetTest, MisbehavingReachesTheBanThreshold)
{
    const int64 T = 1700000000;
    SetMockTime(T);
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);

    DebugLogTail log;
    // One point below the default threshold of 100: the score is kept and logged, but nothing else
    // happens.
    EXPECT_FALSE(pnode->Misbehaving(99));
    EXPECT_EQ(99, pnode->nBanScore);
    EXPECT_FALSE(pnode->fDisconnect);
    EXPECT_FALSE(CNode::IsBanned(CNetAddr(pszRoutable)));
    EXPECT_NE(std::string::npos, log.Read().find("Misbehaving: 203.0.113.7:2333 (0 -> 99)\n"));

    EXPECT_TRUE(pnode->Misbehaving(1));
    EXPECT_NE(std::string::npos, log.Read().find("Misbehaving: 203.0.113.7:2333 (99 -> 100) DISCONNECTING\n"));
    EXPECT_TRUE(pnode->fDisconnect);
    // The ban is called from the message thread: the socket thread closes.
    char c;
    EXPECT_NE(INVALID_SOCKET, pnode->hSocket);
    // -1 means there is nothing to read yet on an open connection; once it is closed, recv returns
    // 0 instead.
    EXPECT_EQ(-1, recv(fd, &c, 1, MSG_DONTWAIT)) << "still open";
    pnode->CloseSocketDisconnect();
    EXPECT_EQ(INVALID_SOCKET, pnode->hSocket);
    EXPECT_EQ(0, recv(fd, &c, 1, MSG_DONTWAIT)) << "the peer sees the connection closed";

    // The ban is on the IP, whatever the port, for a day.
    EXPECT_TRUE(CNode::IsBanned(CNetAddr(pszRoutable)));
    EXPECT_FALSE(CNode::IsBanned(CNetAddr("203.0.113.8")));
    // A day is 86400 seconds. The ban holds through its last second and is over at exactly T +
    // 86400.
    SetMockTime(T + 86399);
    EXPECT_TRUE(CNode::IsBanned(CNetAddr(pszRoutable)));
    SetMockTime(T + 86400);
    EXPECT_FALSE(CNode::IsBanned(CNetAddr(pszRoutable)));
}

// Scores belong to a node but bans to an address, so each step uses a new node with a score of
// zero on the same address.
TEST_F(NetTest, BanOptionsAndTheLaterEndWins)
{
    const int64 T = 1700000000;
    SetMockTime(T);
    ForceSetArg("-banscore", "10");
    ForceSetArg("-bantime", "1000");
    CNode* pnodeFirst = NewNode(pszRoutable, true);
    EXPECT_FALSE(pnodeFirst->Misbehaving(9));
    EXPECT_TRUE(pnodeFirst->Misbehaving(1));

    // A shorter ban of the same address later on does not cut the first.
    SetMockTime(T + 1);
    ForceSetArg("-bantime", "10");
    CNode* pnodeSecond = NewNode(pszRoutable, true);
    // This ban alone would end at T + 11. The first one runs to T + 1000 and has to stay in force.
    EXPECT_TRUE(pnodeSecond->Misbehaving(50));
    SetMockTime(T + 999);
    EXPECT_TRUE(CNode::IsBanned(CNetAddr(pszRoutable)));
    SetMockTime(T + 1000);
    EXPECT_FALSE(CNode::IsBanned(CNetAddr(pszRoutable)));

    // A longer one extends it.
    ForceSetArg("-bantime", "5000");
    CNode* pnodeThird = NewNode(pszRoutable, true);
    // The clock still stands at T + 1000, so the new end is T + 6000 and the address is banned at
    // T + 5999.
    EXPECT_TRUE(pnodeThird->Misbehaving(10));
    SetMockTime(T + 5999);
    EXPECT_TRUE(CNode::IsBanned(CNetAddr(pszRoutable)));
}

TEST_F(NetTest, LocalPeersAreNeverScored)
{
    for (const char* pszIp : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(pszIp);
        int fd;
        CNode* pnode = NewNode(pszIp, true, &fd);
        DebugLogTail log;
        // Ten times the default threshold, yet a loopback peer gets only a warning in the log: no
        // score, no disconnect and no ban.
        EXPECT_FALSE(pnode->Misbehaving(1000));
        EXPECT_EQ(0, pnode->nBanScore);
        EXPECT_FALSE(pnode->fDisconnect);
        EXPECT_NE(INVALID_SOCKET, pnode->hSocket);
        EXPECT_FALSE(CNode::IsBanned(CNetAddr(pszIp)));
        EXPECT_NE(std::string::npos,
            log.Read().find(strprintf("Warning: Local node %s misbehaving (delta: 1000)!\n", pnode->strAddrName.c_str())));
    }
}

//
// Connection state
//

TEST_F(NetTest, CloseSocketDisconnect)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    const std::string strWire = Frame("verack", "");
    ASSERT_TRUE(pnode->ReceiveMsgBytes(strWire.data(), (unsigned int)strWire.size()));
    // Makes this node the sync peer, to show that closing it also clears the global pointer. Left
    // set, it would point to a node that may be destroyed.
    pnodeSync = pnode;
    CNodeStats stats;
    pnode->copyStats(stats);
    EXPECT_TRUE(stats.fSyncNode);

    DebugLogTail log;
    pnode->CloseSocketDisconnect();
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_EQ(INVALID_SOCKET, pnode->hSocket);
    EXPECT_TRUE(pnode->vRecvMsg.empty());
    EXPECT_EQ(nullptr, pnodeSync.load());
    EXPECT_NE(std::string::npos, log.Read().find("disconnecting node 203.0.113.7:2333\n"));

    // Again: nothing more is logged.
    DebugLogTail logAgain;
    pnode->CloseSocketDisconnect();
    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_EQ("", logAgain.Read());
}

// Runs fn while another thread holds cs.
void WhileAnotherThreadHolds(CRecursiveMutex& cs, const std::function<void()>& fn)
{
    std::atomic<bool> fHeld(false), fDone(false);
    std::thread holder([&] {
        LOCK(cs);
        fHeld = true;
        while (!fDone)
            std::this_thread::yield();
    });
    // Wait until the lock is really taken; otherwise fn could run first and prove nothing.
    while (!fHeld)
        std::this_thread::yield();
    fn();
    fDone = true;
    holder.join();
}

TEST_F(NetTest, CloseLeavesMessagesThatAnotherThreadHolds)
{
    CNode* pnode = NewNode(pszRoutable, true);
    CNode* pnodeOther = NewNode("203.0.113.8", true);
    pnodeSync = pnodeOther;
    const std::string strWire = Frame("verack", "");
    ASSERT_TRUE(pnode->ReceiveMsgBytes(strWire.data(), (unsigned int)strWire.size()));

    // If closing waited for this lock the test would hang. It is expected to try the lock and,
    // failing that, leave the messages alone.
    WhileAnotherThreadHolds(pnode->cs_vRecvMsg, [pnode] { pnode->CloseSocketDisconnect(); });

    EXPECT_TRUE(pnode->fDisconnect);
    EXPECT_EQ(1u, pnode->vRecvMsg.size());
    // A different node is the sync peer here, so closing this one must not clear it.
    EXPECT_EQ(pnodeOther, pnodeSync.load());
}

// Closing the descriptor during a send would let its number be reused, and the bytes could then go
// to an unrelated connection. While cs_vSend is taken, the close only marks the node.
TEST_F(NetTest, CloseLeavesTheSocketToASendUnderWay)
{
    int fd;
    CNode* pnode = NewNode(pszRoutable, true, &fd);
    const SOCKET hSocket = pnode->hSocket;

    // Another thread is between reading the descriptor and its send.
    char c;
    WhileAnotherThreadHolds(pnode->cs_vSend, [&] {
        pnode->CloseSocketDisconnect();
        EXPECT_TRUE(pnode->fDisconnect);
        EXPECT_EQ(hSocket, pnode->hSocket) << "closed under a send";
        EXPECT_EQ(-1, recv(fd, &c, 1, MSG_DONTWAIT)) << "the peer sees it open";
    });

    // The socket thread's next pass closes it.
    pnode->CloseSocketDisconnect();
    // With the lock free, a repeated call finishes the job even though fDisconnect was already
    // set.
    EXPECT_EQ(INVALID_SOCKET, pnode->hSocket);
    EXPECT_EQ(0, recv(fd, &c, 1, MSG_DONTWAIT));
}

TEST_F(NetTest, DestructionReturnsTheOutboundSlot)
{
    CSemaphore sem(1);
    CNode* pnode = new CNode(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)));
    {
        CSemaphoreGrant grant(sem);
        // Hands the only slot to the node. The local grant then goes out of scope empty and
        // releases nothing, which the failing try_wait confirms.
        grant.MoveTo(pnode->outboundSlot);
    }
    EXPECT_FALSE(sem.try_wait());
    // Made with plain new rather than NewNode, so that the test decides when the destructor runs
    // and gives the slot back.
    delete pnode;
    EXPECT_TRUE(sem.try_wait());
}

//
// Queue limits from the options
//

TEST_F(NetTest, QueueLimitClamps)
{
    struct Case {
        const char* pszValue; // nullptr: option not given
        uint64 nSendLimit;
        uint64 nReceiveLimit;
    };
    // The options count in units of 1000 bytes, and the results are held between 1000 and
    // 4,000,000,000. Zero, negative and non-numeric values end at the lower bound; 4000001 would
    // be 4,000,001,000 and is cut to the upper one.
    const Case vCases[] = {
        {nullptr, 1000000, 5000000},
        {"0", 1000, 1000},
        {"-1", 1000, 1000},
        {"junk", 1000, 1000},
        {"1", 1000, 1000},
        {"4000000", 4000000000ULL, 4000000000ULL},
        {"4000001", 4000000000ULL, 4000000000ULL},
        // 1000 times this wraps to 1,704 in 32 bits.
        {"4294968", 4000000000ULL, 4000000000ULL},
        {"99999999999999", 4000000000ULL, 4000000000ULL},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszValue ? c.pszValue : "(unset)");
        ResetTestArgs();
        if (c.pszValue) {
            ForceSetArg("-maxsendbuffer", c.pszValue);
            ForceSetArg("-maxreceivebuffer", c.pszValue);
        }
        EXPECT_EQ(c.nSendLimit, SendQueueLimit());
        EXPECT_EQ(c.nReceiveLimit, ReceiveQueueLimit());
        CNode node(INVALID_SOCKET, CAddress(CService(pszRoutable, 2333)), "", true);
        // The known-inventory set follows the send limit at one entry per 1000 bytes: 1000 entries
        // by default, 1 at the lower bound and 4,000,000 at the upper.
        EXPECT_EQ(c.nSendLimit / 1000, node.setInventoryKnown.max_size());
    }
}

} // namespace
