/*
 * Turns text and socket structures into addresses, sorts addresses into networks, and opens
 * outgoing TCP connections, through a SOCKS proxy when one is set for the destination's network.
 * Text goes through SplitHostPort and LookupIntern to become a CNetAddr or CService. ConnectSocket
 * then uses GetNetwork to pick a proxy slot, connects with ConnectSocketDirectly and, if proxied,
 * runs the SOCKS exchange on that socket. The proxy settings are shared between threads under
 * cs_proxyInfos and are copied out before use, so the lock is not held during network waits.
 */
#include "net/netbase.h"

#include "crypto/hash.h"
#include "support/util.h"

#include <netdb.h>
#include <poll.h>
#include <sys/select.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>

int nConnectTimeout = 5000;
// Lets ConnectSocketByName resolve host names locally. While it is false, only numeric addresses
// and onion names are turned into addresses there.
bool fNameLookup = false;

// The steady clock does not jump when the wall clock is set, so a deadline computed from it keeps
// its length. The values only mean something relative to each other.
int64 SteadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// poll also returns a positive count for an error or hang-up, so true does not promise that data
// can be moved. The send or recv that follows reports the actual failure.
bool WaitSocket(SOCKET hSocket, short events, int64 nDeadline)
{
    while (true) {
        // The remaining time is computed afresh on each pass, so a wait interrupted by a signal
        // resumes with what is left instead of starting over. A deadline already reached fails
        // without polling.
        int64 nLeft = nDeadline - SteadyMillis();
        if (nLeft <= 0)
            return false;
        struct pollfd pfd;
        pfd.fd = (int)hSocket;
        pfd.events = events;
        pfd.revents = 0;
        // poll takes an int, so a longer wait is capped at INT_MAX and the loop simply polls
        // again. A result of 0 also loops, and the deadline test above then ends it.
        int ret = poll(&pfd, 1, (int)std::min<int64>(nLeft, INT_MAX));
        if (ret > 0)
            return true;
        if (ret < 0 && errno != EINTR)
            return false;
    }
}

