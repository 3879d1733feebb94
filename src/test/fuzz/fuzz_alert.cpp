// Alerts: the body read by its own reader (read, write, read gives the same
// value and bytes), then bodies signed here with a key that the alert check
// is pointed at, so that ProcessAlert gets past the signature: expiry, the
// "key compromised" rule, cancelling, the map of alerts, AppliesTo and the
// relay to a peer. The alert map starts empty for every input.
//
// Input: alerts, each three control bytes (see the Ctl* flags), a u16
// little-endian body length and the body; a length past the end takes the
// rest.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/alert.h"
#include "net/messages.h"

#include <climits>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Control byte 1.
enum {
    CTL_IN_EFFECT = 1,       // expires in the future
    CTL_RELAY = 2,           // relay time in the future
    CTL_SMALL_IDS = 4,       // nID and nCancel from control byte 2
    CTL_ALL_VERSIONS = 8,    // every protocol version
    CTL_OUR_SUBVER = 16,     // our sub-version in setSubVer
    CTL_KEY_COMPROMISED = 32, // the fixed fields of the final alert
    CTL_WRONG_KEY = 64,      // signed with another key
    CTL_RAW_BODY = 128,      // the body bytes signed as they are
};
// Control byte 3.
enum {
    CTL_AS_MESSAGE = 1, // through ProcessMessage from a peer
    CTL_CANCEL_SET = 2, // control byte 2's high nibble into setCancel
};

CKey MakeKey(unsigned char ch)
{
    unsigned char vch[32];
    std::memset(vch, ch, sizeof(vch));
    CKey key;
    key.Set(vch, vch + sizeof(vch), false);
    return key;
}

const CKey& AlertKey()
{
    static const CKey key = MakeKey(0x42);
    return key;
}

const CKey& OtherKey()
{
    static const CKey key = MakeKey(0x43);
    return key;
}

void TargetInit()
{
    fNameLookup = false;
    SetAlertPubKeyForTests(AlertKey().GetPubKey().Raw());
}

Bytes WriteBody(const CUnsignedAlert& body)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << body;
    return Bytes(ss.begin(), ss.end());
}

bool SameBody(const CUnsignedAlert& a, const CUnsignedAlert& b)
{
    return a.nVersion == b.nVersion && a.nRelayUntil == b.nRelayUntil && a.nExpiration == b.nExpiration &&
           a.nID == b.nID && a.nCancel == b.nCancel && a.setCancel == b.setCancel && a.nMinVer == b.nMinVer &&
           a.nMaxVer == b.nMaxVer && a.setSubVer == b.setSubVer && a.nPriority == b.nPriority &&
           a.strComment == b.strComment && a.strStatusBar == b.strStatusBar && a.strExtra == b.strExtra;
}

