// The block-chain query commands on the fixture chain, called through the
// command table as the server and the console call them.

#include "rpc/blockchain.h"

#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "chain/validation.h"
#include "rpc/dispatcher.h"
#include "rpc/encode.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/chain.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

using namespace json_spirit;

namespace {

// Adds the quotes and escapes nothing, so it suits hex ids, whose JSON text is the id itself
// between quotes.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

// Runs on the fixture chain, whose tip is main12. The tests compare the reply text of ExecuteRPC
// as a whole, so the order of members and the number format count as well as the values.
class BlockchainRPCTest : public RPCChainTest
{
protected:
    // Stands in where a command merely needs pwalletMain to be set. SetTxFeeNeedsAWallet points
    // the global at it, and TearDown has to take it back.
    CWallet wallet;

    // The globals outlive the fixture object. pwalletMain may still point at the member wallet,
    // which dies with this object, and the settxfee cases leave a fee of 2 behind that a later
    // test would inherit.
    void TearDown() override
    {
        pwalletMain = nullptr;
        nTransactionFee = 0;
        RPCChainTest::TearDown();
    }
};

// The chain has 13 blocks, genesis at height 0 up to main12, and getblockcount answers the tip's
// height, 12, not the number of blocks. Heights 0 and 12 are the two ends getblockhash accepts; -1
// and 13 lie one step outside them and give the same error.
TEST_F(BlockchainRPCTest, HeightsAndHashesOfTheMainChain)
{
    struct Case {
        const char* name;
        std::string strMethod;
        std::string strParams;
        std::string strResult;
    };
    const std::string strOutOfRange = RPCErrorText(RPCERR_GENERAL, "Block number out of range.");
    const std::vector<Case> vCases = {
        {"count", "getblockcount", "[]", "12"},
        {"best", "getbestblockhash", "[]", Quoted(HashOf("main12"))},
        {"genesis", "getblockhash", "[0]", Quoted(HashOf("genesis"))},
        {"inside", "getblockhash", "[11]", Quoted(HashOf("main11"))},
        {"best height", "getblockhash", "[12]", Quoted(HashOf("main12"))},
        {"one more", "getblockhash", "[13]", strOutOfRange},
        {"negative", "getblockhash", "[-1]", strOutOfRange},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC(c.strMethod, c.strParams), c.strResult);
    }
}

// Builds the expected object from the block as stored and compares it as text. The hash, height,
// links and confirmations come from the table, so a wrong index entry can't confirm itself.
TEST_F(BlockchainRPCTest, BlockObjectsKnowTheirPlaceInTheChain)
{
    struct Case {
        std::string strLabel;
        int nHeight;
        // Counted from the tip with the block itself included: 12 - height + 1, so main11 has 2
        // and genesis 13. A block off the main chain has -1, as fork1 does although its height
        // equals the tip's.
        int nConfirmations;
        // "" when the member is left out.
        std::string strPrevious;
        std::string strNext;
    };
    // The rows cover each combination of links: main12 has no next block, genesis no previous one,
    // and the blocks between have both. fork1 names main11 as its previous block, while main11's
    // next block is main12, not fork1.
    const std::vector<Case> vCases = {
        {"main12", 12, 1, "main11", ""},
        {"main11", 11, 2, "main10", "main12"},
        {"main1", 1, 12, "genesis", "main2"},
        {"genesis", 0, 13, "", "main1"},
        {"fork1", 12, -1, "main11", ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strLabel);
        CBlock block;
        // Read through the index entry found by hash, so that size, time, nonce and merkle root
        // below are those of the stored record.
        ASSERT_TRUE(block.ReadFromDisk(TestChainState::Entry(uint256(HashOf(c.strLabel)))));
        std::string strTxs;
        for (const CTransaction& tx : block.vtx)
            strTxs += (strTxs.empty() ? "" : ",") + Quoted(tx.GetHash().GetHex());
        // The closing brace is held back, because the two link members come last and may each be
        // absent. Bits and difficulty can be fixed text since these blocks share one target.
        std::string strExpected = strprintf(
            "{\"hash\":\"%s\",\"confirmations\":%d,\"size\":%u,\"height\":%d,\"version\":%d,\"merkleroot\":\"%s\","
            "\"tx\":[%s],\"time\":%u,\"nonce\":%u,\"bits\":\"1e0ffff0\",\"difficulty\":0.00024414",
            HashOf(c.strLabel).c_str(), c.nConfirmations,
            (unsigned int)::GetSerializeSize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION), c.nHeight, block.nVersion,
            block.hashMerkleRoot.GetHex().c_str(), strTxs.c_str(), block.nTime, block.nNonce);
        if (!c.strPrevious.empty())
            strExpected += ",\"previousblockhash\":" + Quoted(HashOf(c.strPrevious));
        if (!c.strNext.empty())
            strExpected += ",\"nextblockhash\":" + Quoted(HashOf(c.strNext));
        strExpected += "}";
        EXPECT_EQ(ExecuteRPC("getblock", "[\"" + HashOf(c.strLabel) + "\"]"), strExpected);
        // An explicit true must give the same text as leaving the argument out, which pins the
        // default to the object form.
        EXPECT_EQ(ExecuteRPC("getblock", "[\"" + HashOf(c.strLabel) + "\",true]"), strExpected);
    }
}

