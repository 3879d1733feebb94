/*
 * Runs chain-data handlers directly on payloads, filters and queues peer messages, and empties the
 * process-wide network state around each test. The fixture clears that state after the base SetUp
 * and again before the base TearDown, so nothing left by one test reaches the next.
 */
#include "test/common/net.h"

#include "chain/accept.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "net/inventory.h"
#include "net/node.h"
#include "net/send.h"

#include <sys/socket.h>

CDataStream PayloadStream(const std::string& strPayload)
{
    return CDataStream(strPayload.data(), strPayload.data() + strPayload.size(), STREAM_NETWORK, NET_PROTOCOL_VERSION);
}

bool HandleChainMessage(CNode* pnode, const std::string& strCommand, const std::string& strPayload)
{
    CDataStream ss = PayloadStream(strPayload);
    LOCK(cs_main);
    return ProcessChainMessage(pnode, strCommand, ss);
}

std::vector<TestPeer::Message> OfCommand(const std::vector<TestPeer::Message>& vMessages,
                                         const std::string& strCommand)
{
    std::vector<TestPeer::Message> v;
    for (const TestPeer::Message& msg : vMessages)
        if (msg.strCommand == strCommand)
            v.push_back(msg);
    return v;
}

void FillSendBacklog(CNode* pnode, size_t nBytes)
{
    // A small kernel buffer takes few bytes, so the fillers pile up in the node's own queue.
    int nBuffer = 4096;
    ASSERT_EQ(0, setsockopt(pnode->hSocket, SOL_SOCKET, SO_SNDBUF, &nBuffer, sizeof(nBuffer)));
    const std::vector<unsigned char> vch(10000, 0xab);
    // The size is tested before each push, so the queue can pass nBytes by about one filler
    // message.
    while (pnode->nSendSize < nBytes)
        pnode->PushMessage("filler", vch);
}

namespace {

void ClearNetworkState()
{
    LOCK(cs_main);
    mempool.clear();
    mapOrphanTransactions.clear();
    mapOrphanTransactionsByPrev.clear();
    ClearOrphanBlocks();
    {
        // cs_mapRelay is taken while cs_main is held; code needing both must keep this order.
        LOCK(cs_mapRelay);
        mapRelay.clear();
        vRelayExpiration.clear();
    }
    CNode::ClearBanned();
    fImporting = false;
    fReindex = false;
}

} // namespace

void ChainMessageTest::SetUp()
{
    NodeStateTest::SetUp();
    ClearNetworkState();
}

void ChainMessageTest::TearDown()
{
    ClearNetworkState();
    NodeStateTest::TearDown();
}
