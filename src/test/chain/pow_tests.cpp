/*
 * Checks the rules that set the difficulty of the next block, and the checkpoints and genesis
 * blocks. The retarget tests build an artificial chain, set the times and compact targets that
 * matter, and pass its tip to GetNextWorkRequired, mostly through NextWork. The global fTestNet
 * picks the network and has to be set before the call under test. Mock time and options are shared
 * globals too, so tests that change them put them back.
 */
#include "chain/checkpoints.h"
#include "chain/main.h"
#include "support/util.h"

#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <map>
#include <string>

namespace {

// Several tests finish with fTestNet still true while others take the main network for granted, so
// they count on the base fixture for a fresh state.
class PowTest : public NodeStateTest
{
};

const unsigned int LIMIT_BITS = 0x1e0fffff;
const unsigned int T0 = 1523777906;

// The 64 hex digits of the target 0x<mantissa> << 200 (size byte 0x1c).
std::string TargetHex1c(const char* pszMantissa)
{
    // A size of 0x1c means 28 of 32 bytes, so 8 leading digits are zero; the shift by 8 * (28 - 3)
    // = 200 bits adds 50 trailing zeros after the 6 mantissa digits.
    return std::string(8, '0') + pszMantissa + std::string(50, '0');
}

// Asks for the target of a block that comes nDelay seconds after pindexLast. A negative delay
// gives a header older than the tip.
unsigned int NextWork(const CBlockIndex* pindexLast, int64 nDelay)
{
    CBlockHeader header;
    header.nTime = (unsigned int)(pindexLast->GetBlockTime() + nDelay);
    return GetNextWorkRequired(pindexLast, &header);
}

TEST_F(PowTest, GenesisBlockGetsTheEasiestTarget)
{
    CBlockHeader header;
    header.nTime = T0;
    // With no previous block the limit itself comes back, rounded down to compact form, because
    // 2^236 - 1 has more set bits than the three mantissa bytes can hold.
    EXPECT_EQ(GetNextWorkRequired(nullptr, &header), LIMIT_BITS);
    EXPECT_EQ(bnProofOfWorkLimit.GetCompact(), LIMIT_BITS);
    EXPECT_EQ(bnProofOfWorkLimit, (CBigNum(1) << 236) - CBigNum(1));
}

// A retarget falls due when the next height is a multiple of 1440. The new target is the old one
// times the measured timespan over 86400 seconds, with the timespan held between 21600 and 345600.
// For example, 43200 seconds halves the mantissa 0x0ffff0 to 0x07fff8, while 10800 is raised to
// 21600 and gives a quarter, 0x03fffc.
TEST_F(PowTest, RetargetWindowsAndClamps)
{
    struct Case {
        const char* pszName;
        int nLength;  // the tip is at nLength - 1
        unsigned int nBits;
        std::map<int, int64> mapTimes;  // height -> time offset from T0
        unsigned int nExpected;
    };
    const Case cases[] = {
        {"on time", 1440, 0x1c0ffff0, {{1439, 86400}}, 0x1c0ffff0},
        {"twice as fast", 1440, 0x1c0ffff0, {{1439, 43200}}, 0x1c07fff8},
        {"at the lower bound", 1440, 0x1c0ffff0, {{1439, 21600}}, 0x1c03fffc},
        {"three hours, clamped", 1440, 0x1c0ffff0, {{1439, 10800}}, 0x1c03fffc},
        {"backwards, clamped", 1440, 0x1c0ffff0, {{1439, -500}}, 0x1c03fffc},
        {"at the upper bound", 1440, 0x1c0ffff0, {{1439, 345600}}, 0x1c3fffc0},
        {"ten days, clamped", 1440, 0x1c0ffff0, {{1439, 864000}}, 0x1c3fffc0},
        {"never easier than the limit", 1440, 0x1e0ffff0, {{1439, 864000}}, LIMIT_BITS},
        {"slower from the limit", 1440, LIMIT_BITS, {{1439, 172800}}, LIMIT_BITS},
        // The first window starts at the genesis block: height 1 must not count.
        {"first window from genesis", 1440, 0x1c0ffff0, {{1, 43200}, {1439, 86400}}, 0x1c0ffff0},
        // The second window runs from height 1439 to 2879; 1438 or 1440 as
        // its start would give 0x1c0ffff0 or 0x1c03fffc.
        {"second window", 2880, 0x1c0ffff0,
         {{1438, 100000 - 43200}, {1439, 100000}, {1440, 100000 + 21600}, {2879, 100000 + 43200}},
         0x1c07fff8},
    };
    for (const Case& c : cases) {
        TestChain chain(c.nLength, T0, 60, c.nBits);
        for (const auto& entry : c.mapTimes)
            chain[entry.first]->nTime = (unsigned int)(T0 + entry.second);
        EXPECT_EQ(NextWork(chain.Tip(), 60), c.nExpected) << c.pszName;
    }
}

TEST_F(PowTest, RetargetLog)
{
    TestChain chain(1440, T0, 60, 0x1c0ffff0);
    chain.Tip()->nTime = T0 + 10800;
    DebugLogTail log;
    EXPECT_EQ(NextWork(chain.Tip(), 60), 0x1c03fffc);
    const std::string strLog = log.Read();
    for (const std::string& strLine : {
             std::string("  nActualTimespan = 10800  before bounds\n"),
             std::string("GetNextWorkRequired RETARGET\n"),
             std::string("nTargetTimespan = 86400    nActualTimespan = 21600\n"),
             "Before: 1c0ffff0  " + TargetHex1c("0ffff0") + "\n",
             "After:  1c03fffc  " + TargetHex1c("03fffc") + "\n",
         })
        EXPECT_NE(strLog.find(strLine), std::string::npos) << strLine << "in:\n" << strLog;
}

TEST_F(PowTest, MainNetworkKeepsTheTargetBetweenRetargets)
{
    TestChain chain(2001);
    // The next heights are 1, 2, 1439, 1441, 1442 and 2001, none a multiple of 1440. Height 1439
    // is left out as a tip because a retarget follows it.
    for (int h : {0, 1, 1438, 1440, 1441, 2000}) {
        // A different value at each tested height shows that the answer comes from the tip itself
        // and not from a neighbour.
        chain[h]->nBits = 0x1c100000 + h;
        // Even a day's gap changes nothing on the main network.
        EXPECT_EQ(NextWork(chain[h], 86400), 0x1c100000u + h) << "after height " << h;
        EXPECT_EQ(NextWork(chain[h], 121), 0x1c100000u + h) << "after height " << h;
    }
}

TEST_F(PowTest, TestNetworkAllowsEasyBlocksAfterAGap)
{
    fTestNet = true;
    TestChain chain(1442, T0, 60, 0x1c0ffff0);
    chain[1440]->nBits = 0x1c07fff8;
    chain[1441]->nBits = 0x1c07fff8;

    EXPECT_EQ(NextWork(chain.Tip(), 120), 0x1c07fff8u) << "exactly two spacings is not a gap";
    EXPECT_EQ(NextWork(chain.Tip(), 121), LIMIT_BITS);
    // A time before the tip is a negative gap and counts as none; unsigned arithmetic would make
    // it a huge one.
    EXPECT_EQ(NextWork(chain.Tip(), -3600), 0x1c07fff8u);

    // After easy blocks a prompt block goes back to the last real target.
    chain.Extend(chain.Tip()->nTime + 600, LIMIT_BITS);
    // Puts a second easy block at the tip, height 1443, so the walk has to step back over two
    // entries to reach 0x1c07fff8 at height 1441.
    chain.Extend(chain.Tip()->nTime + 600, LIMIT_BITS);
    EXPECT_EQ(NextWork(chain.Tip(), 60), 0x1c07fff8u);
    EXPECT_EQ(NextWork(chain.Tip(), 121), LIMIT_BITS);
}

TEST_F(PowTest, TestNetworkWalkStopsAtTheRetargetBlock)
{
    fTestNet = true;
    // The retarget block itself came out at the limit: the walk must not
    // look behind it.
    TestChain chain(1443, T0, 60, 0x1c0ffff0);
    for (int h : {1440, 1441, 1442})
        chain[h]->nBits = LIMIT_BITS;
    // A walk that went on past height 1440 would return 0x1c0ffff0 from height 1439 instead.
    EXPECT_EQ(NextWork(chain.Tip(), 60), LIMIT_BITS);
    chain[1440]->nBits = 0x1c3fffc0;
    EXPECT_EQ(NextWork(chain.Tip(), 60), 0x1c3fffc0u);
}

TEST_F(PowTest, TestNetworkGapIsComputedWithoutWrapping)
{
    fTestNet = true;
    TestChain chain(10, 0xffffffc0u, 0, 0x1c0ffff0);
    CBlockHeader header;
    // 0xffffffc0 + 120 would wrap to 0x38 in 32 bits, below this time.
    header.nTime = 0x40;
    // With wrapping, 0x40 would exceed 0x38 and count as a gap, giving LIMIT_BITS. In wider
    // arithmetic the header lies far before the tip, so the normal target stays.
    EXPECT_EQ(GetNextWorkRequired(chain.Tip(), &header), 0x1c0ffff0u);
}

TEST_F(PowTest, TestNetworkRetargetsLikeTheMainNetwork)
{
    fTestNet = true;
    TestChain chain(1440, T0, 60, 0x1c0ffff0);
    // Height 1440 comes next, so the retarget rule wins over the gap rule: the 43200-second window
    // halves the target although the delay of 1000 seconds is well over 120.
    chain.Tip()->nTime = T0 + 43200;
    EXPECT_EQ(NextWork(chain.Tip(), 1000), 0x1c07fff8u) << "a gap at a retarget is no easy block";
}

// Each started period of 345600 seconds multiplies the base target by 4 until the limit is
// reached; a time of zero or less leaves the base, merely re-encoded. 345601 seconds start a
// second period, so 0x0ffff0 times 16 becomes 0xffff00, whose top bit would read as a sign, hence
// 0x1d00ffff. On the test network more than 120 seconds lead straight to the limit.
TEST_F(PowTest, ComputeMinWork)
{
    struct Case {
        bool fTestNet;
        unsigned int nBase;
        int64 nTime;
        unsigned int nExpected;
    };
    const Case cases[] = {
        {false, 0x1c0ffff0, 0, 0x1c0ffff0},
        {false, 0x1c0ffff0, -5, 0x1c0ffff0},
        {false, 0x1d000fff, 0, 0x1c0fff00},  // re-encoded
        {false, 0x1f00ffff, 0, LIMIT_BITS},  // capped at the limit
        {false, 0x1c0ffff0, 1, 0x1c3fffc0},
        {false, 0x1c0ffff0, 345600, 0x1c3fffc0},
        {false, 0x1c0ffff0, 345601, 0x1d00ffff},  // two steps: 16 times
        {false, 0x1c0ffff0, 691201, 0x1d03fffc},
        {false, 0x1c0ffff0, 1000000000, LIMIT_BITS},
        {true, 0x1c0ffff0, 120, 0x1c3fffc0},
        {true, 0x1c0ffff0, 121, LIMIT_BITS},
        {true, 0x1c0ffff0, 0, 0x1c0ffff0},
    };
    for (const Case& c : cases) {
        fTestNet = c.fTestNet;
        EXPECT_EQ(ComputeMinWork(c.nBase, c.nTime), c.nExpected)
            << std::hex << c.nBase << std::dec << " after " << c.nTime << (c.fTestNet ? " on testnet" : "");
    }
}

// A hash passes when it is at most the decoded target. Negative, zero and above-limit targets are
// refused whatever the hash: those cases use hash 0, which would meet any positive target, so the
// error can come from nBits alone.
TEST_F(PowTest, CheckProofOfWorkBounds)
{
    // What 0x1e0fffff decodes to: the limit 2^236 - 1 less its low 216 bits.
    const uint256 limit = uint256(0xfffff) << 216;
    const uint256 target1d = uint256(0xffff) << 208;
    const char* pszBelow = "ERROR: CheckProofOfWork() : nBits below minimum work\n";
    const char* pszMismatch = "ERROR: CheckProofOfWork() : hash doesn't match nBits\n";
    struct Case {
        uint256 hash;
        unsigned int nBits;
        const char* pszError;  // NULL: passes
    };
    const Case cases[] = {
        {uint256(0), LIMIT_BITS, nullptr},
        {limit, LIMIT_BITS, nullptr},
        {limit + uint256(1), LIMIT_BITS, pszMismatch},
        {target1d, 0x1d00ffff, nullptr},  // equal to the target
        {target1d + uint256(1), 0x1d00ffff, pszMismatch},
        {~uint256(0), 0x1d00ffff, pszMismatch},
        {uint256(0), 0x1e8fffff, pszBelow},  // sign bit
        {uint256(0), 0x1d800001, pszBelow},
        {uint256(0), 0x1e000000, pszBelow},  // zero mantissa
        {uint256(0), 0x00000000, pszBelow},
        {uint256(0), 0x1e100000, pszBelow},  // 2^236: just above the limit
        {uint256(0), 0x1f00ffff, pszBelow},
        {uint256(0), 0xff7fffff, pszBelow},
    };
    for (const Case& c : cases) {
        DebugLogTail log;
        EXPECT_EQ(CheckProofOfWork(c.hash, c.nBits), c.pszError == nullptr) << c.hash.GetHex() << " " << std::hex << c.nBits;
        if (c.pszError != nullptr) {
            EXPECT_NE(log.Read().find(c.pszError), std::string::npos) << std::hex << c.nBits;
        }
    }
}

TEST_F(PowTest, CheckpointsFollowTheNetworkAndTheOption)
{
    for (bool fTest : {false, true}) {
        fTestNet = fTest;
        const uint256 hashOwn = fTest ? hashGenesisBlockTestNet : hashGenesisBlockMain;
        const uint256 hashOther = fTest ? hashGenesisBlockMain : hashGenesisBlockTestNet;
        const Checkpoints::CheckpointSummary& d = Checkpoints::Checkpoints();
        // Compares addresses, not contents: the function must hand out the global summary of the
        // chosen network.
        EXPECT_EQ(&d, fTest ? &Checkpoints::dataTestnet : &Checkpoints::data);
        EXPECT_EQ(d.nLastCheckpointTime, (int64)(fTest ? GENESIS_TIME_TESTNET : GENESIS_TIME_MAIN));
        ASSERT_EQ(d.pCheckpointMap->size(), 1u);
        EXPECT_EQ(d.pCheckpointMap->at(0), hashOwn);

        EXPECT_TRUE(Checkpoints::CheckBlock(0, hashOwn));
        EXPECT_FALSE(Checkpoints::CheckBlock(0, hashOther));
        EXPECT_TRUE(Checkpoints::CheckBlock(1, hashOther)) << "no checkpoint at height 1";
        EXPECT_EQ(Checkpoints::GetTotalBlocksEstimate(), 0);

        ForceSetArg("-checkpoints", "0");
        EXPECT_TRUE(Checkpoints::CheckBlock(0, hashOther));
        EXPECT_TRUE(Checkpoints::CheckBlock(0, uint256(1)));
        EXPECT_EQ(Checkpoints::GetTotalBlocksEstimate(), 0);
        // Turned on again because the next pass of the loop expects a wrong hash at height 0 to be
        // refused.
        ForceSetArg("-checkpoints", "1");
    }
}

TEST_F(PowTest, LastCheckpoint)
{
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(mapBlockIndex), nullptr) << "empty index";

