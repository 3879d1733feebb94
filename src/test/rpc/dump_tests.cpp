// The pass-phrase, signing and key commands through the command table: the
// unlock with its re-lock and refill threads, their release before the
// wallet goes, the encryption states, message signatures, key export and
// import, and one table of every command's bad input.
#include "rpc/dump.h"

#include "crypto/key.h"
#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "rpc/protocol.h"
#include "rpc/wallet.h"
#include "script/base58.h"
#include "support/allocators.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "test/common/rpc.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

// Adds quotes without escaping, so it suits addresses, secrets and signatures but not text that
// holds a quote or a backslash.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}

// Reads under the lock because helper threads may change the deadline while a test polls it. Zero
// means that no relock is pending.
int64 UnlockTime()
{
    LOCK(cs_nWalletUnlockTime);
    return nWalletUnlockTime;
}

// Takes the place of pfnEncryptMasterKey to make an encryption fail; it reports failure and leaves
// the master key untouched.
bool EncryptMasterKeyFails(const SecurePassphrase&, const SecureBytes&, CMasterKey&)
{
    return false;
}

// Adds to the wallet RPC fixture the globals these commands change: the shutdown flag, the unlock
// deadline and the function that encrypts the master key.
class PassphraseTest : public WalletRPCTest
{
protected:
    void SetUp() override
    {
        WalletRPCTest::SetUp();
        fRequestShutdown = false;
    }

    void TearDown() override
    {
        fRequestShutdown = false;
        // The hook is global, so it is put back even when a test ended early, before another test
        // encrypts a wallet.
        pfnEncryptMasterKey = pfnEncryptMasterKeySaved;
        WalletRPCTest::TearDown();
        // The deadline outlives the wallet, so it is cleared for the next test once the base class
        // has finished with this one.
        LOCK(cs_nWalletUnlockTime);
        nWalletUnlockTime = 0;
    }

    // Encrypted and locked; the pool refilled while it was open.
    void Encrypt()
    {
        // The assertions return from this helper only, which is also why it has to be a void
        // function.
        ASSERT_TRUE(pwallet->EncryptWallet("phrase"));
        ASSERT_TRUE(pwallet->IsLocked());
    }

    // Read when the fixture is built, before a test body can replace the hook; each test gets a
    // fixture of its own.
    const EncryptMasterKeyFunc pfnEncryptMasterKeySaved = pfnEncryptMasterKey;
};

} // namespace

//
// Unlocking and the helper threads
//

TEST(UnlockDeadlineTest, SaturatesInsteadOfOverflowing)
{
    // Times are in milliseconds and timeouts in seconds, so the deadline is nNow plus a thousand
    // times the timeout.
    const int64 nNow = 1700000000000LL;
    struct Case {
        const char* name;
        int64 nSeconds;
        int64 nExpected;
    };
    // 60 seconds add 60000. A negative timeout counts as none, so LLONG_MIN must not be multiplied
    // first. 2^62 times 1000 does not fit in 64 bits and gives LLONG_MAX. The largest timeout that
    // fits is (LLONG_MAX - nNow) / 1000 rounded down, which ends less than a second below
    // LLONG_MAX; one second more saturates.
    const std::vector<Case> cases = {
        {"a minute", 60, nNow + 60000},
        {"none", 0, nNow},
        {"negative", -5, nNow},
        {"the most negative", LLONG_MIN, nNow},
        {"2^62 seconds", 1LL << 62, LLONG_MAX},
        {"the largest that fits", (LLONG_MAX - nNow) / 1000, nNow + (LLONG_MAX - nNow) / 1000 * 1000},
        {"one more", (LLONG_MAX - nNow) / 1000 + 1, LLONG_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnlockDeadline(nNow, c.nSeconds), c.nExpected);
    }
}

