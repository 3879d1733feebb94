/*
 * Handlers that unlock, re-lock and encrypt the wallet, sign and check messages and move single
 * private keys, together with the helper threads an unlock leaves behind. A successful
 * walletpassphrase starts a key-pool refill and a re-lock thread, which meets walletlock and later
 * unlocks through the shared deadline nWalletUnlockTime. A helper is counted before its thread
 * exists and uncounted as its last step, so ReleaseWalletHelpers can wait for the count to reach
 * zero before the wallet is freed. The handlers that depend on the encryption state test it before
 * they touch a pass phrase. Signing and verifying share one digest and one address lookup, so they
 * cannot drift apart.
 */
#include "rpc/dump.h"

#include "chain/main.h"
#include "crypto/hash.h"
#include "crypto/key.h"
#include "rpc/dispatcher.h"
#include "rpc/protocol.h"
#include "rpc/walletlock.h"
#include "script/base58.h"
#include "support/allocators.h"
#include "support/serialize.h"
#include "support/shutdown.h"
#include "support/util.h"
#include "support/version.h"
#include "wallet/wallet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace json_spirit;

int64 nWalletUnlockTime = 0;
CRecursiveMutex cs_nWalletUnlockTime;

namespace {

// How many helper threads run; a wallet's released mark is set and tested
// under the same mutex.
std::mutex csHelpers;
// Signalled whenever the count drops; ReleaseWalletHelpers is the waiter.
std::condition_variable cvHelpersDone;
// Counts the helpers of whatever wallet, not per wallet. Guarded by csHelpers.
int nHelpersRunning = 0;

// The re-lock thread never sleeps longer than this, so that it notices a
// release in time.
const int64 RELOCK_SLICE_MILLIS = 1000;

// Counts the thread before it starts; none starts once the wallet is
// released.
bool StartHelper(const CWallet& wallet, void (*pfn)(void*), void* parg)
{
    {
        std::lock_guard<std::mutex> lock(csHelpers);
        // Test and increment share one critical section with the setting of fReleased: a helper is
        // either refused here or already counted when the release begins to wait.
        if (wallet.fReleased)
            return false;
        nHelpersRunning++;
    }
    if (NewThread(pfn, parg))
        return true;
    // No thread exists to call HelperEnded, so the count is taken back here, and a release that
    // saw it meanwhile is woken. parg still belongs to the caller.
    std::lock_guard<std::mutex> lock(csHelpers);
    nHelpersRunning--;
    cvHelpersDone.notify_all();
    return false;
}

// The last thing a helper does: once the count is zero the wallet may be freed, so nothing after
// this call may use it.
void HelperEnded()
{
    std::lock_guard<std::mutex> lock(csHelpers);
    nHelpersRunning--;
    cvHelpersDone.notify_all();
}

void ThreadTopUpKeyPool(void* parg)
{
    RenameThread("vantrel-key-top");
    CWallet* pwallet = (CWallet*)parg;
    // An exception that left the thread function would end the process, and one that skipped
    // HelperEnded would leave ReleaseWalletHelpers waiting for good. Both handlers therefore log
    // and fall through.
    try {
        pwallet->TopUpKeyPool();
    } catch (std::exception& e) {
        PrintExceptionContinue(&e, "ThreadTopUpKeyPool()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "ThreadTopUpKeyPool()");
    }
    HelperEnded();
}

// Allocated by walletpassphrase and owned by the re-lock thread once that has started.
struct RelockRequest {
    CWallet* pwallet;
    // Fixed by the command, so that the deadline does not depend on when
    // the thread gets to run.
    int64 nWake;
};

// One thread does the waiting while later unlocks merely move the deadline. The waiter reads the
// deadline anew on each round, so it follows an extension and ends soon after walletlock has set
// it to 0.
void ThreadCleanWalletPassphrase(void* parg)
{
    RenameThread("vantrel-lock-wa");
    {
        // The inner block frees the request before HelperEnded reports the thread as gone.
        std::unique_ptr<RelockRequest> request((RelockRequest*)parg);
        const int64 nWake = request->nWake;
        bool fWaiting = false;
        {
            LOCK(cs_nWalletUnlockTime);
            // Zero means no deadline is pending, so this thread takes up the wait. Otherwise it
            // can at most extend the deadline, and ends: with 60000 pending, a wake time of 50000
            // changes nothing and one of 90000 replaces it.
            if (nWalletUnlockTime == 0) {
                nWalletUnlockTime = nWake;
                fWaiting = true;
            } else if (nWake > nWalletUnlockTime) {
                // The thread that waits already honours the later deadline.
                nWalletUnlockTime = nWake;
            }
        }
        while (fWaiting) {
            int64 nLeft;
            {
                LOCK(cs_nWalletUnlockTime);
                // After a walletlock and a quick new unlock, an older waiter may wake to a nonzero
                // deadline and wait on beside the new one. Whichever reaches the deadline first
                // clears it, and the other leaves here.
                if (nWalletUnlockTime == 0 || request->pwallet->fReleased)
                    break;
                nLeft = nWalletUnlockTime - GetTimeMillis();
                // The deadline is cleared and the wallet locked under one hold of the mutex, so an
                // unlock that extends the deadline comes either before this test or after both
                // steps.
                if (nLeft <= 0) {
                    nWalletUnlockTime = 0;
                    request->pwallet->Lock();
                    break;
                }
            }
            // Sleeps without the mutex, or walletlock would block for the whole slice. With 2500
            // ms left the naps are about 1000, 1000 and 500 ms.
            SleepMillis(std::min(nLeft, RELOCK_SLICE_MILLIS));
        }
    }
    HelperEnded();
}

// A pass phrase parameter, straight into wiped memory.
SecurePassphrase PassphraseOf(const Value& value)
{
    const std::string& str = value.get_str();
    SecurePassphrase strPassphrase;
    // Room for 100 characters up front lets a phrase of usual length be appended without moving to
    // a larger buffer.
    strPassphrase.reserve(100);
    strPassphrase.append(str.data(), str.size());
    return strPassphrase;
}

// The key id of a key-hash address of this network, for the two message
// commands.
CKeyID MessageKeyID(const std::string& strAddress)
{
    CVantrelAddress addr(strAddress);
    if (!addr.IsValid())
        throw JSONRPCError(RPCERR_WRONG_TYPE, "Invalid address");
    CKeyID keyID;
    // A well-formed address may stand for something other than a key hash, such as a script; no
    // single key could sign for it.
    if (!addr.GetKeyID(keyID))
        throw JSONRPCError(RPCERR_WRONG_TYPE, "Address does not refer to key");
    return keyID;
}

} // namespace

uint256 MessageHash(const std::string& strMessage)
{
    CHashWriter ss(STREAM_HASH, NET_PROTOCOL_VERSION);
    // The magic comes first so that a signed message cannot double as the digest of something
    // else, such as a transaction. Changing it or the order invalidates existing signatures.
    ss << strMessageMagic << strMessage;
    return ss.GetHash();
}

void ReleaseWalletHelpers(CWallet& wallet)
{
    std::unique_lock<std::mutex> lock(csHelpers);
    wallet.fReleased = true;
    // The wait gives up csHelpers while it blocks, which HelperEnded needs to count down. The
    // condition is tested before blocking too, so with no helper running this returns at once.
    cvHelpersDone.wait(lock, [] { return nHelpersRunning == 0; });
}

int WalletHelperCount()
{
    std::lock_guard<std::mutex> lock(csHelpers);
    return nHelpersRunning;
}

// Expects a nNowMillis of zero or more; otherwise the subtraction below could itself overflow.
int64 UnlockDeadline(int64 nNowMillis, int64 nSeconds)
{
    if (nSeconds <= 0)
        return nNowMillis;
    // Divides instead of multiplying, so the test cannot overflow. From time 0, 9223372036854775
    // seconds still fit and give 9223372036854775000; one second more gives LLONG_MAX.
    if (nSeconds > (LLONG_MAX - nNowMillis) / 1000)
        return LLONG_MAX;
    return nNowMillis + nSeconds * 1000;
}

Value walletpassphrase(const Array& params, bool fWantHelp)
{
    // The usage error needs an encrypted wallet. With a plain one, help returns normally below,
    // and a call with a wrong parameter count gets the wrong-state error instead.
    if (pwalletMain->IsCrypted() && (fWantHelp || params.size() != 2))
        throw std::runtime_error("walletpassphrase <passphrase> <timeout>\n"
                                 "Stores the wallet decryption key in memory for <timeout> seconds.");
    if (fWantHelp)
        return true;
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPCERR_WRONG_ENCRYPTION_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrase was called.");
    // While the wallet is open a second call is refused, so extending the time takes a walletlock
    // first.
    if (!pwalletMain->IsLocked())
        throw JSONRPCError(RPCERR_ALREADY_UNLOCKED, "Error: Wallet is already unlocked.");

    SecurePassphrase strWalletPass = PassphraseOf(params[0]);
    if (strWalletPass.empty())
        throw std::runtime_error("walletpassphrase <passphrase> <timeout>\n"
                                 "Stores the wallet decryption key in memory for <timeout> seconds.");
    // Read before the unlock, so that a bad timeout leaves the wallet locked.
    const int64 nSeconds = params[1].get_int64();
    if (!pwalletMain->Unlock(strWalletPass))
        throw JSONRPCError(RPCERR_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");

    // The result is ignored: without a refill the unlock still holds, and the pool is merely not
    // topped up now.
    StartHelper(*pwalletMain, &ThreadTopUpKeyPool, pwalletMain);
    // The clock is read after Unlock has returned, so time spent checking the pass phrase does not
    // shorten the timeout.
    RelockRequest* prequest = new RelockRequest{pwalletMain, UnlockDeadline(GetTimeMillis(), nSeconds)};
    if (!StartHelper(*pwalletMain, &ThreadCleanWalletPassphrase, prequest)) {
        delete prequest;
        // Without its re-lock the wallet would stay open for good.
        LOCK(cs_nWalletUnlockTime);
        pwalletMain->Lock();
        nWalletUnlockTime = 0;
    }
    return Value();
}

Value walletpassphrasechange(const Array& params, bool fWantHelp)
{
    const char* const pszHelp = "walletpassphrasechange <oldpassphrase> <newpassphrase>\n"
                                "Changes the wallet passphrase from <oldpassphrase> to <newpassphrase>.";
    // As in walletpassphrase, the help text is kept for the state in which the command applies.
    if (pwalletMain->IsCrypted() && (fWantHelp || params.size() != 2))
        throw std::runtime_error(pszHelp);
    if (fWantHelp)
        return true;
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPCERR_WRONG_ENCRYPTION_STATE,
                           "Error: running with an unencrypted wallet, but walletpassphrasechange was called.");

    SecurePassphrase strOldWalletPass = PassphraseOf(params[0]);
    SecurePassphrase strNewWalletPass = PassphraseOf(params[1]);
    // An empty phrase, old or new, is answered with the usage text before the wallet is asked to
    // change anything.
    if (strOldWalletPass.empty() || strNewWalletPass.empty())
        throw std::runtime_error(pszHelp);
    if (!pwalletMain->ChangeWalletPassphrase(strOldWalletPass, strNewWalletPass))
        throw JSONRPCError(RPCERR_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
    return Value();
}

Value walletlock(const Array& params, bool fWantHelp)
{
    if (pwalletMain->IsCrypted() && (fWantHelp || params.size() != 0))
        throw std::runtime_error("walletlock\n"
                                 "Removes the wallet encryption key from memory, locking the wallet.\n"
                                 "After calling this method, you will need to call walletpassphrase again\n"
                                 "before being able to call any methods which require the wallet to be unlocked.");
    if (fWantHelp)
        return true;
    if (!pwalletMain->IsCrypted())
        throw JSONRPCError(RPCERR_WRONG_ENCRYPTION_STATE,
                           "Error: running with an unencrypted wallet, but walletlock was called.");
    {
        // Locking and clearing the deadline form one step for the re-lock thread, which finds 0 at
        // its next wake-up and ends without locking again.
        LOCK(cs_nWalletUnlockTime);
        pwalletMain->Lock();
        nWalletUnlockTime = 0;
    }
    return Value();
}

Value encryptwallet(const Array& params, bool fWantHelp)
{
    const char* const pszHelp = "encryptwallet <passphrase>\n"
                                "Encrypts the wallet with <passphrase>.";
    // The reverse of the other encryption commands: this one applies, and shows its help, while
    // the wallet is still plain.
    if (!pwalletMain->IsCrypted() && (fWantHelp || params.size() != 1))
        throw std::runtime_error(pszHelp);
    if (fWantHelp)
        return true;
    if (pwalletMain->IsCrypted())
        throw JSONRPCError(RPCERR_WRONG_ENCRYPTION_STATE,
                           "Error: running with an encrypted wallet, but encryptwallet was called.");

    SecurePassphrase strWalletPass = PassphraseOf(params[0]);
    if (strWalletPass.empty())
        throw std::runtime_error(pszHelp);
    if (!pwalletMain->EncryptWallet(strWalletPass))
        throw JSONRPCError(RPCERR_ENCRYPTION_FAILED, "Error: Failed to encrypt the wallet.");

    // The old plain keys may linger in the database's free pages: only a
    // restart with the new file leaves them behind.
    StartShutdown();
    return "wallet encrypted; Quillmark server stopping, restart to run with encrypted wallet. The keypool has been "
           "flushed, you need to make a new backup.";
}

Value signmessage(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 2)
        throw std::runtime_error("signmessage <quillmarkaddress> <message>\n"
                                 "Sign a message with the private key of an address");

    // Comes before the address is parsed, so a locked wallet is reported first even when the
    // address is wrong too.
    EnsureWalletIsUnlocked();
    const std::string& strAddress = params[0].get_str();
    const std::string& strMessage = params[1].get_str();

    const CKeyID keyID = MessageKeyID(strAddress);
    CKey key;
    if (!pwalletMain->GetKey(keyID, key))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Private key not available");

    std::vector<unsigned char> vchSig;
    if (!key.SignCompact(MessageHash(strMessage), vchSig))
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Sign failed");
    // Base64 makes the binary signature fit a JSON string; verifymessage decodes the same form.
    return EncodeBase64(vchSig.data(), vchSig.size());
}

// Needs neither the wallet nor the signer's public key: the key is recovered from signature and
// message, and its id is compared with the address. The signature is the second parameter here and
// the message the third.
Value verifymessage(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 3)
        throw std::runtime_error("verifymessage <quillmarkaddress> <signature> <message>\n"
                                 "Verify a signed message");

