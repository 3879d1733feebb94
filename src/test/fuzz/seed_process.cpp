// Writes the seeds of fuzz_process: for every handled command a payload
// built from the fixture chain (its blocks, transactions, keys and hashes),
// alone and in the short exchanges that reach deeper handlers: a spendable
// transaction before "mempool", a filter before a filtered-block request,
// an orphan transaction, and the handshake variants.
#include "test/fuzz/chain_env_b.h"
#include "test/fuzz/fuzz.h"

#include "crypto/key.h"
#include "net/bloom.h"
#include "net/protocol.h"
#include "test/common/fixture_chain_data.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

// Serialised message bytes, used both for single payloads and for whole seeds.
typedef std::vector<unsigned char> Bytes;

// Seed writes here, so main sets it before anything else.
std::string strDir;

// One network message: the command name and its payload, already serialised.
struct Msg {
    std::string strCommand;
    Bytes vPayload;
};

// A seed starts with one byte of flags, and the messages follow in the order of vMsgs. That order
// matters, because later messages build on what earlier ones left behind.
void Seed(const std::string& strName, unsigned char nFlags, const std::vector<Msg>& vMsgs)
{
    Bytes v(1, nFlags);
    for (const Msg& msg : vMsgs)
        FuzzProcessAppend(v, msg.strCommand, msg.vPayload);
    WriteSeed(strDir, strName, v);
}

// The base flags of most seeds below; a seed for a special case adds one more bit with |, and a
// seed that tests the handshake itself leaves FUZZ_HANDSHAKE out.
const unsigned char READY = FUZZ_HANDSHAKE | FUZZ_INBOUND;

// Searches the fixture rows for the label. Nothing follows FuzzFail, so an unknown label relies on
// that call not returning.
uint256 HashOf(const char* pszLabel)
{
    for (const FixtureBlockRow& row : FIXTURE_BLOCK_ROWS)
        if (std::string(row.pszLabel) == pszLabel)
            return uint256(row.pszHash);
    FuzzFail(std::string("no fixture block ") + pszLabel);
}

// Goes from label to hash and from hash to block. The result is a constant reference, so a caller
// that wants to alter a block or transaction takes a copy first, as main does.
const CBlock& BlockOf(const char* pszLabel)
{
    const uint256 hash = HashOf(pszLabel);
    for (const CBlock& block : FuzzFixtureBlocks())
        if (block.GetHash() == hash)
            return block;
    FuzzFail(std::string("fixture block missing: ") + pszLabel);
}

// pszIp must be a dotted IPv4 address. The time is set after construction, so each caller decides
// how old the address looks.
CAddress Address(const char* pszIp, unsigned int nTime)
{
    struct in_addr ip;
    inet_pton(AF_INET, pszIp, &ip);
    CAddress addr(CService(ip, 2333));
    addr.nTime = nTime;
    return addr;
}

// The payload that getblocks and getheaders share: version, known hashes, then the hash to stop
// at.
Bytes Locator(const std::vector<uint256>& vHashes, const uint256& hashStop)
{
    return FuzzPayload(NET_PROTOCOL_VERSION, vHashes, hashStop);
}

