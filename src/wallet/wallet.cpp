#include "wallet/wallet.h"

#include <cstdlib>

void WriteOrderPos(const int64& nOrderPos, NoteMap& mapNotes)
{
    if (nOrderPos == -1)
        return;
    mapNotes["n"] = strprintf("%lld", nOrderPos);
}

void ReadOrderPos(int64& nOrderPos, NoteMap& mapNotes)
{
    NoteMap::const_iterator it = mapNotes.find("n");
    if (it == mapNotes.end()) {
        nOrderPos = -1;
        return;
    }
    nOrderPos = strtoll(it->second.c_str(), nullptr, 10);
}

//
// CWalletTx
//

void CWalletTx::Init(const CWallet* pwalletIn)
{
    pwallet = pwalletIn;
    vtxSupporting.clear();
    mapNotes.clear();
    vFormFields.clear();
    fTimeFromTx = 0;
    nTimeReceived = 0;
    nTimeSmart = 0;
    fCreatedHere = false;
    strFromAccount.clear();
    vfSpent.clear();
    nOrderPos = -1;
    fDebitKnown = false;
    fCreditKnown = false;
    fImmatureKnown = false;
    fAvailableKnown = false;
    fChangeKnown = false;
    nDebitSum = 0;
    nCreditSum = 0;
    nImmatureSum = 0;
    nAvailableSum = 0;
    nChangeSum = 0;
}

char CWalletTx::PutStoredNotes(NoteMap& mapStored) const
{
    mapStored["fromaccount"] = strFromAccount;

    std::string strSpent;
    strSpent.reserve(vfSpent.size());
    char fSpent = 0;
    for (char f : vfSpent) {
        strSpent += (f ? '1' : '0');
        if (f)
            fSpent = 1;
    }
    mapStored["spent"] = strSpent;

    WriteOrderPos(nOrderPos, mapStored);

    if (nTimeSmart)
        mapStored["timesmart"] = strprintf("%u", nTimeSmart);
    return fSpent;
}

void CWalletTx::TakeStoredNotes(char fSpent)
{
    NoteMap::const_iterator it = mapNotes.find("fromaccount");
    strFromAccount = (it == mapNotes.end()) ? std::string() : it->second;

    it = mapNotes.find("spent");
    if (it != mapNotes.end()) {
        for (char c : it->second)
            vfSpent.push_back(c != '0');
    } else {
        // Older records keep one byte for all outputs.
        vfSpent.assign(vout.size(), fSpent);
    }

    ReadOrderPos(nOrderPos, mapNotes);

    it = mapNotes.find("timesmart");
    nTimeSmart = (it == mapNotes.end()) ? 0 : (unsigned int)strtoll(it->second.c_str(), nullptr, 10);

    mapNotes.erase("fromaccount");
    mapNotes.erase("version");
    mapNotes.erase("spent");
    mapNotes.erase("n");
    mapNotes.erase("timesmart");
}

//
// CAccountingEntry
//

void CAccountingEntry::SetNull()
{
    strAccount.clear();
    nCreditDebit = 0;
    nTime = 0;
    strOtherAccount.clear();
    strComment.clear();
    mapNotes.clear();
    nOrderPos = -1;
    nEntryNumber = 0;
    vExtra.clear();
}

std::string CAccountingEntry::StoredComment(int nType, int nVersion) const
{
    NoteMap mapStored(mapNotes);
    WriteOrderPos(nOrderPos, mapStored);
    if (mapStored.empty() && vExtra.empty())
        return strComment;

    CDataStream ss(nType, nVersion);
    ss << mapStored;
    std::string str;
    str.reserve(strComment.size() + 1 + ss.size() + vExtra.size());
    str = strComment;
    str += '\0';
    str.append(ss.data(), ss.size());
    str.append(vExtra.begin(), vExtra.end());
    return str;
}

void CAccountingEntry::TakeStoredComment(int nType, int nVersion)
{
    mapNotes.clear();
    vExtra.clear();
    const size_t nSepPos = strComment.find('\0');
    if (nSepPos != std::string::npos) {
        CDataStream ss(strComment.data() + nSepPos + 1, strComment.data() + strComment.size(), nType, nVersion);
        ss >> mapNotes;
        vExtra.assign(ss.begin(), ss.end());
        strComment.erase(nSepPos);
    }
    ReadOrderPos(nOrderPos, mapNotes);
    mapNotes.erase("n");
}
