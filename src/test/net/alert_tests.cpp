/*
 * These tests cover network alerts from their byte layout to their delivery: signing and checking,
 * storing, cancelling, expiring, picking a warning text, running the notify command and relaying
 * to peers. The usual path is to fill in an unsigned body, sign it with the fixture's key, hand it
 * to ProcessAlert() and then look at the alert map, the recorded notifications and the debug log.
 * The alert key, the alert map and the mock clock are shared by the whole process, so the fixture
 * installs its key before a test and withdraws the key and empties the map afterwards. An alert's
 * parsed fields are filled in by a successful signature check, so the relay tests call
 * CheckSignature() before RelayTo().
 */
#include "test/common/test_quillmark.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/alert.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The mock clock starts here, and the expiry and relay limits in Body() are offsets from it, so
// results do not depend on the real time.
const int64 nNow = 1400000000;
// Must equal the sub-version this node reports for itself, because AppliesToMe() is expected to
// match it exactly. It has to change together with the client version.
const char* const OUR_SUBVER = "/Tavisol:0.8.7.5/";

// A file that does not exist yet reads as an empty string, which lets a caller poll for output
// that a command has still to write.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// Signs alert bodies with a key of its own, installed as the network's
// alert key, and records the alert notifications.
class AlertTest : public NodeStateTest
{
protected:
    // One NotifyAlertChanged call, kept in the order of arrival.
    struct Note {
        uint256 hash;
        ChangeType status;
    };

    void SetUp() override
    {
        // The base class goes first here and last in TearDown(), so the node state it prepares
        // surrounds everything the fixture adds.
        NodeStateTest::SetUp();
        SetMockTime(nNow);
        key.MakeNewKey(false);
        SetAlertPubKeyForTests(key.GetPubKey().Raw());
        // The slot takes the same mutex as Notes(), so a notification raised on another thread
        // cannot change the vector while a test copies it.
        conn = uiInterface.NotifyAlertChanged.connect([this](const uint256& hash, ChangeType status) {
            std::lock_guard<std::mutex> lock(mutex);
            vNotes.push_back(Note{hash, status});
        });
    }

    void TearDown() override
    {
        // The slot captures this, so it is cut off before the fixture goes away.
        conn.disconnect();
        // An empty key withdraws the test key, and GetAlertPubKey() returns the network's own key
        // again.
        SetAlertPubKeyForTests(std::vector<unsigned char>());
        {
            // A leftover alert could cancel or outrank the alerts of the next test.
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        NodeStateTest::TearDown();
    }

    // In effect for two hours, relayed for one, for every version.
    static CUnsignedAlert Body(int nID)
    {
        CUnsignedAlert body;
        body.nRelayUntil = nNow + 3600;
        body.nExpiration = nNow + 7200;
        body.nID = nID;
        body.nMinVer = 0;
        body.nMaxVer = INT_MAX;
        body.nPriority = 100;
        // The ID is part of the text, so a test can tell from the status bar which alert was
        // parsed or chosen.
        body.strStatusBar = "Alert " + std::to_string(nID);
        return body;
    }

    // Uses the key installed by SetUp(), so CheckSignature() accepts the result as long as that
    // key stays installed.
    CAlert Sign(const CUnsignedAlert& body) const { return SignedAlert(body, key); }

    // Returns a copy made under the mutex, so callers can loop over it without holding the lock.
    std::vector<Note> Notes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return vNotes;
    }

    // Both the status and the hash must match; each match adds 1 to the sum.
    size_t Count(ChangeType status, const uint256& hash)
    {
        size_t n = 0;
        for (const Note& note : Notes())
            n += note.status == status && note.hash == hash;
        return n;
    }

    static bool Stored(const uint256& hash)
    {
        LOCK(cs_mapAlerts);
        return mapAlerts.count(hash) > 0;
    }

