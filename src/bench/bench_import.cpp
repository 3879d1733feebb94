// The import of the fixture chain (src/test/data/fixture_chain.dat: real
// test-network blocks, a reorganisation and a block that fails to connect)
// through LoadExternalBlockFile into a fresh chain state, as "-loadblock"
// does: every block is checked, stored, indexed and connected. Each
// iteration starts from a new data directory's state (fresh in-memory
// databases, the genesis block stored and connected) with the clock
// stopped, and hashes the file's headers once each with the single-hash
// scrypt of the block checks in the same iteration. The block and undo
// files stay from one iteration to the next and are written again where
// they were: a real import reserves a file's disk space once in 16 MiB of
// blocks (1 MiB of undo data), which would otherwise be charged to the
// fixture's 16 blocks.
//
// cost_per_scrypt is the import's time per block over one scrypt hash: the
// proof of work is the one piece of work the import cannot avoid. The _cpu
// form takes the importing thread's processor time instead of the wall
// clock, which a loaded machine stretches unevenly; the import hashes the
// next block's header on a thread of its own, so the _process_cpu form,
// over every thread of the process, is the whole work done per block.
#include "bench/bench_blocks.h"
#include "bench/bench_util.h"
#include "chain/import.h"
#include "chain/main.h"
#include "crypto/scrypt.h"
#include "primitives/block.h"
#include "support/serialize.h"
#include "support/version.h"
#include "test/common/fixture_chain_data.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bench;

const std::string strFixturePath = std::string(QM_TEST_DATA_DIR) + "/fixture_chain.dat";

// The blocks of the fixture file, read once with the node's own record form.
std::vector<CBlock> FixtureFileBlocks()
{
    CAutoFile file(fopen(strFixturePath.c_str(), "rb"), STREAM_DISK, CLIENT_VERSION_NUMBER);
    if (!file)
        throw std::runtime_error("cannot open " + strFixturePath);
    std::vector<CBlock> vBlocks;
    for (const FixtureBlockRow& row : FIXTURE_BLOCK_ROWS) {
        unsigned char pchStart[4];
        unsigned int nSize;
        CBlock block;
        file >> FLATDATA(pchStart) >> nSize >> block;
        if (block.GetHash() != uint256(row.pszHash))
            throw std::runtime_error(std::string("the fixture file does not hold ") + row.pszLabel);
        vBlocks.push_back(block);
    }
    return vBlocks;
}

bool ImportFixture()
{
    return LoadExternalBlockFile(fopen(strFixturePath.c_str(), "rb"));
}

// The import ends on the fork's tip with every block indexed.
bool ImportedAll()
{
    LOCK(cs_main);
    return hashBestChain == uint256("514e8811121b9e71686bb44d61b49a93ccb3e1963cf1005d00d59cb8206c5f4d") &&
           mapBlockIndex.size() == 1 + sizeof(FIXTURE_BLOCK_ROWS) / sizeof(FIXTURE_BLOCK_ROWS[0]);
}

void BM_ImportFixtureChain_VersusScrypt(benchmark::State& state)
{
    const std::vector<CBlock> vBlocks = FixtureFileBlocks();
    FreshChainState chain(true);
    chain.Reset();
    if (!ImportFixture() || !ImportedAll()) {
        state.SkipWithError("the fixture chain did not import");
        return;
    }

    uint256 hashSum;
    const PairedSeconds s = TimePaired(
        state, [&chain] { chain.Reset(true); }, [] { return ImportFixture(); },
        [&vBlocks, &hashSum] {
            for (const CBlock& block : vBlocks) {
                uint256 hash;
                scrypt_1024_1_1_256(block.HeaderBytes(), reinterpret_cast<char*>(hash.begin()));
                hashSum ^= hash;
            }
            return true;
        },
        "the fixture chain did not import");
    benchmark::DoNotOptimize(hashSum);
    if (!ImportedAll())
        state.SkipWithError("the import did not end on the fixture's tip");

    const double nBlocks = (double)state.iterations() * vBlocks.size();
    state.counters["blocks"] = (double)vBlocks.size();
    state.counters["import_us_per_block"] = s.sFirst / nBlocks * 1e6;
    state.counters["scrypt_us"] = s.sSecond / nBlocks * 1e6;
    state.counters["cost_per_scrypt"] = s.sFirst / s.sSecond;
    state.counters["cost_per_scrypt_cpu"] = s.sFirstCpu / s.sSecondCpu;
    state.counters["cost_per_scrypt_process_cpu"] = s.sFirstProcessCpu / s.sSecondProcessCpu;
}

} // namespace

BENCHMARK(BM_ImportFixtureChain_VersusScrypt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
