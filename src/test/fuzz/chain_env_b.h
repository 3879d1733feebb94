// What the peer-message targets share: the fixture chain read from its block
// file, a node state with that chain loaded into in-memory databases, the
// per-input reset of everything a message can leave behind, and a peer
// connection whose output is thrown away.
#ifndef QUILLMARK_TEST_FUZZ_CHAIN_ENV_B_H
#define QUILLMARK_TEST_FUZZ_CHAIN_ENV_B_H

#include "test/common/chain_close.h"
#include "test/fuzz/fuzz.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/import.h"
#include "chain/load.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/storage.h"
#include "chain/txdb.h"
#include "net/addrman.h"
#include "net/alert.h"
#include "net/inventory.h"
#include "net/netbase.h"
#include "net/node.h"
#include "net/send.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A fixed clock an hour after the fixture's newest block.
inline int64 FuzzFixtureTime()
{
    unsigned int nTime = 0;
    for (const CBlock& block : FuzzFixtureBlocks())
        nTime = std::max(nTime, block.nTime);
    return (int64)nTime + 60 * 60;
}

// The node with the fixture chain imported (its fork and its invalid blocks
// included) as a test-network node would hold it. The databases live in
// memory; the block files lie in the fuzz data directory.
class FuzzChainState
{
public:
    static FuzzChainState& Get()
    {
        static FuzzChainState state;
        return state;
    }

    // Puts back what a message may have changed since the last call. The
    // chain itself is rebuilt only when a message got a block into it,
    // which takes a valid proof of work; true when it was (every pointer
    // into the block index is then stale).
    bool Reset()
    {
        LOCK(cs_main);
        mempool.clear();
        mapOrphanTransactions.clear();
        mapOrphanTransactionsByPrev.clear();
        ClearOrphanBlocks();
        while (!mapAlreadyAskedFor.empty())
            mapAlreadyAskedFor.erase(mapAlreadyAskedFor.begin()->first);
        {
            LOCK(cs_mapRelay);
            mapRelay.clear();
            vRelayExpiration.clear();
        }
        {
            LOCK(cs_mapAlerts);
            mapAlerts.clear();
        }
        if (addrman.size() != 0) {
            CDataStream ss(vchEmptyAddrMan.begin(), vchEmptyAddrMan.end(), STREAM_DISK, CLIENT_VERSION_NUMBER);
            ss >> addrman;
        }
        CNode::ClearBanned();
        ResetTimeData();
        cPeerBlockCounts = CMedianFilter<int>(8, 0);
        SetMockTime(FuzzFixtureTime());

        if (Changed()) {
            Unload();
            Load();
            return true;
        }
        // The pool's checks read coins into the cache; nothing is written
        // there, so a fresh cache over the databases is the same chain
        // state.
        delete pcoinsTip;
        pcoinsTip = new CCoinsViewCache(*pcoinsdbview);
        return false;
    }

private:
    CCoinsViewDB* pcoinsdbview = nullptr;
    uint256 hashBestBase;
    uint256 nBestInvalidWorkBase;
    size_t nIndexBase = 0;
    int nLastBlockFileBase = 0;
    unsigned int nFileSizeBase = 0;
    // An address manager without entries, as stored.
    std::vector<char, zero_after_free_allocator<char> > vchEmptyAddrMan;

    FuzzChainState()
    {
        fNameLookup = false;
        fTestNet = true;
        nScriptCheckThreads = 0;
        SetMockTime(FuzzFixtureTime());
        CAddrMan addrmanEmpty;
        CDataStream ss(STREAM_DISK, CLIENT_VERSION_NUMBER);
        ss << addrmanEmpty;
        vchEmptyAddrMan.assign(ss.begin(), ss.end());
        Load();
    }

    bool Changed() const
    {
        return mapBlockIndex.size() != nIndexBase || hashBestChain != hashBestBase ||
               nBestInvalidWork != nBestInvalidWorkBase || nLastBlockFile != nLastBlockFileBase ||
               infoLastBlockFile.nDataBytes != nFileSizeBase;
    }

    void Load()
    {
        LOCK(cs_main);
        boost::filesystem::remove_all(GetDataDir() / "blocks");
        nLastBlockFile = 0;
        infoLastBlockFile.SetNull();
        pblocktree = new CBlockTreeDB(1 << 20, true);
        pcoinsdbview = new CCoinsViewDB(1 << 20, true);
        pcoinsTip = new CCoinsViewCache(*pcoinsdbview);
        ForceSetArg("-txindex", "0");
        if (!LoadBlockIndex() || !InitBlockIndex())
            FuzzFail("the genesis block does not load");
        const std::string strPath = std::string(QM_FIXTURE_CHAIN_PATH);
        FILE* file = fopen(strPath.c_str(), "rb");
        if (file == nullptr || !LoadExternalBlockFile(file))
            FuzzFail("the fixture chain does not import from " + strPath);
        if (!pcoinsTip->Flush())
            FuzzFail("the fixture chain state does not flush");
        // Every fixture block is in the index, the bad branch refused.
        if (mapBlockIndex.size() != FuzzFixtureBlocks().size() + 1 || nBestHeight < 12)
            FuzzFail("the fixture chain imported incompletely");
        mempool.clear();
        hashBestBase = hashBestChain;
        nBestInvalidWorkBase = nBestInvalidWork;
        nIndexBase = mapBlockIndex.size();
        nLastBlockFileBase = nLastBlockFile;
        nFileSizeBase = infoLastBlockFile.nDataBytes;
    }

