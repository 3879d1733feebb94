// The script language: opcodes, the script byte string with its push and
// number encodings and static queries, the standard output templates with
// destinations, and the compact script form of the coin records.
#ifndef QUILLMARK_SCRIPT_SCRIPT_H
#define QUILLMARK_SCRIPT_SCRIPT_H

#include "crypto/bignum.h"
#include "crypto/key.h"
#include "support/compat.h"
#include "support/serialize.h"
#include "support/uint256.h"

#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

class CKeyStore;
class CTransaction;

// The largest element a script may push, in bytes; a redeem script is one
// such element of the spending script.
static const size_t MAX_SCRIPT_ELEMENT_SIZE = 520;

//
// Opcodes
//

// The underlying type is fixed so that any int converts to it defined:
// appending refuses the values above 0xff.
enum opcodetype : int {
    // push value
    OP_0 = 0x00,
    OP_FALSE = OP_0,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_RESERVED = 0x50,
    OP_1 = 0x51,
    OP_TRUE = OP_1,
    OP_2 = 0x52,
    OP_3 = 0x53,
    OP_4 = 0x54,
    OP_5 = 0x55,
    OP_6 = 0x56,
    OP_7 = 0x57,
    OP_8 = 0x58,
    OP_9 = 0x59,
    OP_10 = 0x5a,
    OP_11 = 0x5b,
    OP_12 = 0x5c,
    OP_13 = 0x5d,
    OP_14 = 0x5e,
    OP_15 = 0x5f,
    OP_16 = 0x60,

    // control
    OP_NOP = 0x61,
    OP_VER = 0x62,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_VERIF = 0x65,
    OP_VERNOTIF = 0x66,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,

    // stack ops
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_2OVER = 0x70,
    OP_2ROT = 0x71,
    OP_2SWAP = 0x72,
    OP_IFDUP = 0x73,
    OP_DEPTH = 0x74,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_PICK = 0x79,
    OP_ROLL = 0x7a,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_TUCK = 0x7d,

    // splice ops
    OP_CAT = 0x7e,
    OP_SUBSTR = 0x7f,
    OP_LEFT = 0x80,
    OP_RIGHT = 0x81,
    OP_SIZE = 0x82,

    // bit logic
    OP_INVERT = 0x83,
    OP_AND = 0x84,
    OP_OR = 0x85,
    OP_XOR = 0x86,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RESERVED1 = 0x89,
    OP_RESERVED2 = 0x8a,

    // numeric
    OP_1ADD = 0x8b,
    OP_1SUB = 0x8c,
    OP_2MUL = 0x8d,
    OP_2DIV = 0x8e,
    OP_NEGATE = 0x8f,
    OP_ABS = 0x90,
    OP_NOT = 0x91,
    OP_0NOTEQUAL = 0x92,
    OP_ADD = 0x93,
    OP_SUB = 0x94,
    OP_MUL = 0x95,
    OP_DIV = 0x96,
    OP_MOD = 0x97,
    OP_LSHIFT = 0x98,
    OP_RSHIFT = 0x99,
    OP_BOOLAND = 0x9a,
    OP_BOOLOR = 0x9b,
    OP_NUMEQUAL = 0x9c,
    OP_NUMEQUALVERIFY = 0x9d,
    OP_NUMNOTEQUAL = 0x9e,
    OP_LESSTHAN = 0x9f,
    OP_GREATERTHAN = 0xa0,
    OP_LESSTHANOREQUAL = 0xa1,
    OP_GREATERTHANOREQUAL = 0xa2,
    OP_MIN = 0xa3,
    OP_MAX = 0xa4,
    OP_WITHIN = 0xa5,

    // crypto
    OP_RIPEMD160 = 0xa6,
    OP_SHA1 = 0xa7,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,

    // expansion
    OP_NOP1 = 0xb0,
    OP_NOP2 = 0xb1,
    OP_NOP3 = 0xb2,
    OP_NOP4 = 0xb3,
    OP_NOP5 = 0xb4,
    OP_NOP6 = 0xb5,
    OP_NOP7 = 0xb6,
    OP_NOP8 = 0xb7,
    OP_NOP9 = 0xb8,
    OP_NOP10 = 0xb9,

