// The message splitter: a byte stream from a peer, fed to a fresh peer
// object in chunks as the socket would deliver them, against a splitter
// written here from the framing rules. Every message must carry the header
// as read (write-back included), hold exactly the payload bytes that
// arrived, and the memory held must follow the bytes received rather than
// the sizes the headers claim, within what the receive limit counts.
//
// Input: one byte k (low four bits), then k chunk sizes, used in turn
// (size byte s gives s + 1 bytes, 255 a whole socket read of 65536); the
// rest is the stream.
#include "test/fuzz/fuzz.h"

#include "net/netbase.h"
#include "net/node.h"
#include "net/protocol.h"
#include "support/serialize.h"

#include <sanitizer/allocator_interface.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

struct ModelMessage {
    Bytes vHeader;
    Bytes vPayload;
    unsigned int nSize = 0;
    bool fInPayload = false;
    bool Complete() const { return fInPayload && vPayload.size() == nSize; }
};

// Takes n bytes; false (and the rest of the stream untaken) where the
// splitter must refuse a header.
bool ModelReceive(std::vector<ModelMessage>& vMsg, const unsigned char* pch, size_t n)
{
    while (n > 0) {
        if (vMsg.empty() || vMsg.back().Complete())
            vMsg.emplace_back();
        ModelMessage& msg = vMsg.back();
        if (!msg.fInPayload) {
            const size_t nCopy = std::min<size_t>(CMessageHeader::HEADER_SIZE - msg.vHeader.size(), n);
            msg.vHeader.insert(msg.vHeader.end(), pch, pch + nCopy);
            pch += nCopy;
            n -= nCopy;
            if (msg.vHeader.size() == CMessageHeader::HEADER_SIZE) {
                const unsigned char* p = &msg.vHeader[CMessageHeader::MESSAGE_SIZE_OFFSET];
                msg.nSize = (unsigned int)p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 |
                            (unsigned int)p[3] << 24;
                if (msg.nSize > MAX_SIZE)
                    return false;
                msg.fInPayload = true;
            }
        } else {
            const size_t nCopy = std::min<size_t>(msg.nSize - msg.vPayload.size(), n);
            msg.vPayload.insert(msg.vPayload.end(), pch, pch + nCopy);
            pch += nCopy;
            n -= nCopy;
        }
    }
    return true;
}

void CheckMessage(const CNetMessage& msg, const ModelMessage& model, size_t i)
{
    const std::string strAt = " of message " + std::to_string(i);
    if (msg.nHeaderPos != model.vHeader.size())
        FuzzFail("header bytes taken" + strAt);
    if (msg.fInPayload != model.fInPayload)
        FuzzFail("payload state" + strAt);
    if (!msg.fInPayload)
        return;

    const CMessageHeader& hdr = msg.header;
    if (std::memcmp(hdr.pchMessageStart, &model.vHeader[0], CMessageHeader::MESSAGE_START_SIZE) != 0)
        FuzzFail("start bytes" + strAt);
    if (std::memcmp(hdr.pchCommandName, &model.vHeader[CMessageHeader::MESSAGE_START_SIZE],
                    CMessageHeader::COMMAND_SIZE) != 0)
        FuzzFail("command" + strAt);
    if (hdr.nMessageSize != model.nSize)
        FuzzFail("size" + strAt);
    unsigned int nChecksum;
    std::memcpy(&nChecksum, &model.vHeader[CMessageHeader::CHECKSUM_OFFSET], sizeof(nChecksum));
    if (hdr.nChecksum != nChecksum)
        FuzzFail("checksum as read" + strAt);

    CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
    ss << hdr;
    if (ss.size() != model.vHeader.size() || std::memcmp(&ss[0], model.vHeader.data(), ss.size()) != 0)
        FuzzFail("the header does not write back to its bytes" + strAt);

    if (msg.nPayloadPos != model.vPayload.size() || msg.ssPayload.size() != model.vPayload.size())
        FuzzFail("payload length" + strAt);
    if (!model.vPayload.empty() && std::memcmp(&msg.ssPayload[0], model.vPayload.data(), model.vPayload.size()) != 0)
        FuzzFail("payload bytes" + strAt);
    if (msg.complete() != model.Complete())
        FuzzFail("completeness" + strAt);
}

} // namespace

QM_FUZZ_TARGET()
{
    uint8_t nChunkSizes = 0;
    input.ReadByte(nChunkSizes);
    std::vector<unsigned char> vSizes;
    input.ReadBytes(nChunkSizes & 0x0f, vSizes);
    if (vSizes.empty())
        vSizes.push_back(255);
    const Bytes vStream = input.ReadRest();

    {
        struct in_addr ip;
        inet_pton(AF_INET, "203.0.113.7", &ip);
        CNode node(INVALID_SOCKET, CAddress(CService(ip, 2333)), "", true);
        std::vector<ModelMessage> vModel;

        LOCK(node.cs_vRecvMsg);
        size_t nPos = 0, nChunk = 0, nFed = 0;
        // Only the splitter's calls count, not the model's copies.
        long long nGrowth = 0;
        while (nPos < vStream.size()) {
            const unsigned char s = vSizes[nChunk++ % vSizes.size()];
            const size_t nLen = std::min<size_t>(s == 255 ? 65536 : s + 1, vStream.size() - nPos);
            const char* pch = (const char*)&vStream[nPos];
            const size_t nAllocatedBefore = __sanitizer_get_current_allocated_bytes();
            const bool fOk = node.ReceiveMsgBytes(pch, (unsigned int)nLen);
            nGrowth += (long long)__sanitizer_get_current_allocated_bytes() - (long long)nAllocatedBefore;
            const bool fModelOk = ModelReceive(vModel, &vStream[nPos], nLen);
            if (fOk != fModelOk)
                FuzzFail(fOk ? "a header above the size limit was taken" : "a readable header was refused");
            nPos += nLen;
            nFed += nLen;
            if (!fOk)
                break;
        }

        if (node.vRecvMsg.size() != vModel.size())
            FuzzFail("message count " + std::to_string(node.vRecvMsg.size()) + ", expected " +
                     std::to_string(vModel.size()));
        for (size_t i = 0; i < vModel.size(); i++) {
            CheckMessage(node.vRecvMsg[i], vModel[i], i);
            // Only the last message may still be filling.
            if (i + 1 < vModel.size() && !node.vRecvMsg[i].complete())
                FuzzFail("an incomplete message before the last");
        }

        // What the queue holds grows with what arrived, not with what the
        // headers announce: each message costs a bounded overhead, and the
        // smallest message is a bare 24-byte header.
        if (nGrowth > 16 * (long long)nFed + 65536)
            FuzzFail("the queue holds " + std::to_string(nGrowth) + " bytes for " + std::to_string(nFed) +
                     " received");

        // The receive limit sees what the queue costs: its running count is
        // the messages' own, and covers the memory they took.
        uint64 nCounted = 0;
        for (const CNetMessage& msg : node.vRecvMsg)
            nCounted += msg.QueueBytes();
        if (nCounted != node.nRecvQueueBytes)
            FuzzFail("the queue counts " + std::to_string(node.nRecvQueueBytes) + " bytes, its messages " +
                     std::to_string(nCounted));
        if (nGrowth > (long long)nCounted + 65536)
            FuzzFail("the queue holds " + std::to_string(nGrowth) + " bytes and counts " + std::to_string(nCounted));
    }
}
