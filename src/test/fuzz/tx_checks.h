// What must hold of every transaction and block that was read from outside
// bytes: it writes back to a form that reads as the same value and writes
// again to the same bytes, its id is the hash of that form, and the rules
// that need no chain give consistent answers.
#ifndef QUILLMARK_TEST_FUZZ_TX_CHECKS_H
#define QUILLMARK_TEST_FUZZ_TX_CHECKS_H

#include "test/fuzz/fuzz.h"

#include "chain/validation.h"
#include "crypto/hash.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <stdexcept>
#include <string>
#include <vector>

// Non-minimal compact sizes read fine and are written minimal, so the form
// written may be shorter than the bytes consumed, never longer, and equal
// when of equal length.
inline void CheckWrittenForm(const std::vector<unsigned char>& vchConsumed, const std::vector<unsigned char>& vchWritten,
                             const char* pszWhat)
{
    if (vchWritten.size() > vchConsumed.size() ||
        (vchWritten.size() == vchConsumed.size() && vchWritten != vchConsumed))
        FuzzFail(std::string(pszWhat) + ": written form is not the read one in minimal form: read " +
                 HexStr(vchConsumed) + " wrote " + HexStr(vchWritten));
}

template <typename T>
void CheckRereads(const T& obj, const std::vector<unsigned char>& vchWritten, const char* pszWhat)
{
    if (obj.GetSerializeSize(STREAM_NETWORK, NET_PROTOCOL_VERSION) != vchWritten.size())
        FuzzFail(std::string(pszWhat) + ": GetSerializeSize differs from the bytes written");
    if (FuzzSerialize(obj, STREAM_DISK, CLIENT_VERSION_NUMBER) != vchWritten ||
        FuzzSerialize(obj, STREAM_HASH, 0) != vchWritten)
        FuzzFail(std::string(pszWhat) + ": the form depends on the stream");
    T obj2;
    CDataStream ss(vchWritten, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    try {
        ss >> obj2;
    } catch (const std::exception& e) {
        FuzzFail(std::string(pszWhat) + ": the written form does not read: " + e.what());
    }
    if (!ss.empty())
        FuzzFail(std::string(pszWhat) + ": the written form reads short");
    if (FuzzSerialize(obj2, STREAM_NETWORK, NET_PROTOCOL_VERSION) != vchWritten)
        FuzzFail(std::string(pszWhat) + ": read again it writes other bytes");
}

inline void CheckTransactionRead(const CTransaction& tx)
{
    const std::vector<unsigned char> vch = FuzzSerialize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CheckRereads(tx, vch, "transaction");
    if (tx.GetHash() != Hash(vch.begin(), vch.end()))
        FuzzFail("transaction: id is not the hash of its form");

    tx.ToString();
    tx.GetLegacySigOpCount();
    std::string strReason;
    if (!tx.IsStandard(strReason) && strReason.empty())
        FuzzFail("transaction: not standard without a reason");
    tx.IsFinal(1, FUZZ_MOCK_TIME);

    CValidationState state;
    const bool fOk = tx.CheckTransaction(state);
    int nScore = 0;
    if (fOk != state.IsValid() || (!fOk && !state.IsInvalid(nScore)))
        FuzzFail("transaction: CheckTransaction's result and its state disagree");
    if (fOk) {
        try {
            const int64 nValueOut = tx.GetValueOut();
            if (nValueOut < 0 || nValueOut > MAX_AMOUNT)
                FuzzFail("transaction: checked, yet its outputs sum out of range");
        } catch (const std::runtime_error&) {
            FuzzFail("transaction: checked, yet GetValueOut throws");
        }
    }
}

#endif
