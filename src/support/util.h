// Logging, options, data directory, text, money, time and thread helpers.
#ifndef QUILLMARK_SUPPORT_UTIL_H
#define QUILLMARK_SUPPORT_UTIL_H

#include "support/compat.h"
#include "support/sync.h"
#include "support/uint256.h"

#include <boost/filesystem/path.hpp>
#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Amounts are signed counts of base units; this many make one QMR.
static const int64 WHOLE_UNIT = 100000000;
static const int64 CENT_UNIT = 1000000;

class CNetAddr;

#define QM_ATTR_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

//
// Process-wide flags of the logger and the option layer. Start-up sets them
// from the options before any worker thread runs; afterwards they are read
// without a lock.
//
extern bool fDebug;
extern bool fDebugNet;
extern bool fPrintToConsole;
extern bool fPrintToDebugger;
extern bool fLogTimestamps;
extern bool fTestNet;
extern bool fServer;
extern bool fDaemon;

// Set by the hang-up signal handler; the next log write reopens the file.
extern std::atomic<bool> fReopenDebugLog;

// Last value and every value of each option, keyed "-name". Touch these
// directly only on the start-up thread before workers run; everything else
// goes through the accessors below, which take cs_args.
extern std::map<std::string, std::string> mapArgs;
extern std::map<std::string, std::vector<std::string> > mapMultiArgs;
extern CRecursiveMutex cs_args;

//
// Debug log
//
int OutputDebugStringF(const char* pszFormat, ...) QM_ATTR_PRINTF(1, 2);
bool error(const char* pszFormat, ...) QM_ATTR_PRINTF(1, 2);
[[noreturn]] void PrintException(std::exception* pex, const char* pszThread);
void PrintExceptionContinue(std::exception* pex, const char* pszThread);
void ShrinkDebugFile();

// The latest warning for the user (status bar, RPC "errors").
std::string GetMiscWarning();
void SetMiscWarning(const std::string& strWarning);

//
// Options
//
void ParseParameters(int argc, const char* const argv[]);
void ReadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
    std::map<std::string, std::vector<std::string> >& mapMultiSettingsRet);
void InterpretNegativeSetting(const std::string& name, std::map<std::string, std::string>& mapSettingsRet);
std::string GetArg(const std::string& strArg, const std::string& strDefault);
int64 GetArg(const std::string& strArg, int64 nDefault);
bool GetBoolArg(const std::string& strArg, bool fDefault = false);
// An integer option's 64-bit value (GetArg) narrowed to int without
// wrapping: clamped to nMin..nMax. *pfInRange, when given, tells whether it
// lay there already, for options that ignore or refuse other values.
int ClampIntArg(int64 nValue, int nMin, int nMax, bool* pfInRange = nullptr);
bool SoftSetArg(const std::string& strArg, const std::string& strValue);
bool SoftSetBoolArg(const std::string& strArg, bool fValue);
// Presence test and multi-value read for callers that would otherwise
// touch the maps.
bool IsArgSet(const std::string& strArg);
std::vector<std::string> GetMultiArgs(const std::string& strArg);
// Overwrites the last value (run-time writes such as "setgenerate").
void ForceSetArg(const std::string& strArg, const std::string& strValue);

//
// Data directory and files derived from it
//
boost::filesystem::path GetDefaultDataDir();
const boost::filesystem::path& GetDataDir(bool fNetSpecific = true);
// Forgets both cached data-directory paths (the next GetDataDir recomputes).
void ClearDatadirCache();
boost::filesystem::path GetConfigFile();
boost::filesystem::path GetPidFile();

//
// Commands, threads, translation
//
void runCommand(std::string strCommand);
bool NewThread(void (*pfn)(void*), void* parg);
std::string _(const char* psz);
void RenameThread(const char* name);

