/*
 * Builds the scripts, transactions and chain changes that the history tests feed to a wallet.
 * ForeignScript and ForeignOutPoint supply outputs and inputs for Payment, AddUnconfirmed stores
 * the result, and Entry, Label and SetRequests then work on what the wallet holds. The functions
 * that touch the wallet take its lock themselves.
 */
#include "test/qt/wallettx.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "script/base58.h"
#include "chain/blockindex.h"
#include "chain/main.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

CScript ForeignScript(unsigned char n)
{
    CScript script;
    script.SetDestination(CKeyID(Hash160(std::vector<unsigned char>(1, n))));
    return script;
}

std::string ForeignAddress(unsigned char n)
{
    return AddressOf(ForeignScript(n));
}

COutPoint ForeignOutPoint()
{
    static uint64 nLast = 0;
    // The counter rises with each call, so no two outpoints share a hash and payments built from
    // them never conflict by accident.
    const uint64 nTag = ++nLast;
    return COutPoint(HashData(&nTag, sizeof(nTag)), 0);
}

std::string AddressOf(const CScript& script)
{
    CDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return CVantrelAddress(dest).ToString();
}

CTransaction Payment(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout, unsigned int nLockTime,
                     unsigned int nSequence)
{
    CTransaction tx;
    for (const COutPoint& prevout : vPrevouts)
        tx.vin.push_back(CTxIn(prevout, CScript(), nSequence));
    tx.vout = vout;
    tx.nLockTime = nLockTime;
    return tx;
}

CWalletTx& AddUnconfirmed(CWallet& wallet, const CTransaction& tx)
{
    CWalletTx wtx(&wallet, tx);
    LOCK2(cs_main, wallet.cs_wallet);
    EXPECT_TRUE(wallet.AddToWallet(wtx));
    // The reference is to the map's own entry, not to the local wtx, so changes made through it
    // reach the wallet.
    return wallet.mapWallet[tx.GetHash()];
}

void HistoryWalletTest::SetUp()
{
    WalletChainTest::SetUp();
    SetMockTime(nStartTime);
}

void LeaveMainChain(TestWalletChain& chain, int nDepth)
{
    CBlockIndex* pindexFork = chain.AtDepth(nDepth + 1);
    const CBlockIndex* pindexTip = chain.chain.Tip();
    CBlockIndex* pindex = pindexFork;
    // Adds one entry more than lie above the fork: with the fork at 117 and the tip at 119 it adds
    // 118, 119 and 120.
    for (int h = pindexFork->nHeight; h <= pindexTip->nHeight; h++)
        pindex = chain.chain.Add(pindex, pindex->nTime + 30, pindexTip->nBits);
    chain.chain.SetBest(pindex);
}

void Label(CWallet& wallet, const CScript& script, const std::string& strLabel)
{
    CDestination dest;
    ASSERT_TRUE(ExtractDestination(script, dest));
    LOCK(wallet.cs_wallet);
    ASSERT_TRUE(wallet.SetAddressBookName(dest, strLabel));
}

CWalletTx& Entry(CWallet& wallet, const CTransaction& tx)
{
    LOCK(wallet.cs_wallet);
    std::map<uint256, CWalletTx>::iterator mi = wallet.mapWallet.find(tx.GetHash());
    EXPECT_TRUE(mi != wallet.mapWallet.end());
    return mi->second;
}

void SetRequests(CWallet& wallet, const CWalletTx& wtx, int nCount)
{
    LOCK(wallet.cs_wallet);
    wallet.mapRequestCount[wtx.GetHash()] = nCount;
    if (wtx.hashOfBlock != 0)
        wallet.mapRequestCount[wtx.hashOfBlock] = nCount;
}
