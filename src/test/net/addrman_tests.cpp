/*
 * Tests the address manager with its clock fixed at nNow, so that ages and limits can be checked
 * to the second. Most cases fill a TestAddrMan through Add, Good, Attempt or Connected, then
 * compare counters, buckets and entry fields, with Check returning 0 as the sign that the tables
 * agree with one another. The file cases go through CAddrDB and peers.dat in the test data
 * directory: they save a populated manager, or write bytes built by Body and WritePeersFile, then
 * read them back. A refused file has to leave the target as it was, which Snapshot shows by
 * comparing contents before and after.
 */
#include "crypto/hash.h"
#include "net/addrman.h"
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <csignal>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// SetUp makes this the mock time for the fixture's cases, so an entry made with nNow - 100 is
// exactly 100 seconds old. The AddrInfoTests cases run without the fixture and pass it in
// explicitly instead.
const int64 nNow = 1400000000;

// Reaches inside the manager for what the tests inspect or break.
class TestAddrMan : public CAddrMan
{
public:
    int NewCount() const
    {
        LOCK(cs);
        return nNewCount;
    }
    int TriedCount() const
    {
        LOCK(cs);
        return nTriedCount;
    }
    std::vector<unsigned char> Key() const
    {
        LOCK(cs);
        return vchBucketKey;
    }

    // Null when the address has no entry.
    CAddrInfo* Info(const CNetAddr& addr)
    {
        // The lock is gone once this returns, so the pointer stays usable only while the entry
        // remains in the manager. Tests that hold on to it do so across calls that update the
        // entry but do not evict it.
        LOCK(cs);
        return Find(addr);
    }

    // Counts from the bucket sets themselves rather than from nRefCount, so a test can hold the
    // two against each other. An address without an entry gives 0.
    int NewBucketsHolding(const CNetAddr& addr)
    {
        LOCK(cs);
        int nId = -1;
        if (!Find(addr, &nId))
            return 0;
        int n = 0;
        for (const std::set<int>& bucket : vvNew)
            n += (int)bucket.count(nId);
        return n;
    }

    // Runs fn under the manager's lock and hands out the live entries, so a test can overwrite
    // fields that the public calls would not set to such values.
    void ForEachInfo(const std::function<void(CAddrInfo&)>& fn)
    {
        LOCK(cs);
        for (auto& item : mapInfo)
            fn(item.second);
    }

    // Everything that must survive a round trip through the file, keyed by
    // address so that the ids, which a reload renumbers, play no part.
    std::map<std::string, std::string> Snapshot()
    {
        // First both bucket tables are turned round, from bucket to ids into id to buckets, then
        // one line of text is built per entry. Walking the buckets in ascending order makes the
        // text the same for equal contents.
        LOCK(cs);
        std::map<int, std::vector<int> > mapNewBuckets;
        for (size_t b = 0; b < vvNew.size(); b++)
            for (int nId : vvNew[b])
                mapNewBuckets[nId].push_back((int)b);
        std::map<int, int> mapTriedBucket;
        for (size_t b = 0; b < vvTried.size(); b++)
            for (int nId : vvTried[b])
                mapTriedBucket[nId] = (int)b;

        std::map<std::string, std::string> mapRet;
        for (const auto& item : mapInfo) {
            const CAddrInfo& info = item.second;
            std::string str = strprintf("time=%u services=%llu source=%s good=%lld attempts=%d refs=%d tried=%d",
                info.nTime, info.nServices, info.addrSource.ToString().c_str(), info.nLastGood, info.nAttempts,
                info.nRefCount, (int)info.fInTried);
            // The -1 stands for an entry flagged as tried that no tried bucket holds, so such a
            // mismatch shows up in the comparison instead of being hidden.
            if (info.fInTried)
                str += strprintf(" in tried %d", mapTriedBucket.count(item.first) ? mapTriedBucket[item.first] : -1);
            for (int b : mapNewBuckets[item.first])
                str += strprintf(" in new %d", b);
            mapRet[info.ToStringIPPort()] = str;
        }
        return mapRet;
    }
};

CAddress MakeAddr(const std::string& strIp, unsigned short port = 2333, unsigned int nTime = nNow - 100)
{
    CAddress addr(CService(CNetAddr(strIp), port), SERVICE_NETWORK);
    addr.nTime = nTime;
    EXPECT_TRUE(addr.IsValid()) << strIp;
    return addr;
}

// A routable IPv4 address for every n below 2^24, spread over many /16 groups.
std::string NthIp(int n)
{
    return strprintf("%d.%d.%d.1", 20 + (n >> 16) % 100, (n >> 8) & 0xff, n & 0xff);
}

class AddrManTest : public NodeStateTest
{
protected:
    void SetUp() override
    {
        NodeStateTest::SetUp();
        SetMockTime(nNow);
        // remove_all rather than remove, because FailedRenameLeavesNoTemporaryFile leaves a
        // directory with a file in it under this name.
        fs::remove_all(PeersFile());
    }

    fs::path PeersFile() const { return fs::path(TestDataDir()) / "peers.dat"; }

