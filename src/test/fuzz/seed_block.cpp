// Writes the seeds of fuzz_block into the directory given: every block of
// the fixture chain, with the merkle root checked and without.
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
        std::vector<unsigned char> vch = FuzzSerialize(block, STREAM_NETWORK, NET_PROTOCOL_VERSION);
        vch.insert(vch.begin(), (unsigned char)(nBlock % 2));
        WriteSeed(strDir, strprintf("block%02d", nBlock), vch);
        nBlock++;
    }
    return 0;
}
