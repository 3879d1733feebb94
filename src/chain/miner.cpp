// The work buffers need SHA-256's raw compression, which OpenSSL 3 keeps
// only among its deprecated calls.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "chain/miner.h"

#include "chain/accept.h"
#include "chain/bestchain.h"
#include "chain/coins.h"
#include "chain/main.h"
#include "chain/mempool.h"
#include "chain/validation.h"
#include "crypto/bignum.h"
#include "crypto/scrypt.h"
#include "net/node.h"
#include "support/util.h"
#include "support/version.h"

#include <openssl/sha.h>

#include <boost/thread/thread.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>

// Builds block templates from the memory pool, searches their nonces on miner threads, and hands
// found blocks to ProcessBlock. A miner thread reserves a wallet key, gets a template paying it,
// stamps an extra nonce into the coinbase, then scans nonces in batches until a solution, a new
// tip, an aged template or an exhausted nonce range ends the round. The threads share the hash
// meter, the extra-nonce parent and the chain state, each under its own lock. Starting and
// stopping moves threads between two lists, so that a caller holding cs_main need not wait for one
// that wants it. Helpers also lay out hash buffers for external miners.
int64 nLastBlockTx = 0;
int64 nLastBlockSize = 0;
// 0 means the meter has not started: the next CountHashes call starts the clock and leaves its own
// hashes out.
std::atomic<int64> nHPSTimerStart(0);
std::atomic<double> dHashesPerSec(0);

//
// The reserve key
//

bool CReserveKey::GetReservedKey(CPubKey& pubkey)
{
    // -1 means that no pool index is held. Otherwise the key already reserved is given out again,
    // so repeated calls return the same key until KeepKey or ReturnKey empties this object.
    if (nPoolIndex == -1) {
        // A local index: when the wallet throws, an index it already took
        // from the pool must not be handed back as if it were usable.
        int64 nIndex = -1;
        CPubKey vchPoolKey;
        pwallet->ReserveKeyFromKeyPool(nIndex, vchPoolKey);
        if (nIndex != -1) {
            nPoolIndex = nIndex;
            vchPubKey = vchPoolKey;
        } else {
            // The pool gave nothing. nPoolIndex stays -1 with the default key, so KeepKey and
            // ReturnKey leave the wallet's pool alone and the next call tries the pool again.
            const CPubKey vchDefaultKey = pwallet->GetDefaultKey();
            if (!vchDefaultKey.IsValid())
                return false;
            OutputDebugStringF(
                "CReserveKey::GetReservedKey(): Warning: Using default key instead of a new key, top up your keypool!");
            vchPubKey = vchDefaultKey;
        }
    }
    assert(vchPubKey.IsValid());
    pubkey = vchPubKey;
    return true;
}

// Uses the reservation up: the wallet is told to keep the index, and this object is emptied so
// that a later ReturnKey does nothing and the next GetReservedKey reserves afresh.
void CReserveKey::KeepKey()
{
    if (nPoolIndex != -1)
        pwallet->KeepKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPubKey();
}

// Hands an unused index back to the pool. Calling it twice, or after KeepKey, does nothing in the
// wallet, because nPoolIndex is -1 by then.
void CReserveKey::ReturnKey()
{
    if (nPoolIndex != -1)
        pwallet->ReturnKey(nPoolIndex);
    nPoolIndex = -1;
    vchPubKey = CPubKey();
}

//
// Templates
//

// (priority, fee per kilobyte, pool transaction, its id: the pool's key,
// its serialized size): the id and the size are worked out once.
typedef std::tuple<double, double, const CTransaction*, const uint256*, unsigned int> TxPriority;

// Orders the heap of candidates: its front is the best by fee or by
// priority, the other value breaking ties.
class TxPriorityCompare
{
    bool byFee;

public:
    explicit TxPriorityCompare(bool _byFee) : byFee(_byFee) {}

    // Answers "a ranks below b", as the standard heap functions expect, which puts the best
    // candidate at the front. By fee, (priority 10, fee 5) ranks below (priority 20, fee 5): the
    // fees tie and the priority decides.
    bool operator()(const TxPriority& a, const TxPriority& b) const
    {
        if (byFee) {
            if (std::get<1>(a) == std::get<1>(b))
                return std::get<0>(a) < std::get<0>(b);
            return std::get<1>(a) < std::get<1>(b);
        }
        if (std::get<0>(a) == std::get<0>(b))
            return std::get<1>(a) < std::get<1>(b);
        return std::get<0>(a) < std::get<0>(b);
    }
};

// A pool transaction that spends outputs of other pool transactions not
// yet in the template.
class COrphan
{
public:
    // Points into the memory pool's map, as phash does, so both hold only while mempool.cs is held
    // and the entry stays.
    const CTransaction* ptx;
    const uint256* phash;
    // Parents still to be placed in the template. CreateNewBlock erases each as it is added; when
    // the set empties, the transaction joins the heap.
    std::set<uint256> setDependsOn;
    double dPriority;
    double dFeePerKb;
    unsigned int nTxSize;