    // Lists the names that begin with "peers.dat."; the closing dot keeps peers.dat itself out. An
    // empty result after a write means nothing was left beside the real file.
    std::vector<std::string> TemporaryFiles() const
    {
        std::vector<std::string> v;
        for (fs::directory_iterator it(TestDataDir()), end; it != end; ++it) {
            const std::string name = it->path().filename().string();
            if (name.rfind("peers.dat.", 0) == 0)
                v.push_back(name);
        }
        return v;
    }

    // A file with the given start bytes and body and a correct checksum.
    void WritePeersFile(const std::vector<unsigned char>& vchMagic, const CDataStream& ssBody)
    {
        // The checksum covers the start bytes and the body together and goes last. Because it is
        // right for whatever is passed in, a refusal of such a file must come from the start bytes
        // or the body, not from the checksum.
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss.write((const char*)vchMagic.data(), vchMagic.size());
        ss.write(ssBody.data(), ssBody.size());
        const uint256 hash = Hash(ss.begin(), ss.end());
        ss << hash;
        std::ofstream file(PeersFile().string(), std::ios::binary | std::ios::trunc);
        file.write(ss.data(), ss.size());
    }

    static std::vector<unsigned char> MainMagic() { return std::vector<unsigned char>(pchMessageStart, pchMessageStart + 4); }

    // A manager holding tried and new entries.
    static void Populate(TestAddrMan& am)
    {
        // Each entry gets its own port, time, services and penalty, so that a field lost or
        // swapped in the file would show in Snapshot. Entry 5, for example, has port 2005,
        // services 1 and a time 5,000 seconds back, less a penalty of 5.
        for (int i = 0; i < 40; i++) {
            CAddress addr = MakeAddr(NthIp(i * 300), (unsigned short)(2000 + i), (unsigned int)(nNow - 1000 * i));
            addr.nServices = (uint64)(i % 4);
            EXPECT_TRUE(am.Add(addr, CNetAddr(NthIp(i * 7 + 100000)), i));
        }
        // Good and Attempt need the port the entry was added with, hence 2000 + i again. This
        // moves the 14 entries 0, 3, ... 39 to tried; the attempts below then touch both tried and
        // new ones.
        for (int i = 0; i < 40; i += 3)
            am.Good(CService(CNetAddr(NthIp(i * 300)), (unsigned short)(2000 + i)), nNow - i);
        for (int i = 1; i < 40; i += 5)
            am.Attempt(CService(CNetAddr(NthIp(i * 300)), (unsigned short)(2000 + i)), nNow - 50);
        // Reports from other sources put entries in further new buckets.
        for (int i = 1; i < 40; i += 2)
            for (int s = 0; s < 30; s++)
                am.Add(MakeAddr(NthIp(i * 300), (unsigned short)(2000 + i), (unsigned int)(nNow - 1000 * i + 5000)),
                    CNetAddr(NthIp(s * 977 + 200000)), 0);
        EXPECT_EQ(am.Check(), 0);
        EXPECT_GT(am.TriedCount(), 0);
        EXPECT_GT(am.NewCount(), 0);
    }
};

TEST_F(AddrManTest, UnroutableAddressesAreIgnored)
{
    TestAddrMan am;
    const CNetAddr source("250.1.1.1");
    for (const char* ip : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "169.254.3.4", "::1"})
        EXPECT_FALSE(am.Add(MakeAddr(ip), source)) << ip;
    // MakeAddr would fail the test on this address because it is not valid, so it is built by
    // hand.
    EXPECT_FALSE(am.Add(CAddress(CService(CNetAddr("0.0.0.0"), 2333)), source));
    EXPECT_EQ(am.size(), 0);
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, RepeatedReportFromOneSource)
{
    TestAddrMan am;
    const CNetAddr source("250.1.1.1");
    DebugLogTail tail;
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4", 2333, nNow - 10000), source));
    EXPECT_NE(tail.Read().find("Added 1.2.3.4:2333 from 250.1.1.1: 0 tried, 1 new\n"), std::string::npos);

    // The second report carries only SERVICE_BLOOM. The services are expected to be merged with
    // the stored ones, not replaced, although Add returns false for an address it already knows.
    CAddress again = MakeAddr("1.2.3.4", 2333, nNow - 100);
    again.nServices = SERVICE_BLOOM;
    EXPECT_FALSE(am.Add(again, source));
    EXPECT_EQ(am.size(), 1);
    CAddrInfo* pinfo = am.Info(CNetAddr("1.2.3.4"));
    ASSERT_NE(pinfo, nullptr);
    EXPECT_EQ(pinfo->nServices, (uint64)(SERVICE_NETWORK | SERVICE_BLOOM));
    // Seen within the day and more than an hour later: the time moves.
    EXPECT_EQ(pinfo->nTime, (unsigned int)(nNow - 100));
    // One source group leads to one bucket.
    EXPECT_EQ(pinfo->nRefCount, 1);
    EXPECT_EQ(am.NewBucketsHolding(CNetAddr("1.2.3.4")), 1);

    // Less than an hour newer: the time stays.
    EXPECT_FALSE(am.Add(MakeAddr("1.2.3.4", 2333, nNow - 50), source));
    // The last report is just 50 seconds newer than the stored time, too little to move it.
    EXPECT_EQ(pinfo->nTime, (unsigned int)(nNow - 100));
    EXPECT_EQ(am.Check(), 0);
}

