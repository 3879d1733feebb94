// Shared set-up of the libFuzzer targets.
#ifndef QUILLMARK_TEST_FUZZ_FUZZ_H
#define QUILLMARK_TEST_FUZZ_FUZZ_H

#include "support/serialize.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBlock;

// The clock every target runs on: after every block of the fixture chain.
static const int64_t FUZZ_MOCK_TIME = 1700000000;

// Once per process, before the first input: "-datadir" names a fresh
// temporary directory (removed at exit), so that whatever a target logs or
// stores stays out of the user's data; the insecure random source is
// seeded deterministically, so that an input replays the same way; the
// clock stands at FUZZ_MOCK_TIME and host names are never resolved.
//
// Log lines are formatted, so that their arguments are exercised, and
// thrown away: with QM_FUZZ_LOG set in the environment they go to standard
// output instead, for replaying a finding.
//
// A call of getaddrinfo that could reach the resolver (no AI_NUMERICHOST)
// is a finding in every target.
void FuzzSetUp();

// The blocks of the fixture chain (src/test/data/fixture_chain.dat), in
// file order, read once; a broken file aborts.
const std::vector<CBlock>& FuzzFixtureBlocks();

// The corpus directory a seed program is given as its one argument; any
// other command line ends the program with its usage.
std::string SeedCorpusDir(int argc, char** argv);

// Writes one seed file into a corpus directory; a failure aborts.
void WriteSeed(const std::string& strDir, const std::string& strName, const std::vector<unsigned char>& vch);

// Takes an input apart front to back. A read past the end gives false or
// fewer bytes, never an exception: short inputs are ordinary.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size) : p(data), pend(data + size) {}

    size_t Remaining() const { return pend - p; }
    bool ReadByte(uint8_t& ch);
    // Exactly n bytes, or false with nothing consumed.
    bool ReadBytes(size_t n, std::vector<unsigned char>& out);
    std::vector<unsigned char> ReadRest();

private:
    const uint8_t* p;
    const uint8_t* pend;
};

// Reports a finding on standard error and aborts, so that libFuzzer keeps
// the input that caused it.
[[noreturn]] void FuzzFail(const std::string& strWhat);

// The serialized form of an object, for the round-trip checks.
template <typename T>
std::vector<unsigned char> FuzzSerialize(const T& obj, int nType, int nVersion)
{
    CDataStream ss(nType, nVersion);
    ss << obj;
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

// Defines the target's body: a function of a FuzzInput. The shared set-up
// runs first; TargetInit, when given, runs after it, once.
#define QM_FUZZ_TARGET_INIT(TargetInit)                                              \
    static void FuzzTargetBody(FuzzInput& input);                                   \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                              \
    {                                                                                \
        FuzzSetUp();                                                                 \
        TargetInit();                                                                \
        return 0;                                                                    \
    }                                                                                \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)         \
    {                                                                                \
        FuzzInput input(data, size);                                                 \
        FuzzTargetBody(input);                                                       \
        return 0;                                                                    \
    }                                                                                \
    static void FuzzTargetBody(FuzzInput& input)

inline void FuzzNoInit() {}
#define QM_FUZZ_TARGET() QM_FUZZ_TARGET_INIT(FuzzNoInit)

#endif
