// What the wallet commands make of the lock state: a plain, a locked and an
// unlocked encrypted wallet, and none at all.
#include "rpc/walletlock.h"

#include "rpc/json.h"
#include "rpc/protocol.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace json_spirit;

namespace {

class WalletLockTest : public FileWalletTest
{
protected:
    // The global only borrows the fixture's wallet, so it is cleared before the base class tears
    // down and cannot be left pointing at a wallet that is gone.
    void TearDown() override
    {
        pwalletMain = nullptr;
        FileWalletTest::TearDown();
    }
};

// The error EnsureWalletIsUnlocked threw, as written; empty for none.
std::string GuardError()
{
    // Only a thrown Object becomes text; an exception of another type passes through and fails the
    // test.
    try {
        EnsureWalletIsUnlocked();
    } catch (const Object& objError) {
        return write(objError);
    }
    return "";
}

} // namespace

TEST_F(WalletLockTest, OnlyALockedWalletStopsACommandAndOnlyAnEncryptedOneNeedsThePhrase)
{
    enum State { NO_WALLET, PLAIN, LOCKED, UNLOCKED };
    struct Case {
        const char* name;
        State state;
        const char* pszHelp;
        const char* pszError;
    };
    const char* const pszLine = "\nrequires wallet passphrase to be set with walletpassphrase first";
    // The rows share one wallet and must keep this order: LOCKED encrypts it, and UNLOCKED opens
    // what that row encrypted.
    const std::vector<Case> cases = {
        {"no wallet", NO_WALLET, "", nullptr},
        {"a plain wallet", PLAIN, "", ""},
        {"a locked wallet", LOCKED, pszLine,
         "{\"code\":-13,\"message\":\"Error: Please enter the wallet passphrase with walletpassphrase first.\"}"},
        {"an unlocked wallet", UNLOCKED, pszLine, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state == LOCKED) {
            ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
        } else if (c.state == UNLOCKED) {
            ASSERT_TRUE(pwallet->Unlock("phrase"));
        }
        pwalletMain = c.state == NO_WALLET ? nullptr : pwallet.get();
        EXPECT_EQ(HelpRequiringPassphrase(), c.pszHelp);
        // A null pszError skips the guard, so it is not called without a wallet here; an empty one
        // demands that nothing is thrown.
        if (c.pszError) {
            EXPECT_EQ(GuardError(), c.pszError);
        }
    }
}
