// The command-line RPC client for the end-to-end tests: the options, then a
// command and its words, as
//   rpc_client -datadir=<dir> -rpcport=<port> -rpcuser=<u> -rpcpassword=<p> help stop
// It reads the configuration file of the data directory as the node does.
// Exit codes: those of CommandLineRPC, reduced to what an exit status
// holds; 1 when the data directory or the configuration file is unusable.

#include "rpc/client.h"
#include "support/util.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    ParseParameters(argc, argv);
    if (!boost::filesystem::is_directory(GetDataDir(false))) {
        fprintf(stderr, "Error: Specified data directory \"%s\" does not exist.\n", GetArg("-datadir", "").c_str());
        return 1;
    }
    try {
        ReadConfigFile(mapArgs, mapMultiArgs);
    } catch (const std::exception& e) {
        fprintf(stderr, "Error reading configuration file: %s\n", e.what());
        return 1;
    }
    const int nRet = CommandLineRPC(argc, argv);
    // The exit status keeps the low byte: an error code such as 256 must not
    // read as success.
    return nRet != 0 && (nRet & 0xff) == 0 ? 1 : nRet;
}