//
// Formatting
//
std::string vstrprintf(const char* format, va_list ap);
std::string real_strprintf(const char* format, ...) QM_ATTR_PRINTF(1, 2);
std::string strprintf(const char* format, ...) QM_ATTR_PRINTF(1, 2);

// The same with the format held in a string.
template <typename S, typename... Args,
    typename std::enable_if<std::is_same<S, std::string>::value, int>::type = 0>
std::string real_strprintf(const S& format, Args... args)
{
    return real_strprintf(format.c_str(), args...);
}
template <typename S, typename... Args,
    typename std::enable_if<std::is_same<S, std::string>::value, int>::type = 0>
std::string strprintf(const S& format, Args... args)
{
    return real_strprintf(format.c_str(), args...);
}

//
// Money
//
std::string FormatMoney(int64 n, bool fPlus = false);
bool ParseMoney(const std::string& str, int64& nRet);
bool ParseMoney(const char* pszIn, int64& nRet);

//
// Text codecs
//
std::string SanitizeString(const std::string& str);
signed char HexDigit(char c);
bool IsHex(const std::string& str);
std::vector<unsigned char> ParseHex(const char* psz);
std::vector<unsigned char> ParseHex(const std::string& str);

// ParseHex over [pbegin, pend) into any byte vector (a wiping one for key
// material): white space before each pair is skipped, the first character
// that is no hex digit ends the bytes.
template <typename Vector>
void ParseHexRange(const char* pbegin, const char* pend, Vector& vch)
{
    const char* p = pbegin;
    for (;;) {
        while (p != pend && isspace((unsigned char)*p))
            p++;
        if (p == pend)
            break;
        signed char c = HexDigit(*p++);
        if (c == (signed char)-1 || p == pend)
            break;
        unsigned char n = (unsigned char)(c << 4);
        c = HexDigit(*p++);
        if (c == (signed char)-1)
            break;
        n |= (unsigned char)c;
        vch.push_back(n);
    }
}

template <typename T>
std::string HexStr(const T itbegin, const T itend, bool fSpaces = false)
{
    static const char hexmap[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string rv;
    rv.reserve((itend - itbegin) * 3);
    for (T it = itbegin; it < itend; ++it) {
        unsigned char val = (unsigned char)(*it);
        if (fSpaces && it != itbegin)
            rv.push_back(' ');
        rv.push_back(hexmap[val >> 4]);
        rv.push_back(hexmap[val & 15]);
    }
    return rv;
}

template <typename T>
inline std::string HexStr(const T& vch, bool fSpaces = false)
{
    return HexStr(vch.begin(), vch.end(), fSpaces);
}

std::string EncodeBase64(const unsigned char* pch, size_t len);
std::string EncodeBase64(const std::string& str);
std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid = nullptr);
std::string DecodeBase64(const std::string& str);
std::string EncodeBase32(const unsigned char* pch, size_t len);
std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid = nullptr);

bool WildcardMatch(const char* psz, const char* mask);
bool WildcardMatch(const std::string& str, const std::string& mask);

//
// Files
//
bool RenameOver(boost::filesystem::path src, boost::filesystem::path dest);
void FileCommit(FILE* fileout);
int64 GetFilesize(FILE* file);
bool TruncateFile(FILE* file, unsigned int length);
int RaiseFileDescriptorLimit(int nMinFD);
void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length);

//
// Clocks
//
int64 GetTime();
int64 GetTimeMillis();
int64 GetTimeMicros();
int64 GetTimeOffset();
int64 GetAdjustedTime();
// Tests only: GetTime and GetAdjustedTime report this instead of the clock;
// 0 switches the mock off.
void SetMockTime(int64 nMockTimeIn);
std::string FormatDateTime(const char* pszFormat, int64 nTime);

// One peer's clock reading enters the network-time median. The caller holds
// cs_main, which guards the window, the counted addresses and the warning flag.
void AddTimeData(const CNetAddr& ip, int64 nTime);
// Tests only: back to one zero sample, no counted address, no warning shown,
// no offset.
void ResetTimeData();

