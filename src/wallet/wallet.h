// The wallet's stored objects: its transactions, accounting entries, key
// pool entries, accounts and the older private-key record. Their byte forms
// are the values of the wallet file's records (wallet/walletdb.h).
#ifndef QUILLMARK_WALLET_WALLET_H
#define QUILLMARK_WALLET_WALLET_H

#include "chain/merkle.h"
#include "crypto/key.h"
#include "primitives/transaction.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/util.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class CWallet;

// Notes kept with a transaction or an accounting entry, by name.
typedef std::map<std::string, std::string> NoteMap;

// The order position goes into the notes as "n", in signed decimal; -1
// (not yet ordered) writes nothing.
void WriteOrderPos(const int64& nOrderPos, NoteMap& mapNotes);
// -1 without "n"; otherwise its text read as a signed decimal number
// (blanks and a sign allowed, reading stops at the first other character).
void ReadOrderPos(int64& nOrderPos, NoteMap& mapNotes);

// One transaction that concerns the wallet. The network code reads only
// whether this wallet made it: such transactions are announced through the
// trickle alone, so that no peer learns where they came from by timing.
//
// Stored form ("tx" value): the merkle transaction, vtxSupporting, the
// notes, vFormFields, fTimeFromTx, nTimeReceived, fCreatedHere and one byte
// that says whether any output is spent. strFromAccount, vfSpent, nOrderPos
// and nTimeSmart travel inside the stored notes as "fromaccount", "spent"
// ('1' or '0' per flag), "n" and "timesmart"; the notes in memory never
// hold them, nor "version".
class CWalletTx : public CMerkleTx
{
public:
    const CWallet* pwallet;

    // Unconfirmed ancestors carried along for relaying, oldest first.
    std::vector<CMerkleTx> vtxSupporting;
    NoteMap mapNotes;
    std::vector<std::pair<std::string, std::string> > vFormFields;
    // The receive time is the transaction's own time.
    unsigned int fTimeFromTx;
    unsigned int nTimeReceived;
    // Display time, fixed when the transaction is first added.
    unsigned int nTimeSmart;
    // This wallet created and sent the transaction.
    char fCreatedHere;
    std::string strFromAccount;
    // One flag per output, possibly fewer (missing ones read as unspent).
    std::vector<char> vfSpent;
    // -1: not yet ordered.
    int64 nOrderPos;

    // Memory only: the amounts, valid while their flags are set.
    mutable bool fDebitKnown;
    mutable bool fCreditKnown;
    mutable bool fImmatureKnown;
    mutable bool fAvailableKnown;
    mutable bool fChangeKnown;
    mutable int64 nDebitSum;
    mutable int64 nCreditSum;
    mutable int64 nImmatureSum;
    mutable int64 nAvailableSum;
    mutable int64 nChangeSum;

    CWalletTx() { Init(nullptr); }
    CWalletTx(const CWallet* pwalletIn, const CTransaction& txIn) : CMerkleTx(txIn) { Init(pwalletIn); }

    void Init(const CWallet* pwalletIn);

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        NoteMap mapStored(mapNotes);
        char fSpent = PutStoredNotes(mapStored);
        SerializeFields(s, mapStored, fSpent, nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        Init(nullptr);
        char fSpent = 0;
        ::Unserialize(s, *(CMerkleTx*)this, nType, nVersion);
        ::Unserialize(s, vtxSupporting, nType, nVersion);
        ::Unserialize(s, mapNotes, nType, nVersion);
        ::Unserialize(s, vFormFields, nType, nVersion);
        ::Unserialize(s, fTimeFromTx, nType, nVersion);
        ::Unserialize(s, nTimeReceived, nType, nVersion);
        ::Unserialize(s, fCreatedHere, nType, nVersion);
        ::Unserialize(s, fSpent, nType, nVersion);
        TakeStoredNotes(fSpent);
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        CSizeComputer s(nType, nVersion);
        Serialize(s, nType, nVersion);
        return (unsigned int)s.size();
    }

private:
    // Adds the stored notes to a copy of the notes; the any-spent byte.
    char PutStoredNotes(NoteMap& mapStored) const;
    // Moves the stored notes out of mapNotes into their fields.
    void TakeStoredNotes(char fSpent);

