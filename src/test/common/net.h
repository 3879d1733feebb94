// Helpers of the tests of the chain-data handlers and the send side.
#ifndef QUILLMARK_TEST_COMMON_NET_H
#define QUILLMARK_TEST_COMMON_NET_H

#include "net/protocol.h"
#include "support/serialize.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CNode;

// Items compare by type and hash.
inline bool operator==(const CInv& a, const CInv& b)
{
    return a.nType == b.nType && a.hash == b.hash;
}

// A payload read back as T; the payload must hold exactly one T.
template <typename T>
T Decode(const std::string& strPayload, int nVersion = NET_PROTOCOL_VERSION)
{
    CDataStream ss(strPayload.data(), strPayload.data() + strPayload.size(), STREAM_NETWORK, nVersion);
    T t;
    ss >> t;
    EXPECT_TRUE(ss.empty()) << "bytes after the record";
    return t;
}

// The payload as a stream, as the dispatch hands it to a handler.
CDataStream PayloadStream(const std::string& strPayload);

// The handler of a chain-data command run on the payload under cs_main, as
// the dispatch runs it after the handshake gate.
bool HandleChainMessage(CNode* pnode, const std::string& strCommand, const std::string& strPayload);

// The messages with that command, in order.
std::vector<TestPeer::Message> OfCommand(const std::vector<TestPeer::Message>& vMessages,
                                         const std::string& strCommand);

// Shrinks the node's socket buffer and queues messages until about nBytes
// wait in its send queue unwritten.
void FillSendBacklog(CNode* pnode, size_t nBytes);

// Starts and ends with the node's process-wide network and chain state
// empty: memory pool, orphans of both kinds, relay map, bans, import flags.
class ChainMessageTest : public NodeStateTest
{
protected:
    void SetUp() override;
    void TearDown() override;
};

// A chain (TestChain or TestNodeChain) and a peer on the node, both made by
// the case's SetUp; the peer goes before the chain.
template <typename Chain>
class ChainPeerTest : public ChainMessageTest
{
protected:
    std::unique_ptr<Chain> pchain;
    std::unique_ptr<TestPeer> ppeer;

    void TearDown() override
    {
        ppeer.reset();
        pchain.reset();
        ChainMessageTest::TearDown();
    }

    TestPeer& peer() { return *ppeer; }
};

#endif