// The penalty is taken off the reported time: 100 seconds old with a penalty of 7200 is stored as
// nNow - 7300. A time of 100 is smaller than the penalty and has to stop at 0, since the unsigned
// field would otherwise wrap to a time far in the future.
TEST_F(AddrManTest, TimePenaltyAndItsFloor)
{
    TestAddrMan am;
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4", 2333, nNow - 100), CNetAddr("250.1.1.1"), 7200));
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nTime, (unsigned int)(nNow - 7300));
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.5", 2333, 100), CNetAddr("250.1.1.1"), 7200));
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.5"))->nTime, 0u);
}

TEST_F(AddrManTest, AnEntryReachesAtMostFourNewBuckets)
{
    TestAddrMan am;
    const CNetAddr addr("1.2.3.4");
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4", 2333, nNow - 100000), CNetAddr("250.0.0.1")));
    // i * 257 moves the source to a new /16 group at every step, so the reports do not keep
    // leading to the same bucket. The 1,999 attempts make it practically certain that chance alone
    // does not keep the entry below the cap of four.
    for (int i = 1; i < 2000; i++) {
        // Each report is newer than the stored time, so only chance and the
        // cap limit the buckets.
        EXPECT_FALSE(am.Add(MakeAddr("1.2.3.4", 2333, (unsigned int)(nNow - 100000 + i)), CNetAddr(NthIp(i * 257))));
        ASSERT_LE(am.Info(addr)->nRefCount, 4);
    }
    EXPECT_EQ(am.Info(addr)->nRefCount, 4);
    EXPECT_EQ(am.NewBucketsHolding(addr), 4);
    EXPECT_EQ(am.size(), 1);
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, FullNewBucketEvictsATerribleEntryFirst)
{
    TestAddrMan am;
    // One address group from one source group: one new bucket.
    const CNetAddr source("250.1.1.1");
    // Entry 30 gets time 0, which makes it terrible; the others are at most 64 seconds old. That
    // all 64 fit, and that the next one pushes one out, shows the bucket size to be 64.
    for (int i = 1; i <= 64; i++)
        ASSERT_TRUE(am.Add(MakeAddr(strprintf("1.2.0.%d", i), 2333, i == 30 ? 0 : (unsigned int)(nNow - i)), source));
    ASSERT_EQ(am.size(), 64);
    EXPECT_TRUE(am.Info(CNetAddr("1.2.0.30"))->IsTerrible(nNow));

    // The size stays at 64 because the evicted entry was in no other bucket, so losing this one
    // removes it from the manager altogether.
    ASSERT_TRUE(am.Add(MakeAddr("1.2.0.65"), source));
    EXPECT_EQ(am.size(), 64);
    EXPECT_EQ(am.NewCount(), 64);
    EXPECT_EQ(am.Info(CNetAddr("1.2.0.30")), nullptr);
    EXPECT_NE(am.Info(CNetAddr("1.2.0.65")), nullptr);
    EXPECT_EQ(am.Check(), 0);

    // Without a terrible entry one of the others goes; never the newcomer.
    ASSERT_TRUE(am.Add(MakeAddr("1.2.0.66"), source));
    EXPECT_EQ(am.size(), 64);
    EXPECT_NE(am.Info(CNetAddr("1.2.0.66")), nullptr);
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, GoodMovesAnEntryToTried)
{
    TestAddrMan am;
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4", 2333), CNetAddr("250.1.1.1")));
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.5", 2333), CNetAddr("250.1.1.1")));

    // Another port, or an unknown address: nothing happens.
    am.Good(CService(CNetAddr("1.2.3.4"), 2334), nNow);
    am.Good(CService(CNetAddr("1.2.3.6"), 2333), nNow);
    EXPECT_EQ(am.TriedCount(), 0);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nLastGood, 0);

    // Raises the attempt count to 1 first, so that the 0 expected after Good proves a reset and
    // not just the starting value.
    am.Attempt(CService(CNetAddr("1.2.3.4"), 2333), nNow - 10);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nAttempts, 1);
    DebugLogTail tail;
    am.Good(CService(CNetAddr("1.2.3.4"), 2333), nNow);
    EXPECT_NE(tail.Read().find("Moving 1.2.3.4:2333 to tried\n"), std::string::npos);
    EXPECT_EQ(am.TriedCount(), 1);
    EXPECT_EQ(am.NewCount(), 1);
    const CAddrInfo* pinfo = am.Info(CNetAddr("1.2.3.4"));
    EXPECT_TRUE(pinfo->fInTried);
    EXPECT_EQ(pinfo->nRefCount, 0);
    EXPECT_EQ(pinfo->nAttempts, 0);
    EXPECT_EQ(pinfo->nLastGood, nNow);
    EXPECT_EQ(pinfo->nTime, (unsigned int)nNow);
    EXPECT_EQ(am.NewBucketsHolding(CNetAddr("1.2.3.4")), 0);
    EXPECT_EQ(am.Check(), 0);

    // A tried entry stays tried and is never added to new again.
    am.Good(CService(CNetAddr("1.2.3.4"), 2333), nNow + 10);
    // The report is newer and comes from another source group, which could give a new entry a
    // further bucket. For a tried entry it must change neither table.
    EXPECT_FALSE(am.Add(MakeAddr("1.2.3.4", 2333, (unsigned int)nNow + 100), CNetAddr("250.9.1.1")));
    EXPECT_EQ(am.TriedCount(), 1);
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, FullTriedBucketSendsAnEntryBackToNew)
{
    TestAddrMan am;
    // One address group reaches at most four tried buckets, so 300 good
    // addresses of one group overflow them.
    const int nAddrs = 300;
    for (int i = 0; i < nAddrs; i++)
        ASSERT_TRUE(am.Add(MakeAddr(strprintf("1.2.%d.%d", i / 250, 1 + i % 250)), CNetAddr(NthIp(i * 263))));
    ASSERT_EQ(am.size(), nAddrs);
    for (int i = 0; i < nAddrs; i++) {
        am.Good(CService(CNetAddr(strprintf("1.2.%d.%d", i / 250, 1 + i % 250)), 2333), nNow + i);
        // Checked after every move, because the swap between the tables happens in the middle of
        // the loop and a later move could cover up a broken state.
        ASSERT_EQ(am.Check(), 0) << i;
    }
    EXPECT_EQ(am.size(), nAddrs);
    EXPECT_LE(am.TriedCount(), 4 * 64);
    EXPECT_EQ(am.TriedCount() + am.NewCount(), nAddrs);
    // Every evicted entry is back in exactly one new bucket.
    int nBack = 0;
    // Good was called for all 300 addresses, so an entry that is not in tried now must have been
    // pushed out of it. Four buckets of 64 hold 256, which leaves at least 44 of these.
    am.ForEachInfo([&](CAddrInfo& info) {
        if (!info.fInTried) {
            EXPECT_EQ(info.nRefCount, 1);
            nBack++;
        }
    });
    EXPECT_EQ(nBack, nAddrs - am.TriedCount());
    EXPECT_GE(nBack, nAddrs - 4 * 64);
}

