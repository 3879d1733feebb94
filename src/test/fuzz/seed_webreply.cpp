// Writes the seeds of fuzz_webreply into the directory given: replies as a
// web service gives them, good and bad, in the target's input form (a flag
// byte, then the reply).
#include "test/fuzz/fuzz.h"

#include <string>
#include <vector>

namespace {

// Assembles whole HTTP replies in memory and saves each behind a flag byte. main sets strDir
// before the first Write, which builds on it for each file. Http supplies a normal header for
// seeds that vary the body, while seeds about line endings or the header spell out the full reply.
std::string strDir;

void Write(const std::string& strName, unsigned char nFlags, const std::string& strReply)
{
    const std::string str = std::string(1, (char)nFlags) + strReply;
    WriteSeed(strDir, strName, std::vector<unsigned char>(str.begin(), str.end()));
}

// There is no Content-Length, so the body ends where the connection closes and can stop anywhere.
std::string Http(const std::string& strBody)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + strBody;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    Write("address", 0, Http("Address: 8.8.4.4\r\n"));
    Write("html", 0,
          Http("<html><head><title>Current IP Check</title></head><body>Current IP Address: 203.0.113.9</body></html>\r\n"));
    Write("ipv6", 0, Http("Address: 2001:4860::8888\r\n"));
    Write("unroutable", 0, Http("Address: 10.1.2.3\r\n"));
    Write("loopback", 0, Http("Address: 127.0.0.1\r\n"));
    Write("name", 0, Http("Address: localhost\r\n"));
    Write("onion", 0, Http("Address: aaaaaaaaaaaaaaaa.onion\r\n"));
    Write("blanks", 0, Http("Address: \t 8.8.8.8 \t\r\n"));
    Write("later-line", 0, Http("first\r\nsecond\r\nYour Address: 8.8.4.4<br>\r\n"));
    Write("no-keyword", 0, Http("8.8.4.4\r\n"));
    // The same reply as in no-keyword; only the flag differs.
    Write("whole-line", 1, Http("8.8.4.4\r\n"));
    Write("lf-only", 0, "HTTP/1.1 200 OK\nServer: x\n\nAddress: 8.8.4.4\n");
    Write("cr-only", 0, "HTTP/1.1 200 OK\rServer: x\r\rAddress: 8.8.4.4");
    Write("header-only", 0, "HTTP/1.1 200 OK\r\nServer: x\r\n");
    // The file still holds the flag byte.
    Write("empty", 0, "");
    Write("empty-answer", 0, Http("Address:"));
    // The keyword starts at offset 8995 of the line and the address at 9004.
    Write("long-line", 0, Http(std::string(8995, 'x') + "Address: 8.8.4.4\r\n"));
    Write("long-header", 0, "HTTP/1.1 200 OK\r\n" + std::string(9100, 'h') + "\r\n\r\nAddress: 8.8.4.4\r\n");
    // The data ends with no line ending after the address.
    Write("unfinished", 0, Http("Address: 8.8.4.4"));
    return 0;
}
