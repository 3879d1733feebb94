// Killed with SIGKILL while its wallet writes on a client's behalf, the node
// loses nothing it answered. A node on the load fixture, its key imported,
// runs a seeded sequence of labelled new addresses, payments to its own and
// to a foreign address and key-pool refills (on an encrypted copy also the
// unlock, whose refill then runs), and is killed at seeded moments of that
// sequence; after each restart every answered address, secret, label and
// payment is there and no answered address comes again. Beside it,
// "encryptwallet" killed part way leaves a wallet that is wholly plain or
// wholly encrypted, with every key. A process crash, not a power loss: what
// the system calls wrote stays in the page cache.
//
// Longer hunts by hand: QM_KILL_SEED and QM_KILL_RUNS.

#include "test/common/nodes.h"
#include "test/common/test_quillmark.h"
#include "test/common/wallet.h"

#include "rpc/dispatcher.h"
#include "rpc/json.h"
#include "script/base58.h"
#include "support/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

typedef std::chrono::steady_clock Clock;

const char* const PASSPHRASE = "a phrase for the kill tests";
const int POOL_TARGET = 1000;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build looks for faults in the same paths with fewer kills.
const int N_RUNS = 6;
#else
const int N_RUNS = 20;
#endif

int EnvInt(const char* pszName, int nDefault)
{
    const char* psz = getenv(pszName);
    return psz != nullptr && *psz != '\0' ? atoi(psz) : nDefault;
}

std::string Quoted(const std::string& str)
{
    return write(Value(str));
}

double MillisSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The node's key that a secret dumped by it gives; null when the text is no
// secret.
CKeyID SecretKeyID(const std::string& strSecret)
{
    CVantrelSecret secret;
    if (!secret.SetString(strSecret) || !secret.IsValid())
        return CKeyID();
    return secret.GetKey().GetPubKey().GetID();
}

CKeyID AddressKeyID(const std::string& strAddress)
{
    CKeyID keyID;
    CVantrelAddress(strAddress).GetKeyID(keyID);
    return keyID;
}

// Stops the node cleanly and verifies its wallet file with Berkeley DB's
// own tool.
void StopAndVerifyWallet(TestNodeProcess& node)
{
    ASSERT_EQ(node.Stop(), 0);
    const ProgramResult verified = RunProgram("db5.3_verify", {"-q", node.NetDir() + "/wallet.dat"});
    EXPECT_EQ(verified.nExitCode, 0) << verified.strOut << verified.strErr;
}

