/*
 * Feeds framed messages to the handler through a TestPeer and checks what comes of them: the
 * replies, the ban score, the disconnect flag, the peer's queues and the debug log. Much of the
 * file is table-driven: a case names its input and expected outcome, and a new peer is built for
 * it unless the relay fixture supplies one. Deliver takes a message through framing and handling
 * in one step, while Receive followed by ProcessMessages separates the two so that queue contents
 * can be checked between calls. The fixtures reset state shared by the process, such as the clock,
 * address manager, alerts, reachability and relay salt, so a test that changes more of it has to
 * undo that as well.
 */
#include "net/messages.h"

#include "crypto/key.h"
#include "net/addrman.h"
#include "net/alert.h"
#include "net/bloom.h"
#include "net/local.h"
#include "net/node.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The mock clock stands at this value unless a test moves it. Message times are written as offsets
// from it, so cutoffs can be tested to the second, such as 599 against 600 seconds old.
const int64 nNow = 1500000000;

// A list of no entries.
const std::string strEmptyList(1, '\0');

bool Contains(const std::string& strHaystack, const std::string& strNeedle)
{
    return strHaystack.find(strNeedle) != std::string::npos;
}

// A network address with a time, as peers announce them.
CAddress Addr(const std::string& strIp, int64 nTime, unsigned short nPort = 2333)
{
    CAddress addr(CService(strIp.c_str(), nPort));
    // Set after construction because the service address carries no time. The field is 32 bits
    // wide, so nTime has to fit an unsigned int.
    addr.nTime = (unsigned int)nTime;
    return addr;
}

// n distinct routable IPv4 addresses under one first byte, spread over
// network groups so that the address manager has room for them.
std::vector<CAddress> Addresses(int nFirstByte, int n, int64 nTime)
{
    std::vector<CAddress> v;
    for (int i = 0; i < n; i++)
        v.push_back(Addr(strprintf("%d.%d.%d.1", nFirstByte, i & 0xff, (i >> 8) & 0xff), nTime));
    return v;
}

// Empties the process-wide address manager.
void ClearAddrMan()
{
    CAddrMan empty;
    // The contents are replaced by reading the serialized form of an empty manager into the global
    // one.
    CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ss << empty;
    ss >> addrman;
}

// Base fixture for the message tests. SetUp prepares the shared state after the parent fixture has
// run, and TearDown undoes it before the parent's own cleanup, so the two nest.
class MessagesTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        SetMockTime(nNow);
        ClearAddrMan();
        // Only IPv4 is made reachable here. The cases that use an IPv6 address depend on that to
        // stand for a network we cannot reach.
        SetReachable(NET_V4, true);
        // Zero means that no relay salt has been chosen yet. The first relayed address makes it
        // nonzero, which AddrRelayTest checks.
        hashSalt = 0;
    }

    void TearDown() override
    {
        // Bans are kept by address for the whole process, so one left behind could affect a later
        // test that uses the same address.
        CNode::ClearBanned();
        ClearAddrMan();
        {
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
            // Takes back the reachability granted in SetUp, for each network and not just IPv4,
            // under the lock that guards these arrays.
            for (int n = 0; n < NET_MAX; n++)
                vfReachable[n] = vfLimited[n] = false;
        }
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        // One of the filter tests ends with this switched off, so it is turned on again for
        // whatever runs next.
        fBloomFilters = true;
        fNoListen = false;
        hashSalt = 0;
        NodeStateTest::TearDown();
    }
};

//
// The handshake
//

