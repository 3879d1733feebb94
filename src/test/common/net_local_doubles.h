// Doubles of what the local-address code talks to outside the process: a
// UPnP gateway that follows a script and journals its calls, and an
// external-address web service on loopback addresses.
#ifndef QUILLMARK_TEST_COMMON_NET_LOCAL_DOUBLES_H
#define QUILLMARK_TEST_COMMON_NET_LOCAL_DOUBLES_H

#include "net/local.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What a FakeGateway answers.
struct GatewayScript {
    int nFind = 1;
    std::string strLanAddr = "192.168.1.10";
    int nExternalResult = 0;
    std::string strExternal = "8.8.8.8";
    int nAddResult = 0;
    std::string strErrorText = "ConflictInMappingEntry";
};

// Every call of every double, in order, as one text each: the gateway's
// number, a space, the call ("find", "external", "add <port> <lan address>
// <description>", "delete <port>", "free" when it is destroyed).
class GatewayJournal
{
public:
    void Note(const std::string& str);
    std::vector<std::string> Entries() const;
    void Clear();
    // Entries that begin with strPrefix ("1 add": the first gateway's adds).
    size_t Count(const std::string& strPrefix) const;
    // Calls that begin with strCall, whichever gateway made them.
    size_t Calls(const std::string& strCall) const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> vEntries;
};

class FakeGateway : public CUPnPGateway
{
public:
    FakeGateway(int nIdIn, const GatewayScript& scriptIn, GatewayJournal& journalIn)
        : nId(nIdIn), script(scriptIn), journal(journalIn)
    {
    }
    ~FakeGateway() override { Note("free"); }

    int FindGateway(std::string& strLanAddr) override;
    int GetExternalIPAddress(std::string& strAddress) override;
    int AddPortMapping(const std::string& strPort, const std::string& strLanAddr, const std::string& strDescription) override;
    int DeletePortMapping(const std::string& strPort) override;
    std::string ErrorText(int nCode) override { return script.strErrorText; }

private:
    void Note(const std::string& str) { journal.Note(std::to_string(nId) + " " + str); }

    int nId;
    GatewayScript script;
    GatewayJournal& journal;
};

// A fake external-address service on loopback addresses, all on one port.
class FakeIPService
{
public:
    enum Action {
        REPLY,   // send the reply and close
        CLOSE,   // close without a word
        SILENT,  // say nothing; wait up to ten seconds for the client to leave
        TRICKLE, // send the reply one byte every 40 ms
    };
    struct Visit {
        std::string strListener;
        std::string strRequest;
        bool fClientLeft; // a silent connection was closed by the client
    };

    // Binds every address at one free port; addresses that cannot be bound
    // (an absent IPv6 loopback) are left out.
    explicit FakeIPService(const std::vector<std::string>& vAddrs);
    ~FakeIPService();

    FakeIPService(const FakeIPService&) = delete;
    FakeIPService& operator=(const FakeIPService&) = delete;

    bool Listens(const std::string& strAddr) const;

    // Answers for the next connections, in order; the last one repeats.
    // A listener without a script closes every connection.
    void Script(const std::string& strListener, std::vector<std::pair<Action, std::string> > vScript);

    std::vector<Visit> Visits() const;

    ExternalIPService Service(const std::string& strAddress, const std::string& strHost) const
    {
        return ExternalIPService{strAddress, nPort, strHost};
    }

    unsigned short nPort;

private:
    void Run();
    void Serve(const std::string& strListener, int fd);

    std::vector<std::pair<std::string, int> > vListeners;
    std::atomic<bool> fStop;
    mutable std::mutex mutex;
    std::map<std::string, std::deque<std::pair<Action, std::string> > > mapScripts;
    std::vector<Visit> vVisits;
    std::thread thread;
};

// A whole "200 OK" answer with the body.
std::string HttpReply(const std::string& strBody);

#endif