// What the log gained since its first nFrom bytes shows of a start-up.
void ExpectCleanStart(const TestNodeProcess& node, size_t nFrom)
{
    const std::string strLog = node.Log().substr(nFrom);
    EXPECT_NE(strLog.find("init message: Done loading\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("salvage"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("corrupt"), std::string::npos) << strLog;
}

enum OpKind { NEW_ADDRESS, NO_KEY_LEFT, PAY_OWN, PAY_FOREIGN, REFILL, UNLOCK };

struct Op {
    OpKind kind;
    std::string strLabel;
    // Base units; payments only.
    int64 nAmount;
};

// What the node answered before it was killed.
struct Answered {
    std::mutex mutex;
    std::map<std::string, std::string> mapLabels;        // address -> label
    std::map<std::string, std::string> mapSecrets;       // address -> secret, where dumped
    std::map<std::string, std::pair<std::string, int64>> mapPayments; // id -> address, amount
    // The pool's size after the last answered refill (-1 before one), and
    // the keys answered since (an address, or a payment's change).
    int nPoolAfterRefill = -1;
    int nKeysSince = 0;
    // A request was sent and got no answer.
    bool fInFlight = false;
    std::atomic<bool> fDone{false};
};

class WalletKillTest : public ::testing::Test
{
protected:
    bool fEncrypted = false;
    std::string strForeign;

    void SetUp() override
    {
        fTestNet = true;
        strForeign = CVantrelAddress(FixtureKey(2).GetPubKey().GetID()).ToString();
    }
    void TearDown() override { fTestNet = false; }

    std::vector<std::string> NodeOptions() const { return {"-listen=0", "-keypool=" + std::to_string(POOL_TARGET)}; }
    // The restart that checks: a small pool target, so that the unlock's
    // refill does not hold the wallet for seconds; what the file holds does
    // not depend on it.
    std::vector<std::string> CheckOptions() const { return {"-listen=0", "-keypool=1"}; }

    // The load fixture imported and its key in the wallet, the node stopped.
    // A plain wallet has its full pool, so that every new address tops it up
    // by a key; an encrypted one a pool of one key, which the locked wallet
    // drains and the unlock then refills in full.
    std::string Prepare()
    {
        TestNodeProcess node("prepared");
        if (!node.Start({"-listen=0", fEncrypted ? "-keypool=1" : "-keypool=" + std::to_string(POOL_TARGET),
                         std::string("-loadblock=") + QM_TEST_DATA_DIR + "/load_chain.dat"}))
            return "";
        EXPECT_TRUE(WaitFor([&] { return node.Call("getblockcount") == Value(8); }, 60, 100));
        ImportFixtureKey(node, 0, "load");
        const Value balance = node.Call("getbalance");
        EXPECT_TRUE(balance.type() == real_type && balance.get_real() > 9) << write(balance);
        if (fEncrypted) {
            EXPECT_EQ(node.Curl("encryptwallet", "[" + Quoted(PASSPHRASE) + "]").nStatus, 200);
            EXPECT_EQ(node.Wait(), 0) << node.Log();
        } else {
            node.Stop();
        }
        return node.strDataDir;
    }

    std::vector<Op> Sequence(unsigned int nSeed) const
    {
        std::mt19937 rng(nSeed);
        std::vector<Op> vOps;
        int n = 0;
        auto label = [&] { return strprintf("k%03d", n++); };
        if (fEncrypted) {
            // Locked, the pool's one key goes and the next request finds
            // none; the unlock's refill then fills it in the background.
            vOps.push_back({NEW_ADDRESS, label(), 0});
            vOps.push_back({NO_KEY_LEFT, "", 0});
            vOps.push_back({UNLOCK, "", 0});
        }
        vOps.push_back({REFILL, "", 0});
        std::uniform_int_distribution<int> kind(0, 9);
        std::uniform_int_distribution<int> cents(1, 99);
        for (int i = 0; i < (fEncrypted ? 40 : 60); i++) {
            const int k = kind(rng);
            const int64 nAmount = WHOLE_UNIT / 100 + cents(rng) * (WHOLE_UNIT / 10000);
            if (k < 5)
                vOps.push_back({NEW_ADDRESS, label(), 0});
            else if (k < 7)
                vOps.push_back({PAY_OWN, label(), nAmount});
            else if (k < 9)
                vOps.push_back({PAY_FOREIGN, "", nAmount});
            else
                vOps.push_back({REFILL, "", 0});
        }
        return vOps;
    }

    // Runs the sequence until its end or until the node no longer answers.
    void RunSequence(RPCConnection& conn, const std::vector<Op>& vOps, Answered& answered)
    {
        bool fLocked = fEncrypted;
        // One request; false once the node no longer answers.
        auto call = [&](const std::string& strMethod, const std::string& strParams, int nExpectedError,
                        RPCConnection::Answer& answer) {
            {
                std::lock_guard<std::mutex> lock(answered.mutex);
                answered.fInFlight = true;
            }
            answer = conn.Call(strMethod, strParams);
            if (!answer.fWhole)
                return false;
            std::lock_guard<std::mutex> lock(answered.mutex);
            answered.fInFlight = false;
            EXPECT_EQ(answer.ErrorCode(), nExpectedError) << strMethod << " " << strParams << ": " << answer.strBody;
            return answer.ErrorCode() == nExpectedError;
        };
        auto newAddress = [&](const std::string& strLabel, std::string& strAddress) {
            RPCConnection::Answer answer;
            if (!call("getnewaddress", "[" + Quoted(strLabel) + "]", 0, answer))
                return false;
            strAddress = answer.Result().get_str();
            {
                std::lock_guard<std::mutex> lock(answered.mutex);
                answered.mapLabels[strAddress] = strLabel;
                answered.nKeysSince++;
            }
            // The secret while the wallet is open; a locked wallet cannot
            // give it, and its address's secret is read after the restart.
            if (!call("dumpprivkey", "[" + Quoted(strAddress) + "]", fLocked ? -4 : 0, answer))
                return false;
            if (answer.Result().type() == str_type) {
                std::lock_guard<std::mutex> lock(answered.mutex);
                answered.mapSecrets[strAddress] = answer.Result().get_str();
            }
            return true;
        };
        auto pay = [&](const std::string& strAddress, int64 nAmount) {
            RPCConnection::Answer answer;
            if (!call("sendtoaddress", "[" + Quoted(strAddress) + "," + write(ValueFromAmount(nAmount)) + "]", 0,
                      answer))
                return false;
            std::lock_guard<std::mutex> lock(answered.mutex);
            answered.mapPayments[answer.Result().get_str()] = std::make_pair(strAddress, nAmount);
            answered.nKeysSince++;
            return true;
        };
        for (const Op& op : vOps) {
            RPCConnection::Answer answer;
            std::string strAddress;
            bool fGoOn = false;
            switch (op.kind) {
            case NEW_ADDRESS:
                fGoOn = newAddress(op.strLabel, strAddress);
                break;
            case NO_KEY_LEFT:
                fGoOn = call("getnewaddress", "[]", -12, answer);
                break;
            case PAY_OWN:
                fGoOn = newAddress(op.strLabel, strAddress) && pay(strAddress, op.nAmount);
                break;
            case PAY_FOREIGN:
                fGoOn = pay(strForeign, op.nAmount);
                break;
            case REFILL:
                fGoOn = call("keypoolrefill", "[]", 0, answer) && call("getinfo", "[]", 0, answer);
                if (fGoOn) {
                    std::lock_guard<std::mutex> lock(answered.mutex);
                    answered.nPoolAfterRefill = find_value(answer.Result().get_obj(), "keypoolsize").get_int();
                    answered.nKeysSince = 0;
                }
                break;
            case UNLOCK:
                fGoOn = call("walletpassphrase", "[" + Quoted(PASSPHRASE) + ",100000]", 0, answer);
                fLocked = false;
                break;
            }
            if (!fGoOn)
                return;
        }
        answered.fDone = true;
    }

    // Everything answered is there; fRestarted: the node started again
    // since (an encrypted wallet is locked again).
    void CheckAnswered(TestNodeProcess& node, Answered& answered, bool fRestarted)
    {
        RPCConnection conn(node);
        std::set<std::string> setAddresses;
        for (const auto& item : answered.mapLabels)
            setAddresses.insert(item.first);

        const Value info = conn.Call("getinfo").Result();
        ASSERT_EQ(info.type(), obj_type);
        const int nPool = find_value(info.get_obj(), "keypoolsize").get_int();
        if (answered.nPoolAfterRefill >= 0) {
            // A request the kill cut may have taken one key more.
            EXPECT_GE(nPool, answered.nPoolAfterRefill - answered.nKeysSince - (answered.fInFlight ? 1 : 0))
                << "after a refill to " << answered.nPoolAfterRefill << " and " << answered.nKeysSince
                << " keys since";
        }
        if (fEncrypted && fRestarted) {
            const RPCConnection::Answer unlocked =
                conn.Call("walletpassphrase", "[" + Quoted(PASSPHRASE) + ",100000]");
            ASSERT_EQ(unlocked.ErrorCode(), 0) << unlocked.strBody;
        }
        for (const auto& item : answered.mapLabels) {
            SCOPED_TRACE(item.first + " " + item.second);
            const Value valid = conn.Call("validateaddress", "[" + Quoted(item.first) + "]").Result();
            ASSERT_EQ(valid.type(), obj_type);
            EXPECT_EQ(find_value(valid.get_obj(), "ismine"), Value(true));
            EXPECT_EQ(conn.Call("getaccount", "[" + Quoted(item.first) + "]").Result(), Value(item.second));
            const Value secret = conn.Call("dumpprivkey", "[" + Quoted(item.first) + "]").Result();
            ASSERT_EQ(secret.type(), str_type);
            EXPECT_EQ(SecretKeyID(secret.get_str()), AddressKeyID(item.first));
            if (answered.mapSecrets.count(item.first)) {
                EXPECT_EQ(secret.get_str(), answered.mapSecrets[item.first]);
            }
        }
        for (const auto& item : answered.mapPayments) {
            SCOPED_TRACE("payment " + item.first);
            const Value tx = conn.Call("gettransaction", "[" + Quoted(item.first) + "]").Result();
            ASSERT_EQ(tx.type(), obj_type);
            bool fSent = false;
            for (const Value& detail : find_value(tx.get_obj(), "details").get_array()) {
                const Object& obj = detail.get_obj();
                fSent |= find_value(obj, "category") == Value("send") &&
                         find_value(obj, "address") == Value(item.second.first) &&
                         find_value(obj, "amount") == ValueFromAmount(-item.second.second);
            }
            EXPECT_TRUE(fSent) << write(tx);
        }
        for (int i = 0; i < 3; i++) {
            const Value fresh = conn.Call("getnewaddress").Result();
            ASSERT_EQ(fresh.type(), str_type);
            EXPECT_EQ(setAddresses.count(fresh.get_str()), 0u) << fresh.get_str() << " answered again";
        }
    }

    // The whole test on the plain or the encrypted wallet.
    void KillWhileWriting(bool fEncryptedIn);
};

void WalletKillTest::KillWhileWriting(bool fEncryptedIn)
{
    fEncrypted = fEncryptedIn;
    const std::string strPrepared = Prepare();
    ASSERT_FALSE(HasFailure());
    const unsigned int nSeed = (unsigned int)EnvInt("QM_KILL_SEED", fEncrypted ? 30 : 29);
    const int nRuns = EnvInt("QM_KILL_RUNS", N_RUNS);
    const std::vector<Op> vOps = Sequence(nSeed);

    // The sequence's length undisturbed, on this machine.
    double dPhaseMs = 0;
    {
        TestNodeProcess node("measured", strPrepared);
        ASSERT_TRUE(node.Start(NodeOptions()));
        RPCConnection conn(node);
        Answered answered;
        const Clock::time_point tStart = Clock::now();
        RunSequence(conn, vOps, answered);
        dPhaseMs = MillisSince(tStart);
        ASSERT_TRUE(answered.fDone);
        ASSERT_NO_FATAL_FAILURE(CheckAnswered(node, answered, false));
        ASSERT_NO_FATAL_FAILURE(StopAndVerifyWallet(node));
    }

    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> fraction(0, 1);
    const double dMeasuredMs = dPhaseMs;
    int nInside = 0;
    size_t nAddresses = 0;
    size_t nPayments = 0;
    for (int nRun = 0; nRun < nRuns && !HasFailure(); nRun++) {
        SCOPED_TRACE("run " + std::to_string(nRun) + " of seed " + std::to_string(nSeed));
        TestNodeProcess node("killed", strPrepared);
        ASSERT_TRUE(node.Start(NodeOptions()));
        Answered answered;
        double dRunMs = 0;
        {
            RPCConnection conn(node);
            const Clock::time_point tStart = Clock::now();
            std::thread thread([&] {
                RunSequence(conn, vOps, answered);
                dRunMs = MillisSince(tStart);
            });
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(fraction(rng) * dPhaseMs));
            if (!answered.fDone)
                nInside++;
            node.Kill();
            thread.join();
        }
        // A machine that got faster since the measurement: later kills are
        // drawn within the phase as it runs now.
        if (answered.fDone)
            dPhaseMs = std::min(dPhaseMs, dRunMs);
        nAddresses += answered.mapLabels.size();
        nPayments += answered.mapPayments.size();
        const size_t nLogged = node.Log().size();
        ASSERT_TRUE(node.Start(CheckOptions()));
        ExpectCleanStart(node, nLogged);
        ASSERT_NO_FATAL_FAILURE(CheckAnswered(node, answered, true));
        ASSERT_NO_FATAL_FAILURE(StopAndVerifyWallet(node));
    }
    std::cout << (fEncrypted ? "encrypted" : "plain") << " wallet: " << nRuns << " kills, " << nInside
              << " inside the sequence of " << vOps.size() << " steps (" << dMeasuredMs << " ms measured, "
              << dPhaseMs << " ms at the end); " << nAddresses
              << " answered addresses and " << nPayments << " payments checked" << std::endl;
    EXPECT_GE(nInside, nRuns * 3 / 4);
}

// The records of a stopped node's wallet file whose key starts with the
// kind's name.
size_t RecordsOfKindInFile(const std::string& strPath, const std::string& strKind)
{
    const std::string strPrefix = HexStr(std::vector<unsigned char>(1, (unsigned char)strKind.size())) +
                                  HexStr(std::vector<unsigned char>(strKind.begin(), strKind.end()));
    size_t n = 0;
    for (const RawRecord& record : DumpedRecords(strPath))
        n += record.first.compare(0, strPrefix.size(), strPrefix) == 0;
    return n;
}

class EncryptionKillTest : public ::testing::Test
{
protected:
    void SetUp() override { fTestNet = true; }
    void TearDown() override { fTestNet = false; }
};

TEST_F(EncryptionKillTest, AKilledEncryptionLeavesTheWalletWhollyPlainOrWhollyEncrypted)
{
    const int N_KEYS = 200;
    const std::vector<std::string> vOptions = {"-listen=0", "-keypool=" + std::to_string(N_KEYS)};
    const std::string strRequest =
        "{\"method\":\"encryptwallet\",\"params\":[" + Quoted(PASSPHRASE) + "],\"id\":1}";

    // A plain wallet of 200 labelled keys, their secrets noted.
    std::map<std::string, std::string> mapSecrets;
    TestNodeProcess prepared("prepared");
    ASSERT_TRUE(prepared.Start({"-listen=0", "-keypool=1"}));
    {
        RPCConnection conn(prepared);
        for (int n = 0; n < N_KEYS; n++) {
            const std::string strAddress = conn.Call("getnewaddress", "[\"" + strprintf("e%03d", n) + "\"]").Result().get_str();
            mapSecrets[strAddress] = conn.Call("dumpprivkey", "[" + Quoted(strAddress) + "]").Result().get_str();
        }
    }
    ASSERT_EQ(prepared.Stop(), 0);

    // Every key dumps its secret, encrypted or not; the file holds keys of
    // one kind only.
    auto check = [&](TestNodeProcess& node, bool fMustBeEncrypted) {
        RPCConnection conn(node);
        const RPCConnection::Answer unlocked = conn.Call("walletpassphrase", "[" + Quoted(PASSPHRASE) + ",100000]");
        const bool fEncrypted = unlocked.ErrorCode() == 0;
        if (!fEncrypted) {
            EXPECT_EQ(unlocked.ErrorCode(), -15) << unlocked.strBody;
        }
        if (fMustBeEncrypted) {
            EXPECT_TRUE(fEncrypted) << "an answered encryption was lost";
        }
        for (const auto& item : mapSecrets)
            EXPECT_EQ(conn.Call("dumpprivkey", "[" + Quoted(item.first) + "]").Result(), Value(item.second))
                << item.first;
        conn.Close();
        StopAndVerifyWallet(node);
        const std::string strFile = node.NetDir() + "/wallet.dat";
        const size_t nPlain = RecordsOfKindInFile(strFile, "key");
        const size_t nCrypted = RecordsOfKindInFile(strFile, "ckey");
        const size_t nMaster = RecordsOfKindInFile(strFile, "mkey");
        if (fEncrypted) {
            EXPECT_EQ(nPlain, 0u);
            EXPECT_GE(nCrypted, (size_t)N_KEYS);
            EXPECT_EQ(nMaster, 1u);
        } else {
            EXPECT_GE(nPlain, (size_t)N_KEYS);
            EXPECT_EQ(nCrypted + nMaster, 0u);
        }
        return fEncrypted;
    };

    // How long an undisturbed encryption takes, from the request to the
    // answer.
    double dEncryptMs = 0;
    {
        TestNodeProcess node("measured", prepared.strDataDir);
        ASSERT_TRUE(node.Start(vOptions));
        RPCConnection conn(node);
        const Clock::time_point tStart = Clock::now();
        const RPCConnection::Answer answer = conn.Post(strRequest);
        dEncryptMs = MillisSince(tStart);
        ASSERT_EQ(answer.ErrorCode(), 0) << answer.strBody;
        ASSERT_EQ(node.Wait(), 0);
        ASSERT_TRUE(node.Start(vOptions));
        check(node, true);
    }

    const unsigned int nSeed = (unsigned int)EnvInt("QM_KILL_SEED", 31);
    const int nRuns = EnvInt("QM_KILL_RUNS", N_RUNS);
    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> fraction(0, 1);
    const double dMeasuredMs = dEncryptMs;
    int nInside = 0;
    int nEncrypted = 0;
    for (int nRun = 0; nRun < nRuns && !HasFailure(); nRun++) {
        SCOPED_TRACE("run " + std::to_string(nRun) + " of seed " + std::to_string(nSeed));
        TestNodeProcess node("killed", prepared.strDataDir);
        ASSERT_TRUE(node.Start(vOptions));
        std::atomic<bool> fAnswered(false);
        double dRunMs = 0;
        {
            RPCConnection conn(node);
            const Clock::time_point tStart = Clock::now();
            std::thread thread([&] {
                fAnswered = conn.Post(strRequest).fWhole;
                dRunMs = MillisSince(tStart);
            });
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(fraction(rng) * dEncryptMs));
            if (!fAnswered)
                nInside++;
            node.Kill();
            thread.join();
        }
        // As above: a faster machine shortens the window of later kills.
        if (fAnswered)
            dEncryptMs = std::min(dEncryptMs, dRunMs);
        const size_t nLogged = node.Log().size();
        ASSERT_TRUE(node.Start(vOptions)) << "a refused start";
        ExpectCleanStart(node, nLogged);
        nEncrypted += check(node, fAnswered);
    }
    std::cout << nRuns << " kills, " << nInside << " during the encryption (" << dMeasuredMs << " ms measured, "
              << dEncryptMs << " ms at the end); "
              << nEncrypted << " restarts encrypted, " << nRuns - nEncrypted << " plain" << std::endl;
    EXPECT_GE(nInside, nRuns * 3 / 4);
}

TEST_F(WalletKillTest, KilledWhileWritingAPlainWalletLosesNothingAnswered)
{
    KillWhileWriting(false);
}

TEST_F(WalletKillTest, KilledWhileWritingAnEncryptedWalletLosesNothingAnswered)
{
    KillWhileWriting(true);
}

} // namespace