//
// Randomness
//
// Every cryptographic draw goes through here; a failing generator ends the
// process rather than hand out an unfilled buffer.
void GetRandBytes(unsigned char* buf, int num);
void RandAddSeed();
void RandAddSeedPerfmon();
uint64 GetRand(uint64 nMax);
int GetRandInt(int nMax);
uint256 GetRandHash();

// Fast, non-cryptographic generator (coin selection). Not thread-safe.
extern uint32_t insecure_rand_Rz;
extern uint32_t insecure_rand_Rw;
void seed_insecure_rand(bool fDeterministic = false);

inline uint32_t insecure_rand()
{
    insecure_rand_Rz = 36969 * (insecure_rand_Rz & 65535) + (insecure_rand_Rz >> 16);
    insecure_rand_Rw = 18000 * (insecure_rand_Rw & 65535) + (insecure_rand_Rw >> 16);
    return (insecure_rand_Rw << 16) + insecure_rand_Rz;
}

//
// Versions
//
std::string FormatVersion(int nVersion);
std::string FormatFullVersion();
std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments);

//
// Worker threads
//
// Sleeps the calling thread; an interruption point.
void SleepMillis(int64 n);

// Body of a named worker thread (a boost::thread: interruption ends it
// through the library's exception): a plain function or a bound function object.
template <typename Callable>
void TraceThread(const char* name, Callable func)
{
    std::string s = strprintf("vantrel-%s", name);
    RenameThread(s.c_str());
    try {
        OutputDebugStringF("%s thread start\n", name);
        func();
        OutputDebugStringF("%s thread exit\n", name);
    } catch (boost::thread_interrupted&) {
        OutputDebugStringF("%s thread interrupt\n", name);
        throw;
    } catch (std::exception& e) {
        PrintException(&e, name);
    } catch (...) {
        PrintException(nullptr, name);
    }
}

// A named worker thread that calls func forever, pausing msecs before each call.
template <typename Callable>
void LoopForever(const char* name, Callable func, int64 msecs)
{
    std::string s = strprintf("vantrel-%s", name);
    RenameThread(s.c_str());
    OutputDebugStringF("%s thread start\n", name);
    try {
        while (true) {
            if (msecs > 0)
                SleepMillis(msecs);
            func();
        }
    } catch (boost::thread_interrupted&) {
        OutputDebugStringF("%s thread stop\n", name);
        throw;
    } catch (std::exception& e) {
        PrintException(&e, name);
    } catch (...) {
        PrintException(nullptr, name);
    }
}

//
// Median of the last N values. No lock of its own: the owner guards it.
//
template <typename T>
class CMedianFilter
{
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value, "signed integers only");
    // Two middle values are added in this type so that the sum cannot overflow.
    typedef typename std::conditional<(sizeof(T) < sizeof(int64)), int64, __int128>::type Wide;

    std::vector<T> vValues;
    std::vector<T> vSorted;
    unsigned int nSize;

public:
    CMedianFilter(unsigned int size, T initial_value) : nSize(size)
    {
        vValues.reserve(size);
        vValues.push_back(initial_value);
        vSorted = vValues;
    }

    void input(T value)
    {
        if (vValues.size() >= nSize)
            vValues.erase(vValues.begin());
        vValues.push_back(value);
        vSorted = vValues;
        std::sort(vSorted.begin(), vSorted.end());
    }

    // The middle value, or the mean of the two middle ones rounded toward zero.
    T median() const
    {
        size_t size = vSorted.size();
        assert(size > 0);
        if (size & 1)
            return vSorted[size / 2];
        return (T)(((Wide)vSorted[size / 2 - 1] + (Wide)vSorted[size / 2]) / 2);
    }

    int size() const { return (int)vValues.size(); }

    std::vector<T> sorted() const { return vSorted; }
};

#endif