    // template matching params, never valid in a script
    OP_SMALLNUM = 0xfa,
    OP_PUBKEYLIST = 0xfb,
    OP_PUBKEYHASH = 0xfd,
    OP_PUBKEY = 0xfe,

    OP_INVALIDOPCODE = 0xff,
};

const char* GetOpName(opcodetype opcode);

//
// Scripts
//

// A script is its bytes: a sequence of operations, each an opcode byte and,
// for a push, its length bytes and data.
class CScript : public std::vector<unsigned char>
{
protected:
    CScript& push_int64(int64 n)
    {
        if (n == -1 || (n >= 1 && n <= 16))
            push_back((unsigned char)(n + (OP_1 - 1)));
        else
            *this << CBigNum(n).getvch();
        return *this;
    }

public:
    CScript() {}
    CScript(const_iterator pbegin, const_iterator pend) : std::vector<unsigned char>(pbegin, pend) {}
    CScript(const unsigned char* pbegin, const unsigned char* pend) : std::vector<unsigned char>(pbegin, pend) {}

    // One push of the bytes, not the bytes as script.
    explicit CScript(const std::vector<unsigned char>& b) { operator<<(b); }

    CScript& operator<<(int64 n) { return push_int64(n); }

    CScript& operator<<(opcodetype opcode)
    {
        if (opcode < 0 || opcode > 0xff)
            throw std::runtime_error("CScript::operator<<() : invalid opcode");
        push_back((unsigned char)opcode);
        return *this;
    }

    CScript& operator<<(const CBigNum& b) { return *this << b.getvch(); }

    CScript& operator<<(const std::vector<unsigned char>& b)
    {
        const size_t n = b.size();
        reserve(size() + n + 5);
        if (n < OP_PUSHDATA1) {
            push_back((unsigned char)n);
        } else if (n <= 0xff) {
            push_back(OP_PUSHDATA1);
            push_back((unsigned char)n);
        } else if (n <= 0xffff) {
            push_back(OP_PUSHDATA2);
            push_back((unsigned char)n);
            push_back((unsigned char)(n >> 8));
        } else {
            push_back(OP_PUSHDATA4);
            for (int i = 0; i < 4; i++)
                push_back((unsigned char)(n >> (8 * i)));
        }
        insert(end(), b.begin(), b.end());
        return *this;
    }

    // A direct push of the key's bytes in use.
    CScript& operator<<(const CPubKey& key)
    {
        const unsigned int n = key.size();
        push_back((unsigned char)n);
        insert(end(), key.begin(), key.end());
        return *this;
    }

    // Appending a script with << would push its bytes as data, which is
    // rarely meant: say which of the two is wanted.
    CScript& operator<<(const CScript&) = delete;

    // Reads the operation at pc and moves pc past it. On failure the opcode
    // is OP_INVALIDOPCODE, the data empty, and pc may have moved past the
    // opcode and length bytes.
    bool GetOp2(const_iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>* pvchRet) const
    {
        opcodeRet = OP_INVALIDOPCODE;
        if (pvchRet)
            pvchRet->clear();
        const const_iterator pend = end();
        if (pc >= pend)
            return false;

        const unsigned int opcode = *pc++;
        if (opcode <= OP_PUSHDATA4) {
            size_t nSize;
            if (opcode < OP_PUSHDATA1) {
                nSize = opcode;
            } else if (opcode == OP_PUSHDATA1) {
                if (pend - pc < 1)
                    return false;
                nSize = *pc++;
            } else if (opcode == OP_PUSHDATA2) {
                if (pend - pc < 2)
                    return false;
                nSize = (size_t)pc[0] | ((size_t)pc[1] << 8);
                pc += 2;
            } else {
                if (pend - pc < 4)
                    return false;
                nSize = (size_t)pc[0] | ((size_t)pc[1] << 8) | ((size_t)pc[2] << 16) | ((size_t)pc[3] << 24);
                pc += 4;
            }
            if ((size_t)(pend - pc) < nSize)
                return false;
            if (pvchRet)
                pvchRet->assign(pc, pc + nSize);
            pc += nSize;
        }
        opcodeRet = (opcodetype)opcode;
        return true;
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>& vchRet) const
    {
        return GetOp2(pc, opcodeRet, &vchRet);
    }

