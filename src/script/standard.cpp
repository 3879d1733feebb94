// Standard output templates, destinations and the compact script form.
#include "script/script.h"

#include "primitives/block.h"
#include "script/keystore.h"

#include <map>

// Recognises output scripts by matching them against a few templates, and answers questions about
// them from that match: ownership, destinations, standardness and expected argument count. Solver
// is the core; it yields a type and a list of byte strings whose layout depends on that type, so
// callers must check the type before indexing the list. The visitors go the other way and write
// the script for a destination. CScriptCompressor bypasses Solver and compares raw bytes, because
// its short forms must expand to exactly the same script. The only shared state is the template
// map, which is not changed once built.
const char* GetTxnOutputType(txnouttype t)
{
    switch (t) {
    case TXNOUT_NONSTANDARD: return "nonstandard";
    case TXNOUT_PUBKEY: return "pubkey";
    case TXNOUT_PUBKEYHASH: return "pubkeyhash";
    case TXNOUT_SCRIPTHASH: return "scripthash";
    case TXNOUT_MULTISIG: return "multisig";
    }
    // Reached only by a value outside the listed enumerators, so a caller that prints the result
    // must allow for null.
    return nullptr;
}

// Built once, on first use; the initialisation of a local static is safe
// when several threads get here first together.
static const std::map<txnouttype, CScript>& Templates()
{
    static const std::map<txnouttype, CScript> mTemplates = [] {
        std::map<txnouttype, CScript> m;
        // OP_PUBKEY, OP_PUBKEYHASH, OP_SMALLNUM and OP_PUBKEYLIST are placeholders that Solver
        // matches against a kind of operand. The other opcodes must appear in the script exactly
        // as written here.
        m[TXNOUT_PUBKEY] = CScript() << OP_PUBKEY << OP_CHECKSIG;
        m[TXNOUT_PUBKEYHASH] = CScript() << OP_DUP << OP_HASH160 << OP_PUBKEYHASH << OP_EQUALVERIFY << OP_CHECKSIG;
        m[TXNOUT_MULTISIG] = CScript() << OP_SMALLNUM << OP_PUBKEYLIST << OP_SMALLNUM << OP_CHECKMULTISIG;
        return m;
    }();
    return mTemplates;
}

// Judges by length alone; neither the prefix byte nor the curve is checked, so a 40-byte push also
// counts as a key.
static bool IsKeySize(size_t n)
{
    return n >= 33 && n <= 120;
}