// Sends variants of main5's hash and expects either the block or "Block not found"; none of them
// is refused as badly written. Text that can't name a known block ends in the same error as a
// well-formed hash nobody has.
TEST_F(BlockchainRPCTest, BlockHashTextIsReadLeniently)
{
    const std::string strHash = HashOf("main5");
    std::string strUpper = strHash;
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(), [](char c) { return (char)toupper(c); });
    const std::string strNotFound = RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Block not found");
    struct Case {
        const char* name;
        std::string strText;
        bool fFound;
    };
    // With one digit more there are 65, and the last 64 are taken. The first digit drops out and
    // the others move up one place, so the text now names a different, unknown hash. Trailing "zz"
    // does no such harm, because reading stops before it.
    const std::vector<Case> vCases = {
        {"upper case", strUpper, true},
        {"0x prefix", "0x" + strHash, true},
        {"leading blanks", "   " + strHash, true},
        {"blanks, 0X and upper case", " 0X" + strUpper, true},
        {"read up to a trailing non-hex character", strHash + "zz", true},
        {"a digit more: the last 64 count", strHash + "0", false},
        {"empty", "", false},
        {"unknown", RepeatedHash(0x5a).GetHex(), false},
    };
    // The raw form serves as the reference for the accepted spellings. The check for an opening
    // quote makes sure that it is a JSON string before the other replies are compared with it.
    const std::string strRaw = ExecuteRPC("getblock", "[\"" + strHash + "\",false]");
    ASSERT_EQ(strRaw.substr(0, 1), "\"");
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC("getblock", "[\"" + c.strText + "\",false]"), c.fFound ? strRaw : strNotFound);
    }
}

// Takes the hex reply back through the deserializer and compares it with the fixture's own block.
// fork1 is included to show that a block off the main chain can be fetched too.
TEST_F(BlockchainRPCTest, RawBlockDecodesToTheStoredBlock)
{
    for (const char* strLabel : {"main8", "fork1"}) {
        SCOPED_TRACE(strLabel);
        const Value result = ExecuteRPCValue("getblock", "[\"" + HashOf(strLabel) + "\",false]");
        ASSERT_EQ(result.type(), str_type);
        CDataStream ss(ParseHex(result.get_str()), STREAM_NETWORK, NET_PROTOCOL_VERSION);
        CBlock block;
        ss >> block;
        // Nothing may be left over: bytes after the block would otherwise go unnoticed by the
        // comparisons below.
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ(block.GetHash(), FixtureInfo(strLabel).hash);
        EXPECT_EQ(block.vtx, FixtureBlock(strLabel).vtx);
        // Two hex digits stand for each serialized byte, hence the factor 2.
        EXPECT_EQ(result.get_str().size(),
                  2 * ::GetSerializeSize(FixtureBlock(strLabel), STREAM_NETWORK, NET_PROTOCOL_VERSION));
    }
}

