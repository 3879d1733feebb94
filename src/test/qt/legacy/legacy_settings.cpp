// A program of the tests, never installed: writes option records as older
// desktop clients kept them in the wallet file, for the cases that start
// the program on such a file.
//
//   legacy_settings <directory of wallet.dat> <name>=<value> ...
//
// "addrProxy" takes host:port and is written as a CAddress; names starting
// with "f" or "b" take 0 or 1; any other name an integer. The file must
// exist and no node may hold it. Exit code 0 once every record is written
// and the environment is closed, 1 otherwise.
#include "net/protocol.h"
#include "support/util.h"
#include "wallet/db.h"
#include "wallet/walletdb.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

bool WriteRecord(CWalletDB& walletdb, const std::string& strName, const std::string& strValue)
{
    if (strName == "addrProxy") {
        const CService service(strValue, 0, false);
        if (!service.IsValid())
            return false;
        return walletdb.WriteSetting(strName, CAddress(service));
    }
    if (strName[0] == 'f' || strName[0] == 'b')
        return walletdb.WriteSetting(strName, strValue == "1");
    return walletdb.WriteSetting(strName, atoi(strValue.c_str()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: legacy_settings <directory of wallet.dat> "
                        "<name>=<value> ...\n");
        return 1;
    }
    ForceSetArg("-datadir", argv[1]);
    bool fWritten = true;
    try {
        CWalletDB walletdb("wallet.dat", "r+");
        for (int i = 2; i < argc; i++) {
            const std::string strArg = argv[i];
            const size_t nEquals = strArg.find('=');
            if (nEquals == std::string::npos || nEquals == 0 ||
                !WriteRecord(walletdb, strArg.substr(0, nEquals), strArg.substr(nEquals + 1))) {
                fprintf(stderr, "not written: %s\n", strArg.c_str());
                fWritten = false;
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Detaches the file and removes the environment's log, as a node's end does.
    bitdb.Flush(true);
    return fWritten ? 0 : 1;
}
