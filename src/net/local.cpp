/*
 * Finds out under which addresses this node can be reached, and tells its peers. Candidates come
 * from a web query, from a UPnP gateway or from other callers, and pass through AddLocal into
 * mapLocalHost, where scores rank them; AdvertizeLocal then sends each peer the entry that suits
 * it best. The reachability and limit flags per network share cs_mapLocalHost with that table. The
 * same code also collects peer addresses from name seeds and keeps a port mapping alive on the
 * gateway, in a thread that MapPort starts and stops.
 */
#include "net/local.h"

#include "chain/main.h"
#include "net/addrman.h"
#include "net/node.h"
#include "net/threads.h"
#include "support/shutdown.h"
#include "support/util.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <boost/thread/thread.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

bool fDiscover = true;

// Has to be recursive: AddLocal calls SetReachable, which takes it again, while holding it.
CRecursiveMutex cs_mapLocalHost;
std::map<CNetAddr, LocalServiceInfo> mapLocalHost;
// Both arrays are guarded by cs_mapLocalHost and start all false, so no network counts as
// reachable until SetReachable says so.
bool vfReachable[NET_MAX] = {};
bool vfLimited[NET_MAX] = {};

namespace {

//
// The external-address web service. The reply's body carries
// "Address: <our IPv4 address>"; the numeric address is the first try, so
// the query works without name look-ups, and must be kept in step with what
// the host name resolves to.
//
const char* const EXTERNAL_IP_SERVICE_ADDRESS = "132.226.247.73";
const int EXTERNAL_IP_SERVICE_PORT = 80;
const char* const EXTERNAL_IP_SERVICE_HOST = "checkip.dyndns.org";

std::mutex mutexExternalIPService;
ExternalIPService externalIPService = {EXTERNAL_IP_SERVICE_ADDRESS, EXTERNAL_IP_SERVICE_PORT, EXTERNAL_IP_SERVICE_HOST};

// Name seeds: (seed name, host name to resolve), ended by a null seed name.
const char* const strMainNetDNSSeed[][2] = {
    {nullptr, nullptr},
};
const char* const strTestNetDNSSeed[][2] = {
    {nullptr, nullptr},
};

} // namespace

int GetListenPort()
{
    return (int)GetArg("-port", GetDefaultPort());
}

//
// The address table
//
bool AddLocal(const CService& addr, int nScore)
{
    if (!addr.IsRoutable())
        return false;
    if (!fDiscover && nScore < LOCALADDR_MANUAL)
        return false;
    if (IsLimited(addr))
        return false;

    OutputDebugStringF("AddLocal(%s,%i)\n", addr.ToString().c_str(), nScore);

    {
        LOCK(cs_mapLocalHost);
        // The key is the address without its port, so the same address with two ports shares one
        // entry.
        std::map<CNetAddr, LocalServiceInfo>::iterator it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end()) {
            mapLocalHost[addr] = LocalServiceInfo{nScore, addr.GetPort()};
        } else if (it->second.nScore <= nScore) {
            it->second.nScore = nScore + 1;
            it->second.nPort = addr.GetPort();
        }
        SetReachable(addr.GetNetwork());
    }

    // Called after cs_mapLocalHost is released. AdvertizeLocal takes cs_main and cs_vNodes first
    // and the table's lock after them, so calling it with that lock held would reverse the order
    // and could deadlock.
    AdvertizeLocal();
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService(addr, (unsigned short)GetListenPort()), nScore);
}

bool SeenLocal(const CService& addr)
{
    {
        LOCK(cs_mapLocalHost);
        std::map<CNetAddr, LocalServiceInfo>::iterator it = mapLocalHost.find(addr);
        if (it == mapLocalHost.end())
            return false;
        // Each sighting adds one, so an address that is confirmed often wins over others of equal
        // reachability in GetLocal.
        it->second.nScore++;
    }

    AdvertizeLocal();
    return true;
}

