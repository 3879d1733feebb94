/*
 * Plays a UPnP gateway and an external-address web service from scripts. Each scripted gateway
 * call writes to a shared journal before it returns, so calls of several gateways stay in one
 * order. The web service opens its listeners in the constructor, then a single thread polls them
 * and serves one connection at a time. Its mutex guards scripts and visits, which tests may touch
 * while the thread runs; the listener list is fixed before the thread starts and needs no lock.
 */
#include "test/common/net_local_doubles.h"

#include "net/netbase.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

//
// GatewayJournal, FakeGateway
//
void GatewayJournal::Note(const std::string& str)
{
    std::lock_guard<std::mutex> lock(mutex);
    vEntries.push_back(str);
}

std::vector<std::string> GatewayJournal::Entries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vEntries;
}

void GatewayJournal::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    vEntries.clear();
}

size_t GatewayJournal::Count(const std::string& strPrefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    // An entry shorter than the prefix does not match. The prefix "1" would also count gateway 10,
    // while "1 " with its space would not.
    for (const std::string& s : vEntries)
        n += s.compare(0, strPrefix.size(), strPrefix) == 0;
    return n;
}

size_t GatewayJournal::Calls(const std::string& strCall) const
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const std::string& s : vEntries) {
        const size_t nSpace = s.find(' ');
        // In "12 add 80" the space is at 2, so the comparison starts at 3 and "add" matches
        // whatever the gateway's number.
        n += nSpace != std::string::npos && s.compare(nSpace + 1, strCall.size(), strCall) == 0;
    }
    return n;
}

int FakeGateway::FindGateway(std::string& strLanAddr)
{
    Note("find");
    // The address is filled in whatever nFind says, so a scripted failure hands one back too.
    strLanAddr = script.strLanAddr;
    return script.nFind;
}

int FakeGateway::GetExternalIPAddress(std::string& strAddress)
{
    Note("external");
    strAddress = script.strExternal;
    return script.nExternalResult;
}

int FakeGateway::AddPortMapping(const std::string& strPort, const std::string& strLanAddr,
                                const std::string& strDescription)
{
    Note("add " + strPort + " " + strLanAddr + " " + strDescription);
    return script.nAddResult;
}

int FakeGateway::DeletePortMapping(const std::string& strPort)
{
    Note("delete " + strPort);
    return 0;
}

//
// FakeIPService
//
FakeIPService::FakeIPService(const std::vector<std::string>& vAddrs) : nPort(0), fStop(false)
{
    for (const std::string& strAddr : vAddrs) {
        // While nPort is 0 the system picks the port; once one address is bound, the later ones
        // ask for that same port.
        CService addr(strAddr, nPort, false);
        struct sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        if (!addr.GetSockAddr((struct sockaddr*)&ss, &len))
            continue;
        int fd = socket(ss.ss_family, SOCK_STREAM, 0);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(fd, (struct sockaddr*)&ss, len) != 0 || listen(fd, 8) != 0) {
            close(fd);
            continue;
        }
        // Only the first successful bind gets here with 0; getsockname tells which port the system
        // chose.
        if (nPort == 0) {
            struct sockaddr_storage bound;
            socklen_t blen = sizeof(bound);
            getsockname(fd, (struct sockaddr*)&bound, &blen);
            CService b;
            b.SetSockAddr((struct sockaddr*)&bound);
            nPort = b.GetPort();
        }
        vListeners.push_back(std::make_pair(strAddr, fd));
    }
    thread = std::thread([this] { Run(); });
}

FakeIPService::~FakeIPService()
{
    fStop = true;
    // Run and Serve test fStop between short waits, so the join ends soon, and the listeners are
    // closed only when the thread no longer polls them.
    thread.join();
    for (const std::pair<std::string, int>& l : vListeners)
        close(l.second);
}

bool FakeIPService::Listens(const std::string& strAddr) const
{
    for (const std::pair<std::string, int>& l : vListeners)
        if (l.first == strAddr)
            return true;
    return false;
}

void FakeIPService::Script(const std::string& strListener, std::vector<std::pair<Action, std::string> > vScript)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces whatever was left of an earlier script for this listener.
    mapScripts[strListener] = std::deque<std::pair<Action, std::string> >(vScript.begin(), vScript.end());
}

std::vector<FakeIPService::Visit> FakeIPService::Visits() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return vVisits;
}

void FakeIPService::Run()
{
    while (!fStop) {
        std::vector<struct pollfd> vPoll;
        // Built in the order of vListeners, so index i below names the same listener in both.
        for (const std::pair<std::string, int>& l : vListeners)
            vPoll.push_back(pollfd{l.second, POLLIN, 0});
        // The 20 ms limit lets the loop notice fStop when no client comes.
        if (poll(vPoll.data(), vPoll.size(), 20) <= 0)
            continue;
        for (size_t i = 0; i < vPoll.size(); i++) {
            if (!(vPoll[i].revents & POLLIN))
                continue;
            int fd = accept(vPoll[i].fd, nullptr, nullptr);
            if (fd >= 0)
                Serve(vListeners[i].first, fd);
        }
    }
}

void FakeIPService::Serve(const std::string& strListener, int fd)
{
    std::string strRequest;
    // Reads up to the blank line that ends the headers and waits for no body; a client that leaves
    // early is still recorded with what it sent.
    while (strRequest.find("\r\n\r\n") == std::string::npos && !fStop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        strRequest.append(buf, n);
    }
    // Stays in force when the listener has no script, which is how such a connection gets closed.
    std::pair<Action, std::string> step(CLOSE, "");
    {
        std::lock_guard<std::mutex> lock(mutex);
        vVisits.push_back(Visit{strListener, strRequest, false});
        std::deque<std::pair<Action, std::string> >& script = mapScripts[strListener];
        if (!script.empty()) {
            step = script.front();
            // The last step is kept, so SILENT followed by REPLY is silent once and then replies
            // to every later connection.
            if (script.size() > 1)
                script.pop_front();
        }
    }
    switch (step.first) {
    case REPLY:
        send(fd, step.second.data(), step.second.size(), MSG_NOSIGNAL);
        close(fd);
        break;
    case CLOSE:
        close(fd);
        break;
    case SILENT: {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool fLeft = false;
        while (!fLeft && !fStop && std::chrono::steady_clock::now() < deadline) {
            struct pollfd p = {fd, POLLIN, 0};
            char c;
            // Bytes the client still sends are read and dropped; only its close or an error counts
            // as leaving.
            if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, 0) <= 0)
                fLeft = true;
        }
        close(fd);
        std::lock_guard<std::mutex> lock(mutex);
        // The last visit is still this one, since visits are added only by the thread running
        // here.
        vVisits.back().fClientLeft = fLeft;
        break;
    }
    case TRICKLE:
        // At 40 ms a byte, a reply of 25 bytes takes about a second; a client that leaves or fStop
        // ends it early.
        for (size_t i = 0; i < step.second.size() && !fStop; i++) {
            if (send(fd, &step.second[i], 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        close(fd);
        break;
    }
}

// Without a Content-Length, the closing of the connection marks the end of the body.
std::string HttpReply(const std::string& strBody)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + strBody;
}