// Damages the block file in two ways, one after the other, and asks for a hit block and an intact
// one each time. The index entries stay in memory throughout, so the blocks are still found by
// hash and the failure comes from reading their data.
TEST_F(BlockchainRPCTest, UnreadableBlockDataIsAnErrorNotAnEmptyBlock)
{
    const CBlockIndex* pindexTip = pindexBest;
    const CBlockIndex* pindex5 = TestChainState::Entry("main5");
    // The file is chosen by the tip's entry but main5's offset is used in it as well, so the test
    // depends on both blocks lying in the same file.
    const boost::filesystem::path pathBlocks = pchain->BlockFile(pindexTip->nFileNum);
    const std::string strCannotRead = RPCErrorText(RPCERR_GENERAL, "Can't read block from disk");
    const std::string strTip = "[\"" + HashOf("main12") + "\"]";
    const std::string strMain5 = "[\"" + HashOf("main5") + "\",false]";

    // A damaged header byte: the proof of work no longer holds.
    {
        FILE* file = fopen(pathBlocks.string().c_str(), "rb+");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseek(file, pindex5->nDataOffset + 76, SEEK_SET), 0);
        const int c = fgetc(file);
        // Reading moved the position one byte on, so it has to go back to overwrite the same byte.
        // C also demands a positioning call between a read and a write on a stream opened for
        // update.
        ASSERT_EQ(fseek(file, pindex5->nDataOffset + 76, SEEK_SET), 0);
        // Flipping one bit changes the byte whatever value it had, which writing a fixed value
        // wouldn't guarantee.
        fputc(c ^ 0x01, file);
        fclose(file);
    }
    // Both forms of the reply must fail, the raw one too, though it could have passed the damaged
    // bytes on without decoding them for display.
    EXPECT_EQ(ExecuteRPC("getblock", strMain5), strCannotRead);
    EXPECT_EQ(ExecuteRPC("getblock", "[\"" + HashOf("main5") + "\",true]"), strCannotRead);
    // The damage stays with one record: the tip, stored in the same file, still reads.
    EXPECT_EQ(find_value(ExecuteRPCValue("getblock", strTip).get_obj(), "height").get_int(), 12);

    // The file cut short inside the tip's record.
    boost::filesystem::resize_file(pathBlocks, pindexTip->nDataOffset + 100);
    // The record now ends 100 bytes after the start of the tip's data. main4 was untouched by
    // either step and lies before the cut, so it must still be readable below.
    EXPECT_EQ(ExecuteRPC("getblock", strTip), strCannotRead);
    EXPECT_EQ(ExecuteRPC("getblock", "[\"" + HashOf("main12") + "\",false]"), strCannotRead);
    EXPECT_EQ(find_value(ExecuteRPCValue("getblock", "[\"" + HashOf("main4") + "\"]").get_obj(), "height").get_int(), 4);
}

