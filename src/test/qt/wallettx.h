// Transactions for the history's tests: payments out of a test wallet's
// coins, foreign scripts and inputs. Nothing checks their signatures: the
// wallet reads them as the chain would hand them over.
#ifndef QUILLMARK_TEST_QT_WALLETTX_H
#define QUILLMARK_TEST_QT_WALLETTX_H

#include "primitives/transaction.h"
#include "script/script.h"
#include "support/compat.h"
#include "support/uint256.h"
#include "test/common/wallet.h"

#include <string>
#include <vector>

class CWallet;
class CWalletTx;

// A pay-to-key-hash script of a key that no test wallet holds.
CScript ForeignScript(unsigned char n);
// The address text of ForeignScript(n).
std::string ForeignAddress(unsigned char n);
// An output of a transaction that exists nowhere.
COutPoint ForeignOutPoint();
// The address text of an own pay-to-key-hash script.
std::string AddressOf(const CScript& script);

// Spends the outpoints into the outputs, every input with nSequence.
CTransaction Payment(const std::vector<COutPoint>& vPrevouts, const std::vector<CTxOut>& vout,
                     unsigned int nLockTime = 0, unsigned int nSequence = 0xffffffff);

// Into the wallet as it is (in no block), through AddToWallet.
CWalletTx& AddUnconfirmed(CWallet& wallet, const CTransaction& tx);

// The entries from nDepth deep to the tip leave the main chain for a
// longer branch from the entry below them.
void LeaveMainChain(TestWalletChain& chain, int nDepth);
// Into the address book, as the user names an address.
void Label(CWallet& wallet, const CScript& script, const std::string& strLabel);
// The wallet's entry for tx; fails the test when there is none.
CWalletTx& Entry(CWallet& wallet, const CTransaction& tx);
// As the node counts relay requests of the transaction (and, for a
// coinbase or a transaction in a block, of its block).
void SetRequests(CWallet& wallet, const CWalletTx& wtx, int nCount);

// A wallet over a synthetic main chain of 120 entries (tip at 119) with
// the clock standing at nStartTime, so that receive times are known.
class HistoryWalletTest : public WalletChainTest
{
protected:
    void SetUp() override;

    static const int64 nStartTime = 1600000000;

    void LeaveMainChain(int nDepth) { ::LeaveMainChain(*pchain, nDepth); }
    void Label(const CScript& script, const std::string& strLabel) { ::Label(*pwallet, script, strLabel); }
    void SetRequests(const CWalletTx& wtx, int nCount) { ::SetRequests(*pwallet, wtx, nCount); }
};

#endif