// Walks the script and each template in step, collecting the operands that fall on placeholders.
// The solutions are the key for pubkey, the 20-byte hash for pubkeyhash and scripthash, and m, the
// keys, n for multisig, with m and n as one-byte strings.
bool Solver(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<std::vector<unsigned char> >& vSolutionsRet)
{
    vSolutionsRet.clear();

    // Pay-to-script-hash has no template: it is the exact 23-byte form.
    if (scriptPubKey.IsPayToScriptHash()) {
        typeRet = TXNOUT_SCRIPTHASH;
        // Bytes 0 and 1 are OP_HASH160 and the push length, so the hash occupies bytes 2 to 21;
        // byte 22 is OP_EQUAL.
        vSolutionsRet.emplace_back(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22);
        return true;
    }

    opcodetype opcode1, opcode2;
    std::vector<unsigned char> vch1, vch2;
    for (const auto& tplate : Templates()) {
        const CScript& script2 = tplate.second;
        // A template that failed midway may have left operands behind. A key followed by the wrong
        // opcode, for example, has already been stored by the pubkey template.
        vSolutionsRet.clear();

        CScript::const_iterator pc1 = scriptPubKey.begin();
        CScript::const_iterator pc2 = script2.begin();
        while (true) {
            // Both must end together. If only one is exhausted, its GetOp below fails and the next
            // template is tried.
            if (pc1 == scriptPubKey.end() && pc2 == script2.end()) {
                typeRet = tplate.first;
                if (typeRet == TXNOUT_MULTISIG) {
                    const unsigned char m = vSolutionsRet.front()[0];
                    const unsigned char n = vSolutionsRet.back()[0];
                    // The template accepts a key run of any length, so the stated count is
                    // compared here. A 2-of-3 script gives five solutions, and 5 - 2 equals n = 3;
                    // a script that says 3 but lists two keys gives 4 - 2 = 2 and is refused.
                    if (m < 1 || n < 1 || m > n || vSolutionsRet.size() - 2 != n)
                        return false;
                }
                return true;
            }
            if (!scriptPubKey.GetOp(pc1, opcode1, vch1))
                break;
            if (!script2.GetOp(pc2, opcode2, vch2))
                break;

            if (opcode2 == OP_PUBKEYLIST) {
                // Consumes key-sized pushes until another operation turns up, which stays in
                // opcode1 and vch1 for the next comparison. The run may be empty here; the count
                // test at the end of the match then refuses the script.
                while (IsKeySize(vch1.size())) {
                    vSolutionsRet.push_back(vch1);
                    if (!scriptPubKey.GetOp(pc1, opcode1, vch1))
                        break;
                }
                if (!script2.GetOp(pc2, opcode2, vch2))
                    break;
                // The script operation after the run is matched against the
                // template operation after the list.
            }

            if (opcode2 == OP_PUBKEY) {
                if (!IsKeySize(vch1.size()))
                    break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == OP_PUBKEYHASH) {
                if (vch1.size() != 20)
                    break;
                vSolutionsRet.push_back(vch1);
            } else if (opcode2 == OP_SMALLNUM) {
                // Only the dedicated number opcodes match, giving 0 to 16; the same number pushed
                // as a data byte does not. Zero passes at this point and is refused by the range
                // test on m and n.
                if (opcode1 == OP_0 || (opcode1 >= OP_1 && opcode1 <= OP_16))
                    vSolutionsRet.push_back(std::vector<unsigned char>(1, (unsigned char)CScript::DecodeOP_N(opcode1)));
                else
                    break;
            } else if (opcode1 != opcode2 || vch1 != vch2) {
                break;
            }
        }
    }

    vSolutionsRet.clear();
    typeRet = TXNOUT_NONSTANDARD;
    return false;
}

// Counts the stack items the unlocking script must supply, or -1 if that is unknown. A pubkeyhash
// output takes a signature and a key. For scripthash the 1 covers only the redeem script, not the
// arguments that script needs itself. A 2-of-3 multisig gives 2 + 1 = 3.
int ScriptSigArgsExpected(txnouttype t, const std::vector<std::vector<unsigned char> >& vSolutions)
{
    switch (t) {
    case TXNOUT_NONSTANDARD:
        return -1;
    case TXNOUT_PUBKEY:
        return 1;
    case TXNOUT_PUBKEYHASH:
        return 2;
    case TXNOUT_SCRIPTHASH:
        return 1;
    case TXNOUT_MULTISIG:
        if (vSolutions.empty() || vSolutions.front().empty())
            return -1;
        // One more for the extra element that the check pops.
        return vSolutions.front()[0] + 1;
    }
    return -1;
}

// Narrower than Solver, which accepts up to 16 multisig keys: a 2-of-4 script is solved but is not
// standard.
bool IsStandard(const CScript& scriptPubKey)
{
    std::vector<std::vector<unsigned char> > vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    if (whichType == TXNOUT_MULTISIG) {
        const unsigned char m = vSolutions.front()[0];
        const unsigned char n = vSolutions.back()[0];
        if (n < 1 || n > 3)
            return false;
        if (m < 1 || m > n)
            return false;
    }
    return whichType != TXNOUT_NONSTANDARD;
}

// Counts list entries, not distinct keys, so a held key listed twice adds two. The multisig case
// of IsMine relies on this when it compares the result with the list size.
unsigned int HaveKeys(const std::vector<std::vector<unsigned char> >& pubkeys, const CKeyStore& keystore)
{
    unsigned int nResult = 0;
    for (const std::vector<unsigned char>& pubkey : pubkeys) {
        const CKeyID keyID = CPubKey(pubkey).GetID();
        if (keystore.HaveKey(keyID))
            ++nResult;
    }
    return nResult;
}