TEST_F(MessagesTest, HandshakeGate)
{
    // A refused message costs one point and leaves a FAILED line, but the connection stays open.
    // Before the handshake even an unknown command is refused; afterwards the same command passes
    // without a reply.
    struct Case {
        const char* pszName;
        bool fHandshaken;
        std::string strCommand;
        std::string strPayload;
        bool fAccepted;
    };
    const Case vCases[] = {
        {"ping before version", false, "ping", TestPeer::Payload(PEER_INIT_VERSION, (uint64)5), false},
        {"verack before version", false, "verack", "", false},
        {"filter command before version", false, "filterclear", "", false},
        {"unknown command before version", false, "whatever", "", false},
        {"second version", true, "version", TestPeer::VersionPayload(), false},
        {"unknown command after version", true, "whatever", "", true},
        {"notfound is ignored", true, "notfound", strEmptyList, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        TestPeer peer;
        if (c.fHandshaken)
            peer.Handshake();
        // Remembered so that the "second version" case can show that a repeated version message
        // does not overwrite the negotiated one. For peers without a handshake it shows that
        // nothing was set.
        const int nVersionBefore = peer->nVersion;

        DebugLogTail log;
        // Deliver returns true for refused messages too. The refusal shows only in the score and
        // the log, so both are compared with fAccepted.
        EXPECT_TRUE(peer.Deliver(c.strCommand, c.strPayload));
        EXPECT_EQ(c.fAccepted ? 0 : 1, peer->nBanScore);
        EXPECT_EQ(!c.fAccepted, Contains(log.Read(), strprintf("ProcessMessage(%s, %u bytes) FAILED\n",
                                                          c.strCommand.c_str(), (unsigned)c.strPayload.size())));
        EXPECT_EQ(nVersionBefore, peer->nVersion);
        EXPECT_FALSE(peer->fDisconnect);
        EXPECT_TRUE(peer.Sent().empty());
    }
}

TEST_F(MessagesTest, InboundVersionIsAnsweredWithOursThenVerack)
{
    TestPeer peer("203.0.113.7", true);
    EXPECT_TRUE(peer.Sent().empty()) << "an inbound peer speaks first";

    const CAddress addrMe(CService("198.51.100.20", 2333));
    const CAddress addrFrom(CService("203.0.113.7", 2333));
    // Contains characters that must not reach the log: the angle brackets and a control byte. The
    // raw copy keeps them, while the cleaned copy loses them and ends in "/script".
    const std::string strSubVer = "/Peer:1.0/<script>\x07";
    DebugLogTail log;
    // Written by hand rather than with VersionPayload, to give unusual values: version 80000, no
    // services, a clock 30 seconds ahead and a final relay byte of 0. No services makes the peer a
    // light client, and the relay byte turns fRelayTx off.
    ASSERT_TRUE(peer.Deliver("version", TestPeer::Payload(PEER_INIT_VERSION, 80000, (uint64)0, (int64)nNow + 30, addrMe,
                                            addrFrom, (uint64)99, strSubVer, 1234, (unsigned char)0)));

    EXPECT_EQ(80000, peer->nVersion);
    EXPECT_EQ(0u, peer->nServices);
    EXPECT_TRUE(peer->fLightClient);
    EXPECT_EQ(strSubVer, peer->strSubVerRaw);
    EXPECT_EQ("/Peer:1.0/script", peer->strSubVer);
    EXPECT_EQ(1234, peer->nStartingHeight);
    EXPECT_FALSE(peer->fRelayTx);
    EXPECT_TRUE(peer->fHandshakeDone);
    EXPECT_FALSE(peer->fAwaitingAddr);
    EXPECT_EQ(CService("198.51.100.20", 2333), peer->addrLocal);
    EXPECT_TRUE(Contains(log.Read(), "receive version message: /Peer:1.0/script: version 80000, blocks=1234, "
                                     "us=198.51.100.20:2333, them=203.0.113.7:2333, peer=203.0.113.7:2333\n"));

    // Sent hands over what has arrived since the previous call, so this holds both replies to the
    // version message, in order.
    const std::vector<TestPeer::Message> vSent = peer.Sent();
    ASSERT_EQ(2u, vSent.size());
    EXPECT_EQ("version", vSent[0].strCommand);
    EXPECT_EQ("verack", vSent[1].strCommand);

    // We answer at our version, the peer's stays at 209 until its verack.
    EXPECT_EQ(NET_PROTOCOL_VERSION, peer->ssSend.GetVersion());
    EXPECT_EQ(PEER_INIT_VERSION, peer->nRecvVersion);

    // The peer connected from the address it claims: it is worth keeping.
    EXPECT_EQ(1, addrman.size());
}

TEST_F(MessagesTest, OutboundVersionAsksForAddresses)
{
    TestPeer peer("203.0.113.8", false);
    // An outbound peer gets our version as soon as it is connected. Reading it here takes it out
    // of the way, so the next check sees only the answers to the peer's own version message.
    EXPECT_EQ(std::vector<std::string>{"version"}, peer.SentCommands());

    ASSERT_TRUE(peer.Deliver("version", TestPeer::VersionPayload()));
    EXPECT_EQ((std::vector<std::string>{"verack", "getaddr"}), peer.SentCommands());
    // Set along with the getaddr request. While it is set, addresses from this peer count as an
    // answer and are not relayed.
    EXPECT_TRUE(peer->fAwaitingAddr);
    EXPECT_FALSE(peer->fLightClient);
    // What an outbound peer says our address is does not count.
    EXPECT_FALSE(peer->addrLocal.IsValid());
    // Its claimed own address is not taken either: we know where it is.
    EXPECT_EQ(0, addrman.size());
}

// Guards the moment at which the receive version changes. A message can already be queued when the
// verack before it is handled, and it still has to be parsed at the new version.
TEST_F(MessagesTest, VerackSwitchesMessagesAlreadyQueued)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Deliver("version", TestPeer::VersionPayload()));
    peer.Sent();

    // verack and an addr arrive in one read; the addr was framed by a peer
    // that already speaks 70002, so its entries carry their time.
    const std::vector<CAddress> vAddr = {Addr("8.8.1.1", nNow - 60)};
    // Receive only frames and queues the bytes, so two messages are waiting before either is
    // handled. The addr payload is written at the new version, unlike the version payloads
    // elsewhere.
    ASSERT_TRUE(peer.Receive(TestPeer::Frame("verack", "") +
                             TestPeer::Frame("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, vAddr))));
    // One call handles one good message, here the verack, and the addr stays queued behind it.
    ASSERT_TRUE(peer.ProcessMessages());
    EXPECT_EQ(NET_PROTOCOL_VERSION, peer->nRecvVersion);

    DebugLogTail log;
    // The addr is parsed now. If its stream had kept the old version, the entry would be read
    // without its time field, the bytes would no longer line up and the address would not be
    // recognized.
    ASSERT_TRUE(peer.ProcessMessages());
    EXPECT_FALSE(Contains(log.Read(), "FAILED"));
    EXPECT_EQ(1u, peer->setAddrKnown.count(vAddr[0]));
    EXPECT_EQ(1, addrman.size());
}

TEST_F(MessagesTest, VersionCutShort)
{
    const CAddress addrMe(CService("198.51.100.20", 2333));
    const CAddress addrFrom(CService("203.0.113.50", 2333));
    // The payload is built in pieces so that the cases can end it on a field boundary or inside a
    // field. This piece is the part a version message cannot do without.
    const std::string strFixed =
        TestPeer::Payload(PEER_INIT_VERSION, NET_PROTOCOL_VERSION, (uint64)SERVICE_NETWORK, (int64)nNow, addrMe);
    const std::string strSender = TestPeer::Payload(PEER_INIT_VERSION, addrFrom, (uint64)77);
    const std::string strSubVer = TestPeer::Payload(PEER_INIT_VERSION, std::string("/Peer:1.0/"));
    const std::string strHeight = TestPeer::Payload(PEER_INIT_VERSION, 321);
    // 4 bytes of version, 8 of services, 8 of time and a 26-byte address make 46. The address has
    // no time field at this version, or it would take 30. The sender piece is 26 bytes of address
    // plus 8 of nonce, 34 in total.
    ASSERT_EQ(46u, strFixed.size());
    ASSERT_EQ(34u, strSender.size());

    struct Case {
        const char* pszName;
        std::string strPayload;
        bool fAccepted;
        std::string strSubVer;
        int nStartingHeight;
        bool fRelayTx;
    };
    // Ending on a boundary after the fixed part is allowed, and the fields left out keep their
    // defaults: empty sub-version, height -1, relay on. Ending inside a field is refused. For
    // example, 30 bytes stop 10 bytes into the receiver address, which starts at offset 20, and 30
    // bytes of the sender piece stop 4 bytes into the nonce. A relay byte of 2 counts as true,
    // like any nonzero value.
    const Case vCases[] = {
        {"fixed fields only", strFixed, true, "", -1, true},
        {"up to the nonce", strFixed + strSender, true, "", -1, true},
        {"up to the sub-version", strFixed + strSender + strSubVer, true, "/Peer:1.0/", -1, true},
        {"up to the start height", strFixed + strSender + strSubVer + strHeight, true, "/Peer:1.0/", 321, true},
        {"relay byte 0", strFixed + strSender + strSubVer + strHeight + std::string(1, '\0'), true, "/Peer:1.0/", 321, false},
        {"relay byte 2", strFixed + strSender + strSubVer + strHeight + "\x02", true, "/Peer:1.0/", 321, true},
        {"inside the version", strFixed.substr(0, 2), false, "", -1, false},
        {"inside the services", strFixed.substr(0, 9), false, "", -1, false},
        {"inside the receiver address", strFixed.substr(0, 30), false, "", -1, false},
        {"inside the sender address", strFixed + strSender.substr(0, 10), false, "", -1, false},
        {"inside the nonce", strFixed + strSender.substr(0, 30), false, "", -1, false},
        {"inside the sub-version", strFixed + strSender + strSubVer.substr(0, 4), false, "", -1, false},
        {"inside the start height", strFixed + strSender + strSubVer + strHeight.substr(0, 2), false, "", -1, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        TestPeer peer;
        DebugLogTail log;
        EXPECT_TRUE(peer.Deliver("version", c.strPayload));
        const std::string strLog = log.Read();
        // Holds for both outcomes. A truncated version ends in an exception caught by the loop and
        // closes the connection, but adds no points, unlike the refusals in HandshakeGate.
        EXPECT_EQ(0, peer->nBanScore);

        if (c.fAccepted) {
            EXPECT_FALSE(peer->fDisconnect);
            EXPECT_TRUE(peer->fHandshakeDone);
            EXPECT_EQ(NET_PROTOCOL_VERSION, peer->nVersion);
            EXPECT_EQ(c.strSubVer, peer->strSubVer);
            EXPECT_EQ(c.nStartingHeight, peer->nStartingHeight);
            EXPECT_EQ(c.fRelayTx, peer->fRelayTx);
            EXPECT_EQ((std::vector<std::string>{"version", "verack"}), peer.SentCommands());
            EXPECT_FALSE(Contains(strLog, "FAILED"));
        } else {
            // Dropped without a score, and nothing of it was taken over.
            EXPECT_TRUE(peer->fDisconnect);
            EXPECT_FALSE(peer->fHandshakeDone);
            EXPECT_EQ(0, peer->nVersion);
            EXPECT_EQ(0u, peer->nServices);
            EXPECT_EQ(-1, peer->nStartingHeight);
            EXPECT_TRUE(peer.Sent().empty());
            EXPECT_TRUE(Contains(strLog, strprintf("ProcessMessages(version, %u bytes) : Exception 'CDataStream::read() : "
                                                   "end of data' caught, normally caused by a message being shorter "
                                                   "than its stated length\n",
                                             (unsigned)c.strPayload.size())));
            EXPECT_TRUE(Contains(strLog, strprintf("ProcessMessage(version, %u bytes) FAILED\n", (unsigned)c.strPayload.size())));
        }
    }
}

// Being out of date is not treated as misbehaviour: the handler reports failure and marks the peer
// for dropping, but the score stays 0 and our own version is not sent.
TEST_F(MessagesTest, ObsoleteVersionIsDroppedWithoutScore)
{
    TestPeer peer("203.0.113.9");
    DebugLogTail log;
    EXPECT_TRUE(peer.Deliver("version", TestPeer::VersionPayload(70001)));
    const std::string strLog = log.Read();
    EXPECT_TRUE(Contains(strLog, "partner 203.0.113.9:2333 using obsolete version 70001; disconnecting\n"));
    EXPECT_TRUE(Contains(strLog, "ProcessMessage(version, "));
    EXPECT_TRUE(peer->fDisconnect);
    EXPECT_EQ(0, peer->nBanScore);
    EXPECT_FALSE(peer->fHandshakeDone);
    EXPECT_TRUE(peer.Sent().empty());
}

// A connection is recognized as our own when the nonce in the incoming version equals the one we
// send. It is then dropped before anything is answered.
TEST_F(MessagesTest, ConnectionToOurselves)
{
    struct Case {
        uint64 nLocalNonce;
        uint64 nPeerNonce;
        bool fSelf;
    };
    const Case vCases[] = {
        {0xabcdef0123456789ULL, 0xabcdef0123456789ULL, true},
        {0xabcdef0123456789ULL, 0xabcdef0123456788ULL, false},
        // Nonces 0 and 1 are what a peer without one sends: never taken as us.
        {1, 1, false},
        {0, 0, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nPeerNonce);
        TestPeer peer("203.0.113.10");
        // Set directly, so a case can pair any local nonce with any peer nonce. The second case
        // differs only in the last hex digit, so a comparison of the upper bits alone would not
        // pass.
        nLocalHostNonce = c.nLocalNonce;
        DebugLogTail log;
        EXPECT_TRUE(peer.Deliver("version", TestPeer::VersionPayload(NET_PROTOCOL_VERSION, c.nPeerNonce)));
        const std::string strLog = log.Read();
        // Meeting ourselves counts as a handled message. It has its own log line and the
        // disconnect mark, but no FAILED line and no score.
        EXPECT_EQ(c.fSelf, Contains(strLog, "connected to self at 203.0.113.10:2333, disconnecting\n"));
        EXPECT_EQ(c.fSelf, (bool)peer->fDisconnect);
        EXPECT_FALSE(Contains(strLog, "FAILED"));
        EXPECT_EQ(0, peer->nBanScore);
        const std::vector<std::string> vExpected =
            c.fSelf ? std::vector<std::string>() : std::vector<std::string>{"version", "verack"};
        EXPECT_EQ(vExpected, peer.SentCommands());
    }
}

TEST_F(MessagesTest, NewPeerHearsTheStoredAlerts)
{
    CKey key;
    // Alerts are accepted only when signed by the alert key, so the test makes a key pair and
    // installs its public half before storing one.
    key.MakeNewKey(false);
    SetAlertPubKeyForTests(key.GetPubKey().Raw());

    CUnsignedAlert body;
    // The expiration has to lie ahead of the mock clock, because an expired alert is not stored,
    // as OnlyAForgedSignatureCosts shows.
    body.nRelayUntil = nNow + 3600;
    body.nExpiration = nNow + 7200;
    body.nID = 1;
    body.nMaxVer = INT_MAX;
    body.strStatusBar = "stored";
    CAlert alert = SignedAlert(body, key);
    ASSERT_TRUE(alert.ProcessAlert(false));

    TestPeer peer;
    ASSERT_TRUE(peer.Deliver("version", TestPeer::VersionPayload()));
    const std::vector<TestPeer::Message> vSent = peer.Sent();
    // Done before the remaining ASSERT checks, because a failed ASSERT returns from the test at
    // once and would leave the test key installed.
    SetAlertPubKeyForTests(std::vector<unsigned char>());
    ASSERT_EQ(3u, vSent.size());
    EXPECT_EQ("verack", vSent[1].strCommand);
    EXPECT_EQ("alert", vSent[2].strCommand);
    // The stored alert has to go out unchanged, since its signature covers the serialized body.
    EXPECT_EQ(TestPeer::Payload(NET_PROTOCOL_VERSION, alert), vSent[2].strPayload);
}

// A dropped message counts as handled: the call succeeds and no points are added, but the version
// never takes effect.
TEST_F(MessagesTest, DroppedByTheReceiveTestOption)
{
    ForceSetArg("-dropmessagestest", "1");
    TestPeer peer;
    DebugLogTail log;
    EXPECT_TRUE(peer.Deliver("version", TestPeer::VersionPayload()));
    EXPECT_TRUE(Contains(log.Read(), "dropmessagestest DROPPING RECV MESSAGE\n"));
    EXPECT_EQ(0, peer->nVersion);
    EXPECT_EQ(0, peer->nBanScore);
}

// The address manager hears of a working outbound connection from the
// messages that show it alive.
TEST_F(MessagesTest, OutboundTrafficRefreshesTheAddress)
{
    // ping, addr, inv and getdata renew the time stored for the peer's address; pong, getaddr and
    // filterclear leave it alone. An empty list is enough, so the refresh depends on the command
    // and not on its contents.
    struct Case {
        std::string strCommand;
        std::string strPayload;
        bool fRefresh;
    };
    const Case vCases[] = {
        {"ping", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)1), true},
        {"addr", strEmptyList, true},
        {"inv", strEmptyList, true},
        {"getdata", strEmptyList, true},
        {"pong", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)1), false},
        {"getaddr", "", false},
        {"filterclear", "", false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strCommand);
        ClearAddrMan();
        TestPeer peer("203.0.113.11", false);
        // Set by hand, because the cases are about a peer that counts as one of our outbound
        // nodes.
        peer->fOutboundNode = true;
        peer.Handshake();
        const int64 nSeen = nNow - 3600;
        // Added directly to the manager and not through an addr message, which would take two
        // hours off the time. The cases without a refresh can therefore expect exactly nSeen.
        ASSERT_TRUE(addrman.Add(Addr("203.0.113.11", nSeen), CNetAddr("203.0.113.1")));

        ASSERT_TRUE(peer.Deliver(c.strCommand, c.strPayload));
        // The manager holds a single address, so Select has no other to return despite its random
        // choice.
        EXPECT_EQ(c.fRefresh ? nNow : nSeen, (int64)addrman.Select(100).nTime);
    }
}