    COrphan(const CTransaction* ptxIn, const uint256* phashIn)
        : ptx(ptxIn), phash(phashIn), dPriority(0), dFeePerKb(0), nTxSize(0)
    {
    }
};

namespace {

// An option of the template size, clamped to nLow .. nHigh.
int64 SizeArg(const char* pszName, int64 nDefault, int64 nLow, int64 nHigh)
{
    // The upper bound is applied first, then the lower one. With bounds 0 and 9000, an option of
    // 12000 gives 9000 and one of -3 gives 0.
    return std::max(nLow, std::min(nHigh, GetArg(pszName, nDefault)));
}

} // namespace

// Returns a template on the current tip whose coinbase pays scriptPubKeyIn; the caller owns it. It
// collects the pool's final transactions, picks them from a heap and test-connects the result.
// Throws std::runtime_error when there is no best chain or the block does not connect. The
// header's merkle root is left to IncrementExtraNonce.
CBlockTemplate* CreateNewBlock(const CScript& scriptPubKeyIn)
{
    std::unique_ptr<CBlockTemplate> pblocktemplate(new CBlockTemplate());
    CBlock& block = pblocktemplate->block;

    CTransaction txNew;
    txNew.vin.resize(1);
    txNew.vin[0].prevout.SetNull();
    txNew.vout.resize(1);
    txNew.vout[0].scriptPubKey = scriptPubKeyIn;
    block.vtx.push_back(txNew);
    // vFees and vSigOps run parallel to block.vtx. Entry 0 is the coinbase's and holds -1 until
    // the totals are known below.
    pblocktemplate->vFees.push_back(-1);
    pblocktemplate->vSigOps.push_back(-1);

    // Read first because it is the upper bound of the two sizes that follow.
    const int64 nBlockMaxSize =
        SizeArg("-blockmaxsize", DEFAULT_BLOCK_MAX_SIZE, BLOCK_MAX_SIZE_LOWEST, BLOCK_MAX_SIZE_HIGHEST);
    // A negative size counts as none.
    const int64 nBlockPrioritySize = SizeArg("-blockprioritysize", DEFAULT_BLOCK_PRIORITY_SIZE, 0, nBlockMaxSize);
    const int64 nBlockMinSize = SizeArg("-blockminsize", DEFAULT_BLOCK_MIN_SIZE, 0, nBlockMaxSize);

    int64 nFees = 0;
    {
        // Held until the test connection is done: the tip, the coins and the pool must describe
        // the same moment, and the heap keeps pointers into mapPoolTx.
        LOCK2(cs_main, mempool.cs);
        CBlockIndex* pindexPrev = pindexBest;
        if (pindexPrev == nullptr || pcoinsTip == nullptr)
            throw std::runtime_error("CreateNewBlock() : no best chain");
        const int nHeight = pindexPrev->nHeight + 1;
        // A scratch layer over the tip's coins. Chosen transactions are applied to it, so that
        // their children find their inputs; nothing here flushes it to pcoinsTip.
        CCoinsViewCache view(*pcoinsTip, true);

        // Transactions that wait for pool parents, and who waits for whom.
        std::list<COrphan> vOrphan;
        // Keyed by the parent's id. The pointers stay good because a std::list does not move its
        // elements when it grows.
        std::map<uint256, std::vector<COrphan*> > mapDependers;

        std::vector<TxPriority> vecPriority;
        vecPriority.reserve(mempool.mapPoolTx.size());
        for (std::map<uint256, CTransaction>::const_iterator mi = mempool.mapPoolTx.begin();
             mi != mempool.mapPoolTx.end(); ++mi) {
            const CTransaction& tx = mi->second;
            const uint256* phash = &mi->first;
            if (tx.IsCoinBase() || !tx.IsFinal())
                continue;

            COrphan* porphan = nullptr;
            double dPriority = 0;
            int64 nTotalIn = 0;
            bool fMissingInputs = false;
            for (const CTxIn& txin : tx.vin) {
                // No template transaction has been applied to the view yet, so an output of
                // another pool transaction is missing here and is looked up in the pool instead.
                if (!view.HaveCoins(txin.prevout.txid)) {
                    std::map<uint256, CTransaction>::const_iterator itParent =
                        mempool.mapPoolTx.find(txin.prevout.txid);
                    if (itParent == mempool.mapPoolTx.end()) {
                        error("mempool transaction missing input");
                        if (fDebug)
                            assert("mempool transaction missing input" == 0);
                        fMissingInputs = true;
                        if (porphan != nullptr) {
                            // Its dependencies point at it: drop them with it.
                            for (const uint256& hashParent : porphan->setDependsOn) {
                                std::vector<COrphan*>& v = mapDependers[hashParent];
                                v.erase(std::remove(v.begin(), v.end(), porphan), v.end());
                            }
                            // The orphan being dropped is the last element, since each transaction
                            // adds at most one and this one is still being examined.
                            vOrphan.pop_back();
                        }
                        break;
                    }
                    if (porphan == nullptr) {
                        vOrphan.push_back(COrphan(&tx, phash));
                        porphan = &vOrphan.back();
                    }
                    // A transaction that spends two outputs of the same parent gets one dependency
                    // and one entry in mapDependers, because the set refuses the second insert.
                    if (porphan->setDependsOn.insert(txin.prevout.txid).second)
                        mapDependers[txin.prevout.txid].push_back(porphan);
                    const std::vector<CTxOut>& vParentOut = itParent->second.vout;
                    if (txin.prevout.n < vParentOut.size())
                        nTotalIn += vParentOut[txin.prevout.n].nValue;
                    // The parent's value counts towards the fee but not towards the priority, as
                    // an unconfirmed output has no age.
                    continue;
                }
                const CCoins& coins = view.GetCoins(txin.prevout.txid);
                // A spent output adds nothing; the input check below drops
                // the transaction.
                if (!coins.IsAvailable(txin.prevout.n))
                    continue;
                const int64 nValueIn = coins.vout[txin.prevout.n].nValue;
                nTotalIn += nValueIn;
                // Value times confirmations: a coin from block 100 with the tip at 109 counts 10
                // times. A value of 500 adds 5000, which for a transaction of 250 bytes becomes a
                // priority of 20 below.
                dPriority += (double)nValueIn * (pindexPrev->nHeight - coins.nHeight + 1);
            }
            if (fMissingInputs)
                continue;

            const unsigned int nTxSize = ::GetSerializeSize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION);
            dPriority /= nTxSize;
            // Inputs less outputs, per 1000 bytes: a fee of 500 on 250 bytes is 500 / 0.25 = 2000.
            // This ranks the candidates; the fee that gets booked comes from CheckFoundInputs.
            const double dFeePerKb = double(nTotalIn - tx.GetValueOut()) / (double(nTxSize) / 1000.0);

            // A transaction with pool parents stays off the heap and keeps its figures in its
            // orphan entry until the last parent is in the template.
            if (porphan != nullptr) {
                porphan->dPriority = dPriority;
                porphan->dFeePerKb = dFeePerKb;
                porphan->nTxSize = nTxSize;
            } else {
                vecPriority.push_back(TxPriority(dPriority, dFeePerKb, &tx, phash, nTxSize));
            }
        }

        // The size and signature counters start above zero, so the limits leave less for the
        // chosen transactions. With a maximum of 5000 bytes, their sizes must add up to less than
        // 4000.
        uint64 nBlockSize = 1000;
        uint64 nBlockTx = 0;
        int64 nBlockSigOps = 100;
        // With no room set aside for high priority, the order is by fee from the start.
        bool fSortedByFee = (nBlockPrioritySize == 0);

        TxPriorityCompare comparer(fSortedByFee);
        std::make_heap(vecPriority.begin(), vecPriority.end(), comparer);

        const bool fPrintPriority = GetBoolArg("-printpriority");
        while (!vecPriority.empty()) {
            const double dPriority = std::get<0>(vecPriority.front());
            const double dFeePerKb = std::get<1>(vecPriority.front());
            // These references lead into the pool, not into the heap entry, so they outlive the
            // pop below. The two figures are copied for the same reason.
            const CTransaction& tx = *std::get<2>(vecPriority.front());
            const uint256& hash = *std::get<3>(vecPriority.front());
            const unsigned int nTxSize = std::get<4>(vecPriority.front());
            std::pop_heap(vecPriority.begin(), vecPriority.end(), comparer);
            vecPriority.pop_back();

            // Passes over this one and goes on, since a smaller transaction may still fit. Its
            // dependents then never reach the heap, because their set does not empty. At 1000 of
            // 5000 bytes, a size of 4000 is refused and 3999 passes.
            if (nBlockSize + nTxSize >= (uint64)nBlockMaxSize)
                continue;

            int64 nTxSigOps = tx.GetLegacySigOpCount();
            if (nBlockSigOps + nTxSigOps >= MAX_BLOCK_SIGOPS_COUNT)
                continue;

            // Free transactions only fill the template up to its minimum size.
            if (fSortedByFee && dFeePerKb < CTransaction::nMinTxFee && nBlockSize + nTxSize >= (uint64)nBlockMinSize)
                continue;

            // The room for high priority is full, or the priorities ran
            // out: the rest goes by fee, this transaction included.
            if (!fSortedByFee &&
                (nBlockSize + nTxSize >= (uint64)nBlockPrioritySize || dPriority < PRIORITY_FREE_THRESHOLD)) {
                fSortedByFee = true;
                // A heap is valid for just the order it was built with. The comparer and the heap
                // must change together, or the later pops and pushes would work on a broken heap.
                comparer = TxPriorityCompare(fSortedByFee);
                std::make_heap(vecPriority.begin(), vecPriority.end(), comparer);
            }

            // An input can be gone although it was seen during collection, for instance when a
            // transaction chosen earlier spent the same output.
            if (!tx.HaveInputs(view))
                continue;

            // Counting these needs the outputs being spent, so it comes after HaveInputs. The
            // limit is then tested again with the larger sum.
            nTxSigOps += tx.GetP2SHSigOpCount(view);
            if (nBlockSigOps + nTxSigOps >= MAX_BLOCK_SIGOPS_COUNT)
                continue;

            // The inputs were found above; the fee comes from the checks.
            CValidationState state;
            int64 nTxFees = 0;
            if (!CheckFoundInputs(tx, state, view, true, EVAL_P2SH, nullptr, nTxFees))
                continue;

            // Later transactions see its outputs, not its inputs.
            CTxUndo txundo;
            tx.UpdateCoins(state, view, txundo, nHeight, hash);

            block.vtx.push_back(tx);
            pblocktemplate->vFees.push_back(nTxFees);
            pblocktemplate->vSigOps.push_back(nTxSigOps);
            nBlockSize += nTxSize;
            ++nBlockTx;
            nBlockSigOps += nTxSigOps;
            nFees += nTxFees;

            if (fPrintPriority)
                OutputDebugStringF("priority %.1f feeperkb %.1f txid %s\n", dPriority, dFeePerKb,
                                   hash.ToString().c_str());

            // Releases the transactions that waited for this one. Each whose last parent this was
            // enters the heap with the figures stored earlier, so a parent always precedes its
            // children in the block.
            std::map<uint256, std::vector<COrphan*> >::iterator itDep = mapDependers.find(hash);
            if (itDep != mapDependers.end()) {
                for (COrphan* porphan : itDep->second) {
                    // An empty set means it was already released; without this test it could be
                    // pushed twice.
                    if (porphan->setDependsOn.empty())
                        continue;
                    porphan->setDependsOn.erase(hash);
                    if (porphan->setDependsOn.empty()) {
                        vecPriority.push_back(TxPriority(porphan->dPriority, porphan->dFeePerKb, porphan->ptx,
                                                         porphan->phash, porphan->nTxSize));
                        std::push_heap(vecPriority.begin(), vecPriority.end(), comparer);
                    }
                }
            }
        }

        nLastBlockTx = nBlockTx;
        // Includes the 1000 bytes the counter started with.
        nLastBlockSize = nBlockSize;
        OutputDebugStringF("CreateNewBlock(): total size %llu\n", (unsigned long long)nBlockSize);

        block.vtx[0].vout[0].nValue = GetBlockReward(nHeight, nFees);
        // Makes the fee entries add up to zero: with fees of 3 and 5, entry 0 becomes -8.
        pblocktemplate->vFees[0] = -nFees;

        block.hashPrevBlock = pindexPrev->GetBlockHash();
        block.UpdateTime(pindexPrev);
        block.nBits = GetNextWorkRequired(pindexPrev, &block);
        block.nNonce = 0;
        // A placeholder that IncrementExtraNonce replaces with the height and the extra nonce.
        block.vtx[0].vin[0].scriptSig = CScript() << OP_0 << OP_0;
        pblocktemplate->vSigOps[0] = block.vtx[0].GetLegacySigOpCount();

        // The proof that the template is valid: connect it without writing.
        const uint256 hashBlock = block.GetHash();
        CBlockIndex indexDummy;
        // The index entry borrows this local hash, which is declared before it and so outlives it.
        indexDummy.pBlockHash = &hashBlock;
        indexDummy.pprev = pindexPrev;
        indexDummy.nHeight = nHeight;
        indexDummy.nVersion = block.nVersion;
        indexDummy.hashMerkleRoot = block.hashMerkleRoot;
        indexDummy.nTime = block.nTime;
        indexDummy.nBits = block.nBits;
        indexDummy.nNonce = block.nNonce;
        // A fresh layer is needed: the first view already has the template's transactions applied,
        // so their inputs would look spent to ConnectBlock.
        CCoinsViewCache viewNew(*pcoinsTip, true);
        CValidationState state;
        if (!block.ConnectBlock(state, &indexDummy, viewNew, true))
            throw std::runtime_error("CreateNewBlock() : ConnectBlock failed");
    }

    return pblocktemplate.release();
}