bool IsLocal(const CService& addr)
{
    LOCK(cs_mapLocalHost);
    return mapLocalHost.count(addr) > 0;
}

bool GetLocal(CService& addr, const CNetAddr* paddrPeer)
{
    if (fNoListen)
        return false;

    bool fFound = false;
    // Both start below zero so that an entry with reachability 0 and score 0 can still be chosen.
    int nBestScore = -1;
    int nBestReachability = -1;
    {
        LOCK(cs_mapLocalHost);
        for (const std::pair<const CNetAddr, LocalServiceInfo>& entry : mapLocalHost) {
            const int nScore = entry.second.nScore;
            const int nReachability = entry.first.GetReachabilityFrom(paddrPeer);
            // Reachability from the peer decides first and the score only breaks ties:
            // reachability 3 with score 1 beats reachability 2 with score 9. If both are equal,
            // the earlier entry in map order stays.
            if (nReachability > nBestReachability || (nReachability == nBestReachability && nScore > nBestScore)) {
                addr = CService(entry.first, (unsigned short)entry.second.nPort);
                nBestReachability = nReachability;
                nBestScore = nScore;
                fFound = true;
            }
        }
    }
    return fFound;
}

CAddress GetLocalAddress(const CNetAddr* paddrPeer)
{
    // The fallback when no address is known has port 0 and offers no services. Otherwise the reply
    // carries our services and the current time.
    CAddress ret(CService("0.0.0.0", 0), 0);
    CService addr;
    if (GetLocal(addr, paddrPeer)) {
        ret = CAddress(addr);
        ret.nServices = nLocalServices;
        ret.nTime = (unsigned int)GetAdjustedTime();
    }
    return ret;
}

void AdvertizeLocal()
{
    LOCK(cs_main);
    LOCK(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (!pnode->fHandshakeDone)
            continue;
        CAddress addrLocal = GetLocalAddress(&pnode->addr);
        // addrLocal remembers what this peer was last told, so an unchanged address is not sent
        // again.
        if (addrLocal.IsRoutable() && (const CService&)addrLocal != pnode->addrLocal) {
            pnode->PushAddress(addrLocal);
            pnode->addrLocal = addrLocal;
        }
    }
}

void SetReachable(enum Network net, bool fFlag)
{
    if (net < 0 || net >= NET_MAX)
        return;
    LOCK(cs_mapLocalHost);
    vfReachable[net] = fFlag;
    // Works in one direction only: marking IPv6 reachable marks IPv4 too, but clearing IPv6 leaves
    // IPv4 as it was.
    if (net == NET_V6 && fFlag)
        vfReachable[NET_V4] = true;
}

void SetLimited(enum Network net, bool fLimited)
{
    // NET_NONE cannot be limited, and the range test keeps the array index valid.
    if (net == NET_NONE || net < 0 || net >= NET_MAX)
        return;
    LOCK(cs_mapLocalHost);
    vfLimited[net] = fLimited;
}

bool IsLimited(enum Network net)
{
    if (net < 0 || net >= NET_MAX)
        return false;
    LOCK(cs_mapLocalHost);
    return vfLimited[net];
}

bool IsLimited(const CNetAddr& addr)
{
    return IsLimited(addr.GetNetwork());
}

// Reads the limits as they are at the time of the call, so SetLimited has to come first; a network
// limited later keeps its proxy.
void SetOutboundProxies(const CService& addrProxy, int nSocksVersion)
{
    if (!IsLimited(NET_V4))
        SetProxy(NET_V4, addrProxy, nSocksVersion);
    // SOCKS version 4 carries only IPv4 addresses, so IPv6 and name look-ups get the proxy only
    // from version 5 on.
    if (nSocksVersion > 4) {
        if (!IsLimited(NET_V6))
            SetProxy(NET_V6, addrProxy, nSocksVersion);
        SetNameProxy(addrProxy, nSocksVersion);
    }
}