    const std::string& strAddress = params[0].get_str();
    const std::string& strSign = params[1].get_str();
    const std::string& strMessage = params[2].get_str();

    const CKeyID keyID = MessageKeyID(strAddress);
    bool fInvalid = false;
    std::vector<unsigned char> vchSig = DecodeBase64(strSign.c_str(), &fInvalid);
    if (fInvalid)
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Malformed base64 encoding");

    CPubKey pubkey;
    // Text that is not base64 is an error, but a signature that yields no key is a plain false,
    // like one that yields another key.
    if (!pubkey.RecoverCompact(MessageHash(strMessage), vchSig))
        return false;
    return pubkey.GetID() == keyID;
}

Value dumpprivkey(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() != 1)
        throw std::runtime_error("dumpprivkey <quillmarkaddress>\n"
                                 "Reveals the private key corresponding to <quillmarkaddress>.");

    const std::string& strAddress = params[0].get_str();
    CVantrelAddress address;
    // Text that does not parse and an address that parses but names no key are told apart by their
    // error codes.
    if (!address.SetString(strAddress))
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid Quillmark address");
    CKeyID keyID;
    if (!address.IsValid() || !address.GetKeyID(keyID))
        throw JSONRPCError(RPCERR_WRONG_TYPE, "Address does not refer to a key");
    CKey vchSecret;
    if (!pwalletMain->GetKey(keyID, vchSecret))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Private key for address " + strAddress + " is not known");

    std::string strSecret = CVantrelSecret(vchSecret).ToString();
    Value result(strSecret);
    // Wiped once the result has been built from it. A plain memset on a string about to be
    // destroyed could be optimised away.
    OPENSSL_cleanse(&strSecret[0], strSecret.size());
    return result;
}