TEST_F(PassphraseTest, AnUnlockRefillsThePoolAndHoldsItsDeadlineUntilWalletlock)
{
    Encrypt();
    // Encrypting left a filled pool, so it is emptied here; otherwise the size awaited below would
    // prove nothing about the unlock.
    pwallet->setKeyPool.clear();
    // The two clock readings enclose the command, so the deadline has to lie between nBefore +
    // 60000 and nAfter + 60000 however slow the machine is.
    const int64 nBefore = GetTimeMillis();
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",60]"), "null");
    const int64 nAfter = GetTimeMillis();
    EXPECT_FALSE(pwallet->IsLocked());
    // The deadline is set by a helper thread, possibly after the command has answered, so it is
    // awaited before getinfo reads it.
    ASSERT_TRUE(WaitFor([] { return UnlockTime() != 0; }));
    const Value unlockedUntil = find_value(ExecuteRPCValue("getinfo").get_obj(), "unlocked_until");
    EXPECT_GE(unlockedUntil.get_int64(), nBefore + 60000);
    EXPECT_LE(unlockedUntil.get_int64(), nAfter + 60000);
    // The refill runs in its own thread too, so the size is polled, under cs_wallet because that
    // thread changes the pool.
    EXPECT_TRUE(WaitFor([&] {
        LOCK(pwallet->cs_wallet);
        return pwallet->GetKeyPoolSize() == 6;
    }));
    // An unlock while the wallet is open is refused, even with the right phrase.
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",60]"),
              RPCErrorText(RPCERR_ALREADY_UNLOCKED, "Error: Wallet is already unlocked."));

    EXPECT_EQ(ExecuteRPC("walletlock"), "null");
    EXPECT_TRUE(pwallet->IsLocked());
    // walletlock drops the deadline itself: it reads zero as soon as the command returns, without
    // waiting for the helper.
    EXPECT_EQ(UnlockTime(), 0);
    EXPECT_EQ(write(find_value(ExecuteRPCValue("getinfo").get_obj(), "unlocked_until")), "0");
    // The waiting thread ends on its own and leaves a later unlock alone.
    ASSERT_TRUE(pwallet->Unlock("phrase"));
    // The wallet was just opened without the command, so the helper that has to end here is the
    // one left from the first unlock. The check after it would find the wallet locked if that
    // helper had still acted on its old deadline.
    EXPECT_TRUE(WaitFor([] { return WalletHelperCount() == 0; }));
    EXPECT_FALSE(pwallet->IsLocked());
}

TEST_F(PassphraseTest, AShortTimeoutRelocksAndABadOneNeverUnlocks)
{
    Encrypt();
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",1]"), "null");
    EXPECT_TRUE(WaitFor([&] { return pwallet->IsLocked(); }));
    // The wallet can be seen locked a moment before its helper has left, so the end of the thread
    // is awaited separately, ahead of the next unlock.
    EXPECT_TRUE(WaitFor([] { return WalletHelperCount() == 0; }));
    EXPECT_EQ(UnlockTime(), 0);

    // A timeout of zero is accepted: the command answers null and the relock follows at once,
    // since the deadline has already come.
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",0]"), "null");
    EXPECT_TRUE(WaitFor([&] { return pwallet->IsLocked(); }));
    EXPECT_TRUE(WaitFor([] { return WalletHelperCount() == 0; }));

    // The phrase in the next call is right and only the timeout has the wrong kind. A locked
    // wallet, no helper and an unchanged pool afterwards show that the timeout is read before
    // anything is unlocked.
    const size_t nPool = pwallet->GetKeyPoolSize();
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",\"60\"]"),
              RPCErrorText(RPCERR_GENERAL, "value is type str, expected int"));
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(WalletHelperCount(), 0);
    EXPECT_EQ(pwallet->GetKeyPoolSize(), nPool);
}

TEST_F(PassphraseTest, TheReleaseEndsAFarRelockAndARunningRefillAtOnce)
{
    Encrypt();
    // A large pool keeps the refill busy long enough for the release to meet it halfway.
    ForceSetArg("-keypool", "2000");
    DebugLogTail log;
    // The timeout is 2^62 seconds, which saturates to LLONG_MAX, so the relock helper would not
    // end by itself during the test.
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",4611686018427387904]"), "null");
    ASSERT_TRUE(WaitFor([] { return UnlockTime() != 0; }));
    // The saturated deadline shows that the command goes through the same arithmetic as
    // UnlockDeadline.
    EXPECT_EQ(UnlockTime(), LLONG_MAX);
    // The refill holds cs_wallet throughout: watch it in the log instead.
    EXPECT_TRUE(WaitFor([&] { return log.Read().find("keypool added key") != std::string::npos; }));

    // Atomic because this thread polls it while the releasing thread sets it.
    std::atomic<bool> fReleased(false);
    // The release blocks until the helpers are gone, so it runs aside while this thread measures
    // how long it takes.
    std::thread releaser([&] {
        ReleaseWalletHelpers(*pwallet);
        fReleased = true;
    });
    const bool fInTime = WaitFor([&] { return fReleased.load(); }, 30);
    // Joined before the assertion: leaving the test with a thread that is still joinable would end
    // the whole process.
    releaser.join();
    ASSERT_TRUE(fInTime);
    // With no helper left, the pool and the lock state can be read below without racing a thread.
    EXPECT_EQ(WalletHelperCount(), 0);
    // The refill stopped short, and the wallet stayed open: nothing touched it.
    EXPECT_LT(pwallet->GetKeyPoolSize(), 2001u);
    EXPECT_FALSE(pwallet->IsLocked());
    // No helper starts on a released wallet.
    EXPECT_EQ(ExecuteRPC("walletlock"), "null");
    // The command still answers null after the release, but the wallet ends up locked, since no
    // helper could relock it later.
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",60]"), "null");
    EXPECT_TRUE(pwallet->IsLocked());
    EXPECT_EQ(WalletHelperCount(), 0);
}