CBlockTemplate* CreateNewBlockWithKey(CReserveKey& reservekey)
{
    CPubKey pubkey;
    // Null means that neither the pool nor the default key gave a key; other failures arrive as
    // exceptions from CreateNewBlock. The key stays reserved in reservekey, whose owner decides to
    // keep or return it.
    if (!reservekey.GetReservedKey(pubkey))
        return nullptr;
    const CScript scriptPubKey = CScript() << pubkey << OP_CHECKSIG;
    return CreateNewBlock(scriptPubKey);
}

namespace {

// The parent for which the extra nonces count.
CRecursiveMutex cs_extraNonce;
uint256 hashExtraNonceParent;

} // namespace

// Gives the block a new coinbase, and with it a new merkle root, so that the whole nonce range can
// be searched again. pindexPrev must be the block's parent, because the height written into the
// coinbase is taken from it.
void IncrementExtraNonce(CBlock* pblock, CBlockIndex* pindexPrev, unsigned int& nExtraNonce)
{
    {
        LOCK(cs_extraNonce);
        if (hashExtraNonceParent != pblock->hashPrevBlock) {
            nExtraNonce = 0;
            hashExtraNonceParent = pblock->hashPrevBlock;
        }
    }
    // Raised before use, so the first value after a reset is 1.
    ++nExtraNonce;
    const int64 nHeight = pindexPrev->nHeight + 1;
    CScript& scriptSig = pblock->vtx[0].vin[0].scriptSig;
    scriptSig = CScript() << nHeight << CBigNum(nExtraNonce);
    scriptSig.insert(scriptSig.end(), COINBASE_FLAGS.begin(), COINBASE_FLAGS.end());
    assert(pblock->vtx[0].vin[0].scriptSig.size() <= 100);

    // Must come after the script is complete: the coinbase's id is a leaf of the tree, so a later
    // change to the script would leave the root stale.
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();
}