// Puts two transactions into the pool, checks their listing, then asks gettxout about outputs made
// or spent in the chain or in the pool. The optional third argument decides whether the pool's
// view counts.
TEST_F(BlockchainRPCTest, MemoryPoolAndUnspentOutputs)
{
    // A pool transaction spending main5's coinbase, with an output of its own.
    const CTransaction& txCoinbase5 = FixtureBlock("main5").vtx[0];
    const CTransaction& txCoinbase9 = FixtureBlock("main9").vtx[0];
    // The coinbase of main5 must pay to this key, or the signer couldn't produce a valid spend of
    // it; the assertion below stops the test early if the fixture changes.
    const TestSigner signer(FixtureKey(1));
    ASSERT_EQ(txCoinbase5.vout[0].scriptPubKey, signer.scriptPubKey);
    // The output is a hundredth of a unit smaller than the input, and that difference is the fee.
    const CTransaction txPool =
        signer.Spend({COutPoint(txCoinbase5.GetHash(), 0)},
                     {CTxOut(txCoinbase5.vout[0].nValue - WHOLE_UNIT / 100, signer.scriptPubKey)});
    EXPECT_EQ(ExecuteRPC("getrawmempool"), "[]");
    CValidationState state;
    ASSERT_TRUE(txPool.AcceptToMemoryPool(state, true, false));

    // The pool's ids in ascending order as numbers.
    CTransaction txOther;
    // The input names a made-up transaction, so this one couldn't pass the pool's checks. It is
    // added unchecked below, merely to give the listing a second id to sort.
    txOther.vin.push_back(CTxIn(COutPoint(RepeatedHash(0x33), 0)));
    txOther.vout.push_back(CTxOut(1, CScript() << OP_TRUE));
    {
        // The pool's own lock is held around the direct insertion, because this path bypasses
        // AcceptToMemoryPool.
        LOCK(mempool.cs);
        mempool.addUnchecked(txOther.GetHash(), txOther);
    }
    std::vector<uint256> vIds = {txPool.GetHash(), txOther.GetHash()};
    std::sort(vIds.begin(), vIds.end());
    EXPECT_EQ(ExecuteRPC("getrawmempool"), "[" + Quoted(vIds[0].GetHex()) + "," + Quoted(vIds[1].GetHex()) + "]");

    // Builds the gettxout reply for one output. The best block is main12 in each case, as nothing
    // here extends the chain; an output that exists only in the pool has 0 confirmations.
    const auto Expected = [](int nConfirmations, const CTxOut& txout, bool fCoinbase) {
        Object o;
        ScriptPubKeyToJSON(txout.scriptPubKey, o);
        return strprintf("{\"bestblock\":\"%s\",\"confirmations\":%d,\"value\":%s,\"scriptPubKey\":%s,\"version\":1,"
                         "\"coinbase\":%s}",
                         HashOf("main12").c_str(), nConfirmations, write(ValueFromAmount(txout.nValue)).c_str(),
                         write(o).c_str(), fCoinbase ? "true" : "false");
    };
    const std::string strCoinbase5 = Quoted(txCoinbase5.GetHash().GetHex());
    const std::string strPool = Quoted(txPool.GetHash().GetHex());
    const std::string strCoinbase9 = Quoted(txCoinbase9.GetHash().GetHex());
    struct Case {
        const char* name;
        std::string strParams;
        std::string strResult;
    };
    // Confirmations follow 12 - height + 1, so main9's coinbase has 4 and main5's has 8. Leaving
    // out the third argument counts the pool: main5's coinbase is then spent and gives null, while
    // false brings it back. The reverse holds for the pool transaction's own output. An index
    // equal to the output count is one past the last, and it gives null just as -1 does, not an
    // error.
    const std::vector<Case> vCases = {
        {"unspent in the chain", "[" + strCoinbase9 + ",0]", Expected(4, txCoinbase9.vout[0], true)},
        {"spent by the pool", "[" + strCoinbase5 + ",0]", "null"},
        {"spent by the pool, pool left out", "[" + strCoinbase5 + ",0,false]", Expected(8, txCoinbase5.vout[0], true)},
        {"made by the pool", "[" + strPool + ",0,true]", Expected(0, txPool.vout[0], false)},
        {"made by the pool, pool left out", "[" + strPool + ",0,false]", "null"},
        {"n equal to the output count", strprintf("[%s,%u]", strCoinbase9.c_str(), (unsigned)txCoinbase9.vout.size()),
         "null"},
        {"n negative", "[" + strCoinbase9 + ",-1]", "null"},
        {"spent in the chain", "[" + Quoted(FixtureBlock("main1").vtx[0].GetHash().GetHex()) + ",0,false]", "null"},
        {"unknown", "[" + Quoted(RepeatedHash(0x44).GetHex()) + ",0]", "null"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC("gettxout", c.strParams), c.strResult);
    }
}

// Compares the command's reply with statistics taken directly from the coins view, so the expected
// totals needn't be written out by hand.
TEST_F(BlockchainRPCTest, CoinSetStatisticsAreThoseOfTheDatabase)
{
    // The flush comes first so that changes still held in the cache are written out before the
    // statistics are taken.
    ASSERT_TRUE(pcoinsTip->Flush());
    CCoinsStats stats;
    ASSERT_TRUE(pcoinsTip->GetStats(stats));
    EXPECT_EQ(stats.nHeight, 12);
    EXPECT_EQ(ExecuteRPC("gettxoutsetinfo"),
              strprintf("{\"height\":12,\"bestblock\":\"%s\",\"transactions\":%llu,\"txouts\":%llu,"
                        "\"bytes_serialized\":%llu,\"hash_serialized\":\"%s\",\"total_amount\":%s}",
                        HashOf("main12").c_str(), (unsigned long long)stats.nTxWithCoins,
                        (unsigned long long)stats.nOutputs, (unsigned long long)stats.nSerializedBytes,
                        stats.hashCoinSet.GetHex().c_str(), write(ValueFromAmount(stats.nTotalValue)).c_str()));
}