    TestChain chain(3);
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(mapBlockIndex), chain.Genesis());
    ForceSetArg("-checkpoints", "0");
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(mapBlockIndex), nullptr);
    ForceSetArg("-checkpoints", "1");

    // This chain is the main network's; the test network does not know it.
    fTestNet = true;
    EXPECT_EQ(Checkpoints::GetLastCheckpoint(mapBlockIndex), nullptr);
}

TEST_F(PowTest, VerificationProgress)
{
    EXPECT_EQ(Checkpoints::GuessVerificationProgress(nullptr), 0.0);
    for (bool fTest : {false, true}) {
        fTestNet = fTest;
        TestChain chain(1);
        // The estimate is the share of transactions seen out of those seen plus those expected
        // since the tip. With 1000 in the chain and one a day expected, a tip one day old gives
        // 1000 / 1001 on either network.
        chain.Tip()->nChainTxCount = 1000;
        // The progress estimate reads the wall clock, not the mock time.
        SetMockTime(T0);
        chain.Tip()->nTime = (unsigned int)(std::time(nullptr) - 86400);
        const double dProgress = Checkpoints::GuessVerificationProgress(chain.Tip());
        // A second may pass between setting the time and the estimate.
        EXPECT_LE(dProgress, 1000.0 / 1001.0 + 1e-12);
        // Allows two seconds of delay: a later estimate expects slightly more transactions and so
        // comes out slightly lower.
        EXPECT_GE(dProgress, 1000.0 / (1000.0 + 86402.0 / 86400.0));
        SetMockTime(0);
    }
}