//
// Work units for external miners
//

const uint32_t pSHA256InitState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

namespace {

// Reverses the four bytes of one 32-bit word; applying it twice restores the word.
inline void SwapWord(unsigned char* p)
{
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

} // namespace

// One raw SHA-256 compression of 64 bytes, starting from pinit and without padding or a length.
// The input is expected with its words byte-swapped, as FormatHashBuffers leaves them, and is
// swapped back in a local copy, so pinput is unchanged. pstate receives the eight state words in
// host byte order.
void SHA256Transform(void* pstate, void* pinput, const void* pinit)
{
    unsigned char data[64];
    std::memcpy(data, pinput, sizeof(data));
    for (int i = 0; i < 16; i++)
        SwapWord(data + 4 * i);

    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    static_assert(sizeof(ctx.h) == 32, "eight 32-bit chaining words");
    // Replaces the standard starting state that SHA256_Init has just set, so hashing can continue
    // from a midstate.
    std::memcpy(ctx.h, pinit, sizeof(ctx.h));
    SHA256_Transform(&ctx, data);
    std::memcpy(pstate, ctx.h, sizeof(ctx.h));
}

// Writes 32 bytes to pmidstate, 128 to pdata and 64 to phash1; the caller provides the room. The
// nonce sits at header byte 76, beyond the first 64, so the midstate stays valid while the nonce
// alone changes.
void FormatHashBuffers(CBlock* pblock, char* pmidstate, char* pdata, char* phash1)
{
    // The header padded to two SHA-256 blocks (0..127), a gap (128..143),
    // then a zero hash padded to one block (144..207) and a gap.
    unsigned char buf[240];
    std::memset(buf, 0, sizeof(buf));
    std::memcpy(buf, pblock->HeaderBytes(), CBlockHeader::HEADER_SIZE);
    // SHA-256 padding: a 0x80 byte right after the 80 header bytes, and the bit length,
    // big-endian, at the end of the second block: 0x0280 = 640 = 80 * 8.
    buf[80] = 0x80;
    buf[126] = 0x02; // 640 bits
    buf[127] = 0x80;
    // The same for the 32-byte hash slot at 144: the marker goes to 144 + 32 = 176 and the length
    // 0x0100 = 256 ends at byte 207.
    buf[176] = 0x80;
    buf[206] = 0x01; // 256 bits
    for (int i = 0; i < 60; i++)
        SwapWord(buf + 4 * i);

    SHA256Transform(pmidstate, buf, pSHA256InitState);
    std::memcpy(pdata, buf, 128);
    std::memcpy(phash1, buf + 144, 64);
}

//
// Solutions
//

bool ScanHashBatch(CBlockHeader& header, const uint256& hashTarget, char* scratchpad, unsigned int& nHashesDone)
{
    static const int nWays = scrypt_best_ways();
    char inputs[80 * SCRYPT_MAX_WAYS];
    char outputs[32 * SCRYPT_MAX_WAYS];
    // Each way gets its own copy of the header; inside the loop just the four nonce bytes at
    // offset 76 are rewritten.
    for (int i = 0; i < nWays; i++)
        std::memcpy(inputs + 80 * i, header.HeaderBytes(), CBlockHeader::HEADER_SIZE);

    unsigned int nNonce = header.nNonce;
    while (true) {
        for (int i = 0; i < nWays; i++) {
            const unsigned int n = nNonce + i;
            std::memcpy(inputs + 80 * i + 76, &n, 4);
        }
        scrypt_1024_1_1_256_multi(inputs, outputs, nWays, scratchpad);
        for (int i = 0; i < nWays; i++) {
            uint256 hash;
            std::memcpy(hash.begin(), outputs + 32 * i, 32);
            if (hash <= hashTarget) {
                // The first hit in nonce order wins. A hit in way 2 of a group starting at nonce
                // 100 sets the nonce to 102 and counts 3 hashes, although the whole group was
                // computed.
                header.nNonce = nNonce + i;
                nHashesDone += i + 1;
                return true;
            }
        }
        nHashesDone += nWays;
        const unsigned int nNext = nNonce + nWays;
        // The batch ends when the nonce enters another block of 256. With 4 ways, 0x1fc moves on
        // to 0x200 and stops. Comparing the upper bits also works when the number of ways does not
        // divide 256.
        const bool fBatchEnd = (nNext & ~0xffu) != (nNonce & ~0xffu);
        nNonce = nNext;
        if (fBatchEnd)
            break;
    }
    // The next untested nonce, so that the following call continues where this one stopped.
    header.nNonce = nNonce;
    return false;
}

// Submits the block if its work hash meets its target. Returns false when the hash is too high,
// when the tip has moved on, or when ProcessBlock refuses the block; in the first two cases the
// key is still reserved.
bool CheckWork(CBlock* pblock, CWalletInterface& wallet, CReserveKey& reservekey)
{
    const uint256 hash = pblock->GetWorkHash();
    const uint256 hashTarget = CBigNum().SetCompact(pblock->nBits).getuint256();
    if (hash > hashTarget)
        return false;

    OutputDebugStringF("QuillmarkMiner:\n");
    OutputDebugStringF("proof-of-work found  \n  hash: %s  \ntarget: %s\n", hash.GetHex().c_str(),
                       hashTarget.GetHex().c_str());
    pblock->print();
    OutputDebugStringF("generated %s\n", FormatMoney(pblock->vtx[0].vout[0].nValue).c_str());

    {
        // Held from the stale test through ProcessBlock, so that the tip cannot change in between.
        LOCK(cs_main);
        if (pblock->hashPrevBlock != hashBestChain)
            return error("QuillmarkMiner : generated block is stale");

        // Kept before submitting, because from then on the key may own a coinbase in the chain and
        // must not be issued again. It stays used up even if the block is refused.
        reservekey.KeepKey();
        wallet.ResetRequestCount(pblock->GetHash());

        CValidationState state;
        if (!ProcessBlock(state, nullptr, pblock))
            return error("QuillmarkMiner : ProcessBlock, block not accepted");
    }
    return true;
}

//
// The miner threads
//

namespace {

bool PeerListNonEmpty()
{
    LOCK(cs_vNodes);
    return !vNodes.empty();
}

// Atomic because the miner threads call through it while SetMinerPeerQuery may be replacing it.
std::atomic<bool (*)()> pfnPeerQuery(PeerListNonEmpty);

// Nice values of a miner thread while hashing and while submitting.
const int MINER_NICE_HASHING = 20;
const int MINER_NICE_SUBMITTING = 0;

// Linux gives every thread its own nice value. Going back up to 0 needs a
// privilege that the node usually lacks; then the thread stays low.
void SetMinerNice(int nNice)
{
    (void)setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), nNice);
}

