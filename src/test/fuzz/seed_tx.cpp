// Writes the seeds of fuzz_tx into the directory given: every transaction
// of the fixture chain.
#include "fuzz.h"

#include "main_tx.h"
#include "util.h"
#include "version.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 1;
    }
    int nBlock = 0;
    for (const CBlock& block : FuzzFixtureBlocks()) {
        for (size_t i = 0; i < block.vtx.size(); i++)
            WriteSeed(argv[1], strprintf("block%02d-tx%u", nBlock, (unsigned int)i),
                      FuzzSerialize(block.vtx[i], STREAM_NETWORK, NET_PROTOCOL_VERSION));
        nBlock++;
    }
    return 0;
}
