// The SOCKS4 and SOCKS5 replies: the input is what the proxy answers,
// replayed by a loopback server that every network's proxy setting points
// at, read by the product's connect functions. What the client sent must be
// the request for the destination, byte for byte; the verdict is held to a
// model of the replies worked out on the bytes alone; and a connection that
// succeeds must hand on exactly the bytes behind the reply, as the
// destination's stream.
//
// Input: a flag byte (bit 0: SOCKS5, else SOCKS4; bits 1-2: destination
// IPv4, IPv6, a name given as text, or an onion name; bit 4: a name longer
// by 200 bytes), the destination (4 or 16 address bytes and 2 port bytes;
// a name: its length byte and text; an onion name: 10 bytes and 2 port
// bytes), then the proxy's reply.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/replay_server.h"

#include "net/netbase.h"
#include "support/util.h"

#include <poll.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Short, yet long enough that a loaded machine never trips it: the proxy
// side always closes, so only a client that waits for nothing reaches it.
const int SOCKS_TIMEOUT_MILLIS = 3000;
const int DEFAULT_PORT = 2333;
const size_t MAX_REPLY_BYTES = 4096;

ReplayServer* pserver = nullptr;

void Init()
{
    fNameLookup = false;
    // The log lines are still formatted, but go nowhere: kept, they would
    // grow by megabytes a minute.
    if (symlink("/dev/null", (GetDataDir() / "debug.log").string().c_str()) != 0)
        fPrintToDebugger = true;
    nConnectTimeout = SOCKS_TIMEOUT_MILLIS;
    SetMockTime(1600000000);
    static ReplayServer server;
    pserver = &server;
}

void SetProxies(int nVersion)
{
    // Every network goes through the proxy, so no destination is ever
    // dialled directly.
    for (int net = 0; net < NET_MAX; net++)
        if (!SetProxy((enum Network)net, pserver->Address(), nVersion))
            FuzzFail("SetProxy refused the loopback proxy");
    if (!SetNameProxy(nVersion == 5 ? pserver->Address() : CService(), nVersion == 5 ? 5 : 0))
        FuzzFail("SetNameProxy refused the loopback proxy");
}

std::string Port(int nPort)
{
    return std::string(1, (char)((nPort >> 8) & 0xff)) + std::string(1, (char)(nPort & 0xff));
}

// How much of the reply a successful exchange takes; false when the reply
// refuses or ends early.
bool ReplyLength(int nVersion, const std::string& r, size_t& nLen)
{
    const auto at = [&r](size_t i) { return (unsigned char)r[i]; };
    if (nVersion == 4) {
        nLen = 8;
        return r.size() >= 8 && at(1) == 0x5a;
    }
    if (r.size() < 2 || at(0) != 5 || at(1) != 0)
        return false;
    if (r.size() < 6 || at(2) != 5 || at(3) != 0 || at(4) != 0)
        return false;
    size_t nBound;
    switch (at(5)) {
    case 1: nBound = 4; break;
    case 4: nBound = 16; break;
    case 3:
        if (r.size() < 7)
            return false;
        nBound = 1 + at(6);
        break;
    default: return false;
    }
    nLen = 6 + nBound + 2;
    return r.size() >= nLen;
}