bool IsReachable(const CNetAddr& addr)
{
    const enum Network net = addr.GetNetwork();
    LOCK(cs_mapLocalHost);
    // A limit overrides reachability without erasing it, so lifting the limit brings the network
    // back.
    return vfReachable[net] && !vfLimited[net];
}

//
// The external-address web query
//
ExternalIPService GetExternalIPService()
{
    std::lock_guard<std::mutex> lock(mutexExternalIPService);
    // Returns a copy made under the lock, so a query keeps one consistent set of address, port and
    // host even if the setting changes meanwhile.
    return externalIPService;
}

void SetExternalIPService(const ExternalIPService& service)
{
    std::lock_guard<std::mutex> lock(mutexExternalIPService);
    externalIPService = service;
}

bool RecvLine(SOCKET hSocket, std::string& strLine)
{
    // INT64_MAX means no deadline: the call goes straight to recv without waiting on the socket
    // first.
    return RecvLine(hSocket, strLine, INT64_MAX);
}

// Reads one byte at a time, so nothing beyond the current line is taken from the socket and the
// next call can carry on from there.
bool RecvLine(SOCKET hSocket, std::string& strLine, int64 nDeadlineMillis)
{
    strLine = "";
    while (true) {
        // Wait for the next byte, never past the deadline; a deadline that
        // passes reads as the peer closing the connection.
        const bool fTimedOut = nDeadlineMillis != INT64_MAX && !WaitSocket(hSocket, POLLIN, nDeadlineMillis);

        char c;
        const ssize_t nBytes = fTimedOut ? 0 : recv((int)hSocket, &c, 1, 0);
        // Saved at once, because later calls, such as the interruption point, may overwrite errno.
        const int nErr = errno;
        if (nBytes > 0) {
            // The carriage return ends a line and the line feed after it is dropped by the next
            // call. "A\r\n\r\nB" followed by a close thus yields "A", an empty line and "B".
            if (c == '\n')
                continue;
            if (c == '\r')
                return true;
            strLine += c;
            // Caps the memory one line can take. The piece is returned as a line, and the rest
            // follows with the next call.
            if (strLine.size() >= 9000)
                return true;
            continue;
        }

        boost::this_thread::interruption_point();
        if (nBytes < 0) {
            if (nErr == EMSGSIZE)
                continue;
            if (nErr == EWOULDBLOCK || nErr == EINTR || nErr == EINPROGRESS) {
                SleepMillis(10);
                continue;
            }
        }
        // Text received before a close, an error or the deadline still counts as a line; the
        // failure then shows on the next call.
        if (!strLine.empty())
            return true;
        if (fTimedOut)
            OutputDebugStringF("recv timed out\n");
        else if (nBytes == 0)
            OutputDebugStringF("socket closed\n");
        else
            OutputDebugStringF("recv failed: %d\n", nErr);
        return false;
    }
}