//
// Addresses
//

TEST_F(MessagesTest, AddrSizeCap)
{
    // 1000 entries is the most a message may carry. 1001 costs 20 points, nothing from it is
    // stored or marked as known, and the wait for addresses goes on as before.
    struct Case {
        int nCount;
        bool fAccepted;
        bool fAwaitingAfter;
    };
    // A full answer may be followed by more; a shorter one ends the wait.
    const Case vCases[] = {{999, true, false}, {1000, true, true}, {1001, false, true}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nCount);
        ClearAddrMan();
        TestPeer peer;
        peer.Handshake();
        // Set by hand, because the default peer is inbound and is not asked for addresses during
        // the handshake.
        peer->fAwaitingAddr = true;

        DebugLogTail log;
        const std::vector<CAddress> vAddr = Addresses(20, c.nCount, nNow - 60);
        EXPECT_TRUE(peer.Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, vAddr)));
        const std::string strLog = log.Read();

        EXPECT_EQ(c.fAccepted ? 0 : 20, peer->nBanScore);
        EXPECT_EQ(!c.fAccepted, Contains(strLog, strprintf("ERROR: message addr size() = %d\n", c.nCount)));
        EXPECT_EQ(!c.fAccepted, Contains(strLog, "ProcessMessage(addr, "));
        EXPECT_EQ(c.fAwaitingAfter, peer->fAwaitingAddr);
        // The set of known addresses is bounded, so a large message may fill it without all of its
        // entries being kept.
        EXPECT_EQ(c.fAccepted ? std::min(c.nCount, (int)MAX_ADDR_KNOWN) : 0, (int)peer->setAddrKnown.size());
        EXPECT_EQ(c.fAccepted, addrman.size() > 0);
    }
}