namespace {

// For a script ID it is enough that the store knows the redeem script; its keys are not looked at.
// The IsMine overload for scripts is stricter and goes on to examine that redeem script.
class CKeyStoreIsMineVisitor : public boost::static_visitor<bool>
{
    const CKeyStore* keystore;

public:
    explicit CKeyStoreIsMineVisitor(const CKeyStore* keystoreIn) : keystore(keystoreIn) {}
    bool operator()(const CNoDestination&) const { return false; }
    bool operator()(const CKeyID& keyID) const { return keystore->HaveKey(keyID); }
    bool operator()(const CScriptID& scriptID) const { return keystore->HaveCScript(scriptID); }
};

class CScriptVisitor : public boost::static_visitor<void>
{
    // Not owned. Being a pointer, it lets the const call operators modify the target script.
    CScript* script;

public:
    explicit CScriptVisitor(CScript* scriptIn) : script(scriptIn) {}

    // No destination yields an empty script, not an error.
    void operator()(const CNoDestination&) const { script->clear(); }

    // Writes 1 + 1 + 1 + 20 + 1 + 1 = 25 bytes, the form that IsToKeyID recognises and that Solver
    // reports as pubkeyhash.
    void operator()(const CKeyID& keyID) const
    {
        script->clear();
        *script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(keyID.begin(), keyID.end()) << OP_EQUALVERIFY
                << OP_CHECKSIG;
    }

    // Writes 1 + 1 + 20 + 1 = 23 bytes, the form that IsToScriptID recognises.
    void operator()(const CScriptID& scriptID) const
    {
        script->clear();
        *script << OP_HASH160 << std::vector<unsigned char>(scriptID.begin(), scriptID.end()) << OP_EQUAL;
    }
};

} // namespace

bool IsMine(const CKeyStore& keystore, const CDestination& dest)
{
    return boost::apply_visitor(CKeyStoreIsMineVisitor(&keystore), dest);
}

bool IsMine(const CKeyStore& keystore, const CScript& scriptPubKey)
{
    std::vector<std::vector<unsigned char> > vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    switch (whichType) {
    case TXNOUT_NONSTANDARD:
        return false;
    case TXNOUT_PUBKEY:
        return keystore.HaveKey(CPubKey(vSolutions[0]).GetID());
    case TXNOUT_PUBKEYHASH:
        // The output holds the key's hash, not the key, so it serves directly as the ID. Solver
        // has already ensured that it is 20 bytes long.
        return keystore.HaveKey(CKeyID(uint160(vSolutions[0])));
    case TXNOUT_SCRIPTHASH: {
        CScript subscript;
        if (!keystore.GetCScript(CScriptID(uint160(vSolutions[0])), subscript))
            return false;
        // The redeem script decides: knowing it without holding the keys it requires gives false.
        return IsMine(keystore, subscript);
    }
    case TXNOUT_MULTISIG: {
        // Only when every key is held: a wallet that holds some of them
        // cannot spend the output on its own.
        const std::vector<std::vector<unsigned char> > keys(vSolutions.begin() + 1, vSolutions.end() - 1);
        // For a 2-of-3 output the list has three keys; with two of them held the test is 2 == 3,
        // so the result is false.
        return HaveKeys(keys, keystore) == keys.size();
    }
    }
    return false;
}

// Handles outputs with a single destination; multisig returns false and leaves addressRet as it
// was. A pubkey output gives the key's ID, so it maps to the same destination as a pubkeyhash
// output of that key.
bool ExtractDestination(const CScript& scriptPubKey, CDestination& addressRet)
{
    std::vector<std::vector<unsigned char> > vSolutions;
    txnouttype whichType;
    if (!Solver(scriptPubKey, whichType, vSolutions))
        return false;

    if (whichType == TXNOUT_PUBKEY) {
        addressRet = CPubKey(vSolutions[0]).GetID();
        return true;
    }
    if (whichType == TXNOUT_PUBKEYHASH) {
        addressRet = CKeyID(uint160(vSolutions[0]));
        return true;
    }
    if (whichType == TXNOUT_SCRIPTHASH) {
        addressRet = CScriptID(uint160(vSolutions[0]));
        return true;
    }
    return false;
}

