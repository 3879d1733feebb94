/*
 * Fee defaults, size counting, output summing and debug text for transactions. GetSerializeSize
 * adds up the lengths that the Serialize methods in the header would write, so the two must change
 * together. GetValueOut checks amounts as it sums them, and the ToString methods nest, a
 * transaction's text being built from those of its inputs and outputs.
 */
#include "primitives/transaction.h"

#include "crypto/hash.h"
#include "support/util.h"

#include <stdexcept>

// Starting values, not constants. MAX_AMOUNT puts 100000000 base units in one coin, so 100000 is
// 0.001 coin.
int64 CTransaction::nMinTxFee = 100000;
int64 CTransaction::nMinRelayTxFee = 100000;

// Both ends count as valid. The -1 of a null CTxOut fails here.
static bool InAmountRange(int64 n)
{
    return n >= 0 && n <= MAX_AMOUNT;
}

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %u)", txid.ToString().c_str(), n);
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(";
    str += prevout.ToString();
    // A null prevout spends nothing, so its scriptSig is shown in full as hex instead of as a
    // shortened script.
    if (prevout.IsNull())
        str += strprintf(", coinbase %s", HexStr(scriptSig).c_str());
    else
        str += strprintf(", scriptSig=%s", scriptSig.ToString().substr(0, 24).c_str());
    if (nSequence != std::numeric_limits<unsigned int>::max())
        str += strprintf(", nSequence=%u", nSequence);
    str += ")";
    return str;
}

std::string CTxOut::ToString() const
{
    return strprintf("CTxOut(nValue=%lld.%08lld, scriptPubKey=%s)", nValue / WHOLE_UNIT, nValue % WHOLE_UNIT,
                     scriptPubKey.ToString().substr(0, 30).c_str());
}

unsigned int CTransaction::GetSerializeSize(int nType, int nVersion) const
{
    // Version and lock time take 4 bytes each. With one input and one output, both with empty
    // scripts, the size is 4 + 1 + 1 + 4 + 41 + 9 = 60.
    unsigned int nSize = 4 + GetSizeOfCompactSize(vin.size()) + GetSizeOfCompactSize(vout.size()) + 4;
    for (const CTxIn& txin : vin)
        nSize += txin.GetSerializeSize(nType, nVersion);
    for (const CTxOut& txout : vout)
        nSize += txout.GetSerializeSize(nType, nVersion);
    return nSize;
}

int64 CTransaction::GetValueOut() const
{
    int64 nValueOut = 0;
    for (const CTxOut& txout : vout) {
        // Both terms are in range before the addition, so it cannot overflow.
        if (!InAmountRange(txout.nValue))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
        nValueOut += txout.nValue;
        if (!InAmountRange(nValueOut))
            throw std::runtime_error("CTransaction::GetValueOut() : value out of range");
    }
    return nValueOut;
}

std::string CTransaction::ToString() const
{
    std::string str = strprintf("CTransaction(hash=%s, ver=%d, vin.size=%zu, vout.size=%zu, nLockTime=%u)\n",
                                GetHash().ToString().c_str(), nVersion, vin.size(), vout.size(), nLockTime);
    for (const CTxIn& txin : vin)
        str += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout)
        str += "    " + txout.ToString() + "\n";
    return str;
}