// Sends one request and takes the address from the reply's body. ipRet is written only on success,
// and the socket is closed on every path after the connection is made.
bool GetMyExternalIP2(const CService& addrConnect, const char* pszGet, const char* pszKeyword, CNetAddr& ipRet)
{
    SOCKET hSocket;
    if (!ConnectSocket(addrConnect, hSocket, nConnectTimeout))
        return error("GetMyExternalIP() : connection to %s failed", addrConnect.ToString().c_str());

    // A request that does not go out shows as a reply that never comes.
    SendAll(hSocket, pszGet, std::strlen(pszGet), nConnectTimeout);

    // All reads together wait at most the connect time-out: a service that
    // goes quiet cannot keep this thread, or a late reply, around.
    const int64 nDeadline = SteadyMillis() + nConnectTimeout;
    std::string strLine;
    while (RecvLine(hSocket, strLine, nDeadline)) {
        if (!strLine.empty())
            continue;
        // The empty line ends the header.
        while (true) {
            if (!RecvLine(hSocket, strLine, nDeadline)) {
                CloseSocket(hSocket);
                return false;
            }
            // Without a keyword, the first line of the body is taken as it stands.
            if (pszKeyword == nullptr)
                break;
            const size_t nPos = strLine.find(pszKeyword);
            if (nPos != std::string::npos) {
                strLine = strLine.substr(nPos + std::strlen(pszKeyword));
                break;
            }
        }
        CloseSocket(hSocket);

        // The address may be followed by markup: from " A.B.C.D</body>" the cut leaves " A.B.C.D",
        // and trimming both ends leaves the bare number.
        const size_t nMarkup = strLine.find('<');
        if (nMarkup != std::string::npos)
            strLine.resize(nMarkup);
        const size_t nStart = strLine.find_first_not_of(" \t\r\n");
        strLine.erase(0, nStart == std::string::npos ? strLine.size() : nStart);
        // The cast matters because isspace is undefined for negative values, which a plain char
        // above 127 can have.
        while (!strLine.empty() && isspace((unsigned char)strLine[strLine.size() - 1]))
            strLine.resize(strLine.size() - 1);

        // Numeric only: a name in the reply is never looked up, nor taken
        // as an onion name.
        CNetAddr addr(strLine, false);
        if (addr.IsTor())
            addr = CNetAddr();
        OutputDebugStringF("GetMyExternalIP() received [%s] %s\n", SanitizeString(strLine).c_str(), addr.ToString().c_str());
        if (!addr.IsValid() || !addr.IsRoutable())
            return false;
        ipRet.SetIP(addr);
        return true;
    }
    CloseSocket(hSocket);
    return error("GetMyExternalIP() : connection closed");
}

bool GetMyExternalIP(CNetAddr& ipRet)
{
    const ExternalIPService service = GetExternalIPService();
    // HTTP/1.1 requires the Host line. Asking for the connection to be closed lets the end of the
    // reply show as a closed socket instead of a wait until the deadline.
    const std::string strRequest =
        "GET / HTTP/1.1\r\n"
        "Host: " + service.strHost + "\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\r\n"
        "Connection: close\r\n"
        "\r\n";
    const char* const pszKeyword = "Address:";

    const CService addrNumeric(service.strAddress, service.nPort, false);
    if (GetMyExternalIP2(addrNumeric, strRequest.c_str(), pszKeyword, ipRet))
        return true;

    // The host name is looked up only where the user allows look-ups and no
    // name proxy is meant to do them.
    CService addrByName;
    if (fNameLookup && !HaveNameProxy())
        addrByName = CService(service.strHost, service.nPort, true);
    // Without a usable name, the second attempt goes to the numeric address again and serves as a
    // plain retry.
    if (!addrByName.IsValid())
        addrByName = addrNumeric;
    return GetMyExternalIP2(addrByName, strRequest.c_str(), pszKeyword, ipRet);
}

void ThreadGetMyExternalIP(void* parg)
{
    RenameThread("vantrel-ext-ip");

    CNetAddr addrLocalHost;
    if (GetMyExternalIP(addrLocalHost)) {
        OutputDebugStringF("GetMyExternalIP() returned %s\n", addrLocalHost.ToStringIP().c_str());
        // A reply that comes in during shutdown is dropped, since AddLocal would go on to walk the
        // connected nodes.
        if (!ShutdownRequested())
            AddLocal(addrLocalHost, LOCALADDR_WEBQUERY);
    }
}