    void Unload()
    {
        mempool.clear();
        UnloadBlockIndex();
        hashPrevBestCoinBase = 0;
        CloseChainDatabases(pcoinsdbview);
    }
};

// One peer connection over a local socket pair: the node's end is the
// peer's socket, so that writes take the real path; what arrives at the
// other end is read and dropped. The peer is in vNodes while it lives, so
// that relays reach it.
class FuzzPeer
{
public:
    explicit FuzzPeer(bool fInbound, bool fInNodes = true) : fdRemote(-1), fInNodes(fInNodes)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            FuzzFail("socketpair failed");
        fdRemote = sv[1];
        struct in_addr ip;
        inet_pton(AF_INET, "203.0.113.7", &ip);
        pnode = new CNode((SOCKET)sv[0], CAddress(CService(ip, 2333)), "", fInbound);
        if (fInNodes) {
            LOCK(cs_vNodes);
            vNodes.push_back(pnode->AddRef());
        }
    }

    ~FuzzPeer()
    {
        if (fInNodes) {
            LOCK(cs_vNodes);
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
            pnode->Release();
        }
        delete pnode;
        close(fdRemote);
    }

    FuzzPeer(const FuzzPeer&) = delete;
    FuzzPeer& operator=(const FuzzPeer&) = delete;

    CNode* operator->() const { return pnode; }
    CNode* Node() const { return pnode; }

    // Drops everything the node wrote or still queues.
    void Drain()
    {
        char buf[65536];
        while (recv(fdRemote, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
        }
        LOCK(pnode->cs_vSend);
        pnode->vSendMsg.clear();
        pnode->nSendSize = 0;
        pnode->nSendOffset = 0;
    }

private:
    CNode* pnode;
    int fdRemote;
    bool fInNodes;
};

// The input of fuzz_process: a flags byte, then messages, each a command
// index byte (over FUZZ_PROCESS_COMMANDS, wrapping), a u16 little-endian
// payload length and the payload; a length past the end takes the rest.
static const char* const FUZZ_PROCESS_COMMANDS[] = {
    "version", "verack", "addr", "inv", "getdata", "getblocks", "getheaders", "tx", "block", "getaddr",
    "mempool", "ping", "alert", "filterload", "filteradd", "filterclear",
    // Sent by us only, or unknown: ignored when received.
    "notfound", "headers", "merkleblock", "pong", "reject"};
static const size_t FUZZ_PROCESS_COMMAND_COUNT = sizeof(FUZZ_PROCESS_COMMANDS) / sizeof(FUZZ_PROCESS_COMMANDS[0]);

enum FuzzProcessFlags {
    FUZZ_HANDSHAKE = 1,   // a good "version" (and "verack") goes first
    FUZZ_INBOUND = 2,     // an accepted connection
    FUZZ_NO_VERACK = 4,   // the handshake stops after "version"
    FUZZ_NO_BLOOM = 8,    // "-bloomfilters" off
    FUZZ_IMPORTING = 16,  // a block import is running
};

inline size_t FuzzProcessCommandIndex(const std::string& strCommand)
{
    for (size_t i = 0; i < FUZZ_PROCESS_COMMAND_COUNT; i++)
        if (strCommand == FUZZ_PROCESS_COMMANDS[i])
            return i;
    FuzzFail("no command " + strCommand);
}

inline void FuzzProcessAppend(std::vector<unsigned char>& vInput, const std::string& strCommand,
                              const std::vector<unsigned char>& vPayload)
{
    vInput.push_back((unsigned char)FuzzProcessCommandIndex(strCommand));
    const size_t n = std::min<size_t>(vPayload.size(), 0xffff);
    vInput.push_back((unsigned char)n);
    vInput.push_back((unsigned char)(n >> 8));
    vInput.insert(vInput.end(), vPayload.begin(), vPayload.begin() + n);
}

// The arguments serialized one after the other, as a peer sends them once
// the handshake is done.
template <typename... Args>
std::vector<unsigned char> FuzzPayload(const Args&... args)
{
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ((ss << args), ...);
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

#endif