// The hash meter, shared by all miner threads.
CRecursiveMutex cs_hashMeter;
int64 nHashCounter = 0;
int64 nLogTime = 0;

void CountHashes(unsigned int nHashesDone)
{
    LOCK(cs_hashMeter);
    // The first call starts the clock after its hashes were done, so they are not counted: their
    // time was not measured.
    if (nHPSTimerStart == 0) {
        nHPSTimerStart = GetTimeMillis();
        nHashCounter = 0;
    } else {
        nHashCounter += nHashesDone;
    }
    const int64 nElapsed = GetTimeMillis() - nHPSTimerStart;
    if (nElapsed > 4000) {
        // Hashes per second from milliseconds: 40000 hashes in 5000 ms give 1000 * 40000 / 5000 =
        // 8000, logged as 8 khash/s.
        dHashesPerSec = 1000.0 * (double)nHashCounter / (double)nElapsed;
        nHPSTimerStart = GetTimeMillis();
        nHashCounter = 0;
        if (GetTime() - nLogTime > 30 * 60) {
            nLogTime = GetTime();
            OutputDebugStringF("hashmeter %6.0f khash/s\n", dHashesPerSec / 1000.0);
        }
    }
}

// After a failed template: a new one is worth trying when the tip or the
// pool changed, or a minute later. An interruption point.
void WaitForNewWork(CBlockIndex* pindexPrev, unsigned int nTransactionsUpdatedLast)
{
    for (int i = 0; i < 60; i++) {
        SleepMillis(1000);
        if (pindexBest != pindexPrev)
            return;
        // Tries the lock rather than waiting for it; when cs_main is busy, the pool is looked at
        // again a second later.
        TRY_LOCK(cs_main, lockMain);
        if (lockMain && nTransactionsUpdated != nTransactionsUpdatedLast)
            return;
    }
}

} // namespace