    static size_t StoredCount()
    {
        LOCK(cs_mapAlerts);
        return mapAlerts.size();
    }

    CKey key;
    std::mutex mutex;
    std::vector<Note> vNotes;
    boost::signals2::scoped_connection conn;
};

// Pins the serialized form byte by byte, since signatures are made over these bytes and a changed
// layout would break alerts already signed.
TEST_F(AlertTest, BodyLayoutUsesItsOwnVersionField)
{
    CUnsignedAlert body;
    body.nRelayUntil = 2;
    body.nExpiration = 3;
    body.nID = 4;
    body.nCancel = 5;
    // Given out of order on purpose: a std::set iterates in ascending order, so 6 is written
    // before 7, and below "a" before "b".
    body.setCancel = {7, 6};
    body.nMinVer = 8;
    body.nMaxVer = 9;
    body.setSubVer = {"b", "a"};
    body.nPriority = 10;
    body.strComment = "c";
    body.strStatusBar = "s";
    body.strExtra = "x";
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << body;
    // Integers are little-endian, with eight bytes for the two times and four for the others. Sets
    // and strings start with their length, so "0161" is one character, "a". The leading 1 is the
    // body's own nVersion, not the version given to the stream.
    EXPECT_EQ(HexStr(ss.begin(), ss.end()),
        "01000000"
        "0200000000000000"
        "0300000000000000"
        "04000000"
        "05000000"
        "02" "06000000" "07000000"
        "08000000"
        "09000000"
        "02" "0161" "0162"
        "0a000000"
        "0163"
        "0173"
        "0178");

    CUnsignedAlert back;
    ss >> back;
    EXPECT_EQ(back.nVersion, 1);
    EXPECT_EQ(back.setCancel, body.setCancel);
    EXPECT_EQ(back.setSubVer, body.setSubVer);
    EXPECT_EQ(back.strExtra, "x");

    // The alert itself is the two byte vectors.
    CAlert alert;
    alert.vchMessage = {1, 2, 3};
    alert.vchSig = {4, 5};
    CDataStream ssAlert(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ssAlert << alert;
    // Each vector is preceded by its length: 03 and then 01 02 03, 02 and then 04 05.
    EXPECT_EQ(HexStr(ssAlert.begin(), ssAlert.end()), "03010203020405");
}

TEST_F(AlertTest, SignatureChecks)
{
    CKey other;
    other.MakeNewKey(false);

    CAlert good = Sign(Body(1));
    CAlert wrongKey = SignedAlert(Body(1), other);
    CAlert tampered = good;
    // The last byte is the length of the empty strExtra. Flipping its lowest bit turns 0 into 1,
    // so the message no longer fits the signature that was kept.
    tampered.vchMessage.back() ^= 1;
    CAlert unsigned_ = good;
    unsigned_.vchSig.clear();

    struct Case {
        const char* name;
        CAlert alert;
        bool fValid;
    };
    const Case cases[] = {
        {"good", good, true},
        {"wrong key", wrongKey, false},
        {"tampered body", tampered, false},
        {"no signature", unsigned_, false},
    };
    for (const Case& c : cases) {
        // A working copy, because CheckSignature() fills in the alert's fields and the cases are
        // const.
        CAlert alert = c.alert;
        DebugLogTail tail;
        EXPECT_EQ(alert.CheckSignature(), c.fValid) << c.name;
        EXPECT_EQ(tail.Read().find("ERROR: CAlert::CheckSignature() : verify signature failed\n") != std::string::npos, !c.fValid)
            << c.name;
        // Only a checked body is read.
        EXPECT_EQ(alert.strStatusBar, c.fValid ? "Alert 1" : "") << c.name;
    }

    // Without the test key the network's own key is used, which did not sign it.
    SetAlertPubKeyForTests(std::vector<unsigned char>());
    // The same alert that passed above now fails, so the key is looked up when an alert is checked
    // and not remembered from signing.
    CAlert alert = good;
    EXPECT_FALSE(alert.CheckSignature());
    EXPECT_FALSE(alert.ProcessAlert(false));
    EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(AlertTest, NetworkKeysAreValidUncompressedKeys)
{
    // With the fixture's key still installed both networks would return that one key and the
    // comparison at the end would fail.
    SetAlertPubKeyForTests(std::vector<unsigned char>());
    std::vector<std::vector<unsigned char> > vKeys;
    for (bool fTest : {false, true}) {
        fTestNet = fTest;
        const std::vector<unsigned char> vch = GetAlertPubKey();
        // An uncompressed key is the prefix byte 4 followed by two coordinates of 32 bytes, 65
        // bytes in all. The size is asserted first so that reading vch[0] is valid.
        ASSERT_EQ(vch.size(), 65u);
        EXPECT_EQ(vch[0], 4);
        EXPECT_TRUE(CPubKey(vch).IsFullyValid());
        vKeys.push_back(vch);
    }
    EXPECT_NE(vKeys[0], vKeys[1]);
}

TEST_F(AlertTest, ShortBodyThrowsAndTrailingBytesAreIgnored)
{
    CAlert full = Sign(Body(1));
    CAlert shortAlert;
    // Drops the length byte of the empty strExtra, so parsing runs off the end at the last field.
    shortAlert.vchMessage.assign(full.vchMessage.begin(), full.vchMessage.end() - 1);
    // Signed anew over the shortened message. With the old signature the check would return false
    // before parsing and nothing would throw.
    ASSERT_TRUE(key.Sign(shortAlert.GetHash(), shortAlert.vchSig));
    EXPECT_THROW(shortAlert.CheckSignature(), std::ios_base::failure);
    // ProcessAlert() lets the exception through, so its callers have to be ready for it as well as
    // for a false result.
    EXPECT_THROW(shortAlert.ProcessAlert(false), std::ios_base::failure);
    EXPECT_EQ(StoredCount(), 0u);

    CAlert longAlert;
    longAlert.vchMessage = full.vchMessage;
    longAlert.vchMessage.push_back(0x55);
    ASSERT_TRUE(key.Sign(longAlert.GetHash(), longAlert.vchSig));
    EXPECT_TRUE(longAlert.ProcessAlert(false));
    EXPECT_EQ(longAlert.strStatusBar, "Alert 1");
}

TEST_F(AlertTest, AppliesToVersionAndSubVersion)
{
    struct Case {
        int nMinVer;
        int nMaxVer;
        std::set<std::string> setSubVer;
        int64 nExpiration;
        int nVersion;
        const char* subver;
        bool fApplies;
    };
    // Both version limits are inclusive, as the first row shows with 70002 at either end. An empty
    // set admits every sub-version; otherwise one entry must match exactly, including case, so
    // "/x:1/" matches neither "/x:1.0/" nor "/X:1/".
    const Case cases[] = {
        {70002, 70002, {}, nNow + 1, 70002, "/x:1/", true},
        {70003, INT_MAX, {}, nNow + 1, 70002, "/x:1/", false},
        {0, 70001, {}, nNow + 1, 70002, "/x:1/", false},
        {0, INT_MAX, {"/x:1/", "/y:2/"}, nNow + 1, 70002, "/y:2/", true},
        {0, INT_MAX, {"/x:1/"}, nNow + 1, 70002, "/x:1.0/", false},
        {0, INT_MAX, {"/x:1/"}, nNow + 1, 70002, "/X:1/", false},
        // Expiry ends everything: in effect only before nExpiration.
        {0, INT_MAX, {}, nNow, 70002, "/x:1/", false},
    };
    for (const Case& c : cases) {
        // The fields are set directly and nothing is signed, since AppliesTo() works on the parsed
        // fields alone.
        CAlert alert;
        alert.nMinVer = c.nMinVer;
        alert.nMaxVer = c.nMaxVer;
        alert.setSubVer = c.setSubVer;
        alert.nExpiration = c.nExpiration;
        EXPECT_EQ(alert.AppliesTo(c.nVersion, c.subver), c.fApplies) << c.nMinVer << " " << c.subver;
    }

    CAlert alert;
    alert.nExpiration = nNow + 1;
    alert.nMinVer = 0;
    alert.nMaxVer = INT_MAX;
    alert.setSubVer = {OUR_SUBVER};
    EXPECT_TRUE(alert.AppliesToMe());
    // One below the protocol version of this node, so the range now ends before us although the
    // sub-version still matches.
    alert.nMaxVer = 70001;
    EXPECT_FALSE(alert.AppliesToMe());
    alert.nMaxVer = INT_MAX;
    alert.setSubVer = {"/Tavisol:0.8.7.4/"};
    EXPECT_FALSE(alert.AppliesToMe());
}

TEST_F(AlertTest, AcceptedAlertIsStoredAndAnnounced)
{
    CAlert alert = Sign(Body(1));
    const uint256 hash = alert.GetHash();
    DebugLogTail tail;
    ASSERT_TRUE(alert.ProcessAlert(false));
    EXPECT_NE(tail.Read().find("accepted alert 1, AppliesToMe()=1\n"), std::string::npos);
    EXPECT_TRUE(Stored(hash));
    EXPECT_EQ(Count(CT_NEW, hash), 1u);

    CAlert copy = CAlert::getAlertByHash(hash);
    EXPECT_FALSE(copy.IsNull());
    EXPECT_EQ(copy.strStatusBar, "Alert 1");
    // An unknown hash gives a null alert and not an error, so callers must test IsNull() before
    // using the result.
    EXPECT_TRUE(CAlert::getAlertByHash(uint256(7)).IsNull());

    // Received again: stored once, announced again.
    CAlert again = Sign(Body(1));
    // Signing the same body twice may give different signature bytes. Copying the first signature
    // makes the second alert identical to the first.
    again.vchSig = alert.vchSig;
    ASSERT_TRUE(again.ProcessAlert(false));
    EXPECT_EQ(StoredCount(), 1u);
    EXPECT_EQ(Count(CT_NEW, hash), 2u);
}

TEST_F(AlertTest, AlertForOthersIsStoredWithoutAnnouncement)
{
    CUnsignedAlert body = Body(1);
    body.setSubVer = {"/Other:1.0/"};
    CAlert alert = Sign(body);
    // The command would leave a file behind, so the missing file at the end shows that it was not
    // run.
    ForceSetArg("-alertnotify", "touch " + TestHomeDir() + "/ran");
    DebugLogTail tail;
    ASSERT_TRUE(alert.ProcessAlert(false));
    EXPECT_NE(tail.Read().find("accepted alert 1, AppliesToMe()=0\n"), std::string::npos);
    EXPECT_TRUE(Stored(alert.GetHash()));
    EXPECT_TRUE(Notes().empty());
    EXPECT_FALSE(std::ifstream(TestHomeDir() + "/ran").good());
}

TEST_F(AlertTest, ExpiredAlertIsRefused)
{
    CUnsignedAlert body = Body(1);
    // The boundary case: an alert whose expiration equals the current time already counts as
    // expired.
    body.nExpiration = nNow;
    CAlert alert = Sign(body);
    EXPECT_FALSE(alert.ProcessAlert(false));
    EXPECT_EQ(StoredCount(), 0u);
    EXPECT_TRUE(Notes().empty());
}

TEST_F(AlertTest, CancelsAndExpiresStoredAlerts)
{
    // Keeps each hash by ID, because the assertions need it after the alert itself has left the
    // map.
    std::map<int, uint256> mapHash;
    for (int nID : {1, 5, 6, 7, 9}) {
        CUnsignedAlert body = Body(nID);
        if (nID == 7)
            body.nExpiration = nNow + 100;
        CAlert alert = Sign(body);
        ASSERT_TRUE(alert.ProcessAlert(false)) << nID;
        mapHash[nID] = alert.GetHash();
    }
    // Passes the expiration of alert 7 at nNow + 100. Its removal is expected during the next
    // ProcessAlert() call, together with the cancellations.
    SetMockTime(nNow + 200);

    CUnsignedAlert body = Body(10);
    body.nExpiration = nNow + 7200;
    // nCancel covers every ID up to and including 5, here 1 and 5, while setCancel names 9 on its
    // own. Alert 6 falls under neither and must survive.
    body.nCancel = 5;
    body.setCancel = {9};
    CAlert cancel = Sign(body);
    DebugLogTail tail;
    ASSERT_TRUE(cancel.ProcessAlert(false));
    const std::string strLog = tail.Read();

    for (int nID : {1, 5, 9}) {
        EXPECT_NE(strLog.find(strprintf("cancelling alert %d\n", nID)), std::string::npos) << nID;
        EXPECT_EQ(Count(CT_DELETED, mapHash[nID]), 1u) << nID;
        EXPECT_FALSE(Stored(mapHash[nID])) << nID;
    }
    EXPECT_NE(strLog.find("expiring alert 7\n"), std::string::npos);
    EXPECT_EQ(Count(CT_DELETED, mapHash[7]), 1u);
    EXPECT_FALSE(Stored(mapHash[7]));

    EXPECT_TRUE(Stored(mapHash[6]));
    EXPECT_EQ(Count(CT_DELETED, mapHash[6]), 0u);
    EXPECT_TRUE(Stored(cancel.GetHash()));
    // Alert 6 and the cancelling alert 10.
    EXPECT_EQ(StoredCount(), 2u);

    // What a stored alert cancels cannot come in afterwards.
    CAlert late = Sign(Body(3));
    tail = DebugLogTail();
    // ID 3 was never stored, but it lies under the nCancel of 5 held by alert 10. It is refused
    // before it is stored or announced.
    EXPECT_FALSE(late.ProcessAlert(false));
    EXPECT_NE(tail.Read().find("alert already cancelled by 10\n"), std::string::npos);
    EXPECT_FALSE(Stored(late.GetHash()));
    EXPECT_EQ(Count(CT_NEW, late.GetHash()), 0u);
}

TEST_F(AlertTest, KeyCompromisedAlertMustBeExact)
{
    // The one form accepted for an alert with the highest possible ID. It cancels every other ID,
    // applies to every version and cannot be outranked.
    auto Final = [] {
        CUnsignedAlert body;
        body.nExpiration = INT_MAX;
        body.nID = INT_MAX;
        body.nCancel = INT_MAX - 1;
        body.nMinVer = 0;
        body.nMaxVer = INT_MAX;
        body.nPriority = INT_MAX;
        body.strStatusBar = "URGENT: Alert key compromised, upgrade required";
        return body;
    };
    // Each entry spoils a single field of the exact form, and the index printed on failure tells
    // which one. nID is left alone, as it is what brings an alert under this rule.
    std::vector<std::function<void(CUnsignedAlert&)> > vBreak = {
        [](CUnsignedAlert& b) { b.nExpiration = INT_MAX - 1; },
        [](CUnsignedAlert& b) { b.nCancel = INT_MAX - 2; },
        [](CUnsignedAlert& b) { b.nMinVer = 1; },
        [](CUnsignedAlert& b) { b.nMaxVer = INT_MAX - 1; },
        [](CUnsignedAlert& b) { b.setSubVer = {OUR_SUBVER}; },
        [](CUnsignedAlert& b) { b.nPriority = INT_MAX - 1; },
        [](CUnsignedAlert& b) { b.strStatusBar += "!"; },
    };
    for (size_t i = 0; i < vBreak.size(); i++) {
        CUnsignedAlert body = Final();
        vBreak[i](body);
        CAlert alert = Sign(body);
        EXPECT_FALSE(alert.ProcessAlert(false)) << i;
    }
    EXPECT_EQ(StoredCount(), 0u);

    CAlert before = Sign(Body(1));
    ASSERT_TRUE(before.ProcessAlert(false));
    CAlert final = Sign(Final());
    ASSERT_TRUE(final.ProcessAlert(false));
    // ID 1 is covered by the nCancel of INT_MAX - 1, so the final alert clears out everything that
    // came before it.
    EXPECT_FALSE(Stored(before.GetHash()));
    EXPECT_EQ(StoredCount(), 1u);

    // The highest ID below the final one is still within nCancel, so no ordinary alert can follow.
    CUnsignedAlert later = Body(INT_MAX - 1);
    CAlert laterAlert = Sign(later);
    EXPECT_FALSE(laterAlert.ProcessAlert(false));
}

TEST(AlertNotifyTests, CommandTextIsSanitizedAndQuoted)
{
    struct Case {
        const char* command;
        const char* status;
        const char* result;
    };
    // The status text is first stripped of characters such as quotes, backticks, $, &, % and
    // control characters, then put in single quotes, and then replaces every %s. Losing the single
    // quote keeps the text from ending its own quoting. Losing the % keeps a %s inside the text
    // from being taken for a placeholder. An empty text still gives a pair of quotes, so "%s%s"
    // becomes four of them.
    const Case cases[] = {
        {"notify %s", "Upgrade now", "notify 'Upgrade now'"},
        {"a %s b %s", "x", "a 'x' b 'x'"},
        {"no placeholder", "x", "no placeholder"},
        {"%s%s", "", "''''"},
        {"echo %s", "it's & \"quoted\" `id` $(id) $HOME \\n;", "echo 'its  quoted id id HOME n;'"},
        {"echo %s", "percent %s stays out", "echo 'percent s stays out'"},
        {"% s %", "x", "% s %"},
        {"echo %s", "Tab\tand\nnew line", "echo 'Tabandnew line'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatAlertNotifyCommand(c.command, c.status), c.result) << c.command << " / " << c.status;
}

TEST_F(AlertTest, AlertNotifyWritesTheSafeTextThroughTheShell)
{
    for (bool fThread : {false, true}) {
        // Each pass writes to a file of its own, so the output of the first cannot satisfy the
        // second.
        const std::string strFile = TestHomeDir() + (fThread ? "/notify-thread" : "/notify-inline");
        ForceSetArg("-alertnotify", "echo %s > " + strFile);
        CUnsignedAlert body = Body(fThread ? 2 : 1);
        body.strStatusBar = "Upgrade & don't  wait; `id`";
        CAlert alert = Sign(body);
        ASSERT_TRUE(alert.ProcessAlert(fThread));

        // Quoted, the double blank survives the shell's word splitting.
        const std::string strExpected = "Upgrade  dont  wait; id\n";
        // The command may still be running when ProcessAlert() returns, so the file is polled for
        // up to ten seconds. The whole content is compared because the shell creates the file
        // before echo has written to it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadFile(strFile) != strExpected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ReadFile(strFile), strExpected) << fThread;
    }
}

TEST_F(AlertTest, HighestPriorityApplicableAlertForTheWarnings)
{
    // Within this test the name hides the fixture's Stored() function.
    struct Stored {
        int nID;
        int nPriority;
        bool fForUs;
        int64 nExpiration;
    };
    // Alert 3 has the highest priority but is meant for another client. Alert 4 leads among ours
    // until it expires at nNow + 100, and then alert 2 does.
    const Stored vStored[] = {
        {1, 1500, true, nNow + 7200},
        {2, 2500, true, nNow + 7200},
        {3, 9000, false, nNow + 7200},
        {4, 8000, true, nNow + 100},
    };
    for (const Stored& s : vStored) {
        CUnsignedAlert body = Body(s.nID);
        body.nPriority = s.nPriority;
        body.nExpiration = s.nExpiration;
        if (!s.fForUs)
            body.setSubVer = {"/Other:1.0/"};
        CAlert alert = Sign(body);
        ASSERT_TRUE(alert.ProcessAlert(false));
    }

    struct Case {
        int64 nTime;
        int nPriorityIn;
        bool fTaken;
        int nPriorityOut;
        const char* text;
    };
    // The priority passed in must be strictly exceeded: 2500 beats 2000 but not 2500. When nothing
    // is taken, both the priority and the text keep the values they came with.
    const Case cases[] = {
        {nNow, 0, true, 8000, "Alert 4"},
        {nNow + 200, 0, true, 2500, "Alert 2"},
        {nNow + 200, 2000, true, 2500, "Alert 2"},
        {nNow + 200, 2500, false, 2500, "before"},
        {nNow + 200, 3000, false, 3000, "before"},
    };
    for (const Case& c : cases) {
        SetMockTime(c.nTime);
        int nPriority = c.nPriorityIn;
        std::string strStatusBar = "before";
        EXPECT_EQ(GetAlertWarning(nPriority, strStatusBar), c.fTaken) << c.nPriorityIn;
        EXPECT_EQ(nPriority, c.nPriorityOut);
        EXPECT_EQ(strStatusBar, c.text);
    }
}

//
// Relay to peer objects over socket pairs.
//
class AlertRelayTest : public AlertTest
{
protected:
    // The node holds one end of a socket pair, and the test reads from the other what the node has
    // sent.
    struct Peer {
        std::unique_ptr<CNode> node;
        int fdTheirs;
    };

    Peer MakePeer(int nVersion, const std::string& strSubVerRaw)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Peer peer;
        peer.node.reset(new CNode(fds[0], CAddress(CService("8.8.4.4", 2333)), "", true));
        // Set by hand in place of a version handshake. The raw and the sanitized sub-version are
        // both filled in because relaying must match on the raw one.
        peer.node->nVersion = nVersion;
        peer.node->strSubVerRaw = strSubVerRaw;
        peer.node->strSubVer = SanitizeString(strSubVerRaw);
        peer.fdTheirs = fds[1];
        vFds.push_back(fds[1]);
        return peer;
    }

    // Everything the peer received so far.
    static std::string Received(int fd)
    {
        std::string str;
        char buf[4096];
        while (true) {
            struct pollfd p = {fd, POLLIN, 0};
            // The node's end stays open, so there is no end of stream to wait for. 50 ms without
            // data counts as the end, and a peer that was sent nothing gives an empty string.
            if (poll(&p, 1, 50) <= 0)
                break;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            str.append(buf, n);
        }
        return str;
    }

    // Builds the expected message independently of the node's sending code: a header with command,
    // size and checksum, followed by the serialized alert.
    static std::string AlertMessage(const CAlert& alert)
    {
        CDataStream ssPayload(STREAM_NETWORK, PEER_INIT_VERSION);
        ssPayload << alert;
        const std::string strPayload(ssPayload.begin(), ssPayload.end());
        CMessageHeader header("alert", strPayload.size());
        const uint256 hash = Hash(strPayload.begin(), strPayload.end());
        // The checksum is the first four bytes of the payload's hash.
        std::memcpy(&header.nChecksum, hash.begin(), 4);
        CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
        ss << header;
        return std::string(ss.begin(), ss.end()) + strPayload;
    }

    void TearDown() override
    {
        for (int fd : vFds)
            close(fd);
        AlertTest::TearDown();
    }

    // The test's ends of the socket pairs. They are kept here and not closed by the tests, so
    // TearDown() also closes them when a failed assertion ends a test early.
    std::vector<int> vFds;
};

TEST_F(AlertRelayTest, SentOnceToPeersItConcerns)
{
    CAlert alert = Sign(Body(1));
    // Needed for more than the check itself: it fills in the version range and the times by which
    // RelayTo() decides.
    ASSERT_TRUE(alert.CheckSignature());
    Peer peer = MakePeer(70002, "/Peer:1.0/");

    ASSERT_TRUE(alert.RelayTo(peer.node.get()));
    EXPECT_EQ(Received(peer.fdTheirs), AlertMessage(alert));
    EXPECT_EQ(peer.node->setAlertsKnown.count(alert.GetHash()), 1u);

    // The hash recorded by the first call stops the second, so nothing more reaches the socket.
    EXPECT_FALSE(alert.RelayTo(peer.node.get()));
    EXPECT_EQ(Received(peer.fdTheirs), "");

    // An alert the peer sent us is already in its set.
    Peer sender = MakePeer(70002, "/Peer:1.0/");
    sender.node->setAlertsKnown.insert(alert.GetHash());
    EXPECT_FALSE(alert.RelayTo(sender.node.get()));
    EXPECT_EQ(Received(sender.fdTheirs), "");
}

TEST_F(AlertRelayTest, RelayRules)
{
    struct Case {
        const char* name;
        int nMinVer;
        std::set<std::string> setSubVer;
        int64 nRelayUntil;
        int64 nExpiration;
        int nPeerVersion;
        const char* peerSubVer;
        // The two results are separate: a peer that is passed over is still marked as knowing the
        // alert, while an expired alert leaves no mark.
        bool fSent;
        bool fKnownAfter;
    };
    // An alert that has not expired is sent if it applies to the peer, applies to us, or is still
    // within its relay time. A relay time equal to the current time is already over, so the rows
    // using nNow there depend on the first two reasons. The last row has relay time left but has
    // expired, and expiry wins.
    const Case cases[] = {
        {"for nobody, within its relay time", 70003, {}, nNow + 1, nNow + 7200, 70002, "/Peer:1.0/", true, true},
        {"for nobody, relay time over", 70003, {}, nNow, nNow + 7200, 70002, "/Peer:1.0/", false, true},
        {"for a newer peer", 70003, {}, nNow, nNow + 7200, 70003, "/Peer:1.0/", true, true},
        {"for us only", 0, {OUR_SUBVER}, nNow, nNow + 7200, 70002, "/Peer:1.0/", true, true},
        {"for the peer's raw sub-version", 0, {"/Peer(1.0)/"}, nNow, nNow + 7200, 70002, "/Peer(1.0)/", true, true},
        {"for the peer's sanitized sub-version only", 0, {"/Peer1.0/"}, nNow, nNow + 7200, 70002, "/Peer(1.0)/", false, true},
        {"expired", 0, {}, nNow + 7200, nNow, 70002, "/Peer:1.0/", false, false},
    };
    for (const Case& c : cases) {
        CUnsignedAlert body = Body(1);
        body.nMinVer = c.nMinVer;
        body.setSubVer = c.setSubVer;
        body.nRelayUntil = c.nRelayUntil;
        body.nExpiration = c.nExpiration;
        CAlert alert = Sign(body);
        ASSERT_TRUE(alert.CheckSignature());
        // A new peer for each case, so its set of known alerts starts out empty.
        Peer peer = MakePeer(c.nPeerVersion, c.peerSubVer);
        EXPECT_EQ(alert.RelayTo(peer.node.get()), c.fSent) << c.name;
        // Covers both outcomes: where nothing is sent, the empty string differs from the expected
        // message and the comparison is false, as fSent is.
        EXPECT_EQ(Received(peer.fdTheirs) == AlertMessage(alert), c.fSent) << c.name;
        EXPECT_EQ(peer.node->setAlertsKnown.count(alert.GetHash()), c.fKnownAfter ? 1u : 0u) << c.name;
    }
}

} // namespace