TEST_F(AddrManTest, AttemptAndConnected)
{
    TestAddrMan am;
    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4", 2333, nNow - 3000), CNetAddr("250.1.1.1")));
    am.Attempt(CService(CNetAddr("1.2.3.4"), 1), nNow);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nAttempts, 0);
    am.Attempt(CService(CNetAddr("1.2.3.4"), 2333), nNow - 5);
    am.Attempt(CService(CNetAddr("1.2.3.4"), 2333), nNow);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nAttempts, 2);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nLastAttempt, nNow);

    // The time moves only when it is more than 20 minutes old.
    am.Connected(CService(CNetAddr("1.2.3.4"), 2333), nNow - 3000 + 1200);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nTime, (unsigned int)(nNow - 3000));
    am.Connected(CService(CNetAddr("1.2.3.4"), 2333), nNow);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nTime, (unsigned int)nNow);
    am.Connected(CService(CNetAddr("1.2.3.4"), 1), nNow + 5000);
    EXPECT_EQ(am.Info(CNetAddr("1.2.3.4"))->nTime, (unsigned int)nNow);
    EXPECT_EQ(am.Check(), 0);
}

TEST(AddrInfoTests, TerribleTable)
{
    // One row sets the fields that IsTerrible looks at, and the expected answer for nNow.
    struct Case {
        unsigned int nTime;
        int64 nLastAttempt;
        int64 nLastGood;
        int nAttempts;
        bool fTerrible;
    };
    // The rows come in pairs around each limit, the last value that passes and the first that
    // fails: 600 seconds into the future, 60 seconds since the last try, 30 days of age, 3
    // attempts without a success, and 10 attempts when the last success is over 7 days ago. Moving
    // a limit in the code by one unit breaks a row here.
    const Case cases[] = {
        {(unsigned int)(nNow - 100), 0, 0, 0, false},
        {(unsigned int)(nNow + 601), 0, 0, 0, true},
        {(unsigned int)(nNow + 600), 0, 0, 0, false},
        // Just tried: never terrible, whatever else.
        {(unsigned int)(nNow + 10000), nNow - 60, 0, 100, false},
        {(unsigned int)(nNow + 10000), nNow - 61, 0, 100, true},
        {0, 0, 0, 0, true},
        {(unsigned int)(nNow - 30 * 86400), 0, 0, 0, false},
        {(unsigned int)(nNow - 30 * 86400 - 1), 0, 0, 0, true},
        {(unsigned int)(nNow - 100), 0, 0, 2, false},
        {(unsigned int)(nNow - 100), 0, 0, 3, true},
        {(unsigned int)(nNow - 100), 0, nNow - 7 * 86400, 10, false},
        {(unsigned int)(nNow - 100), 0, nNow - 7 * 86400 - 1, 9, false},
        {(unsigned int)(nNow - 100), 0, nNow - 7 * 86400 - 1, 10, true},
    };
    for (const Case& c : cases) {
        CAddrInfo info(MakeAddr("1.2.3.4", 2333, c.nTime), CNetAddr("250.1.1.1"));
        info.nLastAttempt = c.nLastAttempt;
        info.nLastGood = c.nLastGood;
        info.nAttempts = c.nAttempts;
        EXPECT_EQ(info.IsTerrible(nNow), c.fTerrible) << c.nTime << " " << c.nLastAttempt << " " << c.nLastGood << " " << c.nAttempts;
    }
}

