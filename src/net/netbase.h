// Network addresses, name resolution, proxies and outgoing connections.
#ifndef QUILLMARK_NET_NETBASE_H
#define QUILLMARK_NET_NETBASE_H

#include "support/compat.h"
#include "support/serialize.h"
#include "support/sync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern int nConnectTimeout;
extern bool fNameLookup;

enum Network {
    NET_NONE = 0,
    NET_V4,
    NET_V6,
    NET_ONION,

    NET_MAX,
};

// How well a peer could reach one of our own addresses.
enum {
    REACH_NONE = 0,
    REACH_ANY = 1,
    REACH_TEREDO_TUNNEL = 2,
    REACH_V6_TUNNELLED = 3,
    REACH_V4 = 4,
    REACH_V6_NATIVE = 5,
    REACH_ONION = 6,
};

// A host address without port, held in its 16-byte IPv6 form in network
// byte order: IPv4 mapped into ::ffff:0:0/96, onion names into
// fd87:d87e:eb43::/48.
class CNetAddr
{
protected:
    unsigned char addrBytes[16];

public:
    CNetAddr() { std::memset(addrBytes, 0, sizeof(addrBytes)); }
    CNetAddr(const struct in_addr& ipv4Addr);
    CNetAddr(const struct in6_addr& ipv6Addr);
    // The first look-up result, or all zero when there is none.
    explicit CNetAddr(const char* pszIp, bool fAllowLookup = false);
    explicit CNetAddr(const std::string& strIp, bool fAllowLookup = false);

    void SetIP(const CNetAddr& ip) { std::memcpy(addrBytes, ip.addrBytes, sizeof(addrBytes)); }
    // Takes the 16 bytes of the IPv6 form as they are.
    void SetRaw(const unsigned char* pch16) { std::memcpy(addrBytes, pch16, sizeof(addrBytes)); }
    // Accepts "<16 base32 characters>.onion".
    bool SetSpecial(const std::string& strName);

    // Byte n counted from the end: GetByte(3) is the first octet of IPv4.
    unsigned int GetByte(int n) const { return addrBytes[15 - n]; }

    bool IsIPv4() const;    // ::ffff:0:0/96
    bool IsIPv6() const;    // neither IPv4 nor onion
    bool IsTor() const;     // fd87:d87e:eb43::/48
    bool IsRFC1918() const; // 10/8, 192.168/16, 172.16/12
    bool IsRFC3927() const; // 169.254/16
    bool IsRFC3849() const; // 2001:db8::/32, documentation
    bool IsRFC3964() const; // 2002::/16, 6to4
    bool IsRFC6052() const; // 64:ff9b::/96
    bool IsRFC4380() const; // 2001::/32, Teredo
    bool IsRFC4862() const; // fe80::/64
    bool IsRFC4193() const; // fc00::/7
    bool IsRFC6145() const; // ::ffff:0:0:0/96
    bool IsRFC4843() const; // 2001:10::/28
    bool IsLocal() const;
    bool IsMulticast() const;
    bool IsValid() const;
    bool IsRoutable() const;

    enum Network GetNetwork() const;
    // The network group: a class byte, then the leading bits that identify it.
    std::vector<unsigned char> GetGroup() const;
    uint64 GetHash() const;
    int GetReachabilityFrom(const CNetAddr* paddrPartner = nullptr) const;

    bool GetInAddr(struct in_addr* pipv4Addr) const;
    bool GetIn6Addr(struct in6_addr* pipv6Addr) const;

    std::string ToStringIP() const;
    std::string ToString() const { return ToStringIP(); }

    friend bool operator==(const CNetAddr& a, const CNetAddr& b) { return std::memcmp(a.addrBytes, b.addrBytes, sizeof(a.addrBytes)) == 0; }
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b) { return std::memcmp(a.addrBytes, b.addrBytes, sizeof(a.addrBytes)) < 0; }

    IMPLEMENT_SERIALIZE(
        READWRITE(FLATDATA(addrBytes));
    )
};

