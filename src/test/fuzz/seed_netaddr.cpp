// Writes the seeds of fuzz_netaddr into the directory given: a default
// port, then the text, for addresses of every kind and the forms of a port.
#include "test/fuzz/fuzz.h"

#include <string>

int main(int argc, char** argv)
{
    const std::string strDir = SeedCorpusDir(argc, argv);
    const char* const vpszTexts[] = {
        "1.2.3.4", "1.2.3.4:2333", "127.1", "0x7f000001", "[::1]:2333", "::1", "::ffff:10.0.0.1", "fe80::1%1",
        "2001:470:1234::1", "2001:db8::1", "2001::ff:1", "2002:102:304::1", "64:ff9b::102:304", "fc00::1",
        "host.example:0", "1.2.3.4:65536", "1.2.3.4:port", "[1.2.3.4]:80", ":8333",
        "aaaaaaaaaaaaaaaa.onion", "pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion",
        "AAAAAAAAAAAAAAAA.onion:9050", "[2001:470::1]", "255.255.255.255", "0.0.0.0",
    };
    int n = 0;
    for (const char* psz : vpszTexts) {
        const std::string str(psz);
        std::vector<unsigned char> vch{0x21, 0x1d}; // port 8477
        vch.insert(vch.end(), str.begin(), str.end());
        WriteSeed(strDir, "text" + std::to_string(n++), vch);
    }
    return 0;
}
