// The server under load: 32 clients, eight times as many as "-rpcthreads=4"
// gives workers, each making a fixed number of requests on connections kept
// alive a few requests at a time, in three equal rounds, against a node on
// the load fixture whose 300 split outputs pay. Reads, batches, payments to
// the wallet's own new addresses, malformed bodies and wrong credentials;
// three of the clients are curl and command-line client processes. Every
// request gets one answer with its own id and status; every answered
// payment is in the wallet and no other, also after a restart; the node's
// threads and resident size do not grow. Figures are printed, not bounded.

#include "test/common/nodes.h"
#include "test/common/load_chain_data.h"
#include "test/common/test_quillmark.h"

#include "rpc/json.h"
#include "support/util.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace json_spirit;

namespace {

// Drives a node with threaded clients and checks every answer, then checks the wallet against the
// payments that were answered. The test starts the node, waits for its chain, imports the key and
// notes the known transaction ids. It then runs rounds of client threads, each filling its own
// ClientResult, so the clients need no lock. Faults are kept as text and become test failures once
// the threads are joined. Last, the ids that are new in the wallet must equal the ids paid, before
// and after a restart.
typedef std::chrono::steady_clock Clock;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs a shorter load; its allocator keeps freed memory
// in quarantine, so the resident size says nothing there.
const int N_REQUESTS = 8;
const bool fMeasureSize = false;
#else
const int N_REQUESTS = 20;
const bool fMeasureSize = true;
#endif
const int N_CLIENTS = 32;
const int N_ROUNDS = 3;
// Clients 0 and 1 are curl processes, client 2 the command-line client.
const int N_PROCESS_CLIENTS = 3;
const int N_PROCESS_REQUESTS = 4;

// Indexes both KIND_NAMES and the vMillis arrays, so the order must match the names and N_KINDS
// must stay last as the count. One payment draw gives two samples, ADDRESS and PAY.
enum Kind { READ, BATCH, ADDRESS, PAY, MALFORMED, WRONG_CREDENTIALS, CURL, CLIENT, N_KINDS };
const char* const KIND_NAMES[N_KINDS] = {"read", "batch", "getnewaddress", "sendtoaddress", "malformed",
                                         "wrong credentials", "curl", "client"};

// The expected result is compared with the text that write() makes of the answer, so a string
// result keeps its JSON quotes here.
struct Read {
    const char* pszMethod;
    const char* pszParams;
    // The result as written; empty where it is not fixed.
    std::string strResult;
};
const std::vector<Read>& Reads()
{
    // Built on the first call, which the language makes safe between threads, and only read
    // afterwards. A row's index is its height less one: row 7 is the tip at height 8, row 2 is
    // block 3.
    static const std::vector<Read> vReads = {
        {"getblockcount", "[]", "8"},
        {"getbestblockhash", "[]", "\"" + std::string(LOAD_BLOCK_ROWS[7].pszHash) + "\""},
        {"getblockhash", "[3]", "\"" + std::string(LOAD_BLOCK_ROWS[2].pszHash) + "\""},
        {"getconnectioncount", "[]", "0"},
        {"getinfo", "[]", ""},
        {"getbalance", "[]", ""},
        {"getrawmempool", "[]", ""},
    };
    return vReads;
}

std::string Request(const Read& read, int nId)
{
    // The parameters go in unquoted, so they must already be JSON text: "[3]" with id 7 gives
    // "params":[3],"id":7.
    return "{\"method\":\"" + std::string(read.pszMethod) + "\",\"params\":" + read.pszParams +
           ",\"id\":" + std::to_string(nId) + "}";
}

struct ClientResult {
    std::vector<double> vMillis[N_KINDS];
    std::vector<std::string> vPaid;
    // Payments answered with "Insufficient funds"; these are counted apart and are no fault.
    int nRefusedPayments = 0;
    std::vector<std::string> vFaults;
};

// The node's count of threads, or its resident size in kB.
int ThreadCount(pid_t pid)
{
    // Each entry under /proc/<pid>/task is one thread. The error code keeps a process that has
    // gone from throwing; the count then stops where it is, at 0 if the directory could not be
    // opened.
    int n = 0;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        n++;
    return n;
}
// A field of /proc/<pid>/status in kB: "VmRSS", or "RssAnon" (the part that
// is no mapped file or shared memory).
long StatusKB(pid_t pid, const std::string& strField)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(file, strLine)) {
        // The colon is part of the match, so a field whose name merely begins the same is passed
        // over. atol skips the blanks before the number and stops at the unit. A missing field or
        // file gives -1.
        if (strLine.compare(0, strField.size() + 1, strField + ":") == 0)
            return atol(strLine.c_str() + strField.size() + 1);
    }
    return -1;
}