bool MinerPeersConnected()
{
    return pfnPeerQuery.load()();
}

void SetMinerPeerQuery(bool (*pfnQuery)())
{
    // Null restores the default query, so the stored pointer is never null and can be called
    // without a test.
    pfnPeerQuery = pfnQuery != nullptr ? pfnQuery : PeerListNonEmpty;
}

// The body of one miner thread. The outer loop makes a template and the inner one scans it.
// Returns when no key can be had; otherwise it runs until interrupted.
void QuillmarkMiner(CWalletInterface* pwallet)
{
    OutputDebugStringF("QuillmarkMiner started\n");
    SetMinerNice(MINER_NICE_HASHING);
    RenameThread("quillmark-miner");

    // Returned on every way out unless a found block kept it.
    CReserveKey reservekey(pwallet);
    unsigned int nExtraNonce = 0;
    std::vector<char> vScratchpad(SCRYPT_MULTI_SCRATCHPAD_SIZE);

    try {
        while (true) {
            while (!MinerPeersConnected())
                SleepMillis(1000);

            unsigned int nTransactionsUpdatedLast;
            CBlockIndex* pindexPrev;
            {
                // Taken before the template is built: a change that comes during the build then
                // differs from these values and is noticed, rather than being missed.
                LOCK(cs_main);
                nTransactionsUpdatedLast = nTransactionsUpdated;
                pindexPrev = pindexBest;
            }

            std::unique_ptr<CBlockTemplate> pblocktemplate;
            try {
                pblocktemplate.reset(CreateNewBlockWithKey(reservekey));
            } catch (std::exception& e) {
                // Left alone it would end the process.
                error("QuillmarkMiner : no block template: %s", e.what());
                WaitForNewWork(pindexPrev, nTransactionsUpdatedLast);
                continue;
            }
            if (!pblocktemplate)
                return;
            CBlock* pblock = &pblocktemplate->block;
            // The tip moved between the two reads: the coinbase would
            // carry the wrong height.
            if (pindexPrev == nullptr || pblock->hashPrevBlock != pindexPrev->GetBlockHash())
                continue;
            IncrementExtraNonce(pblock, pindexPrev, nExtraNonce);

            OutputDebugStringF("Running QuillmarkMiner with %zu transactions in block (%u bytes)\n", pblock->vtx.size(),
                               ::GetSerializeSize(*pblock, STREAM_NETWORK, NET_PROTOCOL_VERSION));

            const int64 nStart = GetTime();
            uint256 hashTarget = CBigNum().SetCompact(pblock->nBits).getuint256();
            while (true) {
                unsigned int nHashesDone = 0;
                if (ScanHashBatch(*pblock, hashTarget, vScratchpad.data(), nHashesDone)) {
                    // Submission holds cs_main, so the thread asks for normal priority first
                    // rather than keep others waiting at the lowest one.
                    SetMinerNice(MINER_NICE_SUBMITTING);
                    CheckWork(pblock, *pwallet, reservekey);
                    SetMinerNice(MINER_NICE_HASHING);
                    // Never the same solution twice.
                    pblock->nNonce++;
                }
                CountHashes(nHashesDone);

                boost::this_thread::interruption_point();
                if (!MinerPeersConnected())
                    break;
                // Stops 65536 short of the end of the range. A batch advances by far less, so the
                // nonce does not wrap round to values already tried; the next round's extra nonce
                // opens a new range.
                if (pblock->nNonce > 0xfffeffff)
                    break;
                if (pindexPrev != pindexBest)
                    break;
                {
                    // A busy cs_main means the chain is changing; the next
                    // batch looks again.
                    TRY_LOCK(cs_main, lockMain);
                    // Pool changes alone do not discard a young template: a transaction that
                    // arrives after 10 seconds leads to a new one once more than 60 have passed.
                    if (lockMain && nTransactionsUpdated != nTransactionsUpdatedLast && GetTime() - nStart > 60)
                        break;
                }

                // Runs between batches, when no scan is reading the header. The nonce carries on
                // from where it was.
                pblock->UpdateTime(pindexPrev);
                // On the test network the time can change the target.
                if (fTestNet)
                    hashTarget = CBigNum().SetCompact(pblock->nBits).getuint256();
            }
        }
    } catch (boost::thread_interrupted&) {
        OutputDebugStringF("QuillmarkMiner terminated\n");
        throw;
    }
}