// The filter is sized for 10 elements at a false positive rate of 0.01. It holds the 20-byte key
// hash, not the public key, so it matches outputs that pay to that hash.
Bytes FilterPayload(unsigned char nFlags)
{
    CBloomFilter filter(10, 0.01, 0x2a, nFlags);
    for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
        const Bytes vSecret = ParseHex(row.pszSecretHex);
        CKey key;
        key.Set(vSecret.begin(), vSecret.end(), row.fCompressed);
        const CKeyID id = key.GetPubKey().GetID();
        filter.insert(Bytes(id.begin(), id.end()));
        break; // key 0 only: some transactions match, others do not
    }
    return FuzzPayload(filter);
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    const unsigned int nTime = (unsigned int)FuzzFixtureTime();

    // The handshake and its gate.
    {
        struct in_addr ipMe, ipFrom;
        inet_pton(AF_INET, "198.51.100.20", &ipMe);
        inet_pton(AF_INET, "203.0.113.7", &ipFrom);
        // The casts below fix the width of each field: a plain int takes 4 bytes, the uint64 and
        // int64 values 8, and the last flag 1. A changed cast would shift everything behind it.
        CDataStream ss(STREAM_NETWORK, PEER_INIT_VERSION);
        ss << NET_PROTOCOL_VERSION << (uint64)1 << (int64)nTime << CAddress(CService(ipMe, 2333))
           << CAddress(CService(ipFrom, 2333)) << (uint64)7 << std::string("/Peer:2.0/") << 12 << (unsigned char)0;
        const Bytes vVersion(ss.begin(), ss.end());
        Seed("version-inbound", FUZZ_INBOUND, {{"version", vVersion}, {"verack", {}}, {"ping", FuzzPayload((uint64)9)}});
        Seed("version-outbound", 0, {{"version", vVersion}, {"verack", {}}, {"addr", FuzzPayload(std::vector<CAddress>())}});
        // The first 46 bytes are 4 + 8 + 8 for version, services and time, and 26 for one address
        // without a time, so the payload ends before the second address.
        Seed("version-short", FUZZ_INBOUND, {{"version", Bytes(vVersion.begin(), vVersion.begin() + 46)}});
        Seed("version-old", FUZZ_INBOUND, {{"version", FuzzPayload(70001, (uint64)1, (int64)nTime)}});
        Seed("version-twice", READY, {{"version", vVersion}});
        Seed("before-version", FUZZ_INBOUND, {{"ping", {}}, {"verack", {}}});
        // The same request stands on both sides of the verack, so one seed covers the state before
        // it and the state after it.
        Seed("no-verack", READY | FUZZ_NO_VERACK, {{"getaddr", {}}, {"verack", {}}, {"getaddr", {}}});
    }

    // Addresses.
    std::vector<CAddress> vAddr;
    for (int i = 0; i < 11; i++)
        vAddr.push_back(Address(("198.51.100." + std::to_string(40 + i)).c_str(), nTime - 60 * i));
    Seed("addr-few", READY, {{"addr", FuzzPayload(std::vector<CAddress>(vAddr.begin(), vAddr.begin() + 3))}});
    Seed("addr-eleven", READY, {{"addr", FuzzPayload(vAddr)}, {"getaddr", {}}});
    Seed("addr-old-times", FUZZ_HANDSHAKE, {{"addr", FuzzPayload(std::vector<CAddress>{Address("198.51.100.9", 0)})}});

    // Inventory and requests.
    const uint256 hashTip = HashOf("fork2");
    // Index 1 is the first transaction after the coinbase, which cannot be sent on its own.
    const CTransaction& txSpendable = BlockOf("bad1").vtx[1];
    Seed("inv", READY,
         {{"inv", FuzzPayload(std::vector<CInv>{CInv(INV_BLOCK, HashOf("main3")), CInv(INV_TX, txSpendable.GetHash()),
                                                CInv(INV_BLOCK, uint256(7)), CInv(INV_BLOCK, hashTip)})}});
    // Mixes a fixture block with made-up hashes and an item of type 9, so one request goes through
    // found, not found and unknown kinds.
    Seed("getdata", READY,
         {{"getdata", FuzzPayload(std::vector<CInv>{CInv(INV_BLOCK, HashOf("main12")), CInv(INV_TX, uint256(5)),
                                                    CInv(INV_BLOCK, uint256(6)), CInv(9, uint256(1))})}});
    // A locator lists the newest block first, hence main5 before main1; a zero stop hash sets no
    // end.
    Seed("getblocks", READY, {{"getblocks", Locator({HashOf("main5"), HashOf("main1")}, uint256(0))}});
    Seed("getblocks-stop", READY, {{"getblocks", Locator({HashOf("main2")}, HashOf("main9"))}});
    Seed("getheaders", READY, {{"getheaders", Locator({HashOf("main10")}, uint256(0))}});
    // With an empty locator only the stop hash names a block.
    Seed("getheaders-stop-only", READY, {{"getheaders", Locator({}, HashOf("main4"))}});

    // Transactions: one the pool takes, one already in the chain, an orphan.
    Seed("tx-spendable", READY, {{"tx", FuzzPayload(txSpendable)}, {"mempool", {}}});
    Seed("tx-in-chain", READY, {{"tx", FuzzPayload(BlockOf("main7").vtx[2])}});
    CTransaction txOrphan = BlockOf("main8").vtx[1];
    // No transaction has this made-up id, so the input's source cannot be found. The change is
    // made in a copy, and the block it came from stays intact.
    txOrphan.vin[0].prevout.txid = uint256(0x1234);
    Seed("tx-orphan", READY, {{"tx", FuzzPayload(txOrphan)}, {"tx", FuzzPayload(txOrphan)}});

    // Blocks: known, invalid, broken proof of work, unknown parent, during import.
    Seed("block-known", READY, {{"block", FuzzPayload(BlockOf("main12"))}});
    Seed("block-invalid-branch", READY, {{"block", FuzzPayload(BlockOf("bad2"))}});
    CBlock blockBadPow = BlockOf("main12");
    // One flipped nonce bit gives the header another hash, while the transactions still fit the
    // merkle root; only the proof of work is disturbed.
    blockBadPow.nNonce ^= 1;
    Seed("block-bad-pow", READY, {{"block", FuzzPayload(blockBadPow)}});
    CBlock blockNoParent = BlockOf("main3");
    blockNoParent.hashPrevBlock = uint256(3);
    Seed("block-no-parent", READY, {{"block", FuzzPayload(blockNoParent)}});
    // The payload is that of block-bad-pow, so the two seeds differ in the import flag alone.
    Seed("block-importing", READY | FUZZ_IMPORTING, {{"block", FuzzPayload(blockBadPow)}});

    // Ping, alert, filters.
    Seed("ping", READY, {{"ping", FuzzPayload((uint64)0x5555)}, {"pong", FuzzPayload((uint64)0x5555)}});
    Seed("alert-unsigned", READY,
         {{"alert", FuzzPayload(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(70, 0x30))}});
    // The filter has to be loaded before the mempool request, and the transaction has to arrive
    // between them so that there is something to match.
    Seed("filter-then-mempool", READY,
         {{"filterload", FilterPayload(FILTER_UPDATE_ALL)}, {"tx", FuzzPayload(txSpendable)}, {"mempool", {}}});
    Seed("filter-then-merkleblock", READY,
         {{"filterload", FilterPayload(FILTER_UPDATE_PUBKEY_ONLY)},
          {"getdata", FuzzPayload(std::vector<CInv>{CInv(INV_FILTERED_BLOCK, HashOf("main7")),
                                                    CInv(INV_FILTERED_BLOCK, HashOf("main8"))})}});
    // 20 bytes is the size of a key hash; 521 is one byte more than the 520 a script element may
    // have.
    Seed("filteradd-clear", READY,
         {{"filterload", FilterPayload(FILTER_UPDATE_NONE)},
          {"filteradd", FuzzPayload(Bytes(20, 0x11))},
          {"filteradd", FuzzPayload(Bytes(521, 0x22))},
          {"filterclear", {}}});
    // The fields are written one by one, because 36001 bytes is one over the protocol's limit of
    // 36000 for a filter and the class would not build one that large.
    Seed("filter-too-large", READY, {{"filterload", FuzzPayload(Bytes(36001, 0), (unsigned int)1, (unsigned int)0, (unsigned char)0)}});
    Seed("filters-off", READY | FUZZ_NO_BLOOM, {{"filterclear", {}}});
    Seed("ignored", READY, {{"notfound", {}}, {"headers", FuzzPayload(std::vector<CBlock>())}, {"reject", Bytes(3, 1)}});
    return 0;
}