//
// Encryption states
//

TEST_F(PassphraseTest, EachPassphraseCommandHelpsOnlyInItsState)
{
    // fPlain tells which wallet the command belongs to: true for an unencrypted one, false for an
    // encrypted one.
    struct Row {
        const char* pszCommand;
        bool fPlain;
    };
    const std::vector<Row> rows = {
        {"walletpassphrase", false}, {"walletpassphrasechange", false}, {"walletlock", false}, {"encryptwallet", true}};
    // The plain round has to come first, because encrypting the wallet is not undone within the
    // test.
    for (bool fEncrypted : {false, true}) {
        SCOPED_TRACE(fEncrypted ? "encrypted" : "plain");
        if (fEncrypted)
            Encrypt();
        // Taken anew in each round, as the set of visible commands changes with the encryption.
        const std::string strListing = tableRPC.help("");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.pszCommand);
            // The character after the name keeps walletpassphrase from matching inside
            // walletpassphrasechange: a space where parameters follow, a line break where none do,
            // as for walletlock. The leading line break would miss the first line of the listing,
            // but addmultisigaddress sorts before these names.
            const bool fListed = strListing.find(std::string("\n") + row.pszCommand + " ") != std::string::npos ||
                                 strListing.find(std::string("\n") + row.pszCommand + "\n") != std::string::npos;
            // For walletlock fPlain is false, so it is listed when fEncrypted is true;
            // encryptwallet is the reverse.
            EXPECT_EQ(fListed, row.fPlain != fEncrypted);
            const std::string strHelp = tableRPC.help(row.pszCommand);
            // Asking by name must agree with the listing: a command that is not listed answers as
            // unknown, and a listed one does not.
            EXPECT_EQ(strHelp == std::string("help: unknown command: ") + row.pszCommand, row.fPlain == fEncrypted);
        }
    }
}

TEST_F(PassphraseTest, EncryptwalletLocksTheWalletAndAsksForTheShutdown)
{
    EXPECT_EQ(ExecuteRPC("encryptwallet", "[\"phrase\"]"),
              "\"wallet encrypted; Quillmark server stopping, restart to run with encrypted wallet. The keypool has "
              "been flushed, you need to make a new backup.\"");
    // The command only sets the flag, so the wallet can still be examined here; TearDown clears
    // the flag.
    EXPECT_TRUE(fRequestShutdown);
    EXPECT_TRUE(pwallet->IsCrypted());
    EXPECT_TRUE(pwallet->IsLocked());
    // Changing the phrase works on a locked wallet and leaves it locked. Had it stayed open, the
    // next call would answer that the wallet is already unlocked instead of refusing the old
    // phrase.
    EXPECT_EQ(ExecuteRPC("walletpassphrasechange", "[\"phrase\",\"other\"]"), "null");
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"phrase\",60]"),
              RPCErrorText(RPCERR_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect."));
    // The new phrase opens the wallet, so the change took effect and did not merely invalidate the
    // old one.
    EXPECT_EQ(ExecuteRPC("walletpassphrase", "[\"other\",60]"), "null");
}

//
// Messages and keys
//