namespace {

// Kept behind a unique_ptr, so its address, and with it the flag pointer given to the thread,
// stays the same while entries move between lists.
struct MinerThread {
    // Set as the thread's last act: a finished thread needs no lock to be
    // joined.
    std::atomic<bool> fFinished{false};
    boost::thread thread;
};
typedef std::vector<std::unique_ptr<MinerThread> > MinerThreadList;

// Guards both lists; never held while joining, so that a caller holding
// cs_main never waits here for a thread that waits for cs_main.
CRecursiveMutex cs_minerThreads;
MinerThreadList vMinerThreads;
// Interrupted but not joined, because their stopper held locks they need.
MinerThreadList vStoppedMinerThreads;

void MinerThreadMain(CWalletInterface* pwallet, std::atomic<bool>* pfFinished)
{
    // Its destructor sets the flag however the thread ends, by return or by exception. Declared
    // before the miner runs, it acts after QuillmarkMiner's locals, the reserved key among them,
    // are gone.
    struct Finished {
        std::atomic<bool>* pf;
        ~Finished() { *pf = true; }
    } finished{pfFinished};
    TraceThread("miner", [pwallet] { QuillmarkMiner(pwallet); });
}

// Under cs_minerThreads.
void StopRunningMinerThreads()
{
    // Asks the threads to end without waiting for them. Moving leaves null pointers behind, which
    // the clear below removes.
    for (std::unique_ptr<MinerThread>& p : vMinerThreads) {
        p->thread.interrupt();
        vStoppedMinerThreads.push_back(std::move(p));
    }
    vMinerThreads.clear();
}

void JoinAll(MinerThreadList& v)
{
    for (std::unique_ptr<MinerThread>& p : v)
        p->thread.join();
    v.clear();
}

} // namespace