    template <typename Stream>
    void SerializeFields(Stream& s, const NoteMap& mapStored, char fSpent, int nType, int nVersion) const
    {
        ::Serialize(s, *(const CMerkleTx*)this, nType, nVersion);
        ::Serialize(s, vtxSupporting, nType, nVersion);
        ::Serialize(s, mapStored, nType, nVersion);
        ::Serialize(s, vFormFields, nType, nVersion);
        ::Serialize(s, fTimeFromTx, nType, nVersion);
        ::Serialize(s, nTimeReceived, nType, nVersion);
        ::Serialize(s, fCreatedHere, nType, nVersion);
        ::Serialize(s, fSpent, nType, nVersion);
    }
};

// A move between accounts ("acentry" value). The account and the entry
// number live in the record's key, not here.
//
// Stored form: the stream version (left out of hashes), nCreditDebit,
// nTime, strOtherAccount, then strComment. When the entry has notes (its
// order position among them as "n") or extra bytes, the stored comment
// carries them after a NUL byte: the serialized notes, then vExtra. A
// comment with a NUL of its own would be cut there on reading, so the
// record writers refuse it.
class CAccountingEntry
{
public:
    std::string strAccount;
    int64 nCreditDebit;
    int64 nTime;
    std::string strOtherAccount;
    std::string strComment;
    NoteMap mapNotes;
    // -1: not yet ordered.
    int64 nOrderPos;
    // Memory only: the number from the record's key.
    uint64 nEntryNumber;
    // Whatever followed the notes in a stored comment, kept as it was.
    std::vector<char> vExtra;

    CAccountingEntry() { SetNull(); }

    void SetNull();

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion = nVersion;
            ::Serialize(s, nStreamVersion, nType, nVersion);
        }
        ::Serialize(s, nCreditDebit, nType, nVersion);
        ::Serialize(s, nTime, nType, nVersion);
        ::Serialize(s, strOtherAccount, nType, nVersion);
        ::Serialize(s, StoredComment(nType, nVersion), nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        if (!(nType & STREAM_HASH)) {
            int nStreamVersion;
            ::Unserialize(s, nStreamVersion, nType, nVersion);
        }
        ::Unserialize(s, nCreditDebit, nType, nVersion);
        ::Unserialize(s, nTime, nType, nVersion);
        ::Unserialize(s, strOtherAccount, nType, nVersion);
        ::Unserialize(s, strComment, nType, nVersion);
        TakeStoredComment(nType, nVersion);
    }

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        CSizeComputer s(nType, nVersion);
        Serialize(s, nType, nVersion);
        return (unsigned int)s.size();
    }

private:
    // The comment as stored: with the NUL extension when there are notes
    // or extra bytes.
    std::string StoredComment(int nType, int nVersion) const;
    // Splits a stored comment into the comment, the notes, the order
    // position and the extra bytes.
    void TakeStoredComment(int nType, int nVersion);
};

// A key of the key pool ("pool" value): the stream version, nTime, vchPubKey.
class CKeyPool
{
public:
    // Creation time in seconds.
    int64 nTime;
    CPubKey vchPubKey;

    CKeyPool() { nTime = GetTime(); }
    explicit CKeyPool(const CPubKey& vchPubKeyIn)
    {
        nTime = GetTime();
        vchPubKey = vchPubKeyIn;
    }

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(nTime);
        READWRITE(vchPubKey);)
};

// An account's current receiving key ("acc" value): the stream version,
// vchPubKey.
class CAccount
{
public:
    CPubKey vchPubKey;

    CAccount() { SetNull(); }

    void SetNull() { vchPubKey = CPubKey(); }

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(vchPubKey);)
};

// The older form of a private-key record ("wkey" value), read but never
// written: the stream version, vchPrivKey, nTimeCreated, nTimeExpires,
// strComment.
class CWalletKey
{
public:
    CPrivKey vchPrivKey;
    int64 nTimeCreated;
    int64 nTimeExpires;
    std::string strComment;

    CWalletKey() : nTimeCreated(0), nTimeExpires(0) {}

    IMPLEMENT_SERIALIZE(
        int nStreamVersion = nVersion;
        READWRITE(nStreamVersion);
        READWRITE(vchPrivKey);
        READWRITE(nTimeCreated);
        READWRITE(nTimeExpires);
        READWRITE(strComment);)
};

// The wallet object. Its keys, transactions and balances come with the
// wallet's own module; the RPC dispatcher needs its lock today.
class CWallet
{
public:
    // Guards the wallet's state; taken after cs_main, never before it.
    CRecursiveMutex cs_wallet;
};

// The one wallet the node runs with, or null when none is loaded (the RPC
// wallet commands then do not exist).
inline CWallet* pwalletMain = nullptr;

#endif