// An address and a TCP port (host byte order in memory, big-endian on the wire).
class CService : public CNetAddr
{
protected:
    unsigned short nPort;

public:
    CService() : nPort(0) {}
    CService(const CNetAddr& ip, unsigned short portIn) : CNetAddr(ip), nPort(portIn) {}
    CService(const struct in_addr& ipv4Addr, unsigned short portIn) : CNetAddr(ipv4Addr), nPort(portIn) {}
    CService(const struct in6_addr& ipv6Addr, unsigned short portIn) : CNetAddr(ipv6Addr), nPort(portIn) {}
    explicit CService(const struct sockaddr_in& addr);
    explicit CService(const struct sockaddr_in6& addr);
    // The first look-up result with its port (or the default), else all zero, port 0.
    explicit CService(const char* pszIpPort, bool fAllowLookup = false);
    CService(const char* pszIpPort, int portDefault, bool fAllowLookup = false);
    explicit CService(const std::string& strIpPort, bool fAllowLookup = false);
    CService(const std::string& strIpPort, int portDefault, bool fAllowLookup = false);

    bool SetSockAddr(const struct sockaddr* paddr);
    // *addrlen is the buffer size going in and the structure's size coming out.
    bool GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;
    // The address bytes, then the port's high and low byte (18 bytes).
    std::vector<unsigned char> GetKey() const;

    unsigned short GetPort() const { return nPort; }
    void SetPort(unsigned short portIn) { nPort = portIn; }

    std::string ToStringPort() const;
    std::string ToStringIPPort() const;
    std::string ToString() const { return ToStringIPPort(); }

    friend bool operator==(const CService& a, const CService& b) { return (const CNetAddr&)a == (const CNetAddr&)b && a.nPort == b.nPort; }
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b)
    {
        return (const CNetAddr&)a < (const CNetAddr&)b || ((const CNetAddr&)a == (const CNetAddr&)b && a.nPort < b.nPort);
    }

    IMPLEMENT_SERIALIZE(
        READWRITE(FLATDATA(addrBytes));
        unsigned short portN = htons(nPort);
        READWRITE(FLATDATA(portN));
        if (fRead)
            nPort = ntohs(portN);
    )
};

// A proxy address and its SOCKS version: 0 (none), 4 or 5.
typedef std::pair<CService, int> ProxySpec;

enum Network ParseNetwork(std::string net);
void SplitHostPort(std::string in, int& portOut, std::string& hostOut);

bool SetProxy(enum Network net, CService addrProxy, int nSocksVersion);
bool GetProxy(enum Network net, ProxySpec& proxyInfoOut);
bool IsProxy(const CNetAddr& addr);
bool SetNameProxy(CService addrProxy, int nSocksVersion);
bool GetNameProxy(ProxySpec& nameproxyInfoOut);
bool HaveNameProxy();

// nMaxSolutions 0 means no limit.
bool LookupHost(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions = 0, bool fAllowLookup = true);
bool LookupHostNumeric(const char* pszName, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions = 0);
bool Lookup(const char* pszName, std::vector<CService>& vAddr, int portDefault = 0, bool fAllowLookup = true, unsigned int nMaxSolutions = 0);
bool Lookup(const char* pszName, CService& addr, int portDefault = 0, bool fAllowLookup = true);
bool LookupNumeric(const char* pszName, CService& addr, int portDefault = 0);

// Milliseconds of the steady clock, for deadlines.
int64 SteadyMillis();
// Waits until the socket is ready for events (poll's), or false once
// nDeadline (SteadyMillis) has passed or the wait fails.
bool WaitSocket(SOCKET hSocket, short events, int64 nDeadline);
// Sends all nLen bytes within nTimeout milliseconds, or false.
bool SendAll(SOCKET hSocket, const char* pch, size_t nLen, int nTimeout);

// On success hSocketRet holds a connected, blocking TCP socket owned by the caller.
bool ConnectSocket(const CService& addrDest, SOCKET& hSocketRet, int nTimeout);
bool ConnectSocketByName(CService& addr, SOCKET& hSocketRet, const char* pszDest, int portDefault, int nTimeout);
bool ConnectSocketDirectly(const CService& addrConnect, SOCKET& hSocketRet, int nTimeout);

#endif