    bool GetOp(const_iterator& pc, opcodetype& opcodeRet) const { return GetOp2(pc, opcodeRet, nullptr); }

    bool GetOp(iterator& pc, opcodetype& opcodeRet, std::vector<unsigned char>& vchRet)
    {
        const_iterator pc2 = pc;
        const bool fRet = GetOp2(pc2, opcodeRet, &vchRet);
        pc = begin() + (pc2 - cbegin());
        return fRet;
    }

    bool GetOp(iterator& pc, opcodetype& opcodeRet)
    {
        const_iterator pc2 = pc;
        const bool fRet = GetOp2(pc2, opcodeRet, nullptr);
        pc = begin() + (pc2 - cbegin());
        return fRet;
    }

    // OP_0, OP_1 .. OP_16 and the numbers 0 .. 16.
    static int DecodeOP_N(opcodetype opcode)
    {
        if (opcode == OP_0)
            return 0;
        assert(opcode >= OP_1 && opcode <= OP_16);
        return (int)opcode - (int)(OP_1 - 1);
    }

    static opcodetype EncodeOP_N(int n)
    {
        assert(n >= 0 && n <= 16);
        if (n == 0)
            return OP_0;
        return (opcodetype)(OP_1 + n - 1);
    }

    // Signature operations. The legacy count (fAccurate false) charges 20
    // for every multisignature check; the accurate one takes the key count
    // from a small-number opcode in front of it.
    unsigned int GetSigOpCount(bool fAccurate) const;

    // Called on a scriptPubKey: the accurate count of the redeem script that
    // scriptSig carries when this is pay-to-script-hash.
    unsigned int GetSigOpCount(const CScript& scriptSig) const;

    bool IsPayToScriptHash() const
    {
        return size() == 23 && (*this)[0] == OP_HASH160 && (*this)[1] == 0x14 && (*this)[22] == OP_EQUAL;
    }

    // Every operation parses and none is above OP_16.
    bool IsPushOnly() const;

    // Every push uses its shortest form.
    bool HasCanonicalPushes() const;

    // Removes every occurrence of b that begins where an operation begins.
    int FindAndDelete(const CScript& b);

    std::string ToString() const;

    void SetDestination(const CDestination& dest);
    void SetMultisig(int nRequired, const std::vector<CPubKey>& keys);

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        return ::GetSerializeSize(static_cast<const std::vector<unsigned char>&>(*this), nType, nVersion);
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        ::Serialize(s, static_cast<const std::vector<unsigned char>&>(*this), nType, nVersion);
    }

    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        ::Unserialize(s, static_cast<std::vector<unsigned char>&>(*this), nType, nVersion);
    }
};

//
// Standard templates and destinations
//

enum txnouttype {
    TXNOUT_NONSTANDARD,
    TXNOUT_PUBKEY,
    TXNOUT_PUBKEYHASH,
    TXNOUT_SCRIPTHASH,
    TXNOUT_MULTISIG,
};

// Null for a value without a name.
const char* GetTxnOutputType(txnouttype t);

// Matches the script against the standard templates. Solutions: the key
// (pubkey), the 20 hash bytes (pubkeyhash, scripthash), or m, the keys and n
// (multisig, m and n as one-byte numbers).
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<std::vector<unsigned char> >& vSolutionsRet);

// Stack items a standard scriptSig supplies; -1 when unknown.
int ScriptSigArgsExpected(txnouttype t, const std::vector<std::vector<unsigned char> >& vSolutions);

bool IsStandard(const CScript& scriptPubKey);

// How many of the keys the store holds.
unsigned int HaveKeys(const std::vector<std::vector<unsigned char> >& pubkeys, const CKeyStore& keystore);

bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey);
bool IsMine(const CKeyStore& keystore, const CDestination& dest);