TEST_F(MessagesTest, AddrTimesAndWhatIsKept)
{
    struct Case {
        const char* pszName;
        CAddress addr;
        bool fStored;
        int64 nStoredTime; // after the two-hour penalty
    };
    // A time that is missing, far in the past or more than 600 seconds ahead is replaced by five
    // days ago (432000 seconds). Two hours (7200) are then taken off whatever time results. So
    // nNow - 100 is stored as 1499992700, while nNow + 601 ends up as 1499560800. The limit
    // itself, nNow + 600, is still believed.
    const Case vCases[] = {
        {"recent", Addr("8.8.4.4", nNow - 100), true, nNow - 100 - 7200},
        {"no time", Addr("8.8.4.4", 0), true, nNow - 432000 - 7200},
        {"far past", Addr("8.8.4.4", 100000000), true, nNow - 432000 - 7200},
        {"ten minutes ahead", Addr("8.8.4.4", nNow + 600), true, nNow + 600 - 7200},
        {"further ahead", Addr("8.8.4.4", nNow + 601), true, nNow - 432000 - 7200},
        {"unreachable network", Addr("2001:4860::8888", nNow - 100), false, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        ClearAddrMan();
        TestPeer peer;
        peer.Handshake();
        ASSERT_TRUE(peer.Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<CAddress>{c.addr})));
        // The peer is noted as knowing the address even when it is not stored, so an address on an
        // unreachable network counts here too.
        EXPECT_EQ(1u, peer->setAddrKnown.size());
        ASSERT_EQ(c.fStored ? 1 : 0, addrman.size());
        if (c.fStored) {
            EXPECT_EQ(c.nStoredTime, (int64)addrman.Select(100).nTime);
        }
    }
}

// A one-shot connection exists to fetch addresses. Once an addr message has been handled the peer
// is marked for dropping, which is a normal end and adds no score.
TEST_F(MessagesTest, OneShotEndsAfterItsAddresses)
{
    TestPeer peer;
    peer.Handshake();
    peer->fOneShot = true;
    ASSERT_TRUE(peer.Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, Addresses(30, 3, nNow))));
    EXPECT_TRUE(peer->fDisconnect);
    EXPECT_EQ(0, peer->nBanScore);
}

// Peers that might get a relayed address, each with its queue.
class AddrRelayTest : public MessagesTest
{
protected:
    // Indices 0 to 5 are peers that have finished the handshake, and index 6 is the one that has
    // not. The tests refer to that last index by number, so peers added here must keep the order.
    void SetUp() override
    {
        MessagesTest::SetUp();
        for (int i = 0; i < 6; i++) {
            vPeers.emplace_back(new TestPeer(strprintf("203.0.113.%d", 100 + i)));
            vPeers.back()->Handshake();
        }
        // Connected, but it has not said "version" yet.
        vPeers.emplace_back(new TestPeer("203.0.113.99"));
        // Not in vNodes, so every relayed address reaches exactly the chosen peers.
        pSender.reset(new TestPeer("203.0.113.200", true, 2333, false));
        pSender->Handshake();
    }

    // The peers are destroyed here and not with the fixture's members, which would happen only
    // after TearDown. They are gone before the shared state beneath them is reset.
    void TearDown() override
    {
        vPeers.clear();
        pSender.reset();
        MessagesTest::TearDown();
    }

    // Which peers got the address queued.
    std::set<size_t> Receivers(const CAddress& addr) const
    {
        // Looks at the queues and not at the wire, because a relayed address is only queued at
        // this point. The comparison does not depend on the entry's time, so an address queued
        // later with a newer time is still found. Being a set, it counts a peer once even if the
        // address is queued twice.
        std::set<size_t> set;
        for (size_t i = 0; i < vPeers.size(); i++)
            for (const CAddress& a : vPeers[i]->Node()->vAddrToSend)
                if (a == addr)
                    set.insert(i);
        return set;
    }

    // Needed between two rounds of sending, or Receivers would also count addresses queued in the
    // earlier round.
    void ClearQueues()
    {
        for (std::unique_ptr<TestPeer>& p : vPeers)
            p->Node()->vAddrToSend.clear();
    }

    bool Send(const std::vector<CAddress>& vAddr)
    {
        return pSender->Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, vAddr));
    }

    std::vector<std::unique_ptr<TestPeer>> vPeers;
    std::unique_ptr<TestPeer> pSender;
};

TEST_F(AddrRelayTest, SmallMessagesOfFreshRoutableAddressesAreRelayed)
{
    const std::vector<CAddress> vTen = Addresses(40, 10, nNow - 60);
    ASSERT_TRUE(Send(vTen));
    // SetUp left this at zero, so a nonzero value shows that the first relay chose a salt.
    EXPECT_TRUE(!!hashSalt);
    for (const CAddress& addr : vTen) {
        const std::set<size_t> setGot = Receivers(addr);
        // A reachable address goes to exactly two peers.
        EXPECT_EQ(2u, setGot.size()) << addr.ToString();
        EXPECT_EQ(0u, setGot.count(6)) << "a peer without version gets nothing";
    }

    ClearQueues();
    // Ten entries is the largest message that gets relayed. One with eleven is still accepted, but
    // none of its addresses is passed on. The new first byte keeps these apart from the ten sent
    // before.
    const std::vector<CAddress> vEleven = Addresses(41, 11, nNow - 60);
    ASSERT_TRUE(Send(vEleven));
    for (const CAddress& addr : vEleven)
        EXPECT_TRUE(Receivers(addr).empty());
}