TEST(AddrInfoTests, Chance)
{
    CAddrInfo info(MakeAddr("1.2.3.4", 2333, (unsigned int)(nNow - 1200)), CNetAddr("250.1.1.1"));
    // The age factor is 600 / (600 + age), so an age of 1,200 seconds gives 1/3.
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 600.0 / 1800.0);
    info.nAttempts = 1;
    info.nLastAttempt = nNow - 300;
    // A try 300 seconds ago multiplies the chance by 0.01, and the one attempt divides it by 1.5,
    // which gives about 0.0022. At exactly 600 seconds, tested next, the 0.01 no longer applies,
    // and three attempts divide 1/3 by 3.375 to about 0.099.
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 600.0 / 1800.0 * 0.01 / 1.5);
    info.nLastAttempt = nNow - 600;
    info.nAttempts = 3;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 600.0 / 1800.0 / 1.5 / 1.5 / 1.5);
    // A time in the future counts as seen now.
    info.nTime = (unsigned int)(nNow + 500);
    info.nAttempts = 0;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 1.0);
    // So many divisions by 1.5 bring the chance down to exactly 0. A negative count, tested after
    // it, is treated as no attempts and must not raise the chance above 1.
    info.nAttempts = INT_MAX;
    EXPECT_EQ(info.GetChance(nNow), 0.0);
    info.nAttempts = -5;
    EXPECT_DOUBLE_EQ(info.GetChance(nNow), 1.0);
}

TEST_F(AddrManTest, SelectFollowsTheBiasAndTheTablesThatHaveEntries)
{
    TestAddrMan am;
    // An empty manager has nothing to offer and returns an address that is not valid, with port 0;
    // callers can tell by that.
    CAddress empty = am.Select(50);
    EXPECT_EQ(empty.GetPort(), 0);
    EXPECT_FALSE(empty.IsValid());

    ASSERT_TRUE(am.Add(MakeAddr("1.2.3.4"), CNetAddr("250.1.1.1")));
    // No tried entry: even a bias of 0 gives the new one.
    EXPECT_EQ(am.Select(0).ToStringIPPort(), "1.2.3.4:2333");
    am.Good(CService(CNetAddr("1.2.3.4"), 2333), nNow);
    ASSERT_EQ(am.TriedCount(), 1);
    // No new entry: even a bias of 100 gives the tried one.
    EXPECT_EQ(am.Select(100).ToStringIPPort(), "1.2.3.4:2333");

    ASSERT_TRUE(am.Add(MakeAddr("5.6.7.8"), CNetAddr("250.1.1.1")));
    // The choice is random, so it is repeated: a bias of 0 must give the tried entry and 100 the
    // new one on each of the 100 rounds.
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(am.Select(0).ToStringIPPort(), "1.2.3.4:2333");
        EXPECT_EQ(am.Select(100).ToStringIPPort(), "5.6.7.8:2333");
    }
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, GetAddrSampleSizes)
{
    TestAddrMan am;
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(am.Add(MakeAddr(NthIp(i * 1000)), CNetAddr(NthIp(i + 500000))));
    ASSERT_EQ(am.size(), 100);
    std::vector<CAddress> vAddr = am.GetAddr();
    // 23 % of 100 entries. The set below compares address and port, so its equal size shows that
    // no entry was handed out twice.
    EXPECT_EQ(vAddr.size(), 23u);
    std::set<CService> setSeen(vAddr.begin(), vAddr.end());
    EXPECT_EQ(setSeen.size(), 23u);
    EXPECT_EQ(am.Check(), 0);

    // The result of Add is not asserted because some addresses are already known: i = 1000 gives
    // NthIp(97000), which the first loop added as 97 * 1000. Others may be evicted later from a
    // full bucket.
    for (int i = 100; i < 20000; i++)
        am.Add(MakeAddr(NthIp(i * 97)), CNetAddr(NthIp(i * 13 + 3000000)));
    // Full buckets make room, so fewer than 20,000 remain: 23 % of them is still past the cap.
    ASSERT_GE(am.size(), 2500 * 100 / 23 + 1);
    vAddr = am.GetAddr();
    EXPECT_EQ(vAddr.size(), 2500u);
    setSeen = std::set<CService>(vAddr.begin(), vAddr.end());
    EXPECT_EQ(setSeen.size(), 2500u);
    EXPECT_EQ(am.Check(), 0);
}

