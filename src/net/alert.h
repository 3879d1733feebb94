// Network alerts: signed notices that peers pass on, shown in the status
// bar and the warnings while they are in effect.
#ifndef QUILLMARK_NET_ALERT_H
#define QUILLMARK_NET_ALERT_H

#include "support/compat.h"
#include "support/serialize.h"
#include "support/sync.h"
#include "support/uint256.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class CNode;

// The body of an alert, in its serialized order.
class CUnsignedAlert
{
public:
    int nVersion;
    int64 nRelayUntil; // relayed to every peer until this adjusted time
    int64 nExpiration; // in effect while the adjusted time is before it
    int nID;
    int nCancel; // cancels every alert whose nID is at most this
    std::set<int> setCancel;
    int nMinVer; // peer protocol versions it applies to
    int nMaxVer;
    std::set<std::string> setSubVer; // sub-versions it applies to; empty = all
    int nPriority;

    std::string strComment;
    std::string strStatusBar;
    std::string strExtra;

    CUnsignedAlert() { SetNull(); }

    void SetNull();

    // The record's nVersion, not the stream's version of the same name.
    IMPLEMENT_SERIALIZE(
        READWRITE(this->nVersion);
        READWRITE(nRelayUntil);
        READWRITE(nExpiration);
        READWRITE(nID);
        READWRITE(nCancel);
        READWRITE(setCancel);
        READWRITE(nMinVer);
        READWRITE(nMaxVer);
        READWRITE(setSubVer);
        READWRITE(nPriority);
        READWRITE(strComment);
        READWRITE(strStatusBar);
        READWRITE(strExtra);
    )
};

// A received alert: the body bytes exactly as signed, and the signature. The
// body fields are filled from vchMessage by CheckSignature.
class CAlert : public CUnsignedAlert
{
public:
    std::vector<unsigned char> vchMessage;
    std::vector<unsigned char> vchSig;

    CAlert() { SetNull(); }

    IMPLEMENT_SERIALIZE(
        READWRITE(vchMessage);
        READWRITE(vchSig);
    )

    void SetNull();
    bool IsNull() const { return nExpiration == 0; }
    uint256 GetHash() const;
    bool IsInEffect() const;
    bool Cancels(const CAlert& alert) const;
    bool AppliesTo(int nVersionIn, const std::string& strSubVerIn) const;
    bool AppliesToMe() const;
    // Sends the alert to the peer at most once, when it concerns the peer
    // or us or its relay time has not passed.
    bool RelayTo(CNode* pnode) const;
    // Checks the signature with the network's alert key and reads the body.
    // A body shorter than its fields throws the stream's read failure.
    bool CheckSignature();
    // fThread runs the "-alertnotify" command on a thread of its own.
    bool ProcessAlert(bool fThread = true);

    // A copy of the stored alert with that hash, or a null alert.
    static CAlert getAlertByHash(const uint256& hash);
};

// The accepted alerts by hash; cs_mapAlerts guards them.
extern std::map<uint256, CAlert> mapAlerts;
extern CRecursiveMutex cs_mapAlerts;

// The network's alert key (uncompressed public key bytes).
std::vector<unsigned char> GetAlertPubKey();
// Tests only: alerts are checked against this key instead; an empty vector
// puts the network's key back.
void SetAlertPubKeyForTests(const std::vector<unsigned char>& vchPubKey);

// The "-alertnotify" command for a status text: every "%s" becomes the
// text, reduced to its safe characters and put between single quotes.
std::string FormatAlertNotifyCommand(const std::string& strCommand, const std::string& strStatusBar);

// For the status warnings: walks the stored alerts in map order and takes
// every one that applies to us with a priority above nPriority, raising
// nPriority and replacing strStatusBar. True when one was taken.
bool GetAlertWarning(int& nPriority, std::string& strStatusBar);

#endif