//
// Name seeds
//
void ThreadDNSAddressSeed()
{
    // Static, so the table is chosen on the first run: fTestNet must be settled before this thread
    // starts.
    static const char* const(*strDNSSeed)[2] = fTestNet ? strTestNetDNSSeed : strMainNetDNSSeed;

    int found = 0;
    OutputDebugStringF("Loading addresses from DNS seeds (could take a while)\n");

    for (unsigned int i = 0; strDNSSeed[i][0] != nullptr; i++) {
        if (HaveNameProxy()) {
            // With a name proxy, the host name is handed on unresolved, so no look-up goes past
            // the proxy.
            AddOneShot(strDNSSeed[i][1]);
            continue;
        }
        std::vector<CNetAddr> vIPs;
        std::vector<CAddress> vAdd;
        if (LookupHost(strDNSSeed[i][1], vIPs)) {
            for (const CNetAddr& ip : vIPs) {
                CAddress addr(CService(ip, GetDefaultPort()));
                // The addresses are entered as old rather than as just seen: 259200 seconds are
                // three days and the random part covers up to four more, so their age falls
                // between three and seven days.
                addr.nTime = (unsigned int)(GetTime() - 259200 - GetRand(345600));
                vAdd.push_back(addr);
                found++;
            }
        }
        addrman.Add(vAdd, CNetAddr(strDNSSeed[i][0], true));
    }

    OutputDebugStringF("%d addresses found from DNS seeds\n", found);
}

//
// UPnP
//
namespace {

// Owns the device list and URLs that the miniupnpc library allocates, and frees them in its
// destructor. FindGateway has to come first, because the other calls use the control URL and
// service type it fills in.
class CMiniUPnPGateway : public CUPnPGateway
{
public:
    CMiniUPnPGateway() : devlist(nullptr), fHaveUrls(false)
    {
        std::memset(&urls, 0, sizeof(urls));
        std::memset(&data, 0, sizeof(data));
    }

    ~CMiniUPnPGateway() override
    {
        if (fHaveUrls)
            FreeUPNPUrls(&urls);
        if (devlist != nullptr)
            freeUPNPDevlist(devlist);
    }

    // A copy would hold the same library pointers, and both destructors would free them.
    CMiniUPnPGateway(const CMiniUPnPGateway&) = delete;
    CMiniUPnPGateway& operator=(const CMiniUPnPGateway&) = delete;

    int FindGateway(std::string& strLanAddr) override
    {
        int nError = 0;
        // The first argument is how long the library waits for devices to answer, in milliseconds.
        devlist = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &nError);
        char lanaddr[64];
        std::memset(lanaddr, 0, sizeof(lanaddr));
        const int r = UPNP_GetValidIGD(devlist, &urls, &data, lanaddr, sizeof(lanaddr));
        // Zero means that no device was found and there is nothing to free. Other results can
        // leave allocated URLs behind, even those that ThreadMapPort turns down.
        fHaveUrls = r != 0;
        lanaddr[sizeof(lanaddr) - 1] = 0;
        strLanAddr = lanaddr;
        return r;
    }

    int GetExternalIPAddress(std::string& strAddress) override
    {
        char externalIPAddress[64];
        std::memset(externalIPAddress, 0, sizeof(externalIPAddress));
        const int r = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, externalIPAddress);
        externalIPAddress[sizeof(externalIPAddress) - 1] = 0;
        strAddress = externalIPAddress;
        return r;
    }

    int AddPortMapping(const std::string& strPort, const std::string& strLanAddr, const std::string& strDescription) override
    {
        // The same port is used outside and inside. The null remote host admits any sender, and
        // the lease of "0" sets no expiry, which is why the mapping is deleted when the thread
        // ends.
        return UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), strPort.c_str(),
            strLanAddr.c_str(), strDescription.c_str(), "TCP", nullptr, "0");
    }

    int DeletePortMapping(const std::string& strPort) override
    {
        return UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, strPort.c_str(), "TCP", nullptr);
    }

    std::string ErrorText(int nCode) override
    {
        const char* psz = strupnperror(nCode);
        // Building a std::string from a null pointer is undefined, so a code without a text
        // becomes an empty one.
        return psz != nullptr ? psz : "";
    }

private:
    struct UPNPDev* devlist;
    struct UPNPUrls urls;
    struct IGDdatas data;
    bool fHaveUrls;
};