TEST_F(AddrRelayTest, WhatIsNotRelayed)
{
    struct Case {
        const char* pszName;
        CAddress addr;
        bool fAwaiting;
        size_t nReceivers;
    };
    // Only an address seen less than 600 seconds ago is passed on: 599 is relayed, 600 is not. A
    // missing time or one an hour ahead is first replaced by five days ago, so it fails the same
    // check. An address on an unreachable network still goes to one peer instead of two, although
    // AddrTimesAndWhatIsKept shows that it is not stored.
    const Case vCases[] = {
        {"fresh", Addr("8.9.1.1", nNow - 599), false, 2},
        {"ten minutes old", Addr("8.9.1.1", nNow - 600), false, 0},
        {"no time", Addr("8.9.1.1", 0), false, 0},
        {"from the future", Addr("8.9.1.1", nNow + 3600), false, 0},
        {"unroutable", Addr("192.168.1.1", nNow - 60), false, 0},
        {"answer to our getaddr", Addr("8.9.1.1", nNow - 60), true, 0},
        {"on a network we cannot reach", Addr("2001:4860::8888", nNow - 60), false, 1},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        ClearQueues();
        // Assigned for each case, because a message with fewer than 1000 entries ends the wait and
        // clears the flag.
        pSender->Node()->fAwaitingAddr = c.fAwaiting;
        ASSERT_TRUE(Send({c.addr}));
        EXPECT_EQ(c.nReceivers, Receivers(c.addr).size());
    }
}

// The receivers of an address depend on the address, the salt and a day number. Sending the same
// address again soon does not spread it further, and later on it reaches others.
TEST_F(AddrRelayTest, SamePeersForADayOthersAfter)
{
    const std::vector<CAddress> vAddr = Addresses(50, 10, nNow - 60);
    ASSERT_TRUE(Send(vAddr));
    std::vector<std::set<size_t>> vFirst;
    for (const CAddress& addr : vAddr)
        vFirst.push_back(Receivers(addr));

    // Again later the same day (for these addresses): the same peers.
    ClearQueues();
    SetMockTime(nNow + 1);
    // The clock moved by one second, so nNow - 59 is again 60 seconds old. The addresses
    // themselves are the same ten.
    std::vector<CAddress> vAgain = Addresses(50, 10, nNow - 59);
    ASSERT_TRUE(Send(vAgain));
    size_t nSame = 0;
    // The comparison adds 1 for each address whose receivers did not change.
    for (size_t i = 0; i < vAddr.size(); i++)
        nSame += Receivers(vAddr[i]) == vFirst[i];
    EXPECT_EQ(10u, nSame);

    // Two days on, each address has a new day number: other peers for most.
    ClearQueues();
    SetMockTime(nNow + 2 * 86400);
    // The entry times move with the clock. With the first round's times they would be two days old
    // and would not be relayed at all.
    ASSERT_TRUE(Send(Addresses(50, 10, nNow + 2 * 86400 - 60)));
    nSame = 0;
    for (size_t i = 0; i < vAddr.size(); i++) {
        EXPECT_EQ(2u, Receivers(vAddr[i]).size());
        nSame += Receivers(vAddr[i]) == vFirst[i];
    }
    // Two out of six peers gives 15 possible pairs, so an address may draw the same pair again by
    // chance. The test therefore asks only that not all ten stay the same.
    EXPECT_LT(nSame, 10u);
}

TEST_F(AddrRelayTest, TheSenderCountsAmongTheCandidatesButGetsNothingBack)
{
    // Unlike pSender, this peer is registered in vNodes, so it can be chosen as a receiver of its
    // own addresses.
    TestPeer sender("203.0.113.201");
    sender.Handshake();
    const std::vector<CAddress> vAddr = Addresses(60, 10, nNow - 60);
    ASSERT_TRUE(sender.Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, vAddr)));
    for (const CAddress& addr : vAddr) {
        const size_t n = Receivers(addr).size();
        // Two peers are chosen from seven candidates. When the sender is one of them nothing is
        // queued for it, because it already knows the address, and no replacement is picked. That
        // leaves one receiver in vPeers.
        EXPECT_TRUE(n == 1 || n == 2) << n;
    }
    EXPECT_TRUE(sender->vAddrToSend.empty());
}

TEST_F(MessagesTest, KnownAddressesAreBounded)
{
    TestPeer peer;
    peer.Handshake();
    // Rounds up so that the messages carry more addresses than the set can hold. A limit of 5000,
    // for example, would take 6 messages and 6000 addresses.
    const int nMessages = (int)MAX_ADDR_KNOWN / 1000 + 1;
    std::vector<CAddress> vFirst;
    std::vector<CAddress> vLast;
    for (int i = 0; i < nMessages; i++) {
        // Each message uses its own first byte, so no address repeats and each one takes a new
        // place in the set.
        const std::vector<CAddress> vAddr = Addresses(70 + i, 1000, nNow - 60);
        ASSERT_TRUE(peer.Deliver("addr", TestPeer::Payload(NET_PROTOCOL_VERSION, vAddr)));
        if (i == 0)
            vFirst = vAddr;
        vLast = vAddr;
    }
    EXPECT_EQ(MAX_ADDR_KNOWN, peer->setAddrKnown.size());
    // The oldest are forgotten first, so they may be offered again.
    EXPECT_EQ(0u, peer->setAddrKnown.count(vFirst.front()));
    EXPECT_EQ(1u, peer->setAddrKnown.count(vLast.back()));
    peer->vAddrToSend.clear();
    // PushAddress skips what the peer already knows. Only the forgotten address is queued, and the
    // one from the last message is left out.
    peer->PushAddress(vFirst.front());
    peer->PushAddress(vLast.back());
    ASSERT_EQ(1u, peer->vAddrToSend.size());
    EXPECT_EQ(vFirst.front(), peer->vAddrToSend[0]);
}

TEST_F(MessagesTest, GetAddrQueuesASampleInPlaceOfThePendingAddresses)
{
    // The answer is a share of what is stored, so the manager needs a known number of entries. The
    // ASSERT below makes sure that none was turned away.
    for (const CAddress& addr : Addresses(90, 100, nNow - 60))
        addrman.Add(addr, CNetAddr("203.0.113.1"));
    ASSERT_EQ(100, addrman.size());

    TestPeer peer;
    peer.Handshake();
    const CAddress addrStale = Addr("9.9.9.9", nNow);
    // Stands for an address that was waiting to be sent when the request came in. It is not in the
    // manager, so finding it afterwards would mean the queue had been added to and not replaced.
    peer->vAddrToSend.push_back(addrStale);
    ASSERT_TRUE(peer.Deliver("getaddr"));
    // 23 of the 100 stored addresses are picked. With the stale entry still in place there would
    // be 24.
    EXPECT_EQ(23u, peer->vAddrToSend.size());
    for (const CAddress& addr : peer->vAddrToSend)
        EXPECT_FALSE(addr == addrStale);
}

//
// Ping
//

