/*
 * Checks signed alerts, stores the accepted ones by hash and answers which of them concern this
 * node or a peer. ProcessAlert is the way in: CheckSignature verifies the raw bytes and only then
 * fills the body fields, on which the effect, cancel and version tests depend. An accepted alert
 * first removes those it cancels, then is stored unless a stored one cancels it. GetAlertWarning
 * and getAlertByHash later read the same map, each under cs_mapAlerts. RelayTo works from the
 * alert and the peer's own set of known hashes, without the map.
 */
#include "net/alert.h"

#include "chain/params.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "net/node.h"
#include "support/ui_interface.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/thread/thread.hpp>

#include <climits>
#include <mutex>

std::map<uint256, CAlert> mapAlerts;
CRecursiveMutex cs_mapAlerts;

namespace {

std::mutex mutexAlertKeyOverride;
std::vector<unsigned char> vchAlertKeyOverride;

const char* const KEY_COMPROMISED_TEXT = "URGENT: Alert key compromised, upgrade required";

std::string OurSubVersion()
{
    return FormatSubVersion(CLIENT_NAME, CLIENT_VERSION_NUMBER, std::vector<std::string>());
}

} // namespace

std::vector<unsigned char> GetAlertPubKey()
{
    {
        std::lock_guard<std::mutex> lock(mutexAlertKeyOverride);
        if (!vchAlertKeyOverride.empty())
            return vchAlertKeyOverride;
    }
    return ParseHex(fTestNet ? ALERT_PUBKEY_TESTNET_HEX : ALERT_PUBKEY_MAIN_HEX);
}

void SetAlertPubKeyForTests(const std::vector<unsigned char>& vchPubKey)
{
    std::lock_guard<std::mutex> lock(mutexAlertKeyOverride);
    vchAlertKeyOverride = vchPubKey;
}

void CUnsignedAlert::SetNull()
{
    nVersion = 1;
    nRelayUntil = 0;
    // Zero is what IsNull tests for, and it also keeps a cleared alert out of effect.
    nExpiration = 0;
    nID = 0;
    nCancel = 0;
    setCancel.clear();
    nMinVer = 0;
    nMaxVer = 0;
    setSubVer.clear();
    nPriority = 0;

    strComment.clear();
    strStatusBar.clear();
    strExtra.clear();
}

void CAlert::SetNull()
{
    CUnsignedAlert::SetNull();
    vchMessage.clear();
    vchSig.clear();
}

// Covers the signed bytes alone, so copies of one body with different signatures share a hash and
// count as the same alert.
uint256 CAlert::GetHash() const
{
    return Hash(vchMessage.begin(), vchMessage.end());
}

bool CAlert::IsInEffect() const
{
    return GetAdjustedTime() < nExpiration;
}

// An alert that has expired cancels nothing. With nCancel 10 and setCancel {15}, IDs up to 10 and
// ID 15 are cancelled, while 11 to 14 stay.
bool CAlert::Cancels(const CAlert& alert) const
{
    if (!IsInEffect())
        return false;
    return alert.nID <= nCancel || setCancel.count(alert.nID) > 0;
}

// Both version bounds are inclusive, and the sub-version must match a listed string exactly.
bool CAlert::AppliesTo(int nVersionIn, const std::string& strSubVerIn) const
{
    return IsInEffect() && nMinVer <= nVersionIn && nVersionIn <= nMaxVer &&
           (setSubVer.empty() || setSubVer.count(strSubVerIn) > 0);
}

bool CAlert::AppliesToMe() const
{
    return AppliesTo(NET_PROTOCOL_VERSION, OurSubVersion());
}

bool CAlert::RelayTo(CNode* pnode) const
{
    if (!IsInEffect())
        return false;
    // Once per peer; an alert a peer sent us is already in its set.
    const uint256 hash = GetHash();
    // The hash is recorded before the audience is tested, so a peer the alert was withheld from is
    // not considered again either.
    if (!pnode->setAlertsKnown.insert(hash).second)
        return false;
    if (AppliesTo(pnode->nVersion, pnode->strSubVerRaw) || AppliesToMe() || GetAdjustedTime() < nRelayUntil) {
        pnode->PushMessage("alert", *this);
        return true;
    }
    return false;
}