Value importprivkey(const Array& params, bool fWantHelp)
{
    if (fWantHelp || params.size() < 1 || params.size() > 3)
        throw std::runtime_error("importprivkey <quillmarkprivkey> [label] [rescan=true]\n"
                                 "Adds a private key (as returned by dumpprivkey) to your wallet.");

    EnsureWalletIsUnlocked();
    // The parameters are read and the key decoded before the first change to the wallet, so a bad
    // argument leaves it as it was.
    const std::string& strSecret = params[0].get_str();
    std::string strLabel;
    if (params.size() > 1)
        strLabel = params[1].get_str();
    bool fRescan = true;
    if (params.size() > 2)
        fRescan = params[2].get_bool();

    CVantrelSecret vchSecret;
    if (!vchSecret.SetString(strSecret) || !vchSecret.IsValid())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Invalid private key encoding");
    // Checked before any public key is derived from it.
    CKey key = vchSecret.GetKey();
    if (!key.IsValid())
        throw JSONRPCError(RPCERR_BAD_ADDRESS_OR_KEY, "Private key outside allowed range");
    const CPubKey pubkey = key.GetPubKey();
    const CKeyID keyID = pubkey.GetID();

    // Held to the end, rescan included, so the chain and the wallet stand still between adding the
    // key and finding its transactions. cs_main comes first, as elsewhere.
    LOCK2(cs_main, pwalletMain->cs_wallet);
    pwalletMain->MarkDirty();
    pwalletMain->SetAddressBookName(keyID, strLabel);
    if (!pwalletMain->AddKeyPubKey(key, pubkey))
        throw JSONRPCError(RPCERR_WALLET_FAILED, "Error adding key to wallet");
    // An imported key may have been paid at any height, so the scan starts at the genesis block.
    // Passing false skips it, and earlier payments then stay unnoticed by this call.
    if (fRescan) {
        pwalletMain->ScanForWalletTransactions(pindexGenesisBlock, true);
        pwalletMain->ReacceptWalletTransactions();
    }
    return Value();
}