// Reads the chosen depth and level from the log line, since the reply is a plain true in each
// case. An argument wins over its option, and an option over the built-in default.
TEST_F(BlockchainRPCTest, VerifyChainTakesItsDefaultsFromTheOptions)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string> > vOptions;
        std::string strParams;
        std::string strLine;
    };
    // The block count is bounded by the tip's height, so a chain of height 12 reports 12 for the
    // default and for 0. A given 0 means the whole chain even when -checkblocks says 2, so it
    // can't be confused with a missing argument. A level above 4 is lowered to 4.
    const std::vector<Case> vCases = {
        {"defaults", {}, "[]", "Verifying last 12 blocks at level 3\n"},
        {"options", {{"-checklevel", "1"}, {"-checkblocks", "2"}}, "[]", "Verifying last 2 blocks at level 1\n"},
        {"level given, blocks from the option", {{"-checkblocks", "2"}}, "[2]", "Verifying last 2 blocks at level 2\n"},
        {"9 is level 4", {}, "[9]", "Verifying last 12 blocks at level 4\n"},
        {"0 blocks: the whole chain", {{"-checkblocks", "2"}}, "[3,0]", "Verifying last 12 blocks at level 3\n"},
        {"both given", {}, "[1,5]", "Verifying last 5 blocks at level 1\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        // Only the chain's own options stay.
        ResetTestArgs();
        // The reset above also dropped the options the chain runs on. NetDir is the network's own
        // directory inside the data directory, hence its parent, and the cached path is cleared so
        // that the restored options take effect.
        ForceSetArg("-datadir", pchain->NetDir().parent_path().string());
        ForceSetArg("-testnet", "1");
        ClearDatadirCache();
        for (const std::pair<std::string, std::string>& option : c.vOptions)
            ForceSetArg(option.first, option.second);
        // Set up before the command runs, so that its line falls into the tail. The count of
        // exactly 1 also rules out a second verification.
        DebugLogTail log;
        EXPECT_EQ(ExecuteRPC("verifychain", c.strParams), "true");
        EXPECT_EQ(CountOf(log.Read(), c.strLine), 1u) << log.Read();
    }
}

// Checks the value at the fixture's tip, the value without any chain, and then a range of compact
// targets, each on a short chain of its own.
TEST_F(BlockchainRPCTest, DifficultyWithAndWithoutAChain)
{
    EXPECT_EQ(ExecuteRPC("getdifficulty"), "0.00024414");
    // Without a chain the command must still answer, and it gives the minimum difficulty of 1
    // instead of an error.
    pchain.reset();
    EXPECT_EQ(ExecuteRPC("getdifficulty"), "1.00000000");

    struct Case {
        unsigned int nBits;
        std::string strDifficulty;
    };
    // Difficulty is the target of 0x1d00ffff divided by the block's target. The top byte counts
    // bytes, so one more divides by 256: 0x1e00ffff gives 1/256 = 0.00390625. 0x1e0ffff0 has a
    // mantissa 16 times larger as well, giving 1/4096, shown as 0.00024414. With 0x1d007fff the
    // quotient is 65535/32767, about 2.00003052.
    const std::vector<Case> vCases = {
        {0x1d00ffff, "1.00000000"},     {0x1e0ffff0, "0.00024414"}, {0x1e00ffff, "0.00390625"},
        {0x1c00ffff, "256.00000000"},   {0x1b00ffff, "65536.00000000"}, {0x1d01fffe, "0.50000000"},
        {0x1d007fff, "2.00003052"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(strprintf("%08x", c.nBits));
        // The chain lives for one round and is gone before the next one is built. While it stands,
        // the command sees it as the current chain, and GetDifficulty is also called directly on
        // one of its entries.
        TestChain chain(3, 1523777906, 60, c.nBits);
        EXPECT_EQ(ExecuteRPC("getdifficulty"), c.strDifficulty);
        EXPECT_EQ(write(GetDifficulty(chain[1])), c.strDifficulty);
    }
}

// Without a wallet the command is refused before its argument matters. With one, the table runs
// against a single global fee, which is not reset between the cases.
TEST_F(BlockchainRPCTest, SetTxFeeNeedsAWallet)
{
    EXPECT_EQ(ExecuteRPC("settxfee", "[0.001]"), RPCErrorText(RPCERR_METHOD_NOT_FOUND, "Method not found (disabled)"));
    pwalletMain = &wallet;
    struct Case {
        const char* name;
        std::string strParams;
        std::string strResult;
        // The fee after the call, in the smallest unit: 0.00012345 is 12345.
        int64 nFee;
    };
    // The order of the rows matters. 0.000000016 is 1.6 smallest units and rounds to 2; the two
    // refused amounts after it must leave that 2 in place, which shows that a failed call doesn't
    // touch the fee.
    const std::vector<Case> vCases = {
        {"a real", "[0.00012345]", "true", 12345},
        {"zero", "[0]", "true", 0},
        {"an int", "[2]", "true", 2 * WHOLE_UNIT},
        {"rounded", "[0.000000016]", "true", 2},
        {"negative", "[-1]", RPCErrorText(RPCERR_WRONG_TYPE, "Invalid amount"), 2},
        {"too large", "[1000001]", RPCErrorText(RPCERR_WRONG_TYPE, "Invalid amount"), 2},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteRPC("settxfee", c.strParams), c.strResult);
        EXPECT_EQ(nTransactionFee.load(), c.nFee);
    }
}

