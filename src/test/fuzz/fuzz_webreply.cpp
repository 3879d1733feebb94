// The external-address web query's reply: the input is what the web
// service answers, replayed by a loopback server, read by GetMyExternalIP2
// as the product reads it. The verdict is held to a model of the line
// reading worked out on the bytes alone, so that a byte lost or added by
// the socket reading shows up; an address taken from a reply must be
// routable and survive its text form.
//
// Input: one flag byte (bit 0: no keyword, the first body line whole), then
// the reply.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/replay_server.h"

#include "net/local.h"
#include "net/netbase.h"
#include "support/util.h"

#include <cctype>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const char* const pszRequest = "GET / HTTP/1.1\r\n"
                               "Host: checkip.example\r\n"
                               "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
                               "Connection: close\r\n"
                               "\r\n";
const char* const pszKeyword = "Address:";
// A reply is read one byte per call: longer ones teach nothing new.
const size_t MAX_REPLY_BYTES = 1 << 16;

ReplayServer* pserver = nullptr;

void Init()
{
    fNameLookup = false;
    // The log lines are still formatted, but go nowhere: kept, they would
    // grow by megabytes a minute.
    if (symlink("/dev/null", (GetDataDir() / "debug.log").string().c_str()) != 0)
        fPrintToDebugger = true;
    nConnectTimeout = 10000;
    SetMockTime(1600000000);
    // The destination is our own server, reached without a proxy.
    for (int net = 0; net < NET_MAX; net++)
        SetProxy((enum Network)net, CService(), 0);
    SetNameProxy(CService(), 0);
    static ReplayServer server;
    pserver = &server;
}

// The lines as RecvLine hands them out: LF dropped, CR ends a line, a line
// is cut at 9000 bytes, and the end of the data gives the unfinished line.
std::vector<std::string> SplitLines(const std::string& strReply)
{
    std::vector<std::string> vLines;
    std::string strLine;
    for (const char c : strReply) {
        if (c == '\n')
            continue;
        if (c == '\r') {
            vLines.push_back(strLine);
            strLine.clear();
            continue;
        }
        strLine += c;
        if (strLine.size() >= 9000) {
            vLines.push_back(strLine);
            strLine.clear();
        }
    }
    if (!strLine.empty())
        vLines.push_back(strLine);
    return vLines;
}

// The answer's text, or false when the reply ends before it.
bool ExpectedText(const std::string& strReply, const char* pszKey, std::string& strText)
{
    const std::vector<std::string> vLines = SplitLines(strReply);
    size_t i = 0;
    while (i < vLines.size() && !vLines[i].empty())
        i++;
    if (i == vLines.size())
        return false;
    for (i++; i < vLines.size(); i++) {
        if (pszKey == nullptr) {
            strText = vLines[i];
            break;
        }
        const size_t nPos = vLines[i].find(pszKey);
        if (nPos != std::string::npos) {
            strText = vLines[i].substr(nPos + std::strlen(pszKey));
            break;
        }
    }
    if (i == vLines.size())
        return false;
    const size_t nMarkup = strText.find('<');
    if (nMarkup != std::string::npos)
        strText.resize(nMarkup);
    size_t nStart = 0;
    while (nStart < strText.size() && std::strchr(" \t\r\n", strText[nStart]) != nullptr && strText[nStart] != 0)
        nStart++;
    size_t nEnd = strText.size();
    while (nEnd > nStart && std::isspace((unsigned char)strText[nEnd - 1]))
        nEnd--;
    strText = strText.substr(nStart, nEnd - nStart);
    return true;
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    std::vector<unsigned char> vch = input.ReadRest();
    if (vch.size() > MAX_REPLY_BYTES)
        vch.resize(MAX_REPLY_BYTES);
    const std::string strReply(vch.begin(), vch.end());
    const char* pszKey = (nFlags & 1) ? nullptr : pszKeyword;

    pserver->Start(strReply);
    CNetAddr ip;
    const bool fGot = GetMyExternalIP2(pserver->Address(), pszRequest, pszKey, ip);
    if (!pserver->Finish())
        FuzzFail("the query never connected");
    // The request goes out whole before the reply is read.
    if (pserver->Received() != pszRequest)
        FuzzFail("request sent as [" + SanitizeString(pserver->Received()) + "]");

    std::string strText;
    bool fExpected = false;
    CNetAddr addrExpected;
    if (ExpectedText(strReply, pszKey, strText)) {
        addrExpected = CNetAddr(strText, false);
        fExpected = addrExpected.IsValid() && addrExpected.IsRoutable() && !addrExpected.IsTor();
    }
    if (fGot != fExpected)
        FuzzFail(strprintf("reply taken %d, expected %d (text [%s])", fGot, fExpected, SanitizeString(strText).c_str()));
    if (!fGot) {
        if (ip != CNetAddr())
            FuzzFail("a refused reply changed the address");
        return;
    }
    if (ip != addrExpected)
        FuzzFail("address " + ip.ToString() + ", expected " + addrExpected.ToString());
    if (!ip.IsValid() || !ip.IsRoutable() || ip.IsTor())
        FuzzFail("took the unusable address " + ip.ToString());
    // The address's text reads back to the same address.
    const CNetAddr ipAgain(ip.ToStringIP(), false);
    if (ipAgain != ip)
        FuzzFail("address " + ip.ToString() + " reads back as " + ipAgain.ToString());
}
