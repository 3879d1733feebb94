// Writes the seeds of fuzz_socks into the directory given: each destination
// kind with the replies a SOCKS4 or SOCKS5 proxy gives, in the target's
// input form (flag byte, destination, reply).
#include "test/fuzz/fuzz.h"

#include <string>
#include <vector>

namespace {

// Turns short byte lists and text into complete input files, without contacting a proxy. main
// first sets strDir, which Write reads for each file, then builds the destinations and the common
// replies once and reuses them. B makes raw bytes and Name makes length-prefixed names. Write
// joins the three parts with no separator, so the flag byte has to match the layout of the
// destination behind it.
std::string strDir;

// The kinds share bits 1 and 2, so they are values to pick one from and not flags to combine:
// KIND_IPV6 | KIND_NAME would equal KIND_ONION. SOCKS5 | KIND_NAME | LONG_NAME gives 0x15.
enum { SOCKS5 = 1, KIND_IPV4 = 0, KIND_IPV6 = 2, KIND_NAME = 4, KIND_ONION = 6, LONG_NAME = 0x10 };

void Write(const std::string& strName, unsigned char nFlags, const std::string& strDest, const std::string& strReply)
{
    const std::string str = std::string(1, (char)nFlags) + strDest + strReply;
    WriteSeed(strDir, strName, std::vector<unsigned char>(str.begin(), str.end()));
}

std::string B(std::initializer_list<int> v)
{
    std::string str;
    for (int n : v)
        str += (char)n;
    return str;
}

// The length takes one byte and wraps: 255 characters give 0xff, 256 give 0.
std::string Name(const std::string& str)
{
    return std::string(1, (char)(str.size() % 256)) + str;
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    // The last two bytes are the port, high byte first: 0x091d is 2333.
    const std::string strV4 = B({203, 0, 113, 7, 0x09, 0x1d});
    const std::string strV6 = B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x09, 0x1d});
    const std::string strMapped = B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 2, 0x09, 0x1d});
    const std::string strOnion = B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x09, 0x1d});
    const std::string strGranted4 = B({0, 0x5a, 0, 0, 0, 0, 0, 0});
    const std::string strOk5 = B({5, 0, 5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});

    // SOCKS4.
    Write("v4-granted", KIND_IPV4, strV4, strGranted4);
    Write("v4-granted-stream", KIND_IPV4, strV4, strGranted4 + "version....");
    Write("v4-rejected", KIND_IPV4, strV4, B({0, 0x5b, 0, 0, 0, 0, 0, 0}));
    Write("v4-error", KIND_IPV4, strV4, B({0, 0x5c, 0, 0, 0, 0, 0, 0}));
    Write("v4-short", KIND_IPV4, strV4, B({0, 0x5a, 0, 0}));
    Write("v4-ipv6", KIND_IPV6, strV6, strGranted4);
    Write("v4-mapped", KIND_IPV6, strMapped, strGranted4);
    Write("v4-name-numeric", KIND_NAME, Name("198.51.100.2:8333"), strGranted4);
    Write("v4-name", KIND_NAME, Name("seed.example.org"), strGranted4);

    // SOCKS5, every bound-address form.
    Write("v5-ipv4", SOCKS5 | KIND_IPV4, strV4, strOk5);
    Write("v5-ipv4-stream", SOCKS5 | KIND_IPV4, strV4, strOk5 + "version....");
    Write("v5-ipv6", SOCKS5 | KIND_IPV6, strV6, B({5, 0, 5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1f, 0x90}));
    Write("v5-onion", SOCKS5 | KIND_ONION, strOnion, strOk5);
    Write("v5-name", SOCKS5 | KIND_NAME, Name("seed.example.org:2333"),
          B({5, 0, 5, 0, 0, 3, 9}) + "proxy.lan" + B({0x1f, 0x90}));
    // A length of 200 does not fit a signed 8-bit char, so it must be read as unsigned to find the
    // port.
    Write("v5-bound-200", SOCKS5 | KIND_NAME, Name("[2001:db8::2]:8333"),
          B({5, 0, 5, 0, 0, 3, 200}) + std::string(200, 'b') + B({0x1f, 0x90}));
    Write("v5-name-255", SOCKS5 | KIND_NAME, Name(std::string(255, 'n')), strOk5);
    Write("v5-name-too-long", SOCKS5 | KIND_NAME | LONG_NAME, Name(std::string(256, 'n')), strOk5);
    Write("v5-init-refused", SOCKS5 | KIND_IPV4, strV4, B({5, 0xff}));
    Write("v5-init-short", SOCKS5 | KIND_IPV4, strV4, B({5}));
    // Codes 1 to 8 are the failures SOCKS5 defines; 9 is the first unassigned one.
    for (int nErr = 1; nErr <= 9; nErr++)
        Write("v5-error-" + std::to_string(nErr), SOCKS5 | KIND_IPV4, strV4, B({5, 0, 5, nErr, 0, 1, 0, 0, 0, 0, 0, 0}));
    Write("v5-bad-version", SOCKS5 | KIND_IPV4, strV4, B({5, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    Write("v5-reserved", SOCKS5 | KIND_IPV4, strV4, B({5, 0, 5, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
    Write("v5-bad-type", SOCKS5 | KIND_IPV4, strV4, B({5, 0, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    // The reply stops right after the IPv4 address.
    Write("v5-no-port", SOCKS5 | KIND_IPV4, strV4, B({5, 0, 5, 0, 0, 1, 0, 0, 0, 0}));
    return 0;
}