TEST_F(MessagesTest, PingIsAnsweredWithItsNonce)
{
    // The answer depends on the peer's version: above 60000 a ping carries a nonce that must be
    // returned, at 60000 it has no payload and gets no pong.
    struct Case {
        int nVersion;
        std::string strPayload;
        bool fPong;
    };
    // The bytes all differ, so a nonce returned cut short or in another byte order would not
    // match.
    const uint64 nNonce = 0x0102030405060708ULL;
    const Case vCases[] = {
        {NET_PROTOCOL_VERSION, TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce), true},
        {60001, TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce), true},
        // Older peers send an empty ping and expect nothing back.
        {60000, "", false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nVersion);
        TestPeer peer;
        peer.Handshake();
        // Changed after the handshake because a version message with such an old number would get
        // the peer dropped, as ObsoleteVersionIsDroppedWithoutScore shows.
        peer->nVersion = c.nVersion;
        DebugLogTail log;
        ASSERT_TRUE(peer.Deliver("ping", c.strPayload));
        const std::vector<TestPeer::Message> vSent = peer.Sent();
        if (c.fPong) {
            ASSERT_EQ(1u, vSent.size());
            EXPECT_EQ("pong", vSent[0].strCommand);
            EXPECT_EQ(TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce), vSent[0].strPayload);
        } else {
            EXPECT_TRUE(vSent.empty());
        }
        EXPECT_FALSE(Contains(log.Read(), "FAILED"));
    }

    TestPeer peer;
    peer.Handshake();
    // A pong that we did not ask for is accepted quietly, without an answer.
    ASSERT_TRUE(peer.Deliver("pong", TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce)));
    EXPECT_TRUE(peer.Sent().empty());
}

//
// Alerts
//

class AlertMessageTest : public MessagesTest
{
protected:
    // Each test signs with a new key whose public half is installed as the alert key. An alert
    // signed by any other key counts as forged.
    void SetUp() override
    {
        MessagesTest::SetUp();
        key.MakeNewKey(false);
        SetAlertPubKeyForTests(key.GetPubKey().Raw());
    }

    void TearDown() override
    {
        SetAlertPubKeyForTests(std::vector<unsigned char>());
        MessagesTest::TearDown();
    }

    // Builds an alert that differs by number, expiration and signer. nCancel withdraws the alerts
    // up to that number, and its default of 0 withdraws none of those used here. The number is
    // part of the signed body, so alerts with different numbers have different hashes.
    CAlert Sign(int nID, int64 nExpiration, const CKey& signer, int nCancel = 0) const
    {
        CUnsignedAlert body;
        body.nRelayUntil = nNow + 3600;
        body.nExpiration = nExpiration;
        body.nID = nID;
        body.nCancel = nCancel;
        body.nMaxVer = INT_MAX;
        body.strStatusBar = strprintf("alert %d", nID);
        return SignedAlert(body, signer);
    }

    CKey key;
};

TEST_F(AlertMessageTest, AcceptedAlertGoesToEveryOtherPeer)
{
    TestPeer sender("203.0.113.30");
    TestPeer other("203.0.113.31");
    sender.Handshake();
    other.Handshake();

    const CAlert alert = Sign(1, nNow + 7200, key);
    const std::string strPayload = TestPeer::Payload(NET_PROTOCOL_VERSION, alert);
    ASSERT_TRUE(sender.Deliver("alert", strPayload));
    // The sender is marked as knowing the alert, which keeps the relay from sending it back. The
    // other peer gets the same bytes.
    EXPECT_EQ(1u, sender->setAlertsKnown.count(alert.GetHash()));
    EXPECT_TRUE(sender.Sent().empty());
    const std::vector<TestPeer::Message> vSent = other.Sent();
    ASSERT_EQ(1u, vSent.size());
    EXPECT_EQ("alert", vSent[0].strCommand);
    EXPECT_EQ(strPayload, vSent[0].strPayload);
}

// Old or withdrawn alerts may come from an honest peer, so they are refused without points. A bad
// signature costs 10.
TEST_F(AlertMessageTest, OnlyAForgedSignatureCosts)
{
    CKey keyOther;
    keyOther.MakeNewKey(false);
    {
        // Stored: cancels every alert up to number 5.
        CAlert alertCancel = Sign(10, nNow + 7200, key, 5);
        ASSERT_TRUE(alertCancel.ProcessAlert(false));
    }

    struct Case {
        const char* pszName;
        CAlert alert;
        bool fKnown;
        int nScore;
    };
    // Alert 3 is covered by the stored alert 10, which cancels up to 5. The last case is forged as
    // well but costs nothing: a hash the peer is known to have is skipped before its signature
    // matters.
    const Case vCases[] = {
        {"forged signature", Sign(20, nNow + 7200, keyOther), false, 10},
        {"expired", Sign(21, nNow - 1, key), false, 0},
        {"already cancelled", Sign(3, nNow + 7200, key), false, 0},
        {"forged but already known from this peer", Sign(22, nNow + 7200, keyOther), true, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        TestPeer peer;
        peer.Handshake();
        if (c.fKnown)
            peer->setAlertsKnown.insert(c.alert.GetHash());
        DebugLogTail log;
        EXPECT_TRUE(peer.Deliver("alert", TestPeer::Payload(NET_PROTOCOL_VERSION, c.alert)));
        EXPECT_EQ(c.nScore, peer->nBanScore);
        EXPECT_FALSE(Contains(log.Read(), "FAILED"));
        // A refused alert is not marked as known, so the only hash found here is the one inserted
        // by the test itself.
        EXPECT_EQ(c.fKnown ? 1u : 0u, peer->setAlertsKnown.count(c.alert.GetHash()));
        LOCK(cs_mapAlerts);
        EXPECT_EQ(0u, mapAlerts.count(c.alert.GetHash()));
    }
}

//
// Bloom filters
//

TEST_F(MessagesTest, FilterCommands)
{
    // Two probes tell the filters apart: one is in the good filter and the other is not.
    const std::vector<unsigned char> vchIn = {'i', 'n'};
    const std::vector<unsigned char> vchOut = {'o', 'u', 't'};

    // Room for 10 elements at a false positive rate of 0.0001. The tweak is fixed, so the filter
    // has the same bits in each run and vchOut does not match by accident now and then.
    CBloomFilter filterGood(10, 0.0001, 7, FILTER_UPDATE_NONE);
    filterGood.insert(vchIn);
    const std::string strGood = TestPeer::Payload(NET_PROTOCOL_VERSION, filterGood);

    // Writes the fields of a filterload by hand: data, number of hash functions, tweak and flags.
    // This allows sizes beyond the limits. The byte 0x11 sets two of eight bits, so with 50
    // functions neither probe finds all of its bits set.
    auto Filter = [](size_t nBytes, unsigned int nHashFuncs) {
        return TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<unsigned char>(nBytes, 0x11), nHashFuncs,
                                 (unsigned int)0, (unsigned char)0);
    };

    // What the peer's filter answers after the message, for vchIn and vchOut.
    enum Match { MATCHES_ALL, MATCHES_IN_ONLY, MATCHES_NOTHING };
    // match describes the filter left in place, not the one sent. A refused message has to leave
    // the earlier filter working.
    struct Case {
        const char* pszName;
        bool fStartWithGood;
        std::string strCommand;
        std::string strPayload;
        int nScore;
        Match match;
        bool fRelayTx;
    };
    // The largest accepted values are 36000 bytes, 50 functions and a 520-byte element; one more
    // of any of them costs 100 points. An empty array matches everything instead of nothing. For
    // "add", MATCHES_ALL only means that both probes match, since vchOut has just been inserted.
    // Without a loaded filter a peer matches everything, and adding an element does not narrow
    // that.
    const Case vCases[] = {
        {"load", false, "filterload", strGood, 0, MATCHES_IN_ONLY, true},
        {"load the largest", false, "filterload", Filter(36000, 50), 0, MATCHES_NOTHING, true},
        {"load too many bytes", true, "filterload", Filter(36001, 1), 100, MATCHES_IN_ONLY, true},
        {"load too many functions", true, "filterload", Filter(10, 51), 100, MATCHES_IN_ONLY, true},
        {"load an empty array: matches all", true, "filterload", Filter(0, 5), 0, MATCHES_ALL, true},
        {"add", true, "filteradd", TestPeer::Payload(NET_PROTOCOL_VERSION, vchOut), 0, MATCHES_ALL, false},
        {"add the largest element", false, "filteradd", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<unsigned char>(520, 1)), 0, MATCHES_ALL, false},
        {"add too large", true, "filteradd", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<unsigned char>(521, 1)), 100, MATCHES_IN_ONLY, false},
        {"clear", true, "filterclear", "", 0, MATCHES_ALL, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        TestPeer peer;
        peer.Handshake();
        if (c.fStartWithGood) {
            ASSERT_TRUE(peer.Deliver("filterload", strGood));
        }
        // Loading the good filter turns relaying on, so it is switched off again here. The value
        // afterwards then shows what the tested command did: filterload, even a refused one, and
        // filterclear turn it on, filteradd does not.
        peer->fRelayTx = false;

        EXPECT_TRUE(peer.Deliver(c.strCommand, c.strPayload));
        EXPECT_EQ(c.nScore, peer->nBanScore);
        EXPECT_EQ(c.fRelayTx, peer->fRelayTx);
        // Guards pfilter, which a filter command may replace. It is declared after the peer, so it
        // is released before the peer is destroyed at the end of the iteration.
        LOCK(peer->cs_filter);
        switch (c.match) {
        case MATCHES_ALL:
            EXPECT_TRUE(peer->pfilter->contains(vchIn));
            EXPECT_TRUE(peer->pfilter->contains(vchOut));
            break;
        case MATCHES_IN_ONLY:
            EXPECT_TRUE(peer->pfilter->contains(vchIn));
            EXPECT_FALSE(peer->pfilter->contains(vchOut));
            break;
        case MATCHES_NOTHING:
            EXPECT_FALSE(peer->pfilter->contains(vchIn));
            EXPECT_FALSE(peer->pfilter->contains(vchOut));
            break;
        }
    }
}