// For multisig, addressRet receives one key ID per listed key, in script order, and nRequiredRet
// receives m. When Solver fails, nRequiredRet is not written.
bool ExtractDestinations(const CScript& scriptPubKey, txnouttype& typeRet, std::vector<CDestination>& addressRet,
                         int& nRequiredRet)
{
    addressRet.clear();
    typeRet = TXNOUT_NONSTANDARD;
    std::vector<std::vector<unsigned char> > vSolutions;
    if (!Solver(scriptPubKey, typeRet, vSolutions))
        return false;

    if (typeRet == TXNOUT_MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Skips m at the front and n at the back: with five solutions, i runs from 1 to 3.
        for (size_t i = 1; i + 1 < vSolutions.size(); i++)
            addressRet.push_back(CPubKey(vSolutions[i]).GetID());
        return true;
    }

    nRequiredRet = 1;
    CDestination address;
    if (!ExtractDestination(scriptPubKey, address))
        return false;
    addressRet.push_back(address);
    return true;
}

// Replaces the whole script, since each visitor overload clears it before writing.
void CScript::SetDestination(const CDestination& dest)
{
    boost::apply_visitor(CScriptVisitor(this), dest);
}

// The arguments are not compared with each other here. Solver recognises the result only if 1 <=
// nRequired <= keys.size() <= 16 and each key has an accepted length. Key order is kept and
// matters, because another order gives a different script and so a different script hash.
void CScript::SetMultisig(int nRequired, const std::vector<CPubKey>& keys)
{
    clear();
    *this << EncodeOP_N(nRequired);
    for (const CPubKey& key : keys)
        *this << key;
    *this << EncodeOP_N((int)keys.size()) << OP_CHECKMULTISIG;
}

//
// CScriptCompressor
//

bool CScriptCompressor::IsToKeyID(CKeyID& hash) const
{
    // Size and every fixed byte are tested, because DecompressFrom writes these same constants
    // back and any deviation would be lost.
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        std::memcpy(hash.begin(), &script[3], 20);
        return true;
    }
    return false;
}

bool CScriptCompressor::IsToScriptID(CScriptID& hash) const
{
    if (script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 && script[22] == OP_EQUAL) {
        std::memcpy(hash.begin(), &script[2], 20);
        return true;
    }
    return false;
}

bool CScriptCompressor::IsToPubKey(CPubKey& pubkey) const
{
    // The 35 bytes are a length byte, the 33-byte key and OP_CHECKSIG. No curve test is needed,
    // since prefix and x coordinate are stored and restored as plain bytes.
    if (script.size() == 35 && script[0] == 33 && script[34] == OP_CHECKSIG && (script[1] == 0x02 || script[1] == 0x03)) {
        pubkey.Set(&script[1], &script[34]);
        return true;
    }
    if (script.size() == 67 && script[0] == 65 && script[66] == OP_CHECKSIG && script[1] == 0x04) {
        pubkey.Set(&script[1], &script[66]);
        // Only a point on the curve can be rebuilt from its x coordinate.
        return pubkey.IsFullyValid();
    }
    return false;
}