TEST_F(PassphraseTest, SignaturesVerifyOnlyForTheirAddressAndMessage)
{
    const std::string strAddress = NewAddress();
    const std::string strOther = NewAddress();
    const std::string strSig = ExecuteRPCValue("signmessage", "[" + Quoted(strAddress) + ",\"hello\"]").get_str();
    // A signature has 65 bytes, which Base64 writes as 22 groups of four characters, or 88; the
    // last group carries two bytes and ends in one equals sign.
    EXPECT_EQ(strSig.size(), 88u);

    struct Case {
        const char* name;
        std::string strAddress;
        std::string strSig;
        const char* pszMessage;
        std::string strExpected;
    };
    // Cutting to 86 characters and adding an equals sign gives 87, so the last group is incomplete
    // and the text is malformed, which is an error. Cutting to 84 leaves 21 whole groups that
    // decode to 63 bytes, so the answer is a plain false. An empty signature decodes to nothing
    // and is false as well.
    const std::vector<Case> cases = {
        {"the signed message", strAddress, strSig, "hello", "true"},
        {"a changed message", strAddress, strSig, "hellO", "false"},
        {"another address", strOther, strSig, "hello", "false"},
        {"a group cut short", strAddress, strSig.substr(0, 86) + "=", "hello",
         RPCErrorText(RPCERR_BAD_ADDRESS_OR_KEY, "Malformed base64 encoding")},
        {"fewer than 65 bytes", strAddress, strSig.substr(0, 84), "hello", "false"},
        {"no signature", strAddress, "", "hello", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built as values and not as JSON text, so a signature or message needs no quoting.
        Array params;
        params.push_back(c.strAddress);
        params.push_back(c.strSig);
        params.push_back(c.pszMessage);
        EXPECT_EQ(ExecuteRPC("verifymessage", params), c.strExpected);
    }
    // Verifying needs no wallet.
    pwalletMain = nullptr;
    // The address and signature are enough, because the public key is recovered from the signature
    // and compared with the address.
    EXPECT_EQ(ExecuteRPC("verifymessage", "[" + Quoted(strAddress) + "," + Quoted(strSig) + ",\"hello\"]"), "true");
    pwalletMain = pwallet.get();
}

TEST_F(PassphraseTest, KeysGoOutAndComeInAsSecrets)
{
    const std::string strAddress = NewAddress("mine");
    CKeyID keyID;
    // Only an address that stands for a key yields a key ID; the wallet looks its keys up by that
    // ID.
    ASSERT_TRUE(CVantrelAddress(strAddress).GetKeyID(keyID));
    CKey key;
    ASSERT_TRUE(pwallet->GetKey(keyID, key));
    const std::string strSecret = ExecuteRPCValue("dumpprivkey", "[" + Quoted(strAddress) + "]").get_str();
    // Compared with the wallet's own key in encoded form, so the check does not rest on a later
    // import accepting the text.
    EXPECT_EQ(strSecret, CVantrelSecret(key).ToString());

    // A held key: refused, but the new label stays.
    EXPECT_EQ(ExecuteRPC("importprivkey", "[" + Quoted(strSecret) + ",\"relabelled\",false]"),
              RPCErrorText(RPCERR_WALLET_FAILED, "Error adding key to wallet"));
    // The refusal ends the command, so the label must have been written before it; the address was
    // created with the label "mine".
    EXPECT_EQ(pwallet->mapAddressBook.at(keyID), "relabelled");

    CKey keyNew;
    keyNew.MakeNewKey(false);
    const std::string strNew = CVantrelSecret(keyNew).ToString();
    EXPECT_EQ(ExecuteRPC("importprivkey", "[" + Quoted(strNew) + ",\"imported\",false]"), "null");
    // The import receives only the secret, so finding the key under this ID shows that the wallet
    // derived the same public key from it.
    const CKeyID newID = keyNew.GetPubKey().GetID();
    EXPECT_TRUE(pwallet->HaveKey(newID));
    EXPECT_EQ(pwallet->mapAddressBook.at(newID), "imported");
    // Completes the round trip: the imported secret comes out as the same text that went in.
    EXPECT_EQ(ExecuteRPC("dumpprivkey", "[" + Quoted(AddressOf(newID)) + "]"), Quoted(strNew));

    Encrypt();
    // A locked wallet cannot produce the key, and this command reports that as a key it does not
    // know, not as a missing passphrase.
    EXPECT_EQ(ExecuteRPC("dumpprivkey", "[" + Quoted(strAddress) + "]"),
              RPCErrorText(RPCERR_WALLET_FAILED, "Private key for address " + strAddress + " is not known"));
}

TEST_F(PassphraseTest, BadInputAnswersWithItsCodeAndText)
{
    // The state a case needs. The loop below goes through them in this order, and LOCKED, UNLOCKED
    // and EMPTY_LOCKED each build on the one before.
    enum State { PLAIN, LOCKED, UNLOCKED, EMPTY_LOCKED, NO_FILE };
    // These addresses are made while the wallet is still plain, and the script address is a
    // multisig of one key the wallet holds.
    const std::string strOwn = NewAddress();
    const std::string strScript = ExecuteRPCValue("addmultisigaddress", "[1,[" + Quoted(strOwn) + "]]").get_str();
    // An address that is well formed but whose key the wallet does not have.
    const std::string strStranger = AddressOf(CKeyID(uint160(3)));

    // Secrets and an address of the other network, and a secret of 32 zero bytes.
    fTestNet = true;
    CKey keyTest;
    keyTest.MakeNewKey(true);
    // The network is encoded into the text when it is made, so both strings have to be produced
    // while fTestNet is set.
    const std::string strTestSecret = CVantrelSecret(keyTest).ToString();
    const std::string strTestAddress = AddressOf(keyTest.GetPubKey().GetID());
    // Reset before the cases run, since the same flag decides which network an address is checked
    // against.
    fTestNet = false;
    // One version byte, then 32 zero bytes, makes 33. Encoding adds a matching checksum, so the
    // secret decodes properly and is refused only for its value: a private key has to be at least
    // 1.
    std::vector<unsigned char> vchZero(1, CVantrelSecret::PRIVKEY_ADDRESS);
    vchZero.resize(33, 0);
    const std::string strZeroSecret = EncodeBase58Check(vchZero);
    // Swaps the last character for a different one that Base58 also allows, so the text fails on
    // its checksum and not on its alphabet. An address ending in 1 gets a 2, any other ending gets
    // a 1.
    const std::string strWrongChecksum = strOwn.substr(0, strOwn.size() - 1) + (strOwn.back() == '1' ? "2" : "1");
    // Sixty-four hex digits pass the format check, so the cases using it fail on what comes later:
    // an unknown transaction, or the vout.
    const std::string strTxid = std::string(64, 'a');

    // One failing call: the wallet state it runs in, its parameters as JSON text, and the code and
    // message it must answer with.
    struct Case {
        const char* name;
        State state;
        const char* pszMethod;
        std::string strParams;
        int nCode;
        std::string strMessage;
    };
    // Similar mistakes differ by command: signmessage calls a bad address a wrong type, while
    // setaccount calls it a bad address. Some rows pin the order of checks: a zero amount is
    // refused even on a locked wallet, so it is tested before the lock, while importprivkey with
    // "x" on a locked wallet reports the lock and not the encoding. A wrong kind gives
    // RPCERR_WRONG_TYPE where parameters are type-checked up front and RPCERR_GENERAL where a
    // typed read fails, as in getbalance.
    const std::vector<Case> cases = {
        // The message commands' address checks against the other commands'.
        {"sign: not an address", PLAIN, "signmessage", "[\"xyz\",\"m\"]", RPCERR_WRONG_TYPE, "Invalid address"},
        {"verify: not an address", PLAIN, "verifymessage", "[\"xyz\",\"AAAA\",\"m\"]", RPCERR_WRONG_TYPE,
         "Invalid address"},
        {"setaccount: not an address", PLAIN, "setaccount", "[\"xyz\",\"a\"]", RPCERR_BAD_ADDRESS_OR_KEY,
         "Invalid Quillmark address"},
        {"sendtoaddress: the other network", PLAIN, "sendtoaddress", "[" + Quoted(strTestAddress) + ",1]",
         RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address"},
        {"sign: a script address", PLAIN, "signmessage", "[" + Quoted(strScript) + ",\"m\"]", RPCERR_WRONG_TYPE,
         "Address does not refer to key"},
        {"verify: a script address", PLAIN, "verifymessage", "[" + Quoted(strScript) + ",\"AAAA\",\"m\"]",
         RPCERR_WRONG_TYPE, "Address does not refer to key"},
        {"dumpprivkey: a script address", PLAIN, "dumpprivkey", "[" + Quoted(strScript) + "]", RPCERR_WRONG_TYPE,
         "Address does not refer to a key"},
        {"dumpprivkey: the other network", PLAIN, "dumpprivkey", "[" + Quoted(strTestAddress) + "]",
         RPCERR_WRONG_TYPE, "Address does not refer to a key"},
        {"dumpprivkey: a bad checksum", PLAIN, "dumpprivkey", "[" + Quoted(strWrongChecksum) + "]",
         RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address"},
        {"dumpprivkey: a stranger's key", PLAIN, "dumpprivkey", "[" + Quoted(strStranger) + "]",
         RPCERR_WALLET_FAILED, "Private key for address " + strStranger + " is not known"},
        {"sign: a stranger's key", PLAIN, "signmessage", "[" + Quoted(strStranger) + ",\"m\"]", RPCERR_WALLET_FAILED,
         "Private key not available"},
        {"importprivkey: the other network", PLAIN, "importprivkey", "[" + Quoted(strTestSecret) + "]",
         RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key encoding"},
        {"importprivkey: not Base58Check", PLAIN, "importprivkey", "[\"0OIl\"]", RPCERR_BAD_ADDRESS_OR_KEY,
         "Invalid private key encoding"},
        {"importprivkey: a zero secret", PLAIN, "importprivkey", "[" + Quoted(strZeroSecret) + "]",
         RPCERR_BAD_ADDRESS_OR_KEY, "Private key outside allowed range"},
        // Accounts and amounts.
        {"getnewaddress: all accounts", PLAIN, "getnewaddress", "[\"*\"]", RPCERR_BAD_ACCOUNT_NAME,
         "Invalid account name"},
        {"getaccountaddress: all accounts", PLAIN, "getaccountaddress", "[\"*\"]", RPCERR_BAD_ACCOUNT_NAME,
         "Invalid account name"},
        {"setaccount: all accounts", PLAIN, "setaccount", "[" + Quoted(strOwn) + ",\"*\"]", RPCERR_BAD_ACCOUNT_NAME,
         "Invalid account name"},
        {"getaddressesbyaccount: all accounts", PLAIN, "getaddressesbyaccount", "[\"*\"]", RPCERR_BAD_ACCOUNT_NAME,
         "Invalid account name"},
        {"getreceivedbyaccount: all accounts", PLAIN, "getreceivedbyaccount", "[\"*\"]", RPCERR_BAD_ACCOUNT_NAME,
         "Invalid account name"},
        {"sendfrom: all accounts", PLAIN, "sendfrom", "[\"*\"," + Quoted(strStranger) + ",1]",
         RPCERR_BAD_ACCOUNT_NAME, "Invalid account name"},
        {"sendmany: all accounts", PLAIN, "sendmany", "[\"*\",{}]", RPCERR_BAD_ACCOUNT_NAME, "Invalid account name"},
        {"move: to all accounts", PLAIN, "move", "[\"\",\"*\",1]", RPCERR_BAD_ACCOUNT_NAME, "Invalid account name"},
        {"addmultisigaddress: all accounts", PLAIN, "addmultisigaddress", "[1,[" + Quoted(strOwn) + "],\"*\"]",
         RPCERR_BAD_ACCOUNT_NAME, "Invalid account name"},
        {"sendfrom: more than the account", PLAIN, "sendfrom", "[\"\"," + Quoted(strStranger) + ",1]",
         RPCERR_INSUFFICIENT_FUNDS, "Account has insufficient funds"},
        {"sendtoaddress: no amount, even locked", LOCKED, "sendtoaddress", "[" + Quoted(strStranger) + ",0]",
         RPCERR_WRONG_TYPE, "Invalid amount"},
        {"setmininput: negative", PLAIN, "setmininput", "[-1]", RPCERR_WRONG_TYPE, "Invalid amount"},
        {"sendmany: a bad address", PLAIN, "sendmany", "[\"\",{\"xyz\":1}]", RPCERR_BAD_ADDRESS_OR_KEY,
         "Invalid Quillmark address: xyz"},
        // Parameters out of their domain.
        {"listtransactions: negative count", PLAIN, "listtransactions", "[\"*\",-1]", RPCERR_BAD_PARAMETER,
         "Negative count"},
        {"listtransactions: negative from", PLAIN, "listtransactions", "[\"*\",1,-1]", RPCERR_BAD_PARAMETER,
         "Negative from"},
        {"listsinceblock: target 0", PLAIN, "listsinceblock", "[\"00\",0]", RPCERR_BAD_PARAMETER,
         "Invalid parameter"},
        {"lockunspent: not an object", PLAIN, "lockunspent", "[false,[1]]", RPCERR_BAD_PARAMETER,
         "Invalid parameter, expected object"},
        {"lockunspent: odd txid", PLAIN, "lockunspent", "[false,[{\"txid\":\"abc\",\"vout\":0}]]",
         RPCERR_BAD_PARAMETER, "Invalid parameter, expected hex txid"},
        {"lockunspent: negative vout", PLAIN, "lockunspent",
         "[false,[{\"txid\":" + Quoted(strTxid) + ",\"vout\":-1}]]", RPCERR_BAD_PARAMETER,
         "Invalid parameter, vout must be positive"},
        {"listunspent: a duplicated address", PLAIN, "listunspent",
         "[1,9,[" + Quoted(strOwn) + "," + Quoted(strOwn) + "]]", RPCERR_BAD_PARAMETER,
         "Invalid parameter, duplicated address: " + strOwn},
        {"listunspent: the other network", PLAIN, "listunspent", "[1,9,[" + Quoted(strTestAddress) + "]]",
         RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address: " + strTestAddress},
        {"gettransaction: unknown", PLAIN, "gettransaction", "[" + Quoted(strTxid) + "]", RPCERR_BAD_ADDRESS_OR_KEY,
         "Invalid or non-wallet transaction id"},
        // Parameter kinds.
        {"lockunspent: unlock as a string", PLAIN, "lockunspent", "[\"true\"]", RPCERR_WRONG_TYPE,
         "Expected type bool, got str"},
        {"lockunspent: vout missing", PLAIN, "lockunspent", "[false,[{\"txid\":" + Quoted(strTxid) + "}]]",
         RPCERR_WRONG_TYPE, "Missing vout"},
        {"listunspent: maxconf as a real", PLAIN, "listunspent", "[1,2.5]", RPCERR_WRONG_TYPE,
         "Expected type int, got real"},
        {"listunspent: a null minconf", PLAIN, "listunspent", "[null]", RPCERR_WRONG_TYPE,
         "Expected type int, got null"},
        {"getbalance: minconf as a string", PLAIN, "getbalance", "[\"\",\"1\"]", RPCERR_GENERAL,
         "value is type str, expected int"},
        {"getinfo: a parameter", PLAIN, "getinfo", "[1]", RPCERR_GENERAL,
         "getinfo\nReturns an object containing various state info."},
        {"listlockunspent: a parameter", PLAIN, "listlockunspent", "[1]", RPCERR_GENERAL,
         "listlockunspent\nReturns list of temporarily unspendable outputs."},
        // The wallet's state.
        {"keypoolrefill: locked", LOCKED, "keypoolrefill", "[]", RPCERR_WALLET_LOCKED,
         "Error: Please enter the wallet passphrase with walletpassphrase first."},
        {"sendtoaddress: locked", LOCKED, "sendtoaddress", "[" + Quoted(strStranger) + ",1]", RPCERR_WALLET_LOCKED,
         "Error: Please enter the wallet passphrase with walletpassphrase first."},
        {"sendmany: locked", LOCKED, "sendmany", "[\"\",{}]", RPCERR_WALLET_LOCKED,
         "Error: Please enter the wallet passphrase with walletpassphrase first."},
        {"signmessage: locked", LOCKED, "signmessage", "[" + Quoted(strOwn) + ",\"m\"]", RPCERR_WALLET_LOCKED,
         "Error: Please enter the wallet passphrase with walletpassphrase first."},
        {"importprivkey: locked", LOCKED, "importprivkey", "[\"x\"]", RPCERR_WALLET_LOCKED,
         "Error: Please enter the wallet passphrase with walletpassphrase first."},
        {"getnewaddress: locked, empty pool", EMPTY_LOCKED, "getnewaddress", "[]", RPCERR_KEYPOOL_EMPTY,
         "Error: Keypool ran out, please call keypoolrefill first"},
        {"getaccountaddress: locked, empty pool", EMPTY_LOCKED, "getaccountaddress", "[\"new\"]",
         RPCERR_KEYPOOL_EMPTY, "Error: Keypool ran out, please call keypoolrefill first"},
        {"walletpassphrase: wrong phrase", LOCKED, "walletpassphrase", "[\"wrong\",60]", RPCERR_WRONG_PASSPHRASE,
         "Error: The wallet passphrase entered was incorrect."},
        {"walletpassphrasechange: wrong phrase", LOCKED, "walletpassphrasechange", "[\"wrong\",\"new\"]",
         RPCERR_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect."},
        {"walletpassphrase: plain", PLAIN, "walletpassphrase", "[\"phrase\",60]", RPCERR_WRONG_ENCRYPTION_STATE,
         "Error: running with an unencrypted wallet, but walletpassphrase was called."},
        {"walletpassphrasechange: plain", PLAIN, "walletpassphrasechange", "[\"a\",\"b\"]",
         RPCERR_WRONG_ENCRYPTION_STATE,
         "Error: running with an unencrypted wallet, but walletpassphrasechange was called."},
        {"walletlock: plain", PLAIN, "walletlock", "[]", RPCERR_WRONG_ENCRYPTION_STATE,
         "Error: running with an unencrypted wallet, but walletlock was called."},
        {"encryptwallet: encrypted", LOCKED, "encryptwallet", "[\"phrase\"]", RPCERR_WRONG_ENCRYPTION_STATE,
         "Error: running with an encrypted wallet, but encryptwallet was called."},
        {"walletpassphrase: unlocked", UNLOCKED, "walletpassphrase", "[\"phrase\",60]", RPCERR_ALREADY_UNLOCKED,
         "Error: Wallet is already unlocked."},
        {"encryptwallet: empty phrase", PLAIN, "encryptwallet", "[\"\"]", RPCERR_GENERAL,
         "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>."},
        {"walletpassphrase: empty phrase", LOCKED, "walletpassphrase", "[\"\",60]", RPCERR_GENERAL,
         "walletpassphrase <passphrase> <timeout>\n"
         "Stores the wallet decryption key in memory for <timeout> seconds."},
        {"keypoolrefill: the pool cannot fill", NO_FILE, "keypoolrefill", "[]", RPCERR_WALLET_FAILED,
         "Error refreshing keypool."},
    };

    // States form the outer loop because the wallet is encrypted only once; the cases may
    // therefore stand in any order in the table.
    for (State state : {PLAIN, LOCKED, UNLOCKED, EMPTY_LOCKED, NO_FILE}) {
        // Lives for one round, so pwalletMain has to be pointed elsewhere before the round ends.
        std::unique_ptr<CWallet> pwalletNoFile;
        if (state == LOCKED)
            Encrypt();
        // Opened directly and not by walletpassphrase, so no deadline is set that could lock it in
        // the middle of the cases.
        if (state == UNLOCKED)
            ASSERT_TRUE(pwallet->Unlock("phrase"));
        if (state == EMPTY_LOCKED) {
            // Locked as well as emptied: an open wallet could make new keys, and the cases need a
            // pool that is empty and cannot be refilled.
            pwallet->Lock();
            pwallet->setKeyPool.clear();
        }
        if (state == NO_FILE) {
            // A wallet built without a file has nowhere to store new keys, so its pool cannot be
            // filled.
            pwalletNoFile.reset(new CWallet());
            pwalletMain = pwalletNoFile.get();
        }
        for (const Case& c : cases) {
            if (c.state != state)
                continue;
            SCOPED_TRACE(c.name);
            // Compares the complete error text, so a right code with a wrong message fails too.
            EXPECT_EQ(ExecuteRPC(c.pszMethod, c.strParams), RPCErrorText(c.nCode, c.strMessage));
        }
        // Done in each round, and needed after NO_FILE, whose wallet is destroyed when the loop
        // body ends.
        pwalletMain = pwallet.get();
    }
    // Several cases called walletpassphrase and were refused, and a refused call must not leave a
    // helper behind.
    EXPECT_EQ(WalletHelperCount(), 0);

    // A failed encryption, on a wallet of its own.
    std::unique_ptr<CWallet> pwalletPlain = NewFileWallet("plain.dat");
    pwalletMain = pwalletPlain.get();
    // Replaced only now, because the LOCKED state above needed a working encryption; TearDown
    // restores it.
    pfnEncryptMasterKey = &EncryptMasterKeyFails;
    EXPECT_EQ(ExecuteRPC("encryptwallet", "[\"phrase\"]"),
              RPCErrorText(RPCERR_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet."));
    // A failed attempt must leave the wallet plain and usable, not half encrypted.
    EXPECT_FALSE(pwalletPlain->IsCrypted());
    // The plain wallet is destroyed when the test returns, so the global goes back to the
    // fixture's wallet first.
    pwalletMain = pwallet.get();
}
