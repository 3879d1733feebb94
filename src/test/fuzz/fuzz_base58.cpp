// Base58 and Base58Check text as users type it: the decoders against a
// plain reference, encode and decode round trips both ways, and the
// address and private-key texts of either network.
#include "test/fuzz/fuzz.h"

#include "crypto/key.h"
#include "script/base58.h"
#include "support/util.h"

#include <cstring>
#include <string>

namespace {

typedef std::vector<unsigned char> Bytes;

const char* const pszAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return,
// with no dependence on the locale.
bool IsSpaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits between the white space at either end, or false when
// anything else stands in the text.
bool ReferenceDigits(const char* psz, std::string& strDigits)
{
    while (*psz && IsSpaceChar(*psz))
        psz++;
    const char* pbegin = psz;
    // strchr also finds the terminating zero of the alphabet, so without the test of *psz first
    // this loop would run past the end of the text.
    while (*psz && std::strchr(pszAlphabet, *psz) != nullptr)
        psz++;
    // The digits are handed out even when the text is then refused for what follows them.
    strDigits.assign(pbegin, psz);
    while (*psz && IsSpaceChar(*psz))
        psz++;
    return *psz == 0;
}

// Schoolbook conversion, one digit at a time.
bool ReferenceDecode(const char* psz, Bytes& vchOut)
{
    std::string strDigits;
    vchOut.clear();
    if (!ReferenceDigits(psz, strDigits))
        return false;
    Bytes vchNumber; // big-endian, no leading zero
    for (char c : strDigits) {
        unsigned int nCarry = (unsigned int)(std::strchr(pszAlphabet, c) - pszAlphabet);
        for (auto it = vchNumber.rbegin(); it != vchNumber.rend(); ++it) {
            // The carry stays at 57 or less: (58 * 255 + 57) >> 8 is 57, so nothing overflows. For
            // "21" the '2' leaves the byte 1, then the '1' makes it 58 * 1 + 0 = 0x3a.
            nCarry += 58 * (unsigned int)*it;
            *it = (unsigned char)nCarry;
            nCarry >>= 8;
        }
        // A leading '1' has the value 0 and inserts nothing here, which keeps vchNumber free of
        // leading zeros.
        while (nCarry) {
            vchNumber.insert(vchNumber.begin(), (unsigned char)nCarry);
            nCarry >>= 8;
        }
    }
    // Leading '1' digits are lost in the number, so each is put back as one zero byte: "112" gives
    // 00 00 01.
    size_t nZeros = 0;
    while (nZeros < strDigits.size() && strDigits[nZeros] == pszAlphabet[0])
        nZeros++;
    vchOut.assign(nZeros, 0);
    vchOut.insert(vchOut.end(), vchNumber.begin(), vchNumber.end());
    return true;
}

// Long division by 58, repeated until the quotient is empty; each pass yields the next digit from
// the right. The bytes 01 00 (256) give quotient 4 and remainder 24, 'R', then 4 gives '5': "5R".
std::string ReferenceEncode(const Bytes& vch)
{
    size_t nZeros = 0;
    while (nZeros < vch.size() && vch[nZeros] == 0)
        nZeros++;
    Bytes vchNumber(vch.begin() + nZeros, vch.end());
    std::string strDigits;
    while (!vchNumber.empty()) {
        unsigned int nRemainder = 0;
        Bytes vchQuotient;
        for (unsigned char b : vchNumber) {
            nRemainder = nRemainder * 256 + b;
            // Leading zeros of the quotient are dropped; if they were kept, vchNumber would never
            // become empty and the outer loop would not end.
            if (!vchQuotient.empty() || nRemainder / 58)
                vchQuotient.push_back((unsigned char)(nRemainder / 58));
            nRemainder %= 58;
        }
        strDigits.insert(strDigits.begin(), pszAlphabet[nRemainder]);
        vchNumber.swap(vchQuotient);
    }
    return std::string(nZeros, pszAlphabet[0]) + strDigits;
}

template <typename T>
std::string Text(const T& vch)
{
    return "\"" + std::string(vch.begin(), vch.end()) + "\"";
}

// Expects text that has already passed DecodeBase58Check. strDigits is that text without its outer
// white space, the form ToString has to reproduce.
void CheckAddress(const char* psz, const std::string& strDigits)
{
    CVantrelAddress address;
    if (!address.SetString(psz)) {
        if (address.IsValid() || !address.ToString().empty())
            FuzzFail("a refused address text leaves data behind: " + Text(strDigits));
        return;
    }
    if (address.ToString() != strDigits)
        FuzzFail("an address text does not write back: " + Text(strDigits));
    const CDestination dest = address.Get();
    // SetString can succeed on data that is no valid address; its destination must then be the
    // variant's first alternative, index 0.
    if (!address.IsValid()) {
        if (dest.which() != 0)
            FuzzFail("an invalid address has a destination: " + Text(strDigits));
        return;
    }
    if (CVantrelAddress(dest).ToString() != strDigits)
        FuzzFail("an address's destination writes another text: " + Text(strDigits));
    CKeyID keyID;
    if (address.GetKeyID(keyID) != (dest.type() == typeid(CKeyID)))
        FuzzFail("GetKeyID disagrees with the destination: " + Text(strDigits));
}

// A refusal is an ordinary result here, since checked text may just as well hold an address.
void CheckSecret(const char* psz, const std::string& strDigits)
{
    CVantrelSecret secret;
    if (!secret.SetString(psz))
        return;
    if (!secret.IsValid() || secret.ToString() != strDigits)
        FuzzFail("a secret text does not write back: " + Text(strDigits));
    const CKey key = secret.GetKey();
    // Text that is accepted as a secret may still give no valid key, and then there is nothing to
    // write back.
    if (!key.IsValid())
        return;
    if (CVantrelSecret(key).ToString() != strDigits)
        FuzzFail("a secret's key writes another text: " + Text(strDigits));
}

} // namespace

