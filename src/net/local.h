// Our own addresses: the scored table of them, reachability and limits per
// network, the choice of the address to give a peer, and the ways addresses
// are learned (web query, UPnP gateway, peers). Also the name-seed thread and
// the port-mapping thread.
#ifndef QUILLMARK_NET_LOCAL_H
#define QUILLMARK_NET_LOCAL_H

#include "net/netbase.h"
#include "net/protocol.h"
#include "support/compat.h"
#include "support/sync.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

// How an address of ours was learned, in increasing confidence.
enum {
    LOCALADDR_NONE = 0,
    LOCALADDR_INTERFACE = 1,
    LOCALADDR_BIND = 2,
    LOCALADDR_UPNP = 3,
    LOCALADDR_WEBQUERY = 4,
    LOCALADDR_MANUAL = 5,
};

struct LocalServiceInfo {
    int nScore;
    int nPort;
};

// Learn our addresses automatically ("-discover").
extern bool fDiscover;

// cs_mapLocalHost guards mapLocalHost, vfReachable and vfLimited.
extern CRecursiveMutex cs_mapLocalHost;
extern std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
extern bool vfReachable[NET_MAX];
extern bool vfLimited[NET_MAX];

int GetListenPort();

// Records one of our addresses; false when it is unroutable, on a limited
// network, or not allowed without "-discover". The second form takes our
// listening port.
bool AddLocal(const CService& addr, int nScore = LOCALADDR_NONE);
bool AddLocal(const CNetAddr& addr, int nScore = LOCALADDR_NONE);
// A peer reported this address of ours: false unless it is one of them.
bool SeenLocal(const CService& addr);
// The IP (port ignored) is one of ours.
bool IsLocal(const CService& addr);
// Our best address for the peer; false with "-listen" off or none known.
bool GetLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
// The same with our services and the adjusted time; "0.0.0.0" port 0 with
// services 0 when there is none.
CAddress GetLocalAddress(const CNetAddr* paddrPeer = nullptr);

void SetReachable(enum Network net, bool fFlag = true);
void SetLimited(enum Network net, bool fLimited = true);
bool IsLimited(enum Network net);
bool IsLimited(const CNetAddr& addr);
bool IsReachable(const CNetAddr& addr);

// Outbound connections through the proxy as "-proxy" sets it: IPv4 unless
// it is limited and, for SOCKS 5, IPv6 unless it is limited and the names
// resolved through the proxy. The start-up and the desktop options both
// set it so; what the set calls answer is not looked at.
void SetOutboundProxies(const CService& addrProxy, int nSocksVersion);

// Offers every handshaken peer our best address for it when that changed.
// Takes cs_main, then cs_vNodes, then cs_mapLocalHost.
void AdvertizeLocal();

//
// The external-address web query.
//
// Where the query goes: a numeric IPv4 address tried first, and a host name
// for the "Host:" line and for the second try.
struct ExternalIPService {
    std::string strAddress;
    int nPort;
    std::string strHost;
};
ExternalIPService GetExternalIPService();
// Start-up (and tests) may point the query elsewhere before it runs.
void SetExternalIPService(const ExternalIPService& service);

bool GetMyExternalIP(CNetAddr& ipRet);
bool GetMyExternalIP2(const CService& addrConnect, const char* pszGet, const char* pszKeyword, CNetAddr& ipRet);
// One line of at most 9000 bytes; CR ends it, LF is skipped. Waiting stops
// at nDeadlineMillis (a steady-clock time from SteadyMillis), which then
// counts as the peer closing the connection.
bool RecvLine(SOCKET hSocket, std::string& strLine, int64 nDeadlineMillis);
bool RecvLine(SOCKET hSocket, std::string& strLine);
// Body of the detached "ext-ip" thread.
void ThreadGetMyExternalIP(void* parg);

// Body of the "dnsseed" thread: one pass over the name seeds of the network.
void ThreadDNSAddressSeed();

//
// UPnP port mapping.
//
// The gateway operations the mapping thread needs. The product talks to the
// gateway through miniupnpc; tests put a double in its place so that nothing
// leaves the machine.
class CUPnPGateway
{
public:
    virtual ~CUPnPGateway() {}
    // Looks for an Internet gateway: 1 when a connected one was found (the
    // other results as UPNP_GetValidIGD gives them); strLanAddr receives our
    // address on the gateway's network.
    virtual int FindGateway(std::string& strLanAddr) = 0;
    // 0 on success, else the gateway's error code.
    virtual int GetExternalIPAddress(std::string& strAddress) = 0;
    virtual int AddPortMapping(const std::string& strPort, const std::string& strLanAddr, const std::string& strDescription) = 0;
    virtual int DeletePortMapping(const std::string& strPort) = 0;
    virtual std::string ErrorText(int nCode) = 0;
};

// How long a mapping stands before it is made again: 20 minutes.
static const int64 UPNP_RENEW_MILLIS = 20 * 60 * 1000;

// Tests only: the mapping thread makes its gateway with this factory and
// renews after nRenewMillis; an empty factory puts miniupnpc back.
void SetUPnPGatewayFactory(std::function<std::unique_ptr<CUPnPGateway>()> factory, int64 nRenewMillis = UPNP_RENEW_MILLIS);

// Starts (or restarts) the "upnp" thread, or stops it. Main thread only.
void MapPort(bool fUseUPnP);
// Body of the "upnp" thread.
void ThreadMapPort();

#endif
