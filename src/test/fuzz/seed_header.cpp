// Writes the seeds of fuzz_header into the directory given: the header of
// every block of the fixture chain, each with a valid proof of work.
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
    for (const CBlock& block : FuzzFixtureBlocks())
        WriteSeed(argv[1], strprintf("header%02d", nBlock++),
                  FuzzSerialize((const CBlockHeader&)block, STREAM_NETWORK, NET_PROTOCOL_VERSION));
    return 0;
}