TEST_F(PowTest, GenesisBlocks)
{
    EXPECT_EQ(hashGenesisBlock, hashGenesisBlockMain) << "the main network until an index is loaded";
    EXPECT_NE(hashGenesisBlockMain, hashGenesisBlockTestNet);

    const std::string strTimestamp = GENESIS_TIMESTAMP;
    ASSERT_EQ(strTimestamp.size(), 31u);
    const std::vector<unsigned char> vchKey = ParseHex(GENESIS_OUTPUT_KEY_HEX);
    ASSERT_EQ(vchKey.size(), 65u);
    EXPECT_EQ(vchKey[0], 0x04) << "an uncompressed key";
    EXPECT_TRUE(CPubKey(vchKey).IsValid());

    for (bool fTest : {false, true}) {
        const CBlock block = CreateGenesisBlock(fTest);
        EXPECT_EQ(block.nVersion, 1);
        EXPECT_EQ(block.hashPrevBlock, 0);
        EXPECT_EQ(block.nTime, fTest ? 1523777888u : 1523777906u);
        EXPECT_EQ(block.nBits, 0x1e0ffff0u);
        EXPECT_EQ(block.nNonce, fTest ? GENESIS_NONCE_TESTNET : GENESIS_NONCE_MAIN);
        ASSERT_EQ(block.vtx.size(), 1u);

        const CTransaction& tx = block.vtx[0];
        EXPECT_TRUE(tx.IsCoinBase());
        EXPECT_EQ(tx.nVersion, 1);
        EXPECT_EQ(tx.nLockTime, 0u);
        EXPECT_EQ(tx.vin[0].nSequence, 0xffffffffu);
        // Three pushes: the four bytes of 0x1d00ffff in little-endian order, the single byte 04,
        // and the text, whose length 31 is 0x1f.
        EXPECT_EQ(HexStr(tx.vin[0].scriptSig), "04ffff001d" "0104" "1f" + HexStr(strTimestamp));
        ASSERT_EQ(tx.vout.size(), 1u);
        EXPECT_EQ(tx.vout[0].nValue, 1000000000LL);
        // 0x41 pushes the 65 key bytes and 0xac is OP_CHECKSIG, so the output pays to the bare
        // key.
        EXPECT_EQ(HexStr(tx.vout[0].scriptPubKey), "41" + HexStr(vchKey) + "ac");

        EXPECT_EQ(block.hashMerkleRoot, tx.GetHash()) << "the root of a single transaction";
        EXPECT_EQ(block.hashMerkleRoot, hashGenesisMerkleRoot);
        EXPECT_EQ(block.GetHash(), fTest ? hashGenesisBlockTestNet : hashGenesisBlockMain);
        EXPECT_TRUE(CheckProofOfWork(block.GetWorkHash(), block.nBits)) << (fTest ? "test" : "main");
        EXPECT_EQ((fTest ? Checkpoints::mapCheckpointsTestnet : Checkpoints::mapCheckpoints).at(0), block.GetHash());
    }
}

} // namespace