// Verification at level 4 reconnects the newest blocks for real: the index
// entries are written again with the same bytes and the wallets see every
// reconnected transaction once more, which changes nothing they hold.
class VerifyChainTxIndexTest : public BlockchainRPCTest
{
protected:
    // Makes the fixture keep a transaction index, without which the ReadTxIndex calls below would
    // have nothing to find.
    bool WithTxIndex() const override { return true; }
};

// Records the index positions and the wallet file, runs the deepest verification over the whole
// chain, and compares both afterwards. A recording wallet shows that the blocks really were
// reconnected, as unchanged data alone would also result from doing nothing.
TEST_F(VerifyChainTxIndexTest, LevelFourLeavesTheIndexAndTheWalletAsTheyWere)
{
    // Holds pointers into the blocks that FixtureBlock returns, so these must stay alive and in
    // place to the end of the test. Genesis is left out, as verification covers the 12 blocks
    // above it.
    std::vector<const CTransaction*> vMainTxs;
    for (int h = 1; h <= 12; h++)
        for (const CTransaction& tx : FixtureBlock(strprintf("main%d", h)).vtx)
            vMainTxs.push_back(&tx);
    // Turns each stored position into text, file:offset+start, so that two snapshots can be
    // compared as maps. A transaction missing from the index fails at once.
    const auto Snapshot = [&] {
        std::map<uint256, std::string> mapIndex;
        for (const CTransaction* ptx : vMainTxs) {
            CDiskTxPos pos;
            EXPECT_TRUE(pblocktree->ReadTxIndex(ptx->GetHash(), pos));
            mapIndex[ptx->GetHash()] = strprintf("%d:%u+%u", pos.nFileNum, pos.nOffset, pos.nTxStart);
        }
        return mapIndex;
    };
    const std::map<uint256, std::string> mapBefore = Snapshot();
    CDiskTxPos posFork;
    // The losing branch has no index entry. The same check after verification shows that
    // reconnecting the main chain doesn't add one.
    EXPECT_FALSE(pblocktree->ReadTxIndex(FixtureBlock("fork1").vtx[0].GetHash(), posFork));

    // A wallet of the fixture's keys in the chain's data directory, told of
    // the main branch as it would have been during the import.
    ShutWalletEnv();
    // The wallet gets its keys before it is told of the blocks, so that it can recognize the
    // transactions that concern it.
    std::unique_ptr<CWallet> pwallet = NewFileWallet();
    for (int n = 0; n < FixtureKeyCount(); n++)
        ASSERT_TRUE(pwallet->AddKey(FixtureKey(n)));
    RegisterWallet(pwallet.get());
    pwalletMain = pwallet.get();
    {
        // cs_main is held while the blocks are handed over, in height order, the way a chain being
        // connected would deliver them.
        LOCK(cs_main);
        for (int h = 1; h <= 12; h++) {
            const CBlock& block = FixtureBlock(strprintf("main%d", h));
            for (const CTransaction& tx : block.vtx)
                SyncWithWallets(tx.GetHash(), tx, &block, true);
        }
    }
    // Taken after the hand-over and before verification, so any record added, dropped or rewritten
    // with other bytes shows up as a difference.
    const std::vector<RawRecord> vRecordsBefore = RawRecords("wallet.dat");

    // Created after the hand-over above, so that it records the syncs of the verification alone.
    RecordingWallet recording;
    // Level 4 with 0 blocks reconnects the whole chain above genesis, which is what makes vMainTxs
    // the complete list of expected syncs.
    EXPECT_EQ(ExecuteRPC("verifychain", "[4,0]"), "true");
    EXPECT_EQ(Snapshot(), mapBefore);
    EXPECT_FALSE(pblocktree->ReadTxIndex(FixtureBlock("fork1").vtx[0].GetHash(), posFork));
    EXPECT_EQ(RawRecords("wallet.dat"), vRecordsBefore);

    // Every reconnected transaction, in block order, each once.
    std::vector<uint256> vExpected;
    for (const CTransaction* ptx : vMainTxs)
        vExpected.push_back(ptx->GetHash());
    std::vector<uint256> vSeen;
    for (const RecordingWallet::Sync& sync : recording.vSyncs) {
        vSeen.push_back(sync.hash);
        EXPECT_TRUE(sync.fBlock);
    }
    // Comparing the sequences checks order, completeness and repetition together: a transaction
    // synced twice or out of block order makes them differ.
    EXPECT_EQ(vSeen, vExpected);
    // The tip and the stored coins are as they were.
    EXPECT_EQ(TipLabel(), "main12");
    EXPECT_EQ(pcoinsTip->GetBestBlock(), pindexBest.load());

    // The wallet is taken out of the global pointer and the list of registered wallets before it
    // is destroyed, and the wallet environment is shut last, when no wallet uses it any more.
    pwalletMain = nullptr;
    UnregisterWallet(pwallet.get());
    pwallet.reset();
    ShutWalletEnv();
}