TEST_F(AddrManTest, FileRoundTrip)
{
    TestAddrMan am;
    Populate(am);
    CAddrDB db;
    ASSERT_TRUE(db.Write(am));
    EXPECT_TRUE(TemporaryFiles().empty());

    TestAddrMan back;
    DebugLogTail tail;
    ASSERT_TRUE(db.Read(back)) << tail.Read();
    EXPECT_EQ(back.Check(), 0);
    // The key has to come back too, since the bucket of an entry is computed from it; with another
    // key the restored buckets would no longer match.
    EXPECT_EQ(back.Key(), am.Key());
    EXPECT_EQ(back.size(), am.size());
    EXPECT_EQ(back.TriedCount(), am.TriedCount());
    EXPECT_EQ(back.NewCount(), am.NewCount());
    EXPECT_EQ(back.Snapshot(), am.Snapshot());

    // Written again, the file is the same.
    std::ifstream f1(PeersFile().string(), std::ios::binary);
    const std::string strFirst((std::istreambuf_iterator<char>(f1)), std::istreambuf_iterator<char>());
    f1.close();
    // Comparing the bytes also covers the order in which entries are stored, which Snapshot leaves
    // out on purpose.
    ASSERT_TRUE(db.Write(back));
    std::ifstream f2(PeersFile().string(), std::ios::binary);
    const std::string strSecond((std::istreambuf_iterator<char>(f2)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strFirst, strSecond);
}

TEST_F(AddrManTest, HugeAttemptCountsFromTheFileDoNotHangSelect)
{
    TestAddrMan am;
    Populate(am);
    // With INT_MAX attempts the chance of an entry is 0, as the Chance case shows. Select must
    // still come to an end when no entry has a better chance; otherwise this test would not
    // return.
    am.ForEachInfo([](CAddrInfo& info) {
        info.nAttempts = INT_MAX;
        info.nLastAttempt = nNow;
    });
    CAddrDB db;
    ASSERT_TRUE(db.Write(am));
    TestAddrMan back;
    ASSERT_TRUE(db.Read(back));
    back.ForEachInfo([](CAddrInfo& info) { EXPECT_EQ(info.nAttempts, INT_MAX); });
    for (int nBias : {0, 50, 100})
        EXPECT_TRUE(back.Select(nBias).IsRoutable()) << nBias;
}

TEST_F(AddrManTest, FlippedByteFailsTheChecksum)
{
    TestAddrMan am;
    Populate(am);
    CAddrDB db;
    ASSERT_TRUE(db.Write(am));
    std::string str;
    {
        std::ifstream f(PeersFile().string(), std::ios::binary);
        str.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The three places lie in the start bytes, in the body and in the checksum. Position 0 also
    // fixes the order of the checks: a damaged start byte is reported as a checksum mismatch, not
    // as a wrong network.
    for (size_t nPos : {(size_t)0, (size_t)100, str.size() - 1}) {
        std::string strBad = str;
        strBad[nPos] ^= 0x01;
        {
            std::ofstream f(PeersFile().string(), std::ios::binary | std::ios::trunc);
            f.write(strBad.data(), strBad.size());
        }
        TestAddrMan target;
        // An entry put in beforehand makes the comparison below meaningful: a failed read must
        // neither clear the target nor add to it.
        ASSERT_TRUE(target.Add(MakeAddr("9.9.9.9"), CNetAddr("250.1.1.1")));
        const auto snapshot = target.Snapshot();
        // Without timestamps the log line can be compared as a whole, so any additional output
        // fails the test too.
        fLogTimestamps = false;
        DebugLogTail tail;
        EXPECT_FALSE(db.Read(target));
        EXPECT_EQ(tail.Read(), "ERROR: CAddrman::Read() : checksum mismatch; data corrupted\n");
        EXPECT_EQ(target.Snapshot(), snapshot);
    }
}

TEST_F(AddrManTest, FileOfTheOtherNetworkIsRefused)
{
    TestAddrMan am;
    Populate(am);
    CDataStream ssBody(STREAM_DISK, CLIENT_VERSION_NUMBER);
    ssBody << am;
    // WritePeersFile computes the checksum over these start bytes as well, so the read gets past
    // it and stops at the network check.
    WritePeersFile({0xf1, 0xc2, 0xb4, 0xd2}, ssBody);

    TestAddrMan target;
    fLogTimestamps = false;
    DebugLogTail tail;
    CAddrDB db;
    EXPECT_FALSE(db.Read(target));
    EXPECT_EQ(tail.Read(), "ERROR: CAddrman::Read() : invalid network magic number\n");
    EXPECT_EQ(target.size(), 0);

    // The same body behind the main network's bytes loads.
    WritePeersFile(MainMagic(), ssBody);
    ASSERT_TRUE(db.Read(target));
    EXPECT_EQ(target.Snapshot(), am.Snapshot());
}

TEST_F(AddrManTest, MissingOrShortFile)
{
    CAddrDB db;
    TestAddrMan target;
    fLogTimestamps = false;
    DebugLogTail tail;
    EXPECT_FALSE(db.Read(target));
    EXPECT_EQ(tail.Read(), "ERROR: CAddrman::Read() : open failed\n");

    // Shorter than a checksum: nothing to read it from.
    std::ofstream(PeersFile().string(), std::ios::binary) << "abc";
    // The stream above was a temporary and is closed by now, so the three bytes are on disk. The
    // new tail starts after the first error, and the "2" in the expected text tells this failure
    // from the one for a malformed body.
    DebugLogTail tail2;
    EXPECT_FALSE(db.Read(target));
    EXPECT_EQ(tail2.Read(), "ERROR: CAddrman::Read() 2 : I/O error or stream data corrupted\n");
}

// Builds a stored body by hand.
struct Body {
    std::vector<unsigned char> vchKey = std::vector<unsigned char>(32, 0x42);
    int nNew = 0;
    int nTried = 0;
    int nUBuckets = 256;
    std::vector<CAddrInfo> vNew;
    std::vector<CAddrInfo> vTried;
    std::map<int, std::vector<int> > mapBuckets; // bucket -> file indices
    std::string strTrailer;
    size_t nCut = 0; // bytes taken off the end

    CDataStream Stream() const
    {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ::Serialize(ss, (unsigned char)0, STREAM_DISK, 0);
        ::Serialize(ss, vchKey, STREAM_DISK, 0);
        ::Serialize(ss, nNew, STREAM_DISK, 0);
        ::Serialize(ss, nTried, STREAM_DISK, 0);
        ::Serialize(ss, nUBuckets, STREAM_DISK, 0);
        for (const CAddrInfo& info : vNew)
            ::Serialize(ss, info, STREAM_DISK, 0);
        for (const CAddrInfo& info : vTried)
            ::Serialize(ss, info, STREAM_DISK, 0);
        // One list is written for each announced bucket: its length, then its indices. A bucket
        // without an entry in mapBuckets gets length 0, and a key of nUBuckets or higher is not
        // written at all.
        for (int b = 0; b < nUBuckets; b++) {
            std::map<int, std::vector<int> >::const_iterator it = mapBuckets.find(b);
            const std::vector<int> v = it == mapBuckets.end() ? std::vector<int>() : it->second;
            ::Serialize(ss, (int)v.size(), STREAM_DISK, 0);
            for (int n : v)
                ::Serialize(ss, n, STREAM_DISK, 0);
        }
        ss.write(strTrailer.data(), strTrailer.size());
        // The cut comes after the trailer, so it would take the trailer's bytes first if a case
        // used both. nCut must not exceed the stream's size.
        ss.resize(ss.size() - nCut);
        return ss;
    }
};

CAddrInfo Entry(const std::string& strIp, unsigned short port = 2333)
{
    return CAddrInfo(MakeAddr(strIp, port), CNetAddr("250.1.1.1"));
}

// Two new entries, each in one bucket.
Body GoodBody()
{
    Body body;
    body.nNew = 2;
    body.vNew = {Entry("1.2.3.4"), Entry("5.6.7.8")};
    body.mapBuckets[3] = {0};
    body.mapBuckets[200] = {1};
    return body;
}

// Shows that the unaltered body loads, so that each refusal in the next case can be put down to
// the one change made there.
TEST_F(AddrManTest, HandMadeBodyLoads)
{
    WritePeersFile(MainMagic(), GoodBody().Stream());
    TestAddrMan target;
    CAddrDB db;
    ASSERT_TRUE(db.Read(target));
    EXPECT_EQ(target.size(), 2);
    EXPECT_EQ(target.Key(), std::vector<unsigned char>(32, 0x42));
    EXPECT_EQ(target.Check(), 0);
}

TEST_F(AddrManTest, InconsistentBodiesAreRefused)
{
    std::vector<std::pair<std::string, Body> > vCases;
    {
        // Two entries are stored, so 0 and 1 are the valid indices and 2 is the first one past
        // them.
        Body b = GoodBody();
        b.mapBuckets[5] = {2};
        vCases.push_back({"bucket index past the new entries", b});
    }
    {
        Body b = GoodBody();
        b.mapBuckets[5] = {-1};
        vCases.push_back({"negative bucket index", b});
    }
    {
        // Entries are told apart by address without the port, so the different port does not make
        // this a second address.
        Body b = GoodBody();
        b.vNew[1] = Entry("1.2.3.4", 1);
        vCases.push_back({"one address twice", b});
    }
    {
        // Entry 1 was listed in bucket 200 only, so it is left with no references at all.
        Body b = GoodBody();
        b.mapBuckets.erase(200);
        vCases.push_back({"a new entry in no bucket", b});
    }
    {
        // The count, the entries and the indices agree with one another; only the limit of 64 ids
        // per bucket is broken, by one.
        Body b;
        b.nNew = 65;
        for (int i = 0; i < 65; i++) {
            b.vNew.push_back(Entry(strprintf("1.2.0.%d", i + 1)));
            b.mapBuckets[0].push_back(i);
        }
        vCases.push_back({"65 ids in one bucket", b});
    }
    {
        Body b = GoodBody();
        b.nNew = -1;
        b.vNew.clear();
        b.mapBuckets.clear();
        vCases.push_back({"negative new count", b});
    }
    {
        // The reader would have to take the bytes of the bucket lists for a third entry, and the
        // rest of the body then no longer fits.
        Body b = GoodBody();
        b.nNew = 3;
        vCases.push_back({"more new entries announced than stored", b});
    }
    {
        // Takes away half of the last four-byte list length.
        Body b = GoodBody();
        b.nCut = 2;
        vCases.push_back({"a body that ends early", b});
    }
    {
        Body b = GoodBody();
        b.strTrailer = "x";
        vCases.push_back({"bytes after the body", b});
    }
    for (const auto& c : vCases) {
        WritePeersFile(MainMagic(), c.second.Stream());
        TestAddrMan target;
        ASSERT_TRUE(target.Add(MakeAddr("9.9.9.9"), CNetAddr("250.1.1.1")));
        const auto snapshot = target.Snapshot();
        fLogTimestamps = false;
        DebugLogTail tail;
        CAddrDB db;
        EXPECT_FALSE(db.Read(target)) << c.first;
        EXPECT_NE(tail.Read().find("ERROR: CAddrman::Read() : I/O error or stream data corrupted\n"), std::string::npos) << c.first;
        EXPECT_EQ(target.Snapshot(), snapshot) << c.first;
        EXPECT_EQ(target.Check(), 0) << c.first;
    }
}

TEST_F(AddrManTest, OtherBucketLayoutPlacesEntriesByTheirSource)
{
    Body b = GoodBody();
    // The stored lists only count when the number of buckets matches the manager's own. With 10
    // instead of 256, indices that would otherwise have the file refused, 7 and -3 with two
    // entries, do no harm, and each entry is put in one bucket computed from its source.
    b.nUBuckets = 10;
    // Lists of another layout are read past and ignored, even nonsense ones.
    b.mapBuckets = {{0, {7, 7, 7}}, {9, {-3}}};
    WritePeersFile(MainMagic(), b.Stream());
    TestAddrMan target;
    CAddrDB db;
    ASSERT_TRUE(db.Read(target));
    EXPECT_EQ(target.size(), 2);
    const std::vector<unsigned char> vchKey(32, 0x42);
    for (const char* ip : {"1.2.3.4", "5.6.7.8"}) {
        CAddrInfo* pinfo = target.Info(CNetAddr(ip));
        ASSERT_NE(pinfo, nullptr);
        EXPECT_EQ(pinfo->nRefCount, 1);
        EXPECT_EQ(target.NewBucketsHolding(CNetAddr(ip)), 1);
    }
    EXPECT_EQ(target.Check(), 0);
}

TEST_F(AddrManTest, TriedEntriesBeyondAFullBucketAreDropped)
{
    // 65 addresses of one group that hash to one tried bucket under the key.
    const std::vector<unsigned char> vchKey(32, 0x42);
    std::map<int, std::vector<CAddrInfo> > mapByBucket;
    // Sorts up to 2,000 addresses of one group by their tried bucket under this key. A group
    // reaches at most four tried buckets, so at least one of them collects 500 or more, well over
    // the 65 needed.
    for (int i = 0; i < 2000 && mapByBucket.size() < 8; i++) {
        CAddrInfo info = Entry(strprintf("1.2.%d.%d", i / 200, 1 + i % 200));
        mapByBucket[info.GetTriedBucket(vchKey)].push_back(info);
    }
    std::vector<CAddrInfo> vFull;
    for (const auto& item : mapByBucket)
        if (item.second.size() >= 65)
            vFull.assign(item.second.begin(), item.second.begin() + 65);
    ASSERT_EQ(vFull.size(), 65u);

    Body b;
    b.vchKey = vchKey;
    b.nTried = 65;
    b.vTried = vFull;
    WritePeersFile(MainMagic(), b.Stream());
    TestAddrMan target;
    CAddrDB db;
    ASSERT_TRUE(db.Read(target));
    // Unlike an overfull new bucket, this does not fail the read: the first 64 are kept in file
    // order and the last one, vFull[64], is dropped altogether instead of going back to new.
    EXPECT_EQ(target.TriedCount(), 64);
    EXPECT_EQ(target.size(), 64);
    EXPECT_EQ(target.Info(vFull[64]), nullptr);
    EXPECT_EQ(target.Check(), 0);
}

TEST_F(AddrManTest, FailedRenameLeavesNoTemporaryFile)
{
    TestAddrMan am;
    Populate(am);
    // A directory that is not empty cannot be renamed over.
    fs::create_directory(PeersFile());
    // The file inside is what makes the rename fail, as an empty directory might be replaced on
    // some systems. By then the temporary file has been written, so Write has to remove it itself.
    std::ofstream((PeersFile() / "x").string()) << "x";
    fLogTimestamps = false;
    DebugLogTail tail;
    CAddrDB db;
    EXPECT_FALSE(db.Write(am));
    EXPECT_EQ(tail.Read(), "ERROR: CAddrman::Write() : Rename-into-place failed\n");
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(AddrManTest, FailedWriteLeavesNoTemporaryFileAndKeepsTheOldOne)
{
    TestAddrMan am;
    Populate(am);
    CAddrDB db;
    ASSERT_TRUE(db.Write(am));

    // Files may not grow past 512 bytes. A small file fails only when its
    // buffered bytes are flushed, a large one already while it is written.
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
    // Going past the size limit raises this signal, which ends the process by default. When it is
    // ignored, the write fails with an error that the code under test can handle. It stays ignored
    // for the rest of the run.
    signal(SIGXFSZ, SIG_IGN);
    // Even 10 entries exceed 512 bytes, as the 256 bucket lengths alone take 1,024.
    for (int nEntries : {10, 600}) {
        TestAddrMan other;
        for (int i = 0; i < nEntries; i++)
            other.Add(MakeAddr(NthIp(i * 11 + 700000)), CNetAddr(NthIp(i)));
        struct rlimit small = lim;
        // Only the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 512;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool fWritten = db.Write(other);
        // Put back before any check, because the limit applies to the whole process and would also
        // hit other files written from here on.
        setrlimit(RLIMIT_FSIZE, &lim);
        EXPECT_FALSE(fWritten) << nEntries;
        EXPECT_TRUE(TemporaryFiles().empty()) << nEntries;

        // The file still has to hold the entries of am from the first write, not those of other or
        // a part of them.
        TestAddrMan back;
        ASSERT_TRUE(db.Read(back));
        EXPECT_EQ(back.Snapshot(), am.Snapshot());
    }
}

} // namespace