namespace {

// UpdateTime uses the current time, or the median plus one second when the clock is behind that.
// On the test network it also works out the bits for the new time, so a block 10000 seconds after
// the tip gets LIMIT_BITS.
TEST_F(PowTest, UpdateTimeTakesTheLaterOfMedianAndNetworkTime)
{
    TestChain chain(20, T0, 60, 0x1c0ffff0);
    const int64 nMedian = chain.Tip()->GetMedianTimePast();

    struct Case {
        bool fTest;
        int64 nNow;
        int64 nTime;
        unsigned int nBits;
    } cases[] = {
        // Main network: bits are never touched.
        {false, nMedian - 1000, nMedian + 1, 0x12345678},
        {false, nMedian + 5000, nMedian + 5000, 0x12345678},
        // Test network: a late block may take the easiest target.
        {true, nMedian - 1000, nMedian + 1, 0x1c0ffff0},
        {true, chain.Tip()->GetBlockTime() + 10000, chain.Tip()->GetBlockTime() + 10000, LIMIT_BITS},
    };
    for (const Case& c : cases) {
        fTestNet = c.fTest;
        SetMockTime(c.nNow);
        CBlockHeader header;
        // A value that does not occur in the chain, so bits left alone can be told from recomputed
        // ones.
        header.nBits = 0x12345678;
        header.UpdateTime(chain.Tip());
        EXPECT_EQ((int64)header.nTime, c.nTime);
        EXPECT_EQ(header.nBits, c.nBits);
    }
    fTestNet = false;
    SetMockTime(0);
}

} // namespace