class RPCLoadTest : public ::testing::Test
{
protected:
    TestNodeProcess node{"load"};
    // Change that is not yet confirmed is left unspent, so payments use up confirmed outputs. In
    // the full build 29 threaded clients make 20 draws in each of 3 paying rounds, 1740 in all,
    // and 2 in 20 pay: about 174 payments against 300 split outputs.
    std::vector<std::string> vOptions = {"-listen=0", "-rpcthreads=4", "-spendzeroconfchange=0"};

    void SetUp() override { fTestNet = true; }
    void TearDown() override
    {
        // The node is still up after an assertion that ended the test early, and also after the
        // restart at the test's end.
        if (node.Running())
            node.Stop();
        fTestNet = false;
    }

    // The ids of every transaction the wallet lists.
    std::set<std::string> WalletTransactions()
    {
        std::set<std::string> setIds;
        // A payment to the wallet's own address can be listed both as sent and as received under
        // one id; the set folds these together.
        const Value listed = node.Call("listtransactions", "[\"*\",100000]");
        if (listed.type() != array_type)
            return setIds;
        for (const Value& entry : listed.get_array())
            setIds.insert(find_value(entry.get_obj(), "txid").get_str());
        return setIds;
    }

    void RunProcessClient(int nClient, ClientResult& result)
    {
        // The times here include starting the outside program, so they do not compare directly
        // with those of the kept connections. A faulty answer is still timed.
        for (int i = 0; i < N_PROCESS_REQUESTS; i++) {
            const Clock::time_point tStart = Clock::now();
            if (nClient < 2) {
                const TestNodeProcess::Reply reply = node.Curl("getblockcount");
                if (reply.nStatus != 200 || reply.strBody.find("{\"result\":8,\"error\":null,\"id\":1}") != 0)
                    result.vFaults.push_back("curl: " + std::to_string(reply.nStatus) + " " + reply.strBody);
                result.vMillis[CURL].push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
            } else {
                const ProgramResult printed = node.Client({"getblockcount"});
                if (printed.nExitCode != 0 || printed.strOut != "8\n")
                    result.vFaults.push_back("client: " + printed.strOut + printed.strErr);
                result.vMillis[CLIENT].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
            }
        }
    }