// The caller's buffer must hold 33 bytes. Returns the number written, tag included: 21 for a hash,
// 33 for a key, or 0 with the buffer untouched when no short form fits.
unsigned int CScriptCompressor::CompressTo(unsigned char* out) const
{
    CKeyID keyID;
    if (IsToKeyID(keyID)) {
        out[0] = 0x00;
        std::memcpy(out + 1, keyID.begin(), 20);
        return 21;
    }
    CScriptID scriptID;
    if (IsToScriptID(scriptID)) {
        out[0] = 0x01;
        std::memcpy(out + 1, scriptID.begin(), 20);
        return 21;
    }
    CPubKey pubkey;
    if (IsToPubKey(pubkey)) {
        // A compressed key's prefix serves as its tag. For a 65-byte key, byte 64 is the last byte
        // of y and its low bit goes into the tag: a y ending in 0x07 gives 0x05, one ending in
        // 0x06 gives 0x04.
        if (pubkey[0] == 0x02 || pubkey[0] == 0x03)
            out[0] = pubkey[0];
        else
            out[0] = 0x04 | (pubkey[64] & 0x01);
        std::memcpy(out + 1, &pubkey[1], 32);
        return 33;
    }
    return 0;
}

// On false, out keeps its former contents.
bool CScriptCompressor::Compress(std::vector<unsigned char>& out) const
{
    unsigned char buf[33];
    const unsigned int n = CompressTo(buf);
    if (n == 0)
        return false;
    out.assign(buf, buf + n);
    return true;
}

// Payload bytes that follow a tag, the tag itself not counted: 21 - 1 = 20 for hashes and 33 - 1 =
// 32 for keys. Zero means that the value is not a tag of a short form.
unsigned int CScriptCompressor::GetSpecialSize(unsigned int nSize)
{
    if (nSize == 0 || nSize == 1)
        return 20;
    if (nSize >= 2 && nSize <= 5)
        return 32;
    return 0;
}

// Reads 20 or 32 bytes from in without a length, so the caller must guarantee them; Decompress
// does so through GetSpecialSize.
bool CScriptCompressor::DecompressFrom(unsigned int nSize, const unsigned char* in)
{
    switch (nSize) {
    case 0x00:
        script.resize(25);
        script[0] = OP_DUP;
        script[1] = OP_HASH160;
        script[2] = 20;
        std::memcpy(&script[3], in, 20);
        script[23] = OP_EQUALVERIFY;
        script[24] = OP_CHECKSIG;
        return true;
    case 0x01:
        script.resize(23);
        script[0] = OP_HASH160;
        script[1] = 20;
        std::memcpy(&script[2], in, 20);
        script[22] = OP_EQUAL;
        return true;
    case 0x02:
    case 0x03:
        script.resize(35);
        script[0] = 33;
        script[1] = (unsigned char)nSize;
        std::memcpy(&script[2], in, 32);
        script[34] = OP_CHECKSIG;
        return true;
    case 0x04:
    case 0x05: {
        unsigned char vch[33];
        // Turns tag 4 or 5 into the compressed prefix 2 or 3, which carries the same parity of y.
        vch[0] = (unsigned char)(nSize - 2);
        std::memcpy(&vch[1], in, 32);
        CPubKey pubkey(&vch[0], &vch[33]);
        // Fails when no curve point has this x coordinate. The script has not been touched yet at
        // this point.
        if (!pubkey.Decompress())
            return false;
        assert(pubkey.size() == 65);
        script.resize(67);
        script[0] = 65;
        std::memcpy(&script[1], pubkey.begin(), 65);
        script[66] = OP_CHECKSIG;
        return true;
    }
    }
    return false;
}

// The input excludes the tag, which arrives as nSize. Surplus bytes are ignored, while tag 3 with
// only 31 bytes is refused before anything is read.
bool CScriptCompressor::Decompress(unsigned int nSize, const std::vector<unsigned char>& in)
{
    const unsigned int nSpecial = GetSpecialSize(nSize);
    if (nSpecial == 0 || in.size() < nSpecial)
        return false;
    return DecompressFrom(nSize, in.data());
}

// The limit is inclusive. The 64-bit parameter lets a huge size be compared before it is narrowed.
bool CScriptCompressor::IsRawSizeAcceptable(uint64 nSize)
{
    return nSize <= MAX_BLOCK_BYTES;
}

// Never returns normally; psz becomes the argument of the exception.
void CScriptCompressor::FailRead(const char* psz)
{
    throw StreamFailure(psz);
}
