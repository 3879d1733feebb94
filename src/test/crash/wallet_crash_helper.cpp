// Test helper process for the wallet crash test: starts the node as the
// headless driver does (the same start-up, the console handlers) and makes
// wallet writes, each reported once its call returned. The test kills it at
// random moments and starts it again on the same directory.
//
// Options: those of the node, and
//   -writes=<n>   the number of the write after the last (default 200)
//   -start=<n>    the number of the first write (default 0)
// Write n is a payment to a new key of the wallet's own when n % 4 is 3,
// otherwise a new address labelled "w<n>" (three digits).
//
// Standard output, one line each, flushed at once:
//   have addr <address> <label>   at start, each labelled address whose key
//                                 the wallet holds
//   have tx <id>                  at start, each wallet transaction
//   writing
//   addr <n> <address>
//   tx <n> <id>
//   done                          then the node shuts down
//   error <text>                  then the process exits with 1

#include "init.h"
#include "noui.h"
#include "script/base58.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "wallet/wallet.h"

#include <boost/thread/thread.hpp>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// A hundredth of a coin: the fixture's outputs pay whole coins.
const int64 PAYMENT_AMOUNT = 1000000;

void Report(const std::string& strLine)
{
    fprintf(stdout, "%s\n", strLine.c_str());
    fflush(stdout);
}

void ReportWallet(CWallet& wallet)
{
    LOCK2(cs_main, wallet.cs_wallet);
    for (const std::pair<const CDestination, std::string>& item : wallet.mapAddressBook) {
        const CKeyID* pkeyID = boost::get<CKeyID>(&item.first);
        if (pkeyID != nullptr && !item.second.empty() && wallet.HaveKey(*pkeyID))
            Report("have addr " + CVantrelAddress(item.first).ToString() + " " + item.second);
    }
    for (const std::pair<const uint256, CWalletTx>& item : wallet.mapWallet)
        Report("have tx " + item.first.GetHex());
}

// One write; false with the reason.
bool Write(CWallet& wallet, int n, std::string& strError)
{
    CPubKey vchPubKey;
    if (!wallet.GetKeyFromPool(vchPubKey, false)) {
        strError = "no key";
        return false;
    }
    const CKeyID keyID = vchPubKey.GetID();
    if (n % 4 == 3) {
        CWalletTx wtx;
        strError = wallet.SendMoneyToDestination(keyID, PAYMENT_AMOUNT, wtx);
        if (!strError.empty())
            return false;
        Report(strprintf("tx %d %s", n, wtx.GetHash().GetHex().c_str()));
        return true;
    }
    {
        LOCK(wallet.cs_wallet);
        if (!wallet.SetAddressBookName(keyID, strprintf("w%03d", n))) {
            strError = "label not written";
            return false;
        }
    }
    Report(strprintf("addr %d %s", n, CVantrelAddress(keyID).ToString().c_str()));
    return true;
}

int Run(boost::thread_group& threadGroup)
{
    if (!AppInit2(threadGroup) || pwalletMain == nullptr) {
        Report("error start-up failed");
        return 1;
    }
    ReportWallet(*pwalletMain);
    Report("writing");
    const int nWrites = (int)GetArg("-writes", (int64)200);
    for (int n = (int)GetArg("-start", (int64)0); n < nWrites; n++) {
        std::string strError;
        if (!Write(*pwalletMain, n, strError)) {
            Report(strprintf("error write %d: %s", n, strError.c_str()));
            return 1;
        }
    }
    Report("done");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ParseParameters(argc, argv);
    noui_connect();
    boost::thread_group threadGroup;
    int nExitCode = 1;
    try {
        nExitCode = Run(threadGroup);
    } catch (const std::exception& e) {
        Report(std::string("error ") + e.what());
    }
    threadGroup.interrupt_all();
    threadGroup.join_all();
    Shutdown();
    return nExitCode;
}