    // Without fPayments the payment draws make malformed bodies instead.
    void RunClient(int nClient, int nRound, bool fPayments, ClientResult& result)
    {
        if (nClient < N_PROCESS_CLIENTS)
            return RunProcessClient(nClient, result);
        RPCConnection conn(node);
        // The seed differs for each client and round, so a run repeats the same draws though not
        // the same interleaving. Round 2, client 5 gives 69.
        std::mt19937 rng(nRound * N_CLIENTS + nClient);
        // Each client and round has a block of 1000 ids, and a draw uses at most three, so no two
        // overlap: seed 69 starts from 69000, and 20 draws reach 69060 at most.
        int nId = (nRound * N_CLIENTS + nClient) * 1000;
        auto fault = [&](const std::string& strWhat, const RPCConnection::Answer& answer) {
            result.vFaults.push_back(strWhat + ": " + std::to_string(answer.nStatus) + " " + answer.strBody);
        };
        // The answer's id is the request's, and the connection stays
        // usable for the next one.
        auto ownId = [&](const RPCConnection::Answer& answer, int nSent) {
            // The type is tested first because get_obj throws on a value that is no object, as
            // when the body was not JSON.
            return answer.reply.type() == obj_type && find_value(answer.reply.get_obj(), "id") == Value(nSent);
        };
        for (int i = 0; i < N_REQUESTS; i++) {
            // The connection is dropped before requests 3, 7, 11 and so on, while fClose marks
            // requests 6 and 13. The two patterns overlap, so the runs on one connection vary in
            // length.
            if (i % 4 == 3)
                conn.Close();
            const bool fClose = i % 7 == 6;
            // Out of 20: 10 reads, 3 batches, 2 payments, 2 malformed bodies and 3 wrong
            // credentials. Without payments, draws 13 and 14 fall through to the malformed branch,
            // making 4.
            const int nDraw = (int)(rng() % 20);
            const Clock::time_point tStart = Clock::now();
            Kind kind;
            if (nDraw < 10) {
                kind = READ;
                const Read& read = Reads()[rng() % Reads().size()];
                const RPCConnection::Answer answer = conn.Post(Request(read, ++nId), fClose);
                if (answer.nStatus != 200 || !ownId(answer, nId) || answer.ErrorCode() != 0 ||
                    (!read.strResult.empty() && write(answer.Result()) != read.strResult))
                    fault(read.pszMethod, answer);
            } else if (nDraw < 13) {
                kind = BATCH;
                std::string strBatch = "[";
                std::vector<const Read*> vSent;
                for (int j = 0; j < 3; j++) {
                    vSent.push_back(&Reads()[rng() % Reads().size()]);
                    // nId moves on only after the replies are checked, so sending and checking
                    // count from the same base: from 69000 the three ids are 69001 to 69003.
                    strBatch += (j ? "," : "") + Request(*vSent.back(), nId + 1 + j);
                }
                const RPCConnection::Answer answer = conn.Post(strBatch + "]", fClose);
                Value replies;
                bool fWhole = answer.nStatus == 200 && read_string(answer.strBody, replies) &&
                              replies.type() == array_type && replies.get_array().size() == vSent.size();
                // Replies must come in the order sent. The loop stops at the first one that does
                // not fit, and the whole batch is then one fault.
                for (size_t j = 0; fWhole && j < vSent.size(); j++) {
                    const Object& reply = replies.get_array()[j].get_obj();
                    fWhole = find_value(reply, "id") == Value(nId + 1 + (int)j) &&
                             find_value(reply, "error").type() == null_type &&
                             (vSent[j]->strResult.empty() || write(find_value(reply, "result")) == vSent[j]->strResult);
                }
                nId += 3;
                if (!fWhole)
                    fault("batch", answer);
            } else if (nDraw < 15 && fPayments) {
                kind = PAY;
                const RPCConnection::Answer address = conn.Call("getnewaddress", "[]", ++nId);
                result.vMillis[ADDRESS].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
                if (address.nStatus != 200 || !ownId(address, nId) || address.Result().type() != str_type) {
                    fault("getnewaddress", address);
                    // Without an address there is nothing to pay to, so this draw leaves an
                    // ADDRESS sample but no PAY sample.
                    continue;
                }
                const Clock::time_point tPay = Clock::now();
                const RPCConnection::Answer paid =
                    conn.Post("{\"method\":\"sendtoaddress\",\"params\":[" + write(address.Result()) +
                                  ",0.001],\"id\":" + std::to_string(++nId) + "}",
                              fClose);
                result.vMillis[PAY].push_back(std::chrono::duration<double, std::milli>(Clock::now() - tPay).count());
                if (paid.nStatus == 200 && ownId(paid, nId) && paid.Result().type() == str_type)
                    result.vPaid.push_back(paid.Result().get_str());
                else if (paid.nStatus == 500 && ownId(paid, nId) && paid.ErrorCode() == -4 &&
                         paid.strBody.find("Insufficient funds") != std::string::npos)
                    result.nRefusedPayments++;
                else
                    fault("sendtoaddress", paid);
                // Both samples are already stored; going on to the common line below would add a
                // second PAY sample that also includes the address call.
                continue;
            } else if (nDraw < 17) {
                kind = MALFORMED;
                // The text breaks off inside the parameters, so no id can be taken from it and the
                // error must carry a null one.
                const RPCConnection::Answer answer = conn.Post("{\"method\":\"getinfo\",\"params\":[", fClose);
                if (answer.nStatus != 500 || answer.ErrorCode() != -32700 || answer.reply.type() != obj_type ||
                    find_value(answer.reply.get_obj(), "id").type() != null_type)
                    fault("malformed", answer);
            } else {
                kind = WRONG_CREDENTIALS;
                const RPCConnection::Answer answer =
                    conn.Post(Request(Reads()[0], ++nId), fClose,
                              "Basic " + EncodeBase64("quill:not-the-password-of-this-node"));
                // The refusal is judged by status and completeness alone, with no look for a JSON
                // reply or an id.
                if (answer.nStatus != 401 || !answer.fWhole)
                    fault("wrong credentials", answer);
            }
            result.vMillis[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
        }
    }
};

double Percentile(std::vector<double> v, double dFraction)
{
    // Takes the sample at the fraction of the sorted list, without interpolation: of 4 values, 0.5
    // picks index 2, the upper middle one. A fraction of 1 would give index 4 and is held to 3.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(dFraction * (double)v.size()))];
}

TEST_F(RPCLoadTest, ThirtyTwoClientsAgainstFourWorkersAreEachAnsweredAndPaymentsKept)
{
    std::vector<std::string> vFirst = vOptions;
    vFirst.push_back(std::string("-loadblock=") + QM_TEST_DATA_DIR + "/load_chain.dat");
    ASSERT_TRUE(node.Start(vFirst));
    // The key import and the coin check below need the whole fixture chain, so they wait for
    // height 8.
    ASSERT_TRUE(WaitFor([&] { return node.Call("getblockcount") == Value(8); }, 60, 100));
    ImportFixtureKey(node, 0, "load");
    const Value unspent = node.Call("listunspent");
    ASSERT_EQ(unspent.type(), array_type);
    ASSERT_GE(unspent.get_array().size(), (size_t)LOAD_SPLIT_OUTPUTS);
    const std::set<std::string> setBefore = WalletTransactions();
    // A failure recorded inside a helper does not end this function by itself; this stops the test
    // before the load begins.
    ASSERT_FALSE(HasFailure());

    const pid_t pid = node.Pid();
    const int nThreadsBefore = ThreadCount(pid);
    std::atomic<bool> fSampling(true);
    std::atomic<int> nThreadsMost(0);
    std::thread sampler([&] {
        while (fSampling) {
            // Only this thread writes the maximum, so a separate load and store lose nothing. A
            // thread that lives less than the 10 ms between samples can be missed.
            nThreadsMost = std::max(nThreadsMost.load(), ThreadCount(pid));
            SleepMillis(10);
        }
    });

    // Three rounds of the whole mix, then three without payments: every
    // payment's wallet record carries a copy of the 300-output split it
    // spends (its unconfirmed-ancestor copy), so the wallet grows by tens
    // of kB a payment by design; the resident size is bounded on the rounds
    // that change no state.
    std::vector<ClientResult> vResults(N_CLIENTS * N_ROUNDS * 2);
    std::vector<long> vResident;
    std::vector<long> vAnon;
    std::vector<double> vSeconds;
    for (int nRound = 0; nRound < 2 * N_ROUNDS; nRound++) {
        const Clock::time_point tStart = Clock::now();
        std::vector<std::thread> vThreads;
        for (int nClient = 0; nClient < N_CLIENTS; nClient++)
            vThreads.emplace_back([&, nClient, nRound] {
                RunClient(nClient, nRound, nRound < N_ROUNDS, vResults[nRound * N_CLIENTS + nClient]);
            });
        for (std::thread& thread : vThreads)
            thread.join();
        vSeconds.push_back(std::chrono::duration<double>(Clock::now() - tStart).count());
        vResident.push_back(StatusKB(pid, "VmRSS"));
        vAnon.push_back(StatusKB(pid, "RssAnon"));
    }
    // Must come before the join, or the sampler would never leave its loop.
    fSampling = false;
    sampler.join();

    std::vector<double> vMillis[N_KINDS];
    std::set<std::string> setPaid;
    int nRefused = 0;
    size_t nRequests = 0;
    for (size_t i = 0; i < vResults.size(); i++) {
        const ClientResult& result = vResults[i];
        for (const std::string& strFault : result.vFaults)
            ADD_FAILURE() << strFault;
        // The figures are those of the whole mix.
        if (i >= (size_t)(N_CLIENTS * N_ROUNDS))
            continue;
        for (int k = 0; k < N_KINDS; k++) {
            vMillis[k].insert(vMillis[k].end(), result.vMillis[k].begin(), result.vMillis[k].end());
            // Counts samples: a batch of three is one, a completed payment draw is two.
            nRequests += result.vMillis[k].size();
        }
        setPaid.insert(result.vPaid.begin(), result.vPaid.end());
        nRefused += result.nRefusedPayments;
    }
    std::cout << nRequests << " requests in " << N_ROUNDS << " rounds of";
    for (int nRound = 0; nRound < N_ROUNDS; nRound++)
        std::cout << " " << vSeconds[nRound] << " s";
    // Names the three rounds one by one, so it has to change along with N_ROUNDS.
    std::cout << " (" << (double)nRequests / (vSeconds[0] + vSeconds[1] + vSeconds[2]) << " per second); "
              << setPaid.size() << " payments, " << nRefused << " refused for want of coins" << std::endl;
    for (int k = 0; k < N_KINDS; k++)
        std::cout << "  " << KIND_NAMES[k] << ": " << vMillis[k].size() << ", median " << Percentile(vMillis[k], 0.5)
                  << " ms, 99th percentile " << Percentile(vMillis[k], 0.99) << " ms" << std::endl;
    std::cout << "threads " << nThreadsBefore << " before, at most " << nThreadsMost
              << " during; resident after each round (three with payments, three without)";
    for (long n : vResident)
        std::cout << " " << n << " kB";
    std::cout << ", of which anonymous";
    for (long n : vAnon)
        std::cout << " " << n << " kB";
    std::cout << std::endl;

    // Without this, two empty sets would pass the comparison below with no payment ever made.
    EXPECT_FALSE(setPaid.empty());
    EXPECT_LE(nThreadsMost, nThreadsBefore);
    if (fMeasureSize) {
        // Compares the first round without payments with the last, indexes 3 and 5, after the
        // growth from payments is over. From 200000 kB, anything from 180000 to 220000 passes.
        const long nFirst = vResident[N_ROUNDS];
        EXPECT_LE(vResident[2 * N_ROUNDS - 1], nFirst * 11 / 10);
        EXPECT_GE(vResident[2 * N_ROUNDS - 1], nFirst * 9 / 10);
    }

    // Every answered payment is the wallet's, and nothing else is new.
    std::set<std::string> setNew;
    for (const std::string& strId : WalletTransactions())
        if (!setBefore.count(strId))
            setNew.insert(strId);
    // Equality works both ways: an answered payment the wallet lost fails, and so does a
    // transaction whose client was told of an error.
    EXPECT_EQ(setNew, setPaid);
    ASSERT_EQ(node.Stop(), 0);
    ASSERT_TRUE(node.Start(vOptions));
    // Ids left from before the restart would hide a payment that the reloaded wallet no longer
    // has.
    setNew.clear();
    for (const std::string& strId : WalletTransactions())
        if (!setBefore.count(strId))
            setNew.insert(strId);
    EXPECT_EQ(setNew, setPaid) << "after the restart";
}

} // namespace
