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
    return wallet.mapWallet[tx.GetHash()];
}

void HistoryWalletTest::SetUp()
{
    WalletChainTest::SetUp();
    SetMockTime(nStartTime);
}

void HistoryWalletTest::LeaveMainChain(int nDepth)
{
    CBlockIndex* pindexFork = pchain->AtDepth(nDepth + 1);
    const CBlockIndex* pindexTip = pchain->chain.Tip();
    CBlockIndex* pindex = pindexFork;
    for (int h = pindexFork->nHeight; h <= pindexTip->nHeight; h++)
        pindex = pchain->chain.Add(pindex, pindex->nTime + 30, pindexTip->nBits);
    pchain->chain.SetBest(pindex);
}

void HistoryWalletTest::Label(const CScript& script, const std::string& strLabel)
{
    CDestination dest;
    ASSERT_TRUE(ExtractDestination(script, dest));
    LOCK(pwallet->cs_wallet);
    ASSERT_TRUE(pwallet->SetAddressBookName(dest, strLabel));
}

CWalletTx& HistoryWalletTest::Entry(const CTransaction& tx)
{
    LOCK(pwallet->cs_wallet);
    std::map<uint256, CWalletTx>::iterator mi = pwallet->mapWallet.find(tx.GetHash());
    EXPECT_TRUE(mi != pwallet->mapWallet.end());
    return mi->second;
}

void HistoryWalletTest::SetRequests(const CWalletTx& wtx, int nCount)
{
    LOCK(pwallet->cs_wallet);
    pwallet->mapRequestCount[wtx.GetHash()] = nCount;
    if (wtx.hashOfBlock != 0)
        pwallet->mapRequestCount[wtx.hashOfBlock] = nCount;
}