// Read, write, read: the same body and the same bytes. False for bytes
// that hold no body.
bool ReadBody(const Bytes& vBody, CUnsignedAlert& body)
{
    CDataStream ss((const char*)vBody.data(), (const char*)vBody.data() + vBody.size(), STREAM_NETWORK,
                   NET_PROTOCOL_VERSION);
    try {
        ss >> body;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    const Bytes vWritten = WriteBody(body);
    CDataStream ssAgain((const char*)vWritten.data(), (const char*)vWritten.data() + vWritten.size(),
                        STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CUnsignedAlert bodyAgain;
    ssAgain >> bodyAgain;
    if (!ssAgain.empty() || !SameBody(body, bodyAgain) || WriteBody(bodyAgain) != vWritten)
        FuzzFail("the alert body does not read back as written");
    // The bytes read need not come back: a set's members may arrive in any
    // order or repeated, and the writer puts them in order. The signature
    // covers the bytes as received, never a rewrite.
    return true;
}

void CheckAppliesTo(const CAlert& alert, int nVersion, const std::string& strSubVer)
{
    const bool fExpected = alert.IsInEffect() && alert.nMinVer <= nVersion && nVersion <= alert.nMaxVer &&
                           (alert.setSubVer.empty() || alert.setSubVer.count(strSubVer));
    if (alert.AppliesTo(nVersion, strSubVer) != fExpected)
        FuzzFail("AppliesTo(" + std::to_string(nVersion) + ", " + strSubVer + ") is wrong");
}

// No two stored alerts cancel one another: an alert cancelled by a stored
// one is refused, and one that cancels stored alerts removes them.
void CheckMap()
{
    LOCK(cs_mapAlerts);
    for (const auto& a : mapAlerts) {
        if (a.first != a.second.GetHash())
            FuzzFail("an alert stored under another hash");
        for (const auto& b : mapAlerts)
            if (a.first != b.first && a.second.Cancels(b.second))
                FuzzFail("a stored alert cancels another stored alert");
    }
}

} // namespace

QM_FUZZ_TARGET_INIT(TargetInit)
{
    SetMockTime(1600000000);
    const int64 nNow = GetAdjustedTime();
    const std::string strOurSubVer = FormatSubVersion(CLIENT_NAME, CLIENT_VERSION_NUMBER, std::vector<std::string>());
    FuzzPeer peer(true);
    peer->nVersion = NET_PROTOCOL_VERSION;
    peer->strSubVerRaw = "/Peer:1.0/";

    uint8_t nCtl1;
    for (int n = 0; n < 8 && input.ReadByte(nCtl1); n++) {
        uint8_t nCtl2 = 0, nCtl3 = 0, nLo = 0, nHi = 0;
        input.ReadByte(nCtl2);
        input.ReadByte(nCtl3);
        input.ReadByte(nLo);
        input.ReadByte(nHi);
        Bytes vBody;
        if (!input.ReadBytes((size_t)nLo | (size_t)nHi << 8, vBody))
            vBody = input.ReadRest();

        CUnsignedAlert body;
        const bool fBody = ReadBody(vBody, body);
        CAlert alert;
        if (fBody && !(nCtl1 & CTL_RAW_BODY)) {
            if (nCtl1 & CTL_IN_EFFECT)
                body.nExpiration = nNow + 1 + nCtl2;
            if (nCtl1 & CTL_RELAY)
                body.nRelayUntil = nNow + 1 + nCtl2;
            if (nCtl1 & CTL_SMALL_IDS) {
                body.nID = nCtl2 & 0x0f;
                body.nCancel = nCtl2 >> 4;
            }
            if (nCtl3 & CTL_CANCEL_SET)
                body.setCancel.insert(nCtl2 >> 4);
            if (nCtl1 & CTL_ALL_VERSIONS) {
                body.nMinVer = 0;
                body.nMaxVer = INT_MAX;
            }
            if (nCtl1 & CTL_OUR_SUBVER)
                body.setSubVer.insert(strOurSubVer);
            if (nCtl1 & CTL_KEY_COMPROMISED) {
                body.nID = INT_MAX;
                body.nExpiration = INT_MAX;
                body.nCancel = INT_MAX - 1;
                body.nMinVer = 0;
                body.nMaxVer = INT_MAX;
                body.setSubVer.clear();
                body.nPriority = INT_MAX;
                body.strStatusBar = "URGENT: Alert key compromised, upgrade required";
            }
            alert.vchMessage = WriteBody(body);
        } else {
            alert.vchMessage = vBody;
        }
        const uint256 hash = alert.GetHash();
        const bool fWrongKey = (nCtl1 & CTL_WRONG_KEY) != 0;
        if (!(fWrongKey ? OtherKey() : AlertKey()).Sign(hash, alert.vchSig))
            FuzzFail("signing failed");

        // The message form reads back as written.
        CDataStream ssAlert(STREAM_NETWORK, NET_PROTOCOL_VERSION);
        ssAlert << alert;
        {
            CDataStream ssCopy(ssAlert);
            CAlert alertAgain;
            ssCopy >> alertAgain;
            if (!ssCopy.empty() || alertAgain.vchMessage != alert.vchMessage || alertAgain.vchSig != alert.vchSig)
                FuzzFail("the alert message does not read back as written");
        }

        bool fAccepted = false;
        bool fThrew = false;
        try {
            if (nCtl3 & CTL_AS_MESSAGE) {
                LOCK(cs_main);
                peer->setAlertsKnown.clear();
                if (!ProcessMessage(peer.Node(), "alert", ssAlert))
                    FuzzFail("an alert message was refused");
                LOCK(cs_mapAlerts);
                fAccepted = mapAlerts.count(hash) != 0;
            } else {
                fAccepted = alert.ProcessAlert(false);
            }
        } catch (const std::ios_base::failure&) {
            // A body shorter than its fields; the message loop logs it.
            fThrew = true;
        }
        peer.Drain();

        if (fAccepted && fWrongKey)
            FuzzFail("an alert signed with another key was accepted");
        if (fThrew && fBody && !(nCtl1 & CTL_RAW_BODY))
            FuzzFail("a well-formed alert body failed to read");
        const CAlert stored = CAlert::getAlertByHash(hash);
        if (fAccepted && !(nCtl3 & CTL_AS_MESSAGE)) {
            if (stored.IsNull())
                FuzzFail("an accepted alert is not stored");
            if (!alert.IsInEffect())
                FuzzFail("an alert not in effect was accepted");
            CUnsignedAlert bodyRead;
            if (!ReadBody(alert.vchMessage, bodyRead) || !SameBody(bodyRead, alert) || !SameBody(bodyRead, stored))
                FuzzFail("an accepted alert holds another body than it was signed with");
            if (alert.nID == INT_MAX &&
                (alert.nCancel != INT_MAX - 1 || alert.strStatusBar != "URGENT: Alert key compromised, upgrade required"))
                FuzzFail("a final alert without its fixed fields was accepted");

            CheckAppliesTo(alert, NET_PROTOCOL_VERSION, strOurSubVer);
            CheckAppliesTo(alert, alert.nMinVer, "/Peer:1.0/");
            CheckAppliesTo(alert, alert.nMaxVer, "");
            if (alert.nMinVer > INT_MIN)
                CheckAppliesTo(alert, alert.nMinVer - 1, strOurSubVer);

            // Relayed once to a new peer, when it concerns the peer or us
            // or its relay time has not passed.
            FuzzPeer peerNew(true, false);
            peerNew->nVersion = NET_PROTOCOL_VERSION;
            peerNew->strSubVerRaw = "/Peer:1.0/";
            const bool fExpected =
                alert.AppliesTo(NET_PROTOCOL_VERSION, "/Peer:1.0/") || alert.AppliesToMe() || nNow < alert.nRelayUntil;
            if (alert.RelayTo(peerNew.Node()) != fExpected)
                FuzzFail("relayed to a new peer against the rules");
            if (alert.RelayTo(peerNew.Node()))
                FuzzFail("relayed twice to the same peer");
            peerNew.Drain();
        }
        if (!stored.IsNull() && stored.GetHash() != hash)
            FuzzFail("getAlertByHash gave another alert");
        CheckMap();
    }

    LOCK(cs_mapAlerts);
    mapAlerts.clear();
}