QM_FUZZ_TARGET()
{
    uint8_t nMode = 0;
    input.ReadByte(nMode);
    // Set anew for every input, so that the network never carries over from the input before; an
    // empty input leaves nMode at 0.
    fTestNet = (nMode & 1) != 0;
    const Bytes vchInput = input.ReadRest();
    // The decoders read up to the first zero byte, as C text.
    const std::string strText(vchInput.begin(), vchInput.end());
    const char* psz = strText.c_str();

    Bytes vchOurs, vchRef;
    const bool fOurs = DecodeBase58(psz, vchOurs);
    // The bytes are compared after a refusal too: the reference leaves its output empty then, and
    // the decoder must do the same.
    if (fOurs != ReferenceDecode(psz, vchRef) || vchOurs != vchRef)
        FuzzFail("DecodeBase58 disagrees with the reference: " + Text(strText));
    std::string strDigits;
    ReferenceDigits(psz, strDigits);
    if (fOurs && EncodeBase58(vchOurs) != strDigits)
        FuzzFail("decoded text does not encode back: " + Text(strText));

    std::vector<unsigned char> vchCheck;
    if (DecodeBase58Check(psz, vchCheck)) {
        // The checksum is the last 4 bytes, so the payload must be the plain decoding's beginning.
        if (!fOurs || vchCheck.size() + 4 != vchOurs.size() ||
            !std::equal(vchCheck.begin(), vchCheck.end(), vchOurs.begin()))
            FuzzFail("DecodeBase58Check is not DecodeBase58 less the checksum: " + Text(strText));
        if (EncodeBase58Check(vchCheck) != strDigits)
            FuzzFail("checked text does not encode back: " + Text(strText));
        CheckAddress(psz, strDigits);
        CheckSecret(psz, strDigits);
    } else if (!vchCheck.empty()) {
        FuzzFail("a refused checked text leaves bytes: " + Text(strText));
    }

    // The other way round: the input's bytes encoded, then decoded.
    const std::string strEncoded = EncodeBase58(vchInput);
    if (strEncoded != ReferenceEncode(vchInput))
        FuzzFail("EncodeBase58 disagrees with the reference: " + HexStr(vchInput));
    if (!DecodeBase58(strEncoded, vchOurs) || vchOurs != vchInput)
        FuzzFail("encoded bytes do not decode back: " + HexStr(vchInput));
    // Unlike the text above, these bytes may contain zeros anywhere, and an empty input must
    // survive the round trip as well.
    if (!DecodeBase58Check(EncodeBase58Check(vchInput), vchCheck) || vchCheck != vchInput)
        FuzzFail("check-encoded bytes do not decode back: " + HexStr(vchInput));
}