// The hash that is verified is the alert's identity as well. The body is parsed only after the
// signature holds; until then the fields keep their earlier values, which for a fresh alert are
// the null ones.
bool CAlert::CheckSignature()
{
    const CPubKey key(GetAlertPubKey());
    if (!key.Verify(GetHash(), vchSig))
        return error("CAlert::CheckSignature() : verify signature failed");

    CDataStream sMsg(vchMessage, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    sMsg >> *(CUnsignedAlert*)this;
    return true;
}

CAlert CAlert::getAlertByHash(const uint256& hash)
{
    // Stays null when the hash is not found. Returning a copy lets the caller use it after the
    // lock is released, even if ProcessAlert erases the stored one.
    CAlert retval;
    {
        LOCK(cs_mapAlerts);
        std::map<uint256, CAlert>::const_iterator mi = mapAlerts.find(hash);
        if (mi != mapAlerts.end())
            retval = mi->second;
    }
    return retval;
}

std::string FormatAlertNotifyCommand(const std::string& strCommand, const std::string& strStatusBar)
{
    // The safe set holds no quote, backslash, dollar or backquote, so the
    // quoted text is one word to the shell, taken literally.
    const std::string strQuoted = "'" + SanitizeString(strStatusBar) + "'";
    std::string strResult;
    strResult.reserve(strCommand.size() + strQuoted.size());
    size_t nPos = 0;
    while (true) {
        const size_t nFound = strCommand.find("%s", nPos);
        if (nFound == std::string::npos)
            break;
        strResult.append(strCommand, nPos, nFound - nPos);
        strResult += strQuoted;
        // Resumes after the two characters of the placeholder in the command, so inserted text is
        // never searched itself. With the text ok, "notify %s now" becomes "notify 'ok' now".
        nPos = nFound + 2;
    }
    strResult.append(strCommand, nPos, std::string::npos);
    return strResult;
}

bool CAlert::ProcessAlert(bool fThread)
{
    if (!CheckSignature())
        return false;
    // Has to follow CheckSignature, because nExpiration comes from the body read there.
    if (!IsInEffect())
        return false;

    // The key-compromised alert, the only one with the largest ID, must be
    // exactly the fixed one: whoever holds the key could otherwise cancel
    // every other alert for good.
    if (nID == INT_MAX) {
        // With nCancel at INT_MAX - 1 this alert cancels every other ID but not its own, since
        // INT_MAX is above that limit.
        if (!(nExpiration == INT_MAX && nCancel == (INT_MAX - 1) && nMinVer == 0 && nMaxVer == INT_MAX &&
                setSubVer.empty() && nPriority == INT_MAX && strStatusBar == KEY_COMPROMISED_TEXT))
            return false;
    }

    {
        LOCK(cs_mapAlerts);
        // Cancel what this one cancels, and drop what has expired.
        for (std::map<uint256, CAlert>::iterator mi = mapAlerts.begin(); mi != mapAlerts.end();) {
            const CAlert& alert = mi->second;
            if (Cancels(alert)) {
                OutputDebugStringF("cancelling alert %d\n", alert.nID);
                // Listeners are told before the erase, while the key and the alert reference still
                // point into a live element.
                uiInterface.NotifyAlertChanged((*mi).first, CT_DELETED);
                // The iterator moves on before its old element is erased, as erasing invalidates
                // only that element's iterator.
                mapAlerts.erase(mi++);
            } else if (!alert.IsInEffect()) {
                OutputDebugStringF("expiring alert %d\n", alert.nID);
                uiInterface.NotifyAlertChanged((*mi).first, CT_DELETED);
                mapAlerts.erase(mi++);
            } else {
                mi++;
            }
        }

        // Expired entries are already gone here. Removals made by the loop above stand even if the
        // new alert is then turned down.
        for (const std::pair<const uint256, CAlert>& item : mapAlerts) {
            if (item.second.Cancels(*this)) {
                OutputDebugStringF("alert already cancelled by %d\n", item.second.nID);
                return false;
            }
        }

        const uint256 hash = GetHash();
        mapAlerts.insert(std::make_pair(hash, *this));

        if (AppliesToMe()) {
            uiInterface.NotifyAlertChanged(hash, CT_NEW);
            const std::string strCmd = GetArg("-alertnotify", "");
            if (!strCmd.empty()) {
                const std::string strRun = FormatAlertNotifyCommand(strCmd, strStatusBar);
                if (fThread) {
                    try {
                        // The command string is captured by value, because the detached thread can
                        // outlive this scope. Failing to start the thread is only logged, and the
                        // alert remains accepted.
                        boost::thread([strRun] { runCommand(strRun); }).detach();
                    } catch (boost::thread_resource_error& e) {
                        OutputDebugStringF("Error creating thread: %s\n", e.what());
                    }
                } else {
                    runCommand(strRun);
                }
            }
        }
    }

    OutputDebugStringF("accepted alert %d, AppliesToMe()=%d\n", nID, AppliesToMe());
    return true;
}

// The caller's nPriority is the floor to beat. The comparison is strict, so of equal priorities
// the first in map order wins: starting at 0, priorities 5, 3, 5 leave the text of the first.
bool GetAlertWarning(int& nPriority, std::string& strStatusBar)
{
    bool fTaken = false;
    LOCK(cs_mapAlerts);
    for (const std::pair<const uint256, CAlert>& item : mapAlerts) {
        const CAlert& alert = item.second;
        if (alert.AppliesToMe() && alert.nPriority > nPriority) {
            nPriority = alert.nPriority;
            strStatusBar = alert.strStatusBar;
            fTaken = true;
        }
    }
    return fTaken;
}