bool SendAll(SOCKET hSocket, const char* pch, size_t nLen, int nTimeout)
{
    // One deadline covers the whole buffer, so a peer that accepts a few bytes at a time cannot
    // stretch the wait. With nLen 0 the loop is skipped and the result is true.
    const int64 nDeadline = SteadyMillis() + nTimeout;
    while (nLen > 0) {
        if (!WaitSocket(hSocket, POLLOUT, nDeadline))
            return false;
        // The socket may be in blocking mode, so MSG_DONTWAIT makes send take what fits and
        // return, leaving all waiting to WaitSocket. MSG_NOSIGNAL turns a closed connection into
        // an EPIPE error instead of a SIGPIPE that would end the process.
        ssize_t n = send((int)hSocket, pch, nLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pch += n;
            nLen -= (size_t)n;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

namespace {

// Indexed by Network. A SOCKS version of 0 in the second member marks a slot without a proxy,
// which is also the state at start-up.
ProxySpec proxyInfo[NET_MAX];
ProxySpec nameproxyInfo;
// Guards both proxyInfo and nameproxyInfo. Every access goes through the Set, Get, Have and Is
// functions below, which take it.
CRecursiveMutex cs_proxyInfos;

// The leading bytes that mark an address as IPv4 or onion. The constructors and SetSpecial write
// them and IsIPv4 and IsTor compare them, so both sides must stay in step.
const unsigned char pchIPv4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
const unsigned char pchOnionCat[6] = {0xfd, 0x87, 0xd8, 0x7e, 0xeb, 0x43};

// Kinds of a partner beyond the Network values, for the reachability table.
enum {
    // Both values start at NET_MAX so that they cannot collide with a real Network. For the same
    // reason they must not be used to index proxyInfo.
    NET_UNKNOWN = NET_MAX + 0,
    NET_TEREDO = NET_MAX + 1,
};

int GetExtNetwork(const CNetAddr* paddr)
{
    if (paddr == nullptr)
        return NET_UNKNOWN;
    // Tested before GetNetwork, which would report a routable Teredo address as plain NET_V6.
    if (paddr->IsRFC4380())
        return NET_TEREDO;
    return paddr->GetNetwork();
}

//
// Proxy exchanges. Each read or write of one step waits at most the
// connect time-out for all its bytes, so a proxy that goes quiet cannot hold
// a connecting thread; the socket itself stays blocking throughout and has
// no socket-level time-out to undo afterwards.
//
bool RecvAll(SOCKET hSocket, char* pch, size_t nLen, int nTimeout)
{
    // Set once for all nLen bytes, as in SendAll, so a sender that trickles single bytes still
    // runs into the limit.
    const int64 nDeadline = SteadyMillis() + nTimeout;
    while (nLen > 0) {
        if (!WaitSocket(hSocket, POLLIN, nDeadline))
            return false;
        ssize_t n = recv((int)hSocket, pch, nLen, MSG_DONTWAIT);
        if (n > 0) {
            pch += n;
            nLen -= (size_t)n;
        } else if (n == 0) {
            // Zero from recv means the peer closed its side. The missing bytes can no longer
            // arrive, so a partial read counts as failure.
            return false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Asks the proxy on an already connected socket to connect onward to addrDest. Every failure path
// closes the socket, so the caller just returns false; on success the socket carries the
// destination's traffic.
bool Socks4(const CService& addrDest, SOCKET& hSocket, int nTimeout)
{
    OutputDebugStringF("SOCKS4 connecting %s\n", addrDest.ToString().c_str());
    // A SOCKS4 request has only four bytes for the destination, so IPv6 and onion addresses cannot
    // be expressed.
    if (!addrDest.IsIPv4()) {
        CloseSocket(hSocket);
        return error("Proxy destination is not IPv4");
    }
    struct sockaddr_in addr;
    socklen_t len = sizeof(addr);
    if (!addrDest.GetSockAddr((struct sockaddr*)&addr, &len) || addr.sin_family != AF_INET) {
        CloseSocket(hSocket);
        return error("Cannot get proxy destination address");
    }
    // Version 4, CONNECT, port and address in network order, user id "user".
    char pchRequest[13] = {4, 1, 0, 0, 0, 0, 0, 0, 'u', 's', 'e', 'r', 0};
    // sin_port and sin_addr are already in network order, so the raw bytes are copied without
    // conversion: the port to offsets 2 and 3, the address to offsets 4 to 7.
    std::memcpy(pchRequest + 2, &addr.sin_port, 2);
    std::memcpy(pchRequest + 4, &addr.sin_addr, 4);
    if (!SendAll(hSocket, pchRequest, sizeof(pchRequest), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error sending to proxy");
    }
    char pchRet[8];
    if (!RecvAll(hSocket, pchRet, sizeof(pchRet), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error reading proxy response");
    }
    unsigned char nStatus = (unsigned char)pchRet[1];
    // The second reply byte is the status: 0x5a means granted. 0x5b, the general rejection, fails
    // without a log line, while other codes are logged.
    if (nStatus != 0x5a) {
        CloseSocket(hSocket);
        if (nStatus != 0x5b)
            OutputDebugStringF("ERROR: Proxy returned error %d\n", (int)nStatus);
        return false;
    }
    OutputDebugStringF("SOCKS4 connected %s\n", addrDest.ToString().c_str());
    return true;
}

// The destination always travels as a domain name, also a numeric address.
bool Socks5(std::string strDest, int port, SOCKET& hSocket, int nTimeout)
{
    OutputDebugStringF("SOCKS5 connecting %s\n", strDest.c_str());
    // The request carries the name's length in a single byte, so 255 is the longest name that
    // fits.
    if (strDest.size() > 255) {
        CloseSocket(hSocket);
        return error("Hostname too long");
    }
    // Version 5, one method: no authentication.
    const char pchInit[3] = {5, 1, 0};
    if (!SendAll(hSocket, pchInit, sizeof(pchInit), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error sending to proxy");
    }
    char pchRet1[2];
    if (!RecvAll(hSocket, pchRet1, sizeof(pchRet1), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error reading proxy response");
    }
    // The proxy must answer with version 5 and the one method offered. A proxy that insists on
    // authentication picks another value and is refused here.
    if (pchRet1[0] != 0x05 || pchRet1[1] != 0x00) {
        CloseSocket(hSocket);
        return error("Proxy failed to initialize");
    }
    // CONNECT to a domain name.
    std::string strRequest;
    // Four header bytes, one length byte and two port bytes surround the name, which makes 7.
    strRequest.reserve(7 + strDest.size());
    strRequest += '\x05';
    strRequest += '\x01';
    // Appended as a char on purpose: the string literal "\x00" would count as empty and add
    // nothing, shifting all later fields.
    strRequest += '\x00';
    strRequest += '\x03';
    strRequest += (char)strDest.size();
    strRequest += strDest;
    // The port goes out high byte first. Port 8333 is 0x208d and is sent as 0x20, 0x8d.
    strRequest += (char)((port >> 8) & 0xff);
    strRequest += (char)(port & 0xff);
    if (!SendAll(hSocket, strRequest.data(), strRequest.size(), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error sending to proxy");
    }
    // Only the fixed head of the reply is read here, because the length of the rest depends on the
    // address type in its fourth byte.
    char pchRet2[4];
    if (!RecvAll(hSocket, pchRet2, sizeof(pchRet2), nTimeout)) {
        CloseSocket(hSocket);
        return error("Error reading proxy response");
    }
    if (pchRet2[0] != 0x05) {
        CloseSocket(hSocket);
        return error("Proxy failed to accept request");
    }
    if (pchRet2[1] != 0x00) {
        CloseSocket(hSocket);
        switch (pchRet2[1]) {
        case 0x01: return error("Proxy error: general failure");
        case 0x02: return error("Proxy error: connection not allowed");
        case 0x03: return error("Proxy error: network unreachable");
        case 0x04: return error("Proxy error: host unreachable");
        case 0x05: return error("Proxy error: connection refused");
        case 0x06: return error("Proxy error: TTL expired");
        case 0x07: return error("Proxy error: protocol error");
        case 0x08: return error("Proxy error: address type not supported");
        default: return error("Proxy error: unknown");
        }
    }
    if (pchRet2[2] != 0x00) {
        CloseSocket(hSocket);
        return error("Error: malformed proxy response");
    }
    // The bound address, which we do not use, then the bound port.
    char pchRet3[256];
    bool fRead;
    // These bytes must be consumed although their content is ignored. Any left in the socket would
    // be taken for the first bytes from the destination.
    switch (pchRet2[3]) {
    case 0x01:
        fRead = RecvAll(hSocket, pchRet3, 4, nTimeout);
        break;
    case 0x04:
        fRead = RecvAll(hSocket, pchRet3, 16, nTimeout);
        break;
    case 0x03:
        // A domain name comes with a length byte first. The cast to unsigned char keeps lengths
        // from 128 up positive, and the largest, 255, still fits the 256-byte buffer. The length
        // is evaluated before the same buffer is overwritten.
        fRead = RecvAll(hSocket, pchRet3, 1, nTimeout);
        if (fRead)
            fRead = RecvAll(hSocket, pchRet3, (unsigned char)pchRet3[0], nTimeout);
        break;
    default:
        CloseSocket(hSocket);
        return error("Error: malformed proxy response");
    }
    if (fRead)
        fRead = RecvAll(hSocket, pchRet3, 2, nTimeout);
    if (!fRead) {
        CloseSocket(hSocket);
        return error("Error reading from proxy");
    }
    OutputDebugStringF("SOCKS5 connected %s\n", strDest.c_str());
    return true;
}

bool LookupIntern(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    vIP.clear();

    {
        CNetAddr addr;
        // Onion names are decoded before the resolver is asked, since they map straight to an
        // address and need no query. This works even with fAllowLookup false.
        if (addr.SetSpecial(std::string(pszName))) {
            vIP.push_back(addr);
            return true;
        }
    }

    struct addrinfo aiHint;
    std::memset(&aiHint, 0, sizeof(aiHint));
    // Fixing the socket type and protocol keeps getaddrinfo from listing the same address once for
    // each kind of socket.
    aiHint.ai_socktype = SOCK_STREAM;
    aiHint.ai_protocol = IPPROTO_TCP;
    aiHint.ai_family = AF_UNSPEC;
    // Without resolving only numeric text is parsed: no query leaves the host.
    aiHint.ai_flags = fAllowLookup ? AI_ADDRCONFIG : AI_NUMERICHOST;
    struct addrinfo* aiRes = nullptr;
    if (getaddrinfo(pszName, nullptr, &aiHint, &aiRes) != 0)
        return false;

    // The limit is tested before each entry and 0 turns it off. Entries of other families are
    // skipped and do not count towards it.
    for (struct addrinfo* aiTrav = aiRes; aiTrav != nullptr && (nMaxSolutions == 0 || vIP.size() < nMaxSolutions);
         aiTrav = aiTrav->ai_next) {
        if (aiTrav->ai_family == AF_INET) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in));
            vIP.push_back(CNetAddr(((struct sockaddr_in*)aiTrav->ai_addr)->sin_addr));
        } else if (aiTrav->ai_family == AF_INET6) {
            assert(aiTrav->ai_addrlen >= sizeof(sockaddr_in6));
            vIP.push_back(CNetAddr(((struct sockaddr_in6*)aiTrav->ai_addr)->sin6_addr));
        }
    }
    freeaddrinfo(aiRes);
    // A successful query may still yield no usable address, so true guarantees at least one entry
    // in vIP.
    return !vIP.empty();
}

} // namespace

//
// CNetAddr
//
CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    std::memcpy(addrBytes, pchIPv4, sizeof(pchIPv4));
    std::memcpy(addrBytes + 12, &ipv4Addr, 4);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr)
{
    std::memcpy(addrBytes, &ipv6Addr, 16);
}

CNetAddr::CNetAddr(const char* pszIp, bool fAllowLookup)
{
    // Zeroed first because a failed look-up leaves the bytes alone. The all-zero address is what
    // IsValid rejects, so callers can detect the failure that way. pszIp must not be null.
    std::memset(addrBytes, 0, sizeof(addrBytes));
    std::vector<CNetAddr> vIP;
    if (LookupHost(pszIp, vIP, 1, fAllowLookup))
        *this = vIP[0];
}

CNetAddr::CNetAddr(const std::string& strIp, bool fAllowLookup) : CNetAddr(strIp.c_str(), fAllowLookup)
{
}

// Matches the suffix with case and requires something before it. The bytes are written only once
// every test has passed, so on false the address keeps its old value.
bool CNetAddr::SetSpecial(const std::string& strName)
{
    static const std::string strSuffix = ".onion";
    if (strName.size() <= strSuffix.size() ||
        strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
        return false;
    std::vector<unsigned char> vchAddr = DecodeBase32(strName.substr(0, strName.size() - strSuffix.size()).c_str());
    // Ten bytes must remain after the 6-byte prefix. Sixteen base32 characters of 5 bits give 80
    // bits, exactly those ten.
    if (vchAddr.size() != 16 - sizeof(pchOnionCat))
        return false;
    std::memcpy(addrBytes, pchOnionCat, sizeof(pchOnionCat));
    std::memcpy(addrBytes + sizeof(pchOnionCat), vchAddr.data(), vchAddr.size());
    return true;
}

bool CNetAddr::IsIPv4() const
{
    return std::memcmp(addrBytes, pchIPv4, sizeof(pchIPv4)) == 0;
}

bool CNetAddr::IsTor() const
{
    return std::memcmp(addrBytes, pchOnionCat, sizeof(pchOnionCat)) == 0;
}

bool CNetAddr::IsIPv6() const
{
    // Defined by exclusion, so tunnelled forms such as 6to4 and Teredo count as IPv6, and so does
    // the all-zero address.
    return !IsIPv4() && !IsTor();
}

bool CNetAddr::IsRFC1918() const
{
    if (!IsIPv4())
        return false;
    const unsigned char a = addrBytes[12], b = addrBytes[13];
    return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}

bool CNetAddr::IsRFC3927() const
{
    return IsIPv4() && addrBytes[12] == 169 && addrBytes[13] == 254;
}

bool CNetAddr::IsRFC3849() const
{
    return addrBytes[0] == 0x20 && addrBytes[1] == 0x01 && addrBytes[2] == 0x0d && addrBytes[3] == 0xb8;
}

bool CNetAddr::IsRFC3964() const
{
    return addrBytes[0] == 0x20 && addrBytes[1] == 0x02;
}

bool CNetAddr::IsRFC6052() const
{
    static const unsigned char pchRFC6052[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    return std::memcmp(addrBytes, pchRFC6052, sizeof(pchRFC6052)) == 0;
}

bool CNetAddr::IsRFC4380() const
{
    return addrBytes[0] == 0x20 && addrBytes[1] == 0x01 && addrBytes[2] == 0 && addrBytes[3] == 0;
}

bool CNetAddr::IsRFC4862() const
{
    static const unsigned char pchRFC4862[8] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0};
    return std::memcmp(addrBytes, pchRFC4862, sizeof(pchRFC4862)) == 0;
}

bool CNetAddr::IsRFC4193() const
{
    // A /7 leaves the lowest bit of the first byte open, so both 0xfc and 0xfd match. The onion
    // prefix starts with 0xfd and matches too, which is why IsRoutable makes an exception for it.
    return (addrBytes[0] & 0xfe) == 0xfc;
}

bool CNetAddr::IsRFC6145() const
{
    static const unsigned char pchRFC6145[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
    return std::memcmp(addrBytes, pchRFC6145, sizeof(pchRFC6145)) == 0;
}

bool CNetAddr::IsRFC4843() const
{
    // The 28-bit prefix ends in the middle of the fourth byte, so only its high half is compared:
    // 0x10 to 0x1f match.
    return addrBytes[0] == 0x20 && addrBytes[1] == 0x01 && addrBytes[2] == 0x00 && (addrBytes[3] & 0xf0) == 0x10;
}

bool CNetAddr::IsLocal() const
{
    // Takes in the whole of 127/8 and 0/8. The IPv6 loopback ::1 is tested below.
    if (IsIPv4() && (addrBytes[12] == 127 || addrBytes[12] == 0))
        return true;
    static const unsigned char pchLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addrBytes, pchLoopback, sizeof(pchLoopback)) == 0;
}

bool CNetAddr::IsMulticast() const
{
    // IPv4 multicast is 224 to 239 in the first octet, the values whose top four bits are 1110.
    // IPv6 multicast starts with 0xff.
    return (IsIPv4() && (addrBytes[12] & 0xf0) == 0xe0) || addrBytes[0] == 0xff;
}

bool CNetAddr::IsValid() const
{
    // The IPv4-mapped prefix three bytes early: an IPv4 address that was
    // copied into the wrong place.
    static const unsigned char pchShifted[9] = {0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(addrBytes, pchShifted, sizeof(pchShifted)) == 0)
        return false;

    static const unsigned char pchZero[16] = {};
    // Covers default-constructed addresses and failed look-ups.
    if (std::memcmp(addrBytes, pchZero, sizeof(pchZero)) == 0)
        return false;

    if (IsRFC3849())
        return false;

    if (IsIPv4()) {
        static const unsigned char pchNone[4] = {0xff, 0xff, 0xff, 0xff};
        if (std::memcmp(addrBytes + 12, pchNone, 4) == 0 || std::memcmp(addrBytes + 12, pchZero, 4) == 0)
            return false;
    }
    return true;
}

bool CNetAddr::IsRoutable() const
{
    // Onion addresses lie inside fc00::/7 and would be dropped as private without the IsTor
    // exception. GetNetwork, GetGroup and GetReachabilityFrom all start from this test.
    return IsValid() && !(IsRFC1918() || IsRFC3927() || IsRFC4862() || (IsRFC4193() && !IsTor()) || IsRFC4843() ||
                          IsLocal());
}

enum Network CNetAddr::GetNetwork() const
{
    if (!IsRoutable())
        return NET_NONE;
    if (IsIPv4())
        return NET_V4;
    if (IsTor())
        return NET_ONION;
    return NET_V6;
}

std::vector<unsigned char> CNetAddr::GetGroup() const
{
    std::vector<unsigned char> vchRet;
    vchRet.reserve(6);

    int nClass;
    int nStartByte = 0;
    int nBits;
    if (!IsRoutable()) {
        vchRet.push_back(0);
        return vchRet;
    } else if (IsIPv4() || IsRFC6145() || IsRFC6052()) {
        // These forms hold the IPv4 address in their last four bytes. Sharing class 1 puts a
        // tunnelled address in the same group as the IPv4 address inside it.
        nClass = 1;
        nStartByte = 12;
        nBits = 16;
    } else if (IsRFC3964()) {
        nClass = 1;
        // A 6to4 address carries its IPv4 address right after the two-byte prefix.
        nStartByte = 2;
        nBits = 16;
    } else if (IsRFC4380()) {
        // Teredo hides the client's IPv4 address by inverting its bits.
        vchRet.push_back(1);
        vchRet.push_back(addrBytes[12] ^ 0xff);
        vchRet.push_back(addrBytes[13] ^ 0xff);
        return vchRet;
    } else if (IsTor()) {
        nClass = 3;
        // Skips the onion prefix, which is the same for all, and groups by the first four bits of
        // the name, so at most 16 onion groups exist.
        nStartByte = 6;
        nBits = 4;
    } else if (addrBytes[0] == 0x20 && addrBytes[1] == 0x01 && addrBytes[2] == 0x04 && addrBytes[3] == 0x70) {
        // One large tunnel broker hands out /48s from one /32.
        nClass = 2;
        nBits = 36;
    } else {
        nClass = 2;
        nBits = 32;
    }

    vchRet.push_back((unsigned char)nClass);
    for (; nBits >= 8; nBits -= 8)
        vchRet.push_back(addrBytes[nStartByte++]);
    // Sets the bits that do not belong to the group, so addresses that differ only there compare
    // equal. With 4 bits left the mask is 0x0f, and 0x5a becomes 0x5f.
    if (nBits > 0)
        vchRet.push_back(addrBytes[nStartByte] | ((1 << (8 - nBits)) - 1));
    return vchRet;
}

uint64 CNetAddr::GetHash() const
{
    // Hashes the 16 address bytes only, so services on one host with different ports get the same
    // value.
    return Hash(addrBytes, addrBytes + sizeof(addrBytes)).GetLow64();
}

// Rates this address as seen from the partner; a larger value means better reachable. A null
// partner is treated as unknown. For example a native IPv6 address rates REACH_V6_NATIVE for an
// IPv6 partner but only REACH_ANY for an IPv4 one.
int CNetAddr::GetReachabilityFrom(const CNetAddr* paddrPartner) const
{
    if (!IsRoutable())
        return REACH_NONE;

    const int ourNet = GetExtNetwork(this);
    const int theirNet = GetExtNetwork(paddrPartner);
    // These forms fall under NET_V6, so they are singled out here to rank below native IPv6.
    // Teredo has its own case.
    const bool fTunnel = IsRFC3964() || IsRFC6052() || IsRFC6145();

    switch (ourNet) {
    case NET_V4:
        return REACH_V4;
    case NET_V6:
        switch (theirNet) {
        case NET_V6:
            return fTunnel ? REACH_V6_TUNNELLED : REACH_V6_NATIVE;
        case NET_TEREDO:
        case NET_NONE:
        case NET_UNKNOWN:
            return REACH_V6_TUNNELLED;
        default:
            return REACH_ANY;
        }
    case NET_ONION:
        switch (theirNet) {
        case NET_ONION:
        case NET_NONE:
        case NET_UNKNOWN:
            return REACH_ONION;
        default:
            return REACH_ANY;
        }
    case NET_TEREDO:
        switch (theirNet) {
        case NET_V6:
        case NET_TEREDO:
        case NET_NONE:
        case NET_UNKNOWN:
            return REACH_TEREDO_TUNNEL;
        default:
            return REACH_ANY;
        }
    default:
        return REACH_NONE;
    }
}

bool CNetAddr::GetInAddr(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4())
        return false;
    std::memcpy(pipv4Addr, addrBytes + 12, 4);
    return true;
}

bool CNetAddr::GetIn6Addr(struct in6_addr* pipv6Addr) const
{
    std::memcpy(pipv6Addr, addrBytes, 16);
    return true;
}

std::string CNetAddr::ToStringIP() const
{
    // Handled first because an onion address has no socket form and GetSockAddr would refuse it.
    if (IsTor())
        return EncodeBase32(addrBytes + sizeof(pchOnionCat), 16 - sizeof(pchOnionCat)) + ".onion";

    CService serv(*this, 0);
    struct sockaddr_storage sockaddr;
    socklen_t socklen = sizeof(sockaddr);
    if (serv.GetSockAddr((struct sockaddr*)&sockaddr, &socklen)) {
        char name[1025] = "";
        // NI_NUMERICHOST makes this pure formatting with no reverse look-up. If it fails, the
        // plain formats below are used, the IPv6 one without shortening runs of zeros.
        if (getnameinfo((const struct sockaddr*)&sockaddr, socklen, name, sizeof(name), nullptr, 0, NI_NUMERICHOST) == 0)
            return std::string(name);
    }
    if (IsIPv4())
        return strprintf("%u.%u.%u.%u", GetByte(3), GetByte(2), GetByte(1), GetByte(0));
    return strprintf("%x:%x:%x:%x:%x:%x:%x:%x", GetByte(15) << 8 | GetByte(14), GetByte(13) << 8 | GetByte(12),
        GetByte(11) << 8 | GetByte(10), GetByte(9) << 8 | GetByte(8), GetByte(7) << 8 | GetByte(6),
        GetByte(5) << 8 | GetByte(4), GetByte(3) << 8 | GetByte(2), GetByte(1) << 8 | GetByte(0));
}

//
// CService
//
CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), nPort(ntohs(addr.sin_port))
{
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr) : CNetAddr(addr.sin6_addr), nPort(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

CService::CService(const char* pszIpPort, bool fAllowLookup) : CService(pszIpPort, 0, fAllowLookup)
{
}

CService::CService(const char* pszIpPort, int portDefault, bool fAllowLookup) : nPort(0)
{
    // Filled in a temporary, so after a failed look-up this object stays all zero with port 0 and
    // portDefault is not applied.
    CService addr;
    if (Lookup(pszIpPort, addr, portDefault, fAllowLookup))
        *this = addr;
}

CService::CService(const std::string& strIpPort, bool fAllowLookup) : CService(strIpPort.c_str(), 0, fAllowLookup)
{
}

CService::CService(const std::string& strIpPort, int portDefault, bool fAllowLookup)
    : CService(strIpPort.c_str(), portDefault, fAllowLookup)
{
}

bool CService::SetSockAddr(const struct sockaddr* paddr)
{
    // The family decides which structure paddr really points to, so the caller must supply the
    // full structure for it. Other families leave the object unchanged.
    switch (paddr->sa_family) {
    case AF_INET:
        *this = CService(*(const struct sockaddr_in*)paddr);
        return true;
    case AF_INET6:
        *this = CService(*(const struct sockaddr_in6*)paddr);
        return true;
    default:
        return false;
    }
}

// Fills the structure that matches the address kind and returns false if the buffer is too small
// or the address is an onion one. That refusal is what stops ConnectSocketDirectly from trying to
// reach onion addresses without a proxy.
bool CService::GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4()) {
        if (*addrlen < (socklen_t)sizeof(struct sockaddr_in))
            return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = (struct sockaddr_in*)paddr;
        // Clears padding and the fields not set below, such as the IPv6 scope and flow label in
        // the other branch.
        std::memset(paddrin, 0, *addrlen);
        GetInAddr(&paddrin->sin_addr);
        paddrin->sin_family = AF_INET;
        paddrin->sin_port = htons(nPort);
        return true;
    }
    if (IsIPv6()) {
        if (*addrlen < (socklen_t)sizeof(struct sockaddr_in6))
            return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = (struct sockaddr_in6*)paddr;
        std::memset(paddrin6, 0, *addrlen);
        GetIn6Addr(&paddrin6->sin6_addr);
        paddrin6->sin6_family = AF_INET6;
        paddrin6->sin6_port = htons(nPort);
        return true;
    }
    return false;
}

std::vector<unsigned char> CService::GetKey() const
{
    std::vector<unsigned char> vKey(addrBytes, addrBytes + sizeof(addrBytes));
    vKey.push_back((unsigned char)(nPort >> 8));
    vKey.push_back((unsigned char)(nPort & 0xff));
    return vKey;
}

std::string CService::ToStringPort() const
{
    return strprintf("%u", (unsigned int)nPort);
}

std::string CService::ToStringIPPort() const
{
    if (IsIPv4() || IsTor())
        return ToStringIP() + ":" + ToStringPort();
    // The brackets keep the port apart from the address's own colons, in the form SplitHostPort
    // takes apart again.
    return "[" + ToStringIP() + "]:" + ToStringPort();
}

//
// Text and look-ups
//
enum Network ParseNetwork(std::string net)
{
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF. Unrecognised names end as NET_NONE.
    std::transform(net.begin(), net.end(), net.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (net == "ipv4")
        return NET_V4;
    if (net == "ipv6")
        return NET_V6;
    if (net == "tor")
        return NET_ONION;
    return NET_NONE;
}

// portOut is only written when a usable port is found, so the caller presets it with the default.
// "[::1]:80" gives "::1" and 80, while "::1" stays whole and leaves the port alone.
void SplitHostPort(std::string in, int& portOut, std::string& hostOut)
{
    const size_t colon = in.rfind(':');
    if (colon != std::string::npos) {
        // A bare IPv6 address keeps its colons: only "[...]:port", a lone
        // colon or a leading colon separate a port.
        const bool fBracketed = colon > 0 && in[0] == '[' && in[colon - 1] == ']';
        const bool fMultiColon = colon > 0 && in.rfind(':', colon - 1) != std::string::npos;
        if (colon == 0 || fBracketed || !fMultiColon) {
            const char* pszPort = in.c_str() + colon + 1;
            char* endp = nullptr;
            errno = 0;
            // Kept as long: narrowing a huge value first could turn it into a
            // small valid port.
            long n = strtol(pszPort, &endp, 10);
            // The whole rest must be a number, otherwise the text stays part of the host. An
            // empty, zero or too large port is cut off but not stored: "host:", "host:0" and
            // "host:99999" all give "host" with the default port.
            if (endp != nullptr && *endp == 0 && n >= 0) {
                in = in.substr(0, colon);
                if (n > 0 && n < 0x10000)
                    portOut = (int)n;
            }
        }
    }
    if (in.size() >= 2 && in[0] == '[' && in[in.size() - 1] == ']')
        hostOut = in.substr(1, in.size() - 2);
    else
        hostOut = in;
}

bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    std::string strHost(pszName);
    if (strHost.empty())
        return false;
    // Brackets are removed because the resolver expects a bare IPv6 address.
    if (strHost.size() >= 2 && strHost[0] == '[' && strHost[strHost.size() - 1] == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    return LookupIntern(strHost.c_str(), vIP, nMaxSolutions, fAllowLookup);
}

bool LookupHostNumeric(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions)
{
    return LookupHost(pszName, vIP, nMaxSolutions, false);
}

bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup, unsigned int nMaxSolutions)
{
    if (pszName[0] == 0)
        return false;
    int port = portDefault;
    std::string strHost;
    SplitHostPort(std::string(pszName), port, strHost);

    std::vector<CNetAddr> vIP;
    // vAddr is only touched after this succeeds, so a failed look-up leaves the caller's list as
    // it was.
    if (!LookupIntern(strHost.c_str(), vIP, nMaxSolutions, fAllowLookup))
        return false;
    vAddr.resize(vIP.size());
    // All results share the one port. A port parsed from the text is below 65536, but portDefault
    // must be in that range too, as the cast would cut it.
    for (size_t i = 0; i < vIP.size(); i++)
        vAddr[i] = CService(vIP[i], (unsigned short)port);
    return true;
}

bool Lookup(const char* pszName, CService& addr, int portDefault, bool fAllowLookup)
{
    std::vector<CService> vService;
    if (!Lookup(pszName, vService, portDefault, fAllowLookup, 1) || vService.empty())
        return false;
    addr = vService[0];
    return true;
}

bool LookupNumeric(const char* pszName, CService& addr, int portDefault)
{
    return Lookup(pszName, addr, portDefault, false);
}

//
// Proxy settings
//
bool SetProxy(enum Network net, CService addrProxy, int nSocksVersion)
{
    assert(net >= 0 && net < NET_MAX);
    if (nSocksVersion != 0 && nSocksVersion != 4 && nSocksVersion != 5)
        return false;
    // Version 0 removes the proxy, so only then may the address be invalid.
    if (nSocksVersion != 0 && !addrProxy.IsValid())
        return false;
    LOCK(cs_proxyInfos);
    proxyInfo[net] = std::make_pair(addrProxy, nSocksVersion);
    return true;
}

bool GetProxy(enum Network net, ProxySpec& proxyInfoOut)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(cs_proxyInfos);
    // proxyInfoOut is left unchanged when no proxy is set. Otherwise the caller gets a copy that
    // later calls to SetProxy do not alter.
    if (!proxyInfo[net].second)
        return false;
    proxyInfoOut = proxyInfo[net];
    return true;
}

bool SetNameProxy(CService addrProxy, int nSocksVersion)
{
    // Version 4 is refused because the name proxy receives host names, and Socks4 here can only
    // send an IPv4 address.
    if (nSocksVersion != 0 && nSocksVersion != 5)
        return false;
    if (nSocksVersion != 0 && !addrProxy.IsValid())
        return false;
    LOCK(cs_proxyInfos);
    nameproxyInfo = std::make_pair(addrProxy, nSocksVersion);
    return true;
}

bool GetNameProxy(ProxySpec& nameproxyInfoOut)
{
    LOCK(cs_proxyInfos);
    if (!nameproxyInfo.second)
        return false;
    nameproxyInfoOut = nameproxyInfo;
    return true;
}

bool HaveNameProxy()
{
    LOCK(cs_proxyInfos);
    return nameproxyInfo.second != 0;
}

bool IsProxy(const CNetAddr& addr)
{
    LOCK(cs_proxyInfos);
    for (int i = 0; i < NET_MAX; i++) {
        // The cast selects the comparison of CNetAddr, which ignores the port: any service on a
        // proxy's host matches.
        if (proxyInfo[i].second && addr == (const CNetAddr&)proxyInfo[i].first)
            return true;
    }
    return false;
}

//
// Connecting
//
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout)
{
    hSocketRet = INVALID_SOCKET;

    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrConnect.GetSockAddr((struct sockaddr*)&sockaddr, &len)) {
        OutputDebugStringF("Cannot connect to %s: unsupported network\n", addrConnect.ToString().c_str());
        return false;
    }

    int fd = socket(sockaddr.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        return false;
    SOCKET hSocket = (SOCKET)fd;
    // FD_SET below writes into a bitmap of FD_SETSIZE entries, so a larger descriptor would write
    // outside it. This has to be checked before select is reached.
    if (!IsSelectableSocket(hSocket)) {
        OutputDebugStringF("Cannot connect to %s: socket %u is at or above FD_SETSIZE\n", addrConnect.ToString().c_str(), hSocket);
        CloseSocket(hSocket);
        return false;
    }

    // Non-blocking mode lets connect return at once, so the wait is bounded by nTimeout instead of
    // the system's own limit.
    int fFlags = fcntl(fd, F_GETFL, 0);
    if (fFlags == -1 || fcntl(fd, F_SETFL, fFlags | O_NONBLOCK) == -1) {
        CloseSocket(hSocket);
        return false;
    }

    if (connect(fd, (struct sockaddr*)&sockaddr, len) == SOCKET_ERROR) {
        // Saved at once, because the logging call may change errno.
        int nErr = errno;
        if (nErr != EINPROGRESS && nErr != EAGAIN && nErr != EINVAL) {
            OutputDebugStringF("connect() failed: %i\n", nErr);
            CloseSocket(hSocket);
            return false;
        }
        struct timeval timeout;
        // Milliseconds are split into whole seconds and microseconds: 1500 becomes 1 s and 500000
        // us.
        timeout.tv_sec = nTimeout / 1000;
        timeout.tv_usec = (nTimeout % 1000) * 1000;
        fd_set fdset;
        FD_ZERO(&fdset);
        FD_SET(fd, &fdset);
        int nRet = select(fd + 1, nullptr, &fdset, nullptr, &timeout);
        if (nRet == 0) {
            OutputDebugStringF("connection timeout\n");
            CloseSocket(hSocket);
            return false;
        }
        if (nRet == SOCKET_ERROR) {
            OutputDebugStringF("select() for connection failed: %i\n", errno);
            CloseSocket(hSocket);
            return false;
        }
        // The socket also turns writable when the connection attempt fails, so readiness alone
        // proves nothing. SO_ERROR holds the outcome, with 0 for connected.
        int nSockErr = 0;
        socklen_t nSockErrLen = sizeof(nSockErr);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &nSockErr, &nSockErrLen) == SOCKET_ERROR) {
            OutputDebugStringF("getsockopt() for connection failed: %i\n", errno);
            CloseSocket(hSocket);
            return false;
        }
        if (nSockErr != 0) {
            OutputDebugStringF("connect() failed after select(): %s\n", strerror(nSockErr));
            CloseSocket(hSocket);
            return false;
        }
    }

    // Puts back blocking mode, as callers are promised. The proxy exchanges do not depend on it
    // since they pass MSG_DONTWAIT.
    fFlags = fcntl(fd, F_GETFL, 0);
    if (fFlags == -1 || fcntl(fd, F_SETFL, fFlags & ~O_NONBLOCK) == -1) {
        CloseSocket(hSocket);
        return false;
    }

    hSocketRet = hSocket;
    return true;
}

bool ConnectSocket(const CService& addrDest, SOCKET& hSocketRet, int nTimeout)
{
    ProxySpec proxy;
    // The proxy is chosen by the destination's network, not by the proxy's own address. Without
    // one the connection is made directly.
    if (!GetProxy(addrDest.GetNetwork(), proxy))
        return ConnectSocketDirectly(addrDest, hSocketRet, nTimeout);

    SOCKET hSocket = INVALID_SOCKET;
    // nTimeout applies to this connection and then again to each step of the SOCKS exchange, so
    // the total can be longer than nTimeout.
    if (!ConnectSocketDirectly(proxy.first, hSocket, nTimeout))
        return false;

    switch (proxy.second) {
    case 4:
        if (!Socks4(addrDest, hSocket, nTimeout))
            return false;
        break;
    case 5:
        // The address goes out as text, which lets onion destinations through although they have
        // no socket form.
        if (!Socks5(addrDest.ToStringIP(), addrDest.GetPort(), hSocket, nTimeout))
            return false;
        break;
    default:
        CloseSocket(hSocket);
        return false;
    }

    hSocketRet = hSocket;
    return true;
}

bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout)
{
    std::string strDest;
    int port = portDefault;
    SplitHostPort(std::string(pszDest), port, strDest);

    ProxySpec nameproxy;
    // Read once into a local copy, so the choice to resolve locally and the later connection rest
    // on the same setting even if another thread changes it.
    const bool fHaveNameProxy = GetNameProxy(nameproxy);

    // Behind a name proxy only numeric addresses are taken locally; names
    // go to the proxy unresolved.
    CService addrResolved(CNetAddr(strDest, fNameLookup && !fHaveNameProxy), (unsigned short)port);
    // Numeric and onion destinations take this path and are subject to the proxy of their own
    // network, not the name proxy. addr is set even if the connection then fails.
    if (addrResolved.IsValid()) {
        addr = addrResolved;
        return ConnectSocket(addr, hSocketRet, nTimeout);
    }

    // The address behind the name is not known here, so addr is given a value that IsValid
    // rejects, also when the connection through the name proxy succeeds.
    addr = CService("0.0.0.0:0");
    if (!fHaveNameProxy)
        return false;

    SOCKET hSocket = INVALID_SOCKET;
    if (!ConnectSocketDirectly(nameproxy.first, hSocket, nTimeout))
        return false;
    if (!Socks5(strDest, port, hSocket, nTimeout))
        return false;

    hSocketRet = hSocket;
    return true;
}