std::mutex mutexUPnPGatewayFactory;
std::function<std::unique_ptr<CUPnPGateway>()> upnpGatewayFactory;
int64 nUPnPRenewMillis = UPNP_RENEW_MILLIS;

// Only the main thread starts and stops it.
std::unique_ptr<boost::thread> upnpThread;

} // namespace

// Takes effect when ThreadMapPort next starts: a running thread has already fetched its gateway
// and interval.
void SetUPnPGatewayFactory(std::function<std::unique_ptr<CUPnPGateway>()> factory, int64 nRenewMillis)
{
    std::lock_guard<std::mutex> lock(mutexUPnPGatewayFactory);
    upnpGatewayFactory = factory;
    nUPnPRenewMillis = nRenewMillis;
}

void ThreadMapPort()
{
    std::unique_ptr<CUPnPGateway> gateway;
    int64 nRenewMillis;
    {
        std::lock_guard<std::mutex> lock(mutexUPnPGatewayFactory);
        // An empty factory selects the miniupnpc gateway.
        gateway = upnpGatewayFactory ? upnpGatewayFactory() : std::unique_ptr<CUPnPGateway>(new CMiniUPnPGateway());
        nRenewMillis = nUPnPRenewMillis;
    }

    // Fixed once for the thread's life, so the mapping deleted at the end is the one that was
    // added.
    const std::string strPort = strprintf("%u", (unsigned int)GetListenPort());

    std::string strLanAddr;
    int r = gateway->FindGateway(strLanAddr);
    // Only 1, a connected gateway, is good enough. The thread ends here with nothing mapped and so
    // nothing to undo.
    if (r != 1) {
        OutputDebugStringF("No valid UPnP IGDs found\n");
        return;
    }
    // The gateway chose these texts; only their safe characters reach the log.
    const std::string strLanAddrSafe = SanitizeString(strLanAddr);

    if (fDiscover) {
        std::string strExternal;
        r = gateway->GetExternalIPAddress(strExternal);
        if (r != 0) {
            OutputDebugStringF("UPnP: GetExternalIPAddress() returned %d\n", r);
        } else if (!strExternal.empty()) {
            OutputDebugStringF("UPnP: ExternalIPAddress = %s\n", SanitizeString(strExternal).c_str());
            // The text is parsed as a number only, without a look-up, and this overload of
            // AddLocal supplies the listening port.
            AddLocal(CNetAddr(strExternal, false), LOCALADDR_UPNP);
        } else {
            OutputDebugStringF("UPnP: GetExternalIPAddress failed.\n");
        }
    }

    const std::string strDesc = "Quillmark " + FormatFullVersion();

    try {
        while (true) {
            // Repeated at every interval, so a gateway that lost the mapping gets it back. A
            // failure is only logged and the next round tries again.
            r = gateway->AddPortMapping(strPort, strLanAddr, strDesc);
            if (r != 0)
                OutputDebugStringF("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", strPort.c_str(), strPort.c_str(),
                    strLanAddrSafe.c_str(), r, gateway->ErrorText(r).c_str());
            else
                OutputDebugStringF("UPnP Port Mapping successful.\n");
            SleepMillis(nRenewMillis);
        }
    } catch (boost::thread_interrupted&) {
        r = gateway->DeletePortMapping(strPort);
        OutputDebugStringF("UPNP_DeletePortMapping() returned : %d\n", r);
        throw;
    }
}

// Stops a running thread before starting another, so calling it again restarts the mapping and
// passing false just ends it.
void MapPort(bool fUseUPnP)
{
    if (upnpThread) {
        upnpThread->interrupt();
        // Waits until the old thread has deleted its mapping; otherwise that deletion could hit
        // the one the new thread adds for the same port.
        upnpThread->join();
        upnpThread.reset();
    }
    if (fUseUPnP)
        upnpThread.reset(new boost::thread([] { TraceThread("upnp", &ThreadMapPort); }));
}
