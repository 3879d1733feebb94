// A remote peer written for the tests: it speaks the raw protocol over a
// socket, framing and parsing every message itself, so that what it checks
// are the bytes a node really sends. Its script (handshake, wait for a block
// announcement, fetch the block) runs against a node object that the test
// drives in process, or against a listening node with its own threads.
#ifndef QUILLMARK_TEST_COMMON_SCRIPTED_PEER_H
#define QUILLMARK_TEST_COMMON_SCRIPTED_PEER_H

#include "net/netbase.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/compat.h"
#include "support/uint256.h"

#include <functional>
#include <string>
#include <vector>

class CNode;

class ScriptedPeer
{
public:
    struct Message {
        std::string strCommand;
        std::string strPayload;
    };

    // Called while the peer waits for the node: drives an in-process node
    // (DriveNode below); left empty for a node with its own threads.
    typedef std::function<void()> Pump;

    // Over an open stream socket, closed with the peer when fOwn is set.
    explicit ScriptedPeer(SOCKET hSocketIn, bool fOwn = false);
    // A TCP connection to addr (a loopback address); IsOpen() tells
    // whether it was made.
    explicit ScriptedPeer(const CService& addr);
    ~ScriptedPeer();

    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool IsOpen() const { return hSocket != INVALID_SOCKET; }
    void SetPump(Pump pumpIn) { pump = pumpIn; }
    // How long each wait lasts before the script gives up.
    void SetTimeout(int64 nMillisIn) { nTimeoutMillis = nMillisIn; }

    // Writes one framed message.
    bool Send(const std::string& strCommand, const std::string& strPayload = "");
    // Writes the message nCount times, as fast as the node takes them, and
    // gives up once the socket has taken nothing for nStallMillis: the node
    // no longer reads. The number of messages written whole.
    size_t Flood(const std::string& strCommand, const std::string& strPayload, size_t nCount,
                 int nStallMillis = 200);
    // Waits for the next message with that command; the messages before it
    // are passed over (they stay in Received()).
    bool WaitFor(const std::string& strCommand, Message& msg);
    // Every message the node sent so far, in order.
    const std::vector<Message>& Received() const { return vReceived; }

    // The script. Each step returns false with strError set when the node
    // did not answer as a node must.
    // Our "version" announcing nStartingHeight, the node's "version" and
    // "verack", then our "verack".
    bool Handshake(int nStartingHeight = 0);
    // The first block the node announces from now on.
    bool AwaitBlockAnnouncement(uint256& hashBlock);
    // "getdata" for the block, and the "block" that answers it.
    bool FetchBlock(const uint256& hashBlock, CBlock& block);

    // The version the node announced in its "version".
    int nNodeVersion;
    std::string strError;

private:
    SOCKET hSocket;
    bool fOwn;
    Pump pump;
    int64 nTimeoutMillis;
    std::string strBuffer;
    std::vector<Message> vReceived;
    // Messages in vReceived that no wait has passed yet start here.
    size_t nNextUnread;

    bool Fail(const std::string& strWhat);
    // Moves every complete message from the buffer to vReceived; false on
    // bytes that are no message of this network.
    bool ParseBuffer();
    // Reads what the socket has, waiting up to nWaitMillis; false when the
    // node closed the connection.
    bool ReadSome(int nWaitMillis);
};

// One pass of what a node's socket and message threads do for pnode: the
// bytes its socket holds into its receive queue, ProcessMessages, then
// SendMessages and the send backlog written out. A peer that fails the
// receive loop is disconnected, as the message thread does.
void DriveNode(CNode* pnode, bool fSendTrickle = true);

#endif