// Stops the running miners and, if fGenerate is set, starts a new set. Turning mining off uses the
// same path and leaves after the first half. A caller that holds locks a miner may want, such as
// cs_main, must pass fCallerHoldsLocks, or the join could wait for ever.
void GenerateVantrels(bool fGenerate, CWalletInterface* pwallet, bool fCallerHoldsLocks)
{
    int64 nThreads = GetArg("-genproclimit", -1);
    // hardware_concurrency may report 0 when it cannot tell, hence at least one thread. An
    // explicit 0 is kept and starts none.
    if (nThreads < 0)
        nThreads = std::max(1u, boost::thread::hardware_concurrency());

    MinerThreadList vJoin;
    {
        LOCK(cs_minerThreads);
        StopRunningMinerThreads();
        if (!fCallerHoldsLocks) {
            vJoin.swap(vStoppedMinerThreads);
        } else {
            // Those that already ended are joined now, so that a run of
            // "setgenerate" calls does not pile up ended threads.
            MinerThreadList vKeep;
            // Of three stopped threads with one finished, that one goes to vJoin and two stay
            // listed for a later call. Joining it does not hold up the caller, since setting the
            // flag was its last act.
            for (std::unique_ptr<MinerThread>& p : vStoppedMinerThreads)
                (p->fFinished ? vJoin : vKeep).push_back(std::move(p));
            vStoppedMinerThreads.swap(vKeep);
        }
    }
    JoinAll(vJoin);

    if (!fGenerate || nThreads == 0 || pwallet == nullptr)
        return;

    // Taken a second time because the lock was released for joining, and another caller may have
    // come in between.
    LOCK(cs_minerThreads);
    // Threads another caller started meanwhile give way to these.
    StopRunningMinerThreads();
    for (int64 i = 0; i < nThreads; i++) {
        std::unique_ptr<MinerThread> p(new MinerThread());
        // The flag lives in the heap object that p owns, so its address remains valid after p is
        // moved into the list.
        p->thread = boost::thread(MinerThreadMain, pwallet, &p->fFinished);
        vMinerThreads.push_back(std::move(p));
    }
}

// Stops and joins all listed miners, including those left unjoined by callers that held locks. The
// caller must not hold cs_main, because a miner may need it before it reaches its next
// interruption point.
void JoinMinerThreads()
{
    MinerThreadList vJoin;
    {
        LOCK(cs_minerThreads);
        StopRunningMinerThreads();
        vJoin.swap(vStoppedMinerThreads);
    }
    JoinAll(vJoin);
}