// Pay-to-public-key and pay-to-key-hash give a key id, pay-to-script-hash a
// script id; anything else gives false and leaves dest unchanged.
bool ExtractDestination(const CScript& scriptPubKey, CDestination& addressRet);

// As above, and multisig gives one key id per key with the required count m.
bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CDestination>& addressRet,
                         int& nRequiredRet);

//
// Compact script form of the coin and undo records
//

// A view on a script that serializes it compactly: a VarInt size code, then
// 20 bytes of key or script hash (codes 0, 1), 32 bytes of x coordinate of a
// public key (codes 2 .. 5), or the raw script (code = length + 6).
class CScriptCompressor
{
private:
    // Codes 0 .. 5 are the special forms.
    static const unsigned int nSpecialScripts = 6;

    CScript& script;

    // The compressed bytes (21 or 33) in out, or 0 when the script has no
    // special form.
    unsigned int CompressTo(unsigned char* out) const;
    bool DecompressFrom(unsigned int nSize, const unsigned char* in);
    // A raw script longer than the largest block can hold is no valid output.
    static bool IsRawSizeAcceptable(uint64 nSize);
    [[noreturn]] static void FailRead(const char* psz);

public:
    explicit CScriptCompressor(CScript& scriptIn) : script(scriptIn) {}

    bool IsToKeyID(CKeyID& hash) const;
    bool IsToScriptID(CScriptID& hash) const;
    bool IsToPubKey(CPubKey& pubkey) const;

    bool Compress(std::vector<unsigned char>& out) const;
    static unsigned int GetSpecialSize(unsigned int nSize);
    bool Decompress(unsigned int nSize, const std::vector<unsigned char>& in);

    unsigned int GetSerializeSize(int nType, int nVersion) const
    {
        unsigned char buf[33];
        const unsigned int nCompressed = CompressTo(buf);
        if (nCompressed)
            return nCompressed;
        const unsigned int nSize = script.size() + nSpecialScripts;
        return GetSizeOfVarInt<unsigned int>(nSize) + script.size();
    }

    template <typename Stream>
    void Serialize(Stream& s, int nType, int nVersion) const
    {
        unsigned char buf[33];
        const unsigned int nCompressed = CompressTo(buf);
        if (nCompressed) {
            s.write((const char*)buf, nCompressed);
            return;
        }
        const unsigned int nSize = script.size() + nSpecialScripts;
        WriteVarInt<Stream, unsigned int>(s, nSize);
        if (!script.empty())
            s.write((const char*)script.data(), script.size());
    }

    // Refuses, as a read failure, a raw size beyond any valid output and a
    // key that does not decompress; a failed read leaves the script empty.
    template <typename Stream>
    void Unserialize(Stream& s, int nType, int nVersion)
    {
        try {
            // Read wide, so that a huge code cannot wrap to a small one.
            uint64 nSize = ReadVarInt<uint64>(s);
            if (nSize < nSpecialScripts) {
                unsigned char buf[32];
                s.read((char*)buf, GetSpecialSize((unsigned int)nSize));
                if (!DecompressFrom((unsigned int)nSize, buf))
                    FailRead("CScriptCompressor::Unserialize() : invalid public key");
                return;
            }
            nSize -= nSpecialScripts;
            if (!IsRawSizeAcceptable(nSize))
                FailRead("CScriptCompressor::Unserialize() : script size too large");
            script.assign((size_t)nSize, 0);
            if (nSize)
                s.read((char*)script.data(), (size_t)nSize);
        } catch (...) {
            script.clear();
            throw;
        }
    }
};

//
// Evaluation
//

// Script evaluation flags.
enum {
    EVAL_NONE = 0,
    // Evaluate the redeem script that a pay-to-script-hash spend carries.
    EVAL_P2SH = (1U << 0),
    // Signatures and public keys must be strictly encoded.
    EVAL_CANONICAL = (1U << 1),
    // Keep verified signatures out of the signature cache.
    EVAL_NOCACHE = (1U << 2),
};

