// Writes the seeds of fuzz_tx into the directory given: every transaction
// of the fixture chain.
#include "test/fuzz/fuzz.h"

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/util.h"
#include "support/version.h"


int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    int nBlock = 0;
    for (const CBlock& block : FuzzFixtureBlocks()) {
        for (size_t i = 0; i < block.vtx.size(); i++)
            WriteSeed(strDir, strprintf("block%02d-tx%u", nBlock, (unsigned int)i),
                      FuzzSerialize(block.vtx[i], STREAM_NETWORK, NET_PROTOCOL_VERSION));
        nBlock++;
    }
    return 0;
}
