// Writes the seeds of fuzz_header into the directory given: the header of
// every block of the fixture chain, each with a valid proof of work.
#include "test/fuzz/fuzz.h"

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "support/util.h"
#include "support/version.h"


int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    int nBlock = 0;
    for (const CBlock& block : FuzzFixtureBlocks())
        WriteSeed(strDir, strprintf("header%02d", nBlock++),
                  FuzzSerialize((const CBlockHeader&)block, STREAM_NETWORK, NET_PROTOCOL_VERSION));
    return 0;
}