// Follows a single element from no match to match, starting with a filter that has nothing
// inserted.
TEST_F(MessagesTest, AddedElementMatchesAfterwards)
{
    CBloomFilter filter(10, 0.0001, 7, FILTER_UPDATE_NONE);
    const std::vector<unsigned char> vch = {1, 2, 3, 4};
    TestPeer peer;
    peer.Handshake();
    ASSERT_TRUE(peer.Deliver("filterload", TestPeer::Payload(NET_PROTOCOL_VERSION, filter)));
    {
        // The inner block releases the lock before the next message is handled. The check shows
        // that the later match comes from filteradd and not from the loaded filter.
        LOCK(peer->cs_filter);
        ASSERT_FALSE(peer->pfilter->contains(vch));
    }
    ASSERT_TRUE(peer.Deliver("filteradd", TestPeer::Payload(NET_PROTOCOL_VERSION, vch)));
    LOCK(peer->cs_filter);
    EXPECT_TRUE(peer->pfilter->contains(vch));
}

// With the service switched off, a filter command closes the connection but adds no points.
TEST_F(MessagesTest, FilterCommandsWithoutTheServiceCloseTheConnection)
{
    CBloomFilter filter(10, 0.0001, 7, FILTER_UPDATE_NONE);
    struct Case {
        std::string strCommand;
        std::string strPayload;
    };
    const Case vCases[] = {
        {"filterload", TestPeer::Payload(NET_PROTOCOL_VERSION, filter)},
        {"filteradd", TestPeer::Payload(NET_PROTOCOL_VERSION, std::vector<unsigned char>(3, 1))},
        {"filterclear", ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strCommand);
        // The previous iteration left this off, so it is turned on again to let each handshake run
        // under the same conditions. Only the command itself meets the disabled service.
        fBloomFilters = true;
        TestPeer peer("203.0.113.40");
        peer.Handshake();
        fBloomFilters = false;
        DebugLogTail log;
        EXPECT_TRUE(peer.Deliver(c.strCommand, c.strPayload));
        const std::string strLog = log.Read();
        EXPECT_TRUE(Contains(strLog, "ERROR: peer 203.0.113.40:2333 attempted to set a bloom filter even though we do "
                                     "not advertise that service\n"));
        EXPECT_TRUE(Contains(strLog, "ProcessMessage(" + c.strCommand));
        EXPECT_TRUE(peer->fDisconnect);
        // Closed by the socket thread, not by the message handler.
        EXPECT_NE(INVALID_SOCKET, peer->hSocket);
        EXPECT_EQ(0, peer->nBanScore);
    }
}

//
// The receive loop
//

std::string WithChecksumFlipped(std::string strFrame)
{
    // Inverts the first checksum byte. The header stores the number with its low byte first, so
    // the value read is the true checksum ^ 0xff, which the expected log line uses.
    strFrame[CMessageHeader::CHECKSUM_OFFSET] ^= 0xff;
    return strFrame;
}

std::string WithStartFlipped(std::string strFrame)
{
    // One changed bit in the first of the four start bytes is enough to make the header
    // unrecognizable.
    strFrame[0] ^= 0x01;
    return strFrame;
}

std::string WithCommand(std::string strFrame, const std::string& strCommand)
{
    // The command field starts after the 4 start bytes and is 12 bytes long, so strCommand must
    // not exceed that. Bytes beyond its length keep their old values. The checksum covers only the
    // payload and stays correct.
    std::memcpy(&strFrame[4], strCommand.data(), strCommand.size());
    return strFrame;
}