// Needs no chain, since it inspects the command table and runs none of the commands.
class CommandRowsTest : public NodeStateTest
{
protected:
    CWallet wallet;

    // Clears the global before the member it points at is destroyed.
    void TearDown() override
    {
        pwalletMain = nullptr;
        NodeStateTest::TearDown();
    }
};

TEST_F(CommandRowsTest, EachRowCarriesItsFlags)
{
    // With a wallet, so that the help of every row is shown.
    pwalletMain = &wallet;
    struct Row {
        const char* pszName;
        bool fSafeModeOk;
        bool fLockFree;
        bool fNeedsWallet;
    };
    // settxfee is the one row here that needs a wallet. The lock-free rows are addnode,
    // getaddednodeinfo and getnormalizedtxid, and a handler marked so must not count on the caller
    // holding the usual locks.
    const std::vector<Row> vRows = {
        {"getblockcount", true, false, false},     {"getbestblockhash", true, false, false},
        {"getconnectioncount", true, false, false}, {"getpeerinfo", true, false, false},
        {"addnode", true, true, false},             {"getaddednodeinfo", true, true, false},
        {"getdifficulty", true, false, false},      {"getrawmempool", true, false, false},
        {"getblock", false, false, false},          {"getblockhash", false, false, false},
        {"settxfee", false, false, true},           {"getrawtransaction", false, false, false},
        {"createrawtransaction", false, false, false}, {"decoderawtransaction", false, false, false},
        {"signrawtransaction", false, false, false}, {"sendrawtransaction", false, false, false},
        {"getnormalizedtxid", true, true, false},   {"gettxoutsetinfo", true, false, false},
        {"gettxout", true, false, false},           {"verifychain", true, false, false},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.pszName);
        const CRPCCommand* pcmd = tableRPC[row.pszName];
        ASSERT_NE(pcmd, nullptr);
        EXPECT_EQ(pcmd->fSafeModeOk, row.fSafeModeOk);
        EXPECT_EQ(pcmd->fLockFree, row.fLockFree);
        EXPECT_EQ(pcmd->fNeedsWallet, row.fNeedsWallet);
        // Each row has its own handler, and its help text starts with its name.
        for (const Row& other : vRows) {
            // Rows are told apart by address, so a row is skipped only against itself. Two names
            // sharing a handler, as after a copied line in the table, fail here.
            if (&other != &row) {
                EXPECT_NE(tableRPC[other.pszName]->pfnHandler, pcmd->pfnHandler) << other.pszName;
            }
        }
        // The first word ends at a space when arguments follow and at a line break when none do.
        // If neither occurs, the whole text is compared.
        const std::string strHelp = tableRPC.help(row.pszName);
        EXPECT_EQ(strHelp.substr(0, strHelp.find_first_of(" \n")), row.pszName);
    }
}

} // namespace
