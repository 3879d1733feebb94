// Shared set-up of the libFuzzer targets.
#ifndef QUILLMARK_TEST_FUZZ_FUZZ_H
#define QUILLMARK_TEST_FUZZ_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Once per process, before the first input: "-datadir" names a fresh
// temporary directory (removed at exit), so that whatever a target logs or
// stores stays out of the user's data; the insecure random source is
// seeded deterministically, so that an input replays the same way.
void FuzzSetUp();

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
