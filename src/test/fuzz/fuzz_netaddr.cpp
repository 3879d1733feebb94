// Address and address-and-port text as it comes from options, peers and
// proxies, parsed with resolving off: the splitter, the numeric look-ups
// and onion names. Whatever parses prints back to a text that parses to the
// same address; so does every 16-byte address, as an "addr" message could
// carry it. The classification functions run on all of them.
#include "test/fuzz/fuzz.h"

#include "net/netbase.h"
#include "support/util.h"
#include "support/version.h"

#include <string>

namespace {

typedef std::vector<unsigned char> Bytes;

// The hex beside the quoted text keeps zero and unprintable bytes readable in a failure report.
std::string Quoted(const std::string& str) { return "\"" + str + "\" (" + HexStr(str.begin(), str.end()) + ")"; }

// Calls whose results are dropped are made only to run their code on odd addresses; the network,
// the group and the reachability are also checked against their ranges. The other address only
// serves as the partner for the reachability score.
void Classify(const CNetAddr& addr, const CNetAddr& other)
{
    addr.IsIPv4();
    addr.IsIPv6();
    addr.IsLocal();
    addr.IsMulticast();
    addr.IsRoutable();
    const bool fValid = addr.IsValid();
    const Network net = addr.GetNetwork();
    // NET_MAX is an excluded upper bound. An address that is not valid must give NET_NONE, while a
    // valid one may give NET_NONE too.
    if (net < NET_NONE || net >= NET_MAX || (net != NET_NONE && !fValid))
        FuzzFail("network of an address out of range: " + addr.ToStringIP());
    const std::vector<unsigned char> vchGroup = addr.GetGroup();
    if (vchGroup.empty() || vchGroup.size() > 6)
        FuzzFail("group of an address has a strange length: " + addr.ToStringIP());
    addr.GetHash();
    const int nReach = addr.GetReachabilityFrom(&other);
    // A null partner is a permitted argument here, and its score is held to the upper bound only.
    if (nReach < REACH_NONE || nReach > REACH_ONION || addr.GetReachabilityFrom(nullptr) > REACH_ONION)
        FuzzFail("reachability out of range: " + addr.ToStringIP());
}

void CheckAddressText(const CNetAddr& addr, const char* pszWhat)
{
    const std::string strIP = addr.ToStringIP();
    std::vector<CNetAddr> vIP;
    // One result is asked for and exactly one must come back, equal to the address that was
    // printed.
    if (!LookupHostNumeric(strIP.c_str(), vIP, 1) || vIP.size() != 1 || vIP[0] != addr)
        FuzzFail(std::string(pszWhat) + ": the text of an address does not parse back: " + Quoted(strIP));
}

// Takes a service through three forms and back: text, serialized bytes and socket address. The
// address part is checked first without its port, so a failure there is told apart from one in the
// port.
void CheckServiceText(const CService& service, const char* pszWhat)
{
    CheckAddressText(service, pszWhat);
    const std::string str = service.ToStringIPPort();
    CService again;
    // The default port is 0, so a nonzero port can only match if the printed text carries it.
    if (!LookupNumeric(str.c_str(), again, 0) || again != service)
        FuzzFail(std::string(pszWhat) + ": the text of an address and port does not parse back: " + Quoted(str));

    const Bytes vch = FuzzSerialize(service, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    if (vch != service.GetKey())
        FuzzFail("the stored form of an address and port is not its key: " + Quoted(str));
    CService read;
    CDataStream ss(vch, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss >> read;
    // The stream must also be used up: bytes left over would mean that reading and writing
    // disagree on the length.
    if (read != service || !ss.empty())
        FuzzFail("the stored form of an address and port reads otherwise: " + Quoted(str));

    struct sockaddr_storage sockaddr;
    // The length goes in as the room available, which sockaddr_storage makes large enough for IPv4
    // and IPv6 alike.
    socklen_t nLen = sizeof(sockaddr);
    if (service.GetSockAddr((struct sockaddr*)&sockaddr, &nLen)) {
        CService fromSock;
        if (!fromSock.SetSockAddr((const struct sockaddr*)&sockaddr) || fromSock != service)
            FuzzFail("an address and port through a socket address comes back otherwise: " + Quoted(str));
    } else if (!service.IsTor()) {
        FuzzFail("no socket address for an address that is not an onion: " + Quoted(str));
    }
}

} // namespace

QM_FUZZ_TARGET()
{
    uint8_t nPortHigh = 0, nPortLow = 0;
    input.ReadByte(nPortHigh);
    input.ReadByte(nPortLow);
    // High byte first: 0x20 then 0x8d gives 8192 + 141 = 8333. A missing byte counts as 0, so the
    // value stays within 0 to 65535.
    const int nDefaultPort = (nPortHigh << 8) | nPortLow;
    const Bytes vchRest = input.ReadRest();
    const std::string strFull(vchRest.begin(), vchRest.end());
    // The look-ups take C text: it ends at the first zero byte.
    const std::string strText(strFull.c_str());
    const char* psz = strText.c_str();

    int nPort = nDefaultPort;
    std::string strHost;
    SplitHostPort(strFull, nPort, strHost);
    // A port left at the default passes even when that is 0; one taken from the text must be 1 to
    // 65535.
    if (nPort != nDefaultPort && (nPort < 1 || nPort > 65535))
        FuzzFail("SplitHostPort gave port " + std::to_string(nPort) + " for " + Quoted(strFull));
    if (strFull.find(strHost) == std::string::npos)
        FuzzFail("SplitHostPort gave a host that the text does not hold: " + Quoted(strFull));

    std::vector<CService> vService;
    const bool fLookup = Lookup(psz, vService, nDefaultPort, false, 0);
    // Fires only when both are true, success and an empty list; the later reads of vService[0]
    // rely on this.
    if (fLookup == vService.empty() && fLookup)
        FuzzFail("Lookup succeeded without a result: " + Quoted(strText));
    for (const CService& service : vService)
        CheckServiceText(service, "Lookup");

    CService service;
    const bool fNumeric = LookupNumeric(psz, service, nDefaultPort);
    // The results are compared only after both look-ups agree on success, so vService[0] is not
    // read after a failed one.
    if (fNumeric != fLookup || (fNumeric && service != vService[0]))
        FuzzFail("LookupNumeric disagrees with Lookup: " + Quoted(strText));
    // A constructor cannot return failure, so text that does not parse must leave the same value
    // as a default-constructed service.
    if (CService(strText, nDefaultPort, false) != (fNumeric ? service : CService()))
        FuzzFail("the service constructor disagrees with LookupNumeric: " + Quoted(strText));

    std::vector<CNetAddr> vIP;
    const bool fHost = LookupHost(psz, vIP, 0, false);
    for (const CNetAddr& addr : vIP)
        CheckAddressText(addr, "LookupHost");
    if (CNetAddr(strText, false) != (fHost ? vIP[0] : CNetAddr()))
        FuzzFail("the address constructor disagrees with LookupHost: " + Quoted(strText));

    CNetAddr onion;
    if (onion.SetSpecial(strText)) {
        if (!onion.IsTor())
            FuzzFail("SetSpecial accepted a name that is not an onion: " + Quoted(strText));
        CNetAddr again;
        if (!again.SetSpecial(onion.ToStringIP()) || again != onion)
            FuzzFail("an onion name does not parse back: " + Quoted(strText));
    }
    ParseNetwork(strText);

    // The raw bytes as an address of an "addr" message or of peers.dat.
    if (vchRest.size() >= 16) {
        CNetAddr raw;
        // The same bytes that were tried as text serve here as a raw address, hence the minimum of
        // 16.
        raw.SetRaw(vchRest.data());
        const CService rawService(raw, (unsigned short)nDefaultPort);
        CheckServiceText(rawService, "16 bytes");
        Classify(raw, vIP.empty() ? CNetAddr() : vIP[0]);
    }
    if (fLookup)
        Classify(vService[0], CNetAddr());
}
