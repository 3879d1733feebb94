// One pass of the socket thread (CSocketHandler::Pass, without the wait in
// select) over the 117 inbound peers that the default "-maxconnections"
// allows, each holding a receive queue filled past the default limit with
// empty messages (some 27,000 each, about 600 MB in all), against the same
// pass over 117 idle peers, in one run. Each peer is one end of a socket
// pair whose other end stays open and silent, so neither pass reads,
// writes or drops anything: the difference is what a full queue costs the
// pass. The ratio is full over idle; the order of the two alternates.
#include "net/node.h"
#include "net/threads.h"
#include "support/util.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int PEERS = 125 - MAX_OUTBOUND_CONNECTIONS;

// Inbound nodes on socket pairs, each with the reference its connection
// holds; freed with the set.
class PeerSet
{
public:
    explicit PeerSet(bool fFull)
    {
        const int64 nNow = GetTime();
        for (int i = 0; i < PEERS; i++) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
                throw std::runtime_error("socketpair failed");
            vPeerEnds.push_back(sv[1]);
            CNode* pnode = new CNode((SOCKET)sv[0], CAddress(CService("203.0.113.7", (unsigned short)(1000 + i))),
                "", true);
            pnode->AddRef();
            // Not silent in the inactivity rules' eyes.
            pnode->nLastRecv = nNow;
            pnode->nLastSend = nNow;
            if (fFull)
                Fill(pnode);
            vNodes.push_back(pnode);
        }
    }
    ~PeerSet()
    {
        for (CNode* pnode : vNodes)
            delete pnode;
        for (int fd : vPeerEnds)
            close(fd);
    }
    PeerSet(const PeerSet&) = delete;
    PeerSet& operator=(const PeerSet&) = delete;

    std::vector<CNode*> vNodes;

private:
    std::vector<int> vPeerEnds;

    // Empty messages until the queue is past the limit, in socket-sized reads.
    static void Fill(CNode* pnode)
    {
        CDataStream ssFrame(STREAM_NETWORK, PEER_INIT_VERSION);
        ssFrame << CMessageHeader("ping", 0);
        const std::string strFrame(ssFrame.begin(), ssFrame.end());
        std::string strRead;
        while (strRead.size() + strFrame.size() <= 0x10000)
            strRead += strFrame;
        LOCK(pnode->cs_vRecvMsg);
        while (pnode->nRecvQueueBytes <= ReceiveQueueLimit())
            if (!pnode->ReceiveMsgBytes(strRead.data(), (unsigned int)strRead.size()))
                throw std::runtime_error("an empty message was refused");
    }
};

// One pass over the set, made the node list for it; false when the pass
// changed the set (a node dropped or marked), which would void the ratio.
bool TimePass(CSocketHandler& handler, const PeerSet& peers, double& dSeconds)
{
    {
        LOCK(cs_vNodes);
        vNodes = peers.vNodes;
    }
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point t0 = Clock::now();
    handler.Pass(0);
    dSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    LOCK(cs_vNodes);
    if (vNodes.size() != peers.vNodes.size())
        return false;
    for (const CNode* pnode : vNodes)
        if (pnode->fDisconnect)
            return false;
    return true;
}

void BM_SocketPass_FullQueuesVersusIdle(benchmark::State& state)
{
    const PeerSet full(true);
    const PeerSet idle(false);
    CSocketHandler handler;
    double sFull = 0, sIdle = 0;
    bool fFullFirst = true;
    for (auto _ : state) {
        bool fOk;
        if (fFullFirst)
            fOk = TimePass(handler, full, sFull) && TimePass(handler, idle, sIdle);
        else
            fOk = TimePass(handler, idle, sIdle) && TimePass(handler, full, sFull);
        fFullFirst = !fFullFirst;
        if (!fOk) {
            state.SkipWithError("a pass dropped or marked a peer");
            break;
        }
    }
    {
        LOCK(cs_vNodes);
        vNodes.clear();
    }
    uint64 nQueued = 0;
    for (const CNode* pnode : full.vNodes)
        nQueued += pnode->vRecvMsg.size();
    const double nPasses = (double)state.iterations();
    state.counters["peers"] = PEERS;
    state.counters["msgs_per_full_queue"] = (double)nQueued / PEERS;
    state.counters["us_per_pass_full"] = sFull * 1e6 / nPasses;
    state.counters["us_per_pass_idle"] = sIdle * 1e6 / nPasses;
    state.counters["ratio"] = sFull / sIdle;
}

} // namespace

BENCHMARK(BM_SocketPass_FullQueuesVersusIdle)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