// Signature hash types: the last byte of every script signature. Only the
// low five bits choose the base type; every base other than NONE and SINGLE
// hashes like ALL.
enum {
    HASHTYPE_ALL = 1,
    HASHTYPE_NONE = 2,
    HASHTYPE_SINGLE = 3,
    HASHTYPE_ANYONECANPAY = 0x80,
};

// False for the empty element, all zero bytes, and negative zero (zero bytes
// with a last byte of 0x80).
bool CastToBool(const std::vector<unsigned char>& vch);

// A number operand: at most 4 bytes (else std::runtime_error
// "CastToBigNum() : overflow"), non-minimal forms accepted.
CBigNum CastToBigNum(const std::vector<unsigned char>& vch);

// Removes the top element; std::runtime_error "popstack() : stack empty" on
// an empty stack.
void popstack(std::vector<std::vector<unsigned char> >& stack);

// Runs script on stack (which it changes) for input nIn of txTo. nSigHashType
// 0 accepts every signature hash type, any other value demands exactly it.
// Failure is a false result, never an exception.
bool EvalScript(std::vector<std::vector<unsigned char> >& stack, const CScript& script, const CTransaction& txTo,
                unsigned int nIn, unsigned int flags, int nSigHashType);

// Whether scriptSig satisfies scriptPubKey for input nIn of txTo.
bool VerifyScript(const CScript& scriptSig, const CScript& scriptPubKey, const CTransaction& txTo, unsigned int nIn,
                  unsigned int flags, int nSigHashType);

// The digest that the signature of input nIn signs. An input index out of
// range, or SINGLE without an output of the input's index, logs its error
// and gives the number 1, which is then signed and verified like any digest.
uint256 SignatureHash(const CScript& scriptSigned, const CTransaction& txTo, unsigned int nIn, int nSigHashType);

// Strict DER signature followed by one of the hash types 1, 2, 3, 0x81,
// 0x82, 0x83. Each refusal is logged.
bool IsCanonicalSignature(const std::vector<unsigned char>& vchSig);

// A 33-byte compressed or 65-byte uncompressed key. Each refusal is logged.
bool IsCanonicalPubKey(const std::vector<unsigned char>& vchPubKey);

// One signature check: vchSig is the signature with its hash-type byte.
// nSigHashType 0 accepts any hash type, another value only itself.
bool CheckSig(std::vector<unsigned char> vchSig, const std::vector<unsigned char>& vchPubKey,
              const CScript& scriptSigned, const CTransaction& txTo, unsigned int nIn, int nSigHashType, int flags);

// Signatures already verified, so that a transaction's signatures checked on
// its way into the memory pool are not verified again when its block is
// connected. Safe for many verifying threads at once.
class CSignatureCache
{
private:
    // (signature hash, signature without its hash-type byte, public key)
    typedef std::tuple<uint256, std::vector<unsigned char>, CPubKey> sigdata_type;

    // Transparent order, so that lookups need no copy of the signature.
    std::set<sigdata_type, std::less<> > setVerified;
    // Lookups shared, insertion exclusive.
    boost::shared_mutex cs_SigCache;
    // setVerified.size(), written under the exclusive lock: a lookup in an
    // empty cache, as during an initial download, takes no lock. The lock's
    // shared side is one mutex that every verifying thread would contend.
    std::atomic<size_t> nEntries;
    // "-maxsigcachesize", read on the first Set and then kept; 0 stores
    // nothing; -1 until read.
    std::atomic<int64> nMaxEntries;

    int64 GetMaxEntries();

public:
    CSignatureCache() : nEntries(0), nMaxEntries(-1) {}
    CSignatureCache(const CSignatureCache&) = delete;
    CSignatureCache& operator=(const CSignatureCache&) = delete;

    // The process-wide cache that CheckSig uses.
    static CSignatureCache& Instance();

    bool Contains(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey);

    // Evicts random entries while more than the limit are held, then
    // inserts: at most the limit plus one entries.
    void Set(const uint256& hash, const std::vector<unsigned char>& vchSig, const CPubKey& pubKey);

    // Test seam: empties the process-wide cache and forgets its limit, so
    // that the next Set reads "-maxsigcachesize" again.
    static void ResetForTest();
};

#endif