// Shows which failures cost just the one message and which end the call. None of them adds to the
// score.
TEST_F(MessagesTest, ReceiveLoopFailures)
{
    const uint64 nNonce = 42;
    const std::string strPing = TestPeer::Frame("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce));
    const std::string strPingPayload = TestPeer::Payload(NET_PROTOCOL_VERSION, nNonce);
    const uint256 hashPing = Hash(strPingPayload.begin(), strPingPayload.end());
    unsigned int nPingChecksum = 0;
    // The checksum in a header is the first 4 bytes of the payload's hash, copied as they lie in
    // memory.
    std::memcpy(&nPingChecksum, hashPing.begin(), 4);

    // vLog holds text that must appear in the log, fPong tells whether a good ping was answered,
    // and nLeft is the number of messages still queued after one call.
    struct Case {
        const char* pszName;
        std::string strBytes;
        bool fResult;
        std::vector<std::string> vLog;
        bool fPong;
        size_t nLeft;
    };
    // A bad checksum or command is skipped, and the loop goes on to the next message in the same
    // call. Wrong start bytes end the call with false: of the three messages the first two are
    // gone and the good ping stays behind unanswered. A payload that fails to parse uses up the
    // call but still returns true. The 0xfe prefix announces a 4-byte length, here 0xffffffff,
    // which is refused before any entry is read.
    const Case vCases[] = {
        {"bad checksum, then a good message in the same call", WithChecksumFlipped(strPing) + strPing, true,
            {strprintf("ProcessMessages(ping, 8 bytes) : CHECKSUM ERROR nChecksum=%08x hdr.nChecksum=%08x\n",
                nPingChecksum, nPingChecksum ^ 0xff)},
            true, 0},
        {"bad command, then a good message", WithCommand(strPing, "p<i>\x01") + strPing, true,
            {"\n\nPROCESSMESSAGE: ERRORS IN HEADER pi\n\n\n"}, true, 0},
        {"bytes after the padding", WithCommand(strPing, std::string("ping\0x", 6)) + strPing, true,
            {"\n\nPROCESSMESSAGE: ERRORS IN HEADER ping\n\n\n"}, true, 0},
        {"wrong start bytes", WithChecksumFlipped(strPing) + WithStartFlipped(strPing) + strPing, false,
            {"\n\nPROCESSMESSAGE: INVALID MESSAGESTART\n\n"}, false, 1},
        {"payload shorter than its fields", TestPeer::Frame("ping", "abcd"), true,
            {"ProcessMessages(ping, 4 bytes) : Exception 'CDataStream::read() : end of data' caught, normally caused by "
             "a message being shorter than its stated length\n",
                "ProcessMessage(ping, 4 bytes) FAILED\n"},
            false, 0},
        {"length above the limit", TestPeer::Frame("addr", std::string("\xfe\xff\xff\xff\xff", 5)), true,
            {"ProcessMessages(addr, 5 bytes) : Exception 'ReadCompactSize() : size too large' caught\n",
                "ProcessMessage(addr, 5 bytes) FAILED\n"},
            false, 0},
        {"one message per call", strPing + strPing, true, {}, true, 1},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        TestPeer peer;
        peer.Handshake();
        // Receiving succeeds even for damaged frames, so the damage comes to light in
        // ProcessMessages.
        ASSERT_TRUE(peer.Receive(c.strBytes));
        DebugLogTail log;
        EXPECT_EQ(c.fResult, peer.ProcessMessages());
        const std::string strLog = log.Read();
        for (const std::string& strLine : c.vLog)
            EXPECT_TRUE(Contains(strLog, strLine)) << strLine;
        EXPECT_EQ(c.fPong, peer.SentCommands() == std::vector<std::string>{"pong"});
        EXPECT_EQ(c.nLeft, peer->vRecvMsg.size());
        EXPECT_EQ(0, peer->nBanScore);
    }
}

// A peer that does not read its answers gets no new ones: its messages wait until our send queue
// has drained.
TEST_F(MessagesTest, NothingIsTakenWhileTheSendQueueIsFull)
{
    TestPeer peer;
    peer.Handshake();

    // More than a socket pair buffers, so most of it stays queued.
    {
        LOCK(cs_main);
        peer->PushMessage("block", std::vector<unsigned char>(3 * 1024 * 1024, 7));
    }
    // The rest of the test depends on this. Below the limit, the ping would be answered at once.
    ASSERT_GE(peer->nSendSize, SendQueueLimit());

    ASSERT_TRUE(peer.Receive(TestPeer::Frame("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)1))));
    // Holding back is not an error, so the call returns true and the ping stays queued.
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_EQ(1u, peer->vRecvMsg.size());

    // Once the peer has read the backlog, the ping is answered.
    std::vector<std::string> vCommands;
    // Each read on the peer's side makes room in the socket for more of the queue, so it takes
    // repeated reads to empty it.
    while (peer->nSendSize > 0)
        for (const std::string& str : peer.SentCommands())
            vCommands.push_back(str);
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_TRUE(peer->vRecvMsg.empty());
    // Picks up what was still on its way when the queue became empty, together with the pong. The
    // full list then shows that the block came first.
    for (const std::string& str : peer.SentCommands())
        vCommands.push_back(str);
    EXPECT_EQ((std::vector<std::string>{"block", "pong"}), vCommands);
}

// Pending getdata requests go first, and while they are held back no new message is taken either.
// This keeps replies in the order of the requests.
TEST_F(MessagesTest, EarlierRequestsAreServedBeforeNewMessages)
{
    TestPeer peer;
    peer.Handshake();
    // A transaction with this made-up hash is not available, so serving the request yields a
    // notfound, which is easy to spot among the replies.
    uint256 hash;
    hash.begin()[0] = 1;
    peer->vPendingGetData.push_back(CInv(INV_TX, hash));
    // Paced: more blocks requested than the bytes written so far allow.
    peer->nBlocksRequested = 1000000;
    ASSERT_TRUE(peer.Receive(TestPeer::Frame("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)1))));

    // Nothing moves while the request is held back: both it and the ping stay queued, and the call
    // still succeeds.
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_EQ(1u, peer->vPendingGetData.size());
    EXPECT_EQ(1u, peer->vRecvMsg.size());
    EXPECT_TRUE(peer.Sent().empty());

    // Once the request is served, the ping is handled in the same call.
    peer->nBlocksRequested = 0;
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_TRUE(peer->vPendingGetData.empty());
    EXPECT_TRUE(peer->vRecvMsg.empty());
    EXPECT_EQ((std::vector<std::string>{"notfound", "pong"}), peer.SentCommands());
}

TEST_F(MessagesTest, PeerBannedByItsMessageKeepsNoQueue)
{
    // The handler closes the peer while the loop still holds its message.
    ForceSetArg("-banscore", "1");
    // Left without a handshake on purpose: a ping before version costs one point, which reaches
    // the limit of 1 set above and bans the peer at once.
    TestPeer peer;
    // The second ping gives the loop something it could wrongly go on to handle after the ban.
    ASSERT_TRUE(peer.Receive(TestPeer::Frame("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)1)) +
                             TestPeer::Frame("ping", TestPeer::Payload(NET_PROTOCOL_VERSION, (uint64)2))));
    DebugLogTail log;
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_TRUE(Contains(log.Read(), "ProcessMessage(ping, 8 bytes) FAILED\n"));
    EXPECT_TRUE(peer->fDisconnect);
    EXPECT_TRUE(CNode::IsBanned(peer->addr));
    // A peer marked for dropping is not served again.
    const size_t nQueued = peer->vRecvMsg.size();
    // A new tail sees only what is logged from here on, so the failure of the first ping does not
    // show up in it.
    DebugLogTail logAgain;
    EXPECT_TRUE(peer.ProcessMessages());
    EXPECT_EQ(peer->vRecvMsg.size(), nQueued);
    EXPECT_FALSE(Contains(logAgain.Read(), "ProcessMessage(")) << logAgain.Read();
    // Its queue goes when the socket thread closes it.
    peer->CloseSocketDisconnect();
    EXPECT_TRUE(peer->vRecvMsg.empty());
}

} // namespace