// Reads what the destination's stream holds until the proxy side closes.
std::string ReadStream(SOCKET hSocket)
{
    std::string str;
    char buf[4096];
    while (true) {
        struct pollfd pfd = {(int)hSocket, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0)
            FuzzFail("the connected stream never ended");
        const ssize_t n = recv((int)hSocket, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        str.append(buf, (size_t)n);
    }
    return str;
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    const int nVersion = (nFlags & 1) ? 5 : 4;
    const int nKind = (nFlags >> 1) & 3;

    // The destination, and what a proxy of either version must be asked.
    std::vector<unsigned char> vch;
    CService dest;
    std::string strName;
    bool fByName = false;
    bool fIPv4 = false;
    std::string strText; // the destination as SOCKS5 sends it
    if (nKind == 0 || nKind == 1) {
        const size_t nBytes = nKind == 0 ? 4 : 16;
        if (!input.ReadBytes(nBytes + 2, vch))
            return;
        const int nPort = vch[nBytes] << 8 | vch[nBytes + 1];
        if (nKind == 0) {
            struct in_addr a;
            std::memcpy(&a, vch.data(), 4);
            dest = CService(a, (unsigned short)nPort);
        } else {
            struct in6_addr a;
            std::memcpy(&a, vch.data(), 16);
            dest = CService(a, (unsigned short)nPort);
        }
        static const unsigned char pchMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        fIPv4 = nKind == 0 || std::memcmp(vch.data(), pchMapped, 12) == 0;
        strText = dest.ToStringIP();
        if (fIPv4) {
            const unsigned char* p = vch.data() + (nKind == 0 ? 0 : 12);
            if (strText != strprintf("%u.%u.%u.%u", p[0], p[1], p[2], p[3]))
                FuzzFail("IPv4 destination written as " + strText);
        }
    } else if (nKind == 2) {
        uint8_t nLen = 0;
        if (!input.ReadByte(nLen) || !input.ReadBytes(nLen + ((nFlags & 0x10) ? 200 : 0), vch))
            return;
        fByName = true;
        strName = std::string(vch.begin(), vch.end());
        // The name travels as C text.
        strName = strName.substr(0, std::strlen(strName.c_str()));
    } else {
        if (!input.ReadBytes(12, vch))
            return;
        strText = EncodeBase32(vch.data(), 10) + ".onion";
        dest = CService(CNetAddr(strText, false), (unsigned short)(vch[10] << 8 | vch[11]));
        if (!dest.IsTor() || dest.ToStringIP() != strText)
            FuzzFail("onion name " + strText + " reads as " + dest.ToStringIP());
    }
    std::vector<unsigned char> vchReply = input.ReadRest();
    if (vchReply.size() > MAX_REPLY_BYTES)
        vchReply.resize(MAX_REPLY_BYTES);
    const std::string strReply(vchReply.begin(), vchReply.end());

    // A name is taken apart, and a numeric one goes the way of its address.
    bool fConnects = true;
    bool fViaNameProxy = false;
    CService addrResolvedExpected("0.0.0.0:0");
    if (fByName) {
        int nPort = DEFAULT_PORT;
        std::string strHost;
        SplitHostPort(strName, nPort, strHost);
        const CNetAddr addrNumeric(strHost, false);
        if (addrNumeric.IsValid()) {
            dest = CService(addrNumeric, (unsigned short)nPort);
            addrResolvedExpected = dest;
            fIPv4 = dest.IsIPv4();
            strText = dest.ToStringIP();
        } else {
            fViaNameProxy = true;
            fConnects = nVersion == 5;
            strText = strHost;
            dest.SetPort((unsigned short)nPort);
        }
    }
    if (!fViaNameProxy && CNetAddr(dest.ToStringIP(), false) != (const CNetAddr&)dest)
        FuzzFail("destination " + dest.ToStringIP() + " does not read back");

    // What must be sent, and the verdict.
    std::string strRequest;
    size_t nReplyLen = 0;
    bool fExpected = false;
    if (nVersion == 4 && !fViaNameProxy) {
        if (fIPv4) {
            struct in_addr a;
            if (!dest.GetInAddr(&a))
                FuzzFail("an IPv4 destination without an IPv4 address");
            strRequest = std::string("\x04\x01", 2) + Port(dest.GetPort()) + std::string((const char*)&a, 4) +
                         std::string("user\0", 5);
            fExpected = ReplyLength(4, strReply, nReplyLen);
        }
    } else if (nVersion == 5 && strText.size() <= 255) {
        strRequest = std::string("\x05\x01\x00", 3);
        if (strReply.size() >= 2 && strReply[0] == 5 && strReply[1] == 0)
            strRequest += std::string("\x05\x01\x00\x03", 4) + std::string(1, (char)strText.size()) + strText +
                          Port(dest.GetPort());
        fExpected = ReplyLength(5, strReply, nReplyLen);
    }

    SetProxies(nVersion);
    pserver->Start(strReply);
    SOCKET hSocket = INVALID_SOCKET;
    bool fOk;
    CService addrResolved;
    if (fByName)
        fOk = ConnectSocketByName(addrResolved, hSocket, strName.c_str(), DEFAULT_PORT, SOCKS_TIMEOUT_MILLIS);
    else
        fOk = ConnectSocket(dest, hSocket, SOCKS_TIMEOUT_MILLIS);
    std::string strStream;
    if (fOk) {
        if (hSocket == INVALID_SOCKET)
            FuzzFail("success without a socket");
        strStream = ReadStream(hSocket);
        CloseSocket(hSocket);
    } else if (hSocket != INVALID_SOCKET) {
        FuzzFail("a failed connect handed out a socket");
    }
    const bool fConnected = pserver->Finish();
    const std::string& strSent = pserver->Received();

    if (fConnected != fConnects)
        FuzzFail(strprintf("connected to the proxy %d, expected %d", fConnected, fConnects));
    if (fByName && addrResolved != addrResolvedExpected)
        FuzzFail("resolved " + addrResolved.ToString() + ", expected " + addrResolvedExpected.ToString());
    if (fOk != fExpected)
        FuzzFail(strprintf("SOCKS%d connect gave %d, expected %d", nVersion, fOk, fExpected));
    // A client that gave up may have reset the connection before all it
    // sent was read; what did arrive must be the start of the request.
    if (strSent.size() > strRequest.size() || strRequest.compare(0, strSent.size(), strSent) != 0 ||
        (fOk && strSent != strRequest))
        FuzzFail("sent [" + HexStr(strSent.begin(), strSent.end()) + "], expected [" +
                 HexStr(strRequest.begin(), strRequest.end()) + "]");
    if (fOk && strStream != strReply.substr(nReplyLen))
        FuzzFail(strprintf("the stream behind the reply lost or gained bytes: %u of %u", (unsigned int)strStream.size(),
                           (unsigned int)(strReply.size() - nReplyLen)));
}
