/*
 * Process-wide services: option lookup, a debug log, the data directory, the clock with a
 * peer-derived offset, text and money conversion, file helpers and random numbers. ParseParameters
 * fills the option maps first and ReadConfigFile then adds what the command line left open.
 * GetDataDir derives its path from those options, and the log opens its file in that directory on
 * the first message sent to it. Since the log keeps that path from then on, options that move the
 * data directory have to be set before anything is logged. Shared state sits in globals guarded by
 * a mutex or held in atomics, and the lock on the options is taken again by nested calls.
 */
#include "support/util.h"

#include "net/netbase.h"
#include "support/ui_interface.h"
#include "support/version.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/program_options/detail/config_file.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <typeinfo>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment of this process, which runCommand hands on to the shell it starts.
extern char** environ;

namespace fs = boost::filesystem;

// Base units in one whole coin.

std::map<std::string, std::string> mapArgs;
// Collects the values given for an option in the order they were read, where mapArgs holds a
// single one. After "-a=1 -a=2" mapArgs has "2" and this has both. Keys keep their leading dash.
std::map<std::string, std::vector<std::string> > mapMultiArgs;
// Guards both option maps. It has to be recursive: ParseParameters and ReadConfigFile hold it
// while InterpretNegativeSetting calls GetBoolArg, which takes it again.
CRecursiveMutex cs_args;

bool fDebug = false;
bool fDebugNet = false;
bool fPrintToConsole = false;
bool fPrintToDebugger = false;
bool fLogTimestamps = true;
bool fTestNet = false;
bool fServer = false;
bool fDaemon = false;
// A request to reopen the log. OutputDebugStringF clears the flag and acts on it with the next
// message for the file, so whoever sets it needs no lock.
std::atomic<bool> fReopenDebugLog(false);

// Read and written only through GetMiscWarning and SetMiscWarning.
std::string strMiscWarning;
static CRecursiveMutex cs_strMiscWarning;

// Seconds to add to our clock to agree with the peers. AddTimeData and ResetTimeData write it;
// being atomic, it can be read by GetTimeOffset without a lock.
static std::atomic<int64> nTimeOffset(0);
// ResetTimeData rebuilds the filter with the same two arguments, so a change here belongs there
// too.
static CMedianFilter<int64> vTimeOffsets(200, 0);

// Both halves start with the value seed_insecure_rand(true) gives them, so a process that does not
// seed gets the repeatable sequence.
uint32_t insecure_rand_Rz = 11;
uint32_t insecure_rand_Rw = 11;

// Zero means that no mock is set and GetTime reads the real clock; time 0 itself can therefore not
// be mocked.
static std::atomic<int64> nMockTime(0);

// OpenSSL 3 does its own locking; all that is left to do at start is to
// stir the clock into the generator.
class CInit
{
public:
    // Runs during static initialisation, before main. RandAddSeed needs just the system clock and
    // OpenSSL there; anything that relies on globals of other source files could find them not yet
    // constructed.
    CInit() { RandAddSeed(); }
};
static CInit instance_of_cinit;

// The characters SanitizeString lets through. Quotes, angle brackets, percent signs, hyphens and
// line breaks are absent. As a constexpr view it needs no constructor at start and no destructor
// at exit.
static constexpr std::string_view safeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890 .,;_/:?@";

std::string GetMiscWarning()
{
    LOCK(cs_strMiscWarning);
    // The copy is made before the lock is released, so a SetMiscWarning on another thread cannot
    // change the string while it is being read.
    return strMiscWarning;
}

void SetMiscWarning(const std::string& strWarning)
{
    LOCK(cs_strMiscWarning);
    strMiscWarning = strWarning;
}

//
// Debug log
//

namespace {

// Log state: the stream (null while closed), its path, the mutex that
// serialises writes and whether the last write ended a line. The stream,
// path and line flag are only touched under the mutex once it exists.
FILE* fileout = nullptr;
// Kept so that a reopen goes to the same file without asking GetDataDir again, even if the data
// directory setting has changed since.
std::string strLogPath;
// Allocated once and not deleted, so that objects destroyed at exit can still lock it when they
// log.
boost::mutex* mutexDebugLog = nullptr;
std::once_flag debugPrintInitFlag;
bool fStartedNewLine = true;

// Runs through call_once on the first message bound for the file. A file that cannot be opened is
// no error here: the stream stays null, messages are dropped, and a reopen request can bring the
// log back.
void DebugPrintInit()
{
    // Throws the thread library's resource error if the mutex cannot be
    // made; call_once then lets a later call try again.
    std::unique_ptr<boost::mutex> mutex(new boost::mutex());
    // GetDataDir can throw when a directory cannot be made. The globals are still untouched at
    // this point and the mutex is freed by its owner, so the next attempt starts afresh.
    std::string path = (GetDataDir() / "debug.log").string();
    FILE* file = fopen(path.c_str(), "a");
    if (file)
        setbuf(file, nullptr);
    strLogPath = path;
    fileout = file;
    // From here the global owns the mutex. Handing it over last means that it is set only once the
    // path and the stream are in place.
    mutexDebugLog = mutex.release();
}

} // namespace

// Sends a message to one of three places: the console, nowhere if fPrintToDebugger is set, or the
// log file. The result is the number of bytes written, time stamp included, and 0 when the message
// was dropped. Console output gets no stamp and does not touch the log's state.
int OutputDebugStringF(const char* pszFormat, ...)
{
    int ret = 0;
    if (fPrintToConsole) {
        va_list arg_ptr;
        va_start(arg_ptr, pszFormat);
        ret = vprintf(pszFormat, arg_ptr);
        va_end(arg_ptr);
        return ret;
    }
    if (fPrintToDebugger)
        return 0;

    std::call_once(debugPrintInitFlag, DebugPrintInit);

    // The line goes to the unbuffered stream in one write, its time stamp
    // in front: written apart, the stamp would cost a system call of its
    // own on every line. It is formatted before the lock is taken.
    static const size_t nStampRoom = 32;
    // The text is formatted behind a gap of 32 bytes, into which the stamp is copied backwards
    // later. That leaves 992 bytes for the text and its terminator.
    char buf[1024];
    std::string strLong;
    char* pchMessage = buf + nStampRoom;
    va_list arg_ptr;
    va_start(arg_ptr, pszFormat);
    const int nMessage = vsnprintf(pchMessage, sizeof(buf) - nStampRoom, pszFormat, arg_ptr);
    va_end(arg_ptr);
    if (nMessage < 0)
        return 0;
    // A message of 991 bytes still fits; from 992 on the text was cut off, so it is formatted
    // again into a string of the exact size, with the same gap in front. The first pass used up
    // the argument list, hence the second va_start.
    if ((size_t)nMessage >= sizeof(buf) - nStampRoom) {
        strLong.resize(nStampRoom + (size_t)nMessage + 1);
        pchMessage = &strLong[nStampRoom];
        va_start(arg_ptr, pszFormat);
        vsnprintf(pchMessage, (size_t)nMessage + 1, pszFormat, arg_ptr);
        va_end(arg_ptr);
    }

    boost::mutex::scoped_lock scoped_lock(*mutexDebugLog);

    // Reopen even when the last attempt failed, so that the next hang-up
    // signal brings a lost log back.
    if (fReopenDebugLog.exchange(false)) {
        // The old stream goes in any case; when the path cannot be opened
        // the log counts as closed instead of writing to a dead stream.
        if (fileout)
            fclose(fileout);
        fileout = fopen(strLogPath.c_str(), "a");
        if (fileout)
            setbuf(fileout, nullptr);
    }
    if (fileout == nullptr)
        return 0;

    char* pchLine = pchMessage;
    size_t nLine = (size_t)nMessage;
    if (fLogTimestamps && fStartedNewLine) {
        // The stamp changes once a second and is formatted once a second;
        // both are guarded by the log's lock. A plain buffer: objects
        // destroyed at exit still log, after any static string is gone.
        static int64 nStampTime = -1;
        static char szStamp[64];
        static size_t nStampLen = 0;
        // GetTime follows SetMockTime, so stamps show the mocked time while one is set.
        const int64 nNow = GetTime();
        if (nNow != nStampTime) {
            const std::string strStamp = FormatDateTime("%Y-%m-%d %H:%M:%S", nNow) + " ";
            nStampLen = std::min(strStamp.size(), sizeof(szStamp));
            std::memcpy(szStamp, strStamp.data(), nStampLen);
            nStampTime = nNow;
        }
        // The cap keeps pchLine from moving in front of the buffer. The usual stamp has 20 bytes,
        // 19 of date and time and a space, so the line then starts at offset 12 of the 32-byte
        // gap.
        const size_t nStamp = std::min(nStampLen, nStampRoom);
        pchLine -= nStamp;
        nLine += nStamp;
        std::memcpy(pchLine, szStamp, nStamp);
    }
    // The format string decides, not the formatted text: a line break that arrives through "%s"
    // does not count as the end of a line. A message without a final "\n" is continued by the next
    // one, which then gets no stamp.
    size_t len = strlen(pszFormat);
    fStartedNewLine = len > 0 && pszFormat[len - 1] == '\n';

    ret = (int)fwrite(pchLine, 1, nLine, fileout);
    return ret;
}

// The result is false in every case, so a failing function can log its reason and return in one
// statement.
bool error(const char* pszFormat, ...)
{
    va_list arg_ptr;
    va_start(arg_ptr, pszFormat);
    std::string str = vstrprintf(pszFormat, arg_ptr);
    va_end(arg_ptr);
    // The finished text goes in as an argument and not as the format, so percent signs in it are
    // printed as they stand.
    OutputDebugStringF("ERROR: %s\n", str.c_str());
    return false;
}

// Takes null for an exception of unknown type and then names just the module and the thread.
static std::string FormatException(std::exception* pex, const char* pszThread)
{
    const char* pszModule = "quillmark";
    if (pex) {
        // Applied to the object and not to the pointer, typeid gives the type actually thrown
        // instead of std::exception.
        const char* pszType = typeid(*pex).name();
        if (*pszType == '*')
            pszType++;
        return strprintf("EXCEPTION: %s       \n%s       \n%s in %s       \n", pszType, pex->what(), pszModule, pszThread);
    }
    return strprintf("UNKNOWN EXCEPTION       \n%s in %s       \n", pszModule, pszThread);
}

// Reports an exception to the log, to stderr and as the warning GetMiscWarning returns, then lets
// the caller go on.
void PrintExceptionContinue(std::exception* pex, const char* pszThread)
{
    std::string message = FormatException(pex, pszThread);
    OutputDebugStringF("\n\n************************\n%s\n", message.c_str());
    fprintf(stderr, "\n\n************************\n%s\n", message.c_str());
    SetMiscWarning(message);
}

void PrintException(std::exception* pex, const char* pszThread)
{
    PrintExceptionContinue(pex, pszThread);
    // Rethrows the exception being handled, so this must be called from within a catch block; with
    // no exception in flight a bare throw ends the process.
    throw;
}

// Cuts a log of more than 10,000,000 bytes down to its last 200,000. The cut is made by bytes, so
// the first line kept may be a partial one.
void ShrinkDebugFile()
{
    static const int64 nMaxSize = 10000000;
    static const long nKeep = 200000;

    fs::path pathLog = GetDataDir() / "debug.log";
    FILE* file = fopen(pathLog.string().c_str(), "r");
    if (!file)
        return;
    // GetFilesize gives -1 when it fails, which lands in the other branch and leaves the file as
    // it is.
    if (GetFilesize(file) > nMaxSize) {
        std::vector<char> buf(nKeep);
        // The seek cannot pass the start of the file, since the size limit is far above nKeep.
        // Lower one and the other has to stay below it.
        fseek(file, -nKeep, SEEK_END);
        size_t nBytes = fread(buf.data(), 1, buf.size(), file);
        fclose(file);

        // Opening with "w" empties the file, so the tail must already be in memory. Just the
        // nBytes really read are written back.
        file = fopen(pathLog.string().c_str(), "w");
        if (file) {
            fwrite(buf.data(), 1, nBytes, file);
            fclose(file);
        }
    } else {
        fclose(file);
    }
}

//
// Options
//

void InterpretNegativeSetting(const std::string& name, std::map<std::string, std::string>& mapSettingsRet)
{
    // "-nofoo" means "-foo=0" unless "-foo" was given itself.
    if (name.compare(0, 3, "-no") == 0) {
        // Dropping three characters and putting the dash back turns "-nofoo" into "-foo".
        std::string positive("-");
        positive.append(name.begin() + 3, name.end());
        if (mapSettingsRet.count(positive) == 0) {
            // The value comes from mapArgs, not from the map passed in, so callers need to pass
            // mapArgs itself for the two to agree. A bare "-nofoo" reads as true and stores "0",
            // while "-nofoo=0" reads as false and stores "1".
            bool value = !GetBoolArg(name);
            mapSettingsRet[positive] = (value ? "1" : "0");
        }
    }
}

// Replaces whatever the maps held, so it must run before ReadConfigFile and the SoftSetArg calls.
// Of a repeated option the last value wins in mapArgs.
void ParseParameters(int argc, const char* const argv[])
{
    LOCK(cs_args);
    mapArgs.clear();
    mapMultiArgs.clear();
    for (int i = 1; i < argc; i++) {
        std::string str(argv[i]);
        std::string strValue;
        // The split is at the first "=", so "-a=b=c" gives the key "-a" and the value "b=c". An
        // option without "=" is stored with an empty value, which GetBoolArg reads as true.
        size_t is_index = str.find('=');
        if (is_index != std::string::npos) {
            strValue = str.substr(is_index + 1);
            str = str.substr(0, is_index);
        }
        // The first argument that does not start with a dash ends the options; it and those behind
        // it are not stored.
        if (str.empty() || str[0] != '-')
            break;
        mapArgs[str] = strValue;
        mapMultiArgs[str].push_back(strValue);
    }

    // std::map iterators survive insertion: entries added behind the walk
    // are simply not visited.
    for (std::map<std::string, std::string>::iterator it = mapArgs.begin(); it != mapArgs.end(); ++it) {
        std::string name = it->first;
        if (name.compare(0, 2, "--") == 0) {
            // "--foo" also becomes "-foo", unless that was given itself. The alias goes into
            // mapArgs alone; mapMultiArgs keeps the name as typed. As "--nofoo" sorts before
            // "-nofoo", the walk meets the new entry again, and the second visit changes nothing
            // because "-foo" exists by then.
            std::string singleDash(name.begin() + 1, name.end());
            if (mapArgs.count(singleDash) == 0)
                mapArgs[singleDash] = it->second;
            name = singleDash;
        }
        InterpretNegativeSetting(name, mapArgs);
    }
}

// Entries already in mapSettingsRet are kept, so the command line beats the file, and within the
// file the first value of a name wins. The multi-value map instead gains each value, behind those
// from the command line.
void ReadConfigFile(std::map<std::string, std::string>& mapSettingsRet,
    std::map<std::string, std::vector<std::string> >& mapMultiSettingsRet)
{
    std::ifstream streamConfig(GetConfigFile().string().c_str());
    if (!streamConfig.good())
        return; // having no configuration file is normal

    // The file may set "-datadir" or "-testnet".
    ClearDatadirCache();

    std::set<std::string> setOptions;
    // The wildcard admits any option name; without it the parser throws on names it was not told
    // about.
    setOptions.insert("*");

    LOCK(cs_args);
    for (boost::program_options::detail::config_file_iterator it(streamConfig, setOptions), end; it != end; ++it) {
        // Names in the file carry no dash; it is added so that both sources share the same keys.
        std::string strKey = std::string("-") + it->string_key;
        const std::string& strValue = it->value[0];
        if (mapSettingsRet.count(strKey) == 0) {
            mapSettingsRet[strKey] = strValue;
            InterpretNegativeSetting(strKey, mapSettingsRet);
        }
        mapMultiSettingsRet[strKey].push_back(strValue);
    }
}

// The default stands in for a missing option only. An option given without a value yields an empty
// string.
std::string GetArg(const std::string& strArg, const std::string& strDefault)
{
    LOCK(cs_args);
    std::map<std::string, std::string>::const_iterator it = mapArgs.find(strArg);
    if (it != mapArgs.end())
        return it->second;
    return strDefault;
}

// An option that is present but holds no number gives 0, not the default. Parsing stops at the
// first other character, so "12abc" gives 12, and values beyond 64 bits are held at the limit of
// the type.
int64 GetArg(const std::string& strArg, int64 nDefault)
{
    LOCK(cs_args);
    std::map<std::string, std::string>::const_iterator it = mapArgs.find(strArg);
    if (it != mapArgs.end())
        return strtoll(it->second.c_str(), nullptr, 10);
    return nDefault;
}

// A bare "-foo" counts as true; otherwise the value is read as a number and is true unless that is
// 0. Words are no numbers, so "-foo=yes" gives false.
bool GetBoolArg(const std::string& strArg, bool fDefault)
{
    LOCK(cs_args);
    std::map<std::string, std::string>::const_iterator it = mapArgs.find(strArg);
    if (it != mapArgs.end()) {
        if (it->second.empty())
            return true;
        return strtol(it->second.c_str(), nullptr, 10) != 0;
    }
    return fDefault;
}

// The value is compared in 64 bits before it is narrowed: 5,000,000,000 gives nMax instead of
// wrapping to some other int. If pfInRange is not null it tells whether the value was used
// unchanged.
int ClampIntArg(int64 nValue, int nMin, int nMax, bool* pfInRange)
{
    assert(nMin <= nMax);
    if (pfInRange != nullptr)
        *pfInRange = nValue >= nMin && nValue <= nMax;
    if (nValue < nMin)
        return nMin;
    if (nValue > nMax)
        return nMax;
    return (int)nValue;
}

// Sets an option unless it already has a value, and tells whether it did. The test and the store
// share one lock, so of two threads setting the same option just one succeeds.
bool SoftSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);
    if (mapArgs.count(strArg))
        return false;
    mapArgs[strArg] = strValue;
    return true;
}

bool SoftSetBoolArg(const std::string& strArg, bool fValue)
{
    return SoftSetArg(strArg, fValue ? std::string("1") : std::string("0"));
}

// True as well for an option given without a value, which GetArg alone cannot tell from an empty
// default.
bool IsArgSet(const std::string& strArg)
{
    LOCK(cs_args);
    return mapArgs.count(strArg) != 0;
}

// Hands out a copy, so the caller can walk it without holding the lock. An option that was not
// given yields an empty vector.
std::vector<std::string> GetMultiArgs(const std::string& strArg)
{
    LOCK(cs_args);
    std::map<std::string, std::vector<std::string> >::const_iterator it = mapMultiArgs.find(strArg);
    if (it != mapMultiArgs.end())
        return it->second;
    return std::vector<std::string>();
}

// Overwrites the single value only. GetMultiArgs reads the other map and goes on returning what
// was collected there.
void ForceSetArg(const std::string& strArg, const std::string& strValue)
{
    LOCK(cs_args);
    mapArgs[strArg] = strValue;
}

//
// Data directory
//

namespace {

// Indexed by GetDataDir's flag: slot 0 is the base directory, slot 1 the one that includes the
// test network's subdirectory.
fs::path pathCached[2];
// Tells whether the path in the same slot is complete. The release store after filling it pairs
// with the acquire load before reading it, which lets GetDataDir skip the lock once a path is
// cached.
std::atomic<bool> fCachedPath[2] = {{false}, {false}};
CRecursiveMutex csPathCached;

// Like create_directories, but every directory made here is private to
// the user: the data directory holds the wallet.
void CreatePrivateDirectories(const fs::path& path)
{
    // Ends the recursion at the first parent that exists, or at the empty parent of a relative
    // path. With "/x" present, "/x/a/b" makes "/x/a" first and "/x/a/b" after it.
    if (path.empty() || fs::is_directory(path))
        return;
    CreatePrivateDirectories(path.parent_path());
    // Someone else may have created the directory since the test above. That is accepted, but a
    // plain file of the same name is not.
    if (mkdir(path.string().c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(path)))
        throw fs::filesystem_error("cannot create directory", path,
            boost::system::error_code(errno, boost::system::generic_category()));
}

} // namespace

fs::path GetDefaultDataDir()
{
    fs::path pathRet;
    const char* pszHome = getenv("HOME");
    if (pszHome == nullptr || strlen(pszHome) == 0)
        pathRet = fs::path("/");
    else
        pathRet = fs::path(pszHome);
    // Without a usable HOME this comes out as "/.quillmark".
    return pathRet / ".quillmark";
}

// Returns a reference into the cache, not a copy: after ClearDatadirCache the next call may
// rewrite the path behind it. An empty path means that -datadir names no existing directory; this
// is not cached, so the next call looks again.
const fs::path& GetDataDir(bool fNetSpecific)
{
    fs::path& path = pathCached[fNetSpecific];

    if (fCachedPath[fNetSpecific].load(std::memory_order_acquire))
        return path;

    LOCK(csPathCached);
    // Another thread may have filled the slot while this one waited for the lock.
    if (fCachedPath[fNetSpecific].load(std::memory_order_acquire))
        return path;

    if (IsArgSet("-datadir")) {
        // A directory named by the user has to exist already, whereas the default one is created
        // below. Making the path absolute keeps it valid if the working directory changes.
        path = fs::absolute(GetArg("-datadir", ""));
        if (!fs::is_directory(path)) {
            path = "";
            return path;
        }
    } else {
        path = GetDefaultDataDir();
    }
    if (fNetSpecific && GetBoolArg("-testnet", false))
        path /= "testnet3";

    CreatePrivateDirectories(path);

    // Set last, once the path is final and the directory exists. If creating it throws, the slot
    // stays uncached and the next call starts over.
    fCachedPath[fNetSpecific].store(true, std::memory_order_release);
    return path;
}

// Clears just the flags. The paths are worked out again by the next GetDataDir, with the options
// as they are then.
void ClearDatadirCache()
{
    LOCK(csPathCached);
    fCachedPath[0].store(false, std::memory_order_release);
    fCachedPath[1].store(false, std::memory_order_release);
}

fs::path GetConfigFile()
{
    fs::path pathConfigFile(GetArg("-conf", "quillmark.conf"));
    // The base directory is used here, without the network's subdirectory, because "-testnet" may
    // itself be set in this file.
    if (!pathConfigFile.is_absolute())
        pathConfigFile = GetDataDir(false) / pathConfigFile;
    return pathConfigFile;
}

fs::path GetPidFile()
{
    fs::path pathPidFile(GetArg("-pid", "quillmarkd.pid"));
    if (!pathPidFile.is_absolute())
        pathPidFile = GetDataDir() / pathPidFile;
    return pathPidFile;
}

//
// Commands, threads, translation
//

void runCommand(std::string strCommand)
{
    // Through /bin/sh like system(), but posix_spawn leaves the process's
    // signal dispositions alone, so several threads may run commands at once.
    int nErr = -1;
    // The caller is held until the command has ended.
    pid_t pid;
    const char* argv[] = {"sh", "-c", strCommand.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status;
        pid_t r;
        // A signal can interrupt the wait while the command still runs; giving up then would leave
        // the child unreaped.
        do {
            r = waitpid(pid, &status, 0);
        } while (r == -1 && errno == EINTR);
        // This is the raw wait status, not the exit code: a command that exits with 1 is logged as
        // 256. If the shell could not be started, nErr keeps its -1.
        nErr = (r == pid) ? status : -1;
    }
    if (nErr)
        OutputDebugStringF("runCommand error: system(%s) returned %d\n", strCommand.c_str(), nErr);
}

bool NewThread(void (*pfn)(void*), void* parg)
{
    try {
        // Once detached the thread cannot be joined, so parg has to stay valid for as long as pfn
        // uses it. A result of true says that the thread was started, not that it has done
        // anything yet.
        boost::thread(pfn, parg).detach();
    } catch (boost::thread_resource_error& e) {
        OutputDebugStringF("Error creating thread: %s\n", e.what());
        return false;
    }
    return true;
}

std::string _(const char* psz)
{
    boost::optional<std::string> rv = uiInterface.Translate(psz);
    // Falls back to the text passed in when there is no translation.
    return rv ? (*rv) : psz;
}

void RenameThread(const char* name)
{
    // The kernel keeps the first 15 bytes.
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

// Boost makes this sleep an interruption point: if the thread is interrupted it ends early by
// throwing boost::thread_interrupted.
void SleepMillis(int64 n)
{
    // The posix_time form: the chrono one needs a library we do not link.
    boost::this_thread::sleep(boost::posix_time::milliseconds(n));
}

//
// Formatting
//

std::string vstrprintf(const char* format, va_list ap)
{
    char buffer[50000];
    char* p = buffer;
    int limit = sizeof(buffer);
    int ret;
    std::string str;
    std::unique_ptr<char[]> heap;
    while (true) {
        // vsnprintf uses up the list it is given. Each pass therefore works on a copy, and ap is
        // still fresh for the next round.
        va_list arg_ptr;
        va_copy(arg_ptr, ap);
        ret = vsnprintf(p, limit, format, arg_ptr);
        va_end(arg_ptr);
        if (ret < 0)
            return str; // the formatter failed: there is no text to grow into
        // The count leaves out the terminator, so a result equal to limit already means that the
        // text was cut.
        if (ret < limit)
            break;
        // The formatter told how much it needs.
        limit = (ret < INT_MAX / 2) ? std::max(limit * 2, ret + 1) : INT_MAX;
        // A text of 60,000 bytes overruns the first 50,000 and gets 100,000; one of 150,000 gets
        // 150,001. The doubling cannot overflow, as limit is at most ret here and ret is below
        // INT_MAX / 2 in that case.
        heap.reset(new char[limit]);
        p = heap.get();
    }
    str.assign(p, p + ret);
    return str;
}

std::string real_strprintf(const char* format, ...)
{
    va_list arg_ptr;
    va_start(arg_ptr, format);
    std::string str = vstrprintf(format, arg_ptr);
    va_end(arg_ptr);
    return str;
}

std::string strprintf(const char* format, ...)
{
    va_list arg_ptr;
    va_start(arg_ptr, format);
    std::string str = vstrprintf(format, arg_ptr);
    va_end(arg_ptr);
    return str;
}

//
// Money
//

std::string FormatMoney(int64 n, bool fPlus)
{
    // Through the unsigned magnitude: -INT64_MIN does not exist.
    uint64 n_abs = (n < 0) ? (uint64)0 - (uint64)n : (uint64)n;
    uint64 quotient = n_abs / WHOLE_UNIT;
    uint64 remainder = n_abs % WHOLE_UNIT;
    // The eight padded digits have to match WHOLE_UNIT, so they suit 100,000,000 units to a coin.
    // "1.50000000" is then trimmed to "1.50": there the third character from the end is the point,
    // and the trimming stops.
    std::string str = strprintf("%llu.%08llu", (unsigned long long)quotient, (unsigned long long)remainder);

    // Keep at least two decimals.
    while (str[str.size() - 1] == '0' && isdigit((unsigned char)str[str.size() - 3]))
        str.erase(str.size() - 1, 1);

    // The sign goes on after the trimming. Zero gets none, even with fPlus.
    if (n < 0)
        str.insert(0u, 1, '-');
    else if (fPlus && n > 0)
        str.insert(0u, 1, '+');
    return str;
}

bool ParseMoney(const std::string& str, int64& nRet)
{
    return ParseMoney(str.c_str(), nRet);
}

// Accepts digits with an optional fraction, and white space at either end. A sign is refused, so
// the result is not negative; blank text gives 0. nRet is written only when the result is true.
bool ParseMoney(const char* pszIn, int64& nRet)
{
    std::string strWhole;
    int64 nUnits = 0;
    const char* p = pszIn;
    while (isspace((unsigned char)*p))
        p++;
    for (; *p; p++) {
        if (*p == '.') {
            p++;
            // Each digit is worth a tenth of the one before: ".25" adds 2 times WHOLE_UNIT / 10
            // and 5 times WHOLE_UNIT / 100. When nMult reaches 0 the units are used up, and a
            // further digit is left for the check of the rest, which rejects it.
            int64 nMult = WHOLE_UNIT / 10;
            while (isdigit((unsigned char)*p) && (nMult > 0)) {
                nUnits += nMult * (*p++ - '0');
                nMult /= 10;
            }
            break;
        }
        if (isspace((unsigned char)*p))
            break;
        if (!isdigit((unsigned char)*p))
            return false;
        strWhole.insert(strWhole.end(), *p);
    }
    // Behind the number nothing but white space may follow, so "1 2" fails.
    for (; *p; p++)
        if (!isspace((unsigned char)*p))
            return false;
    // Eleven whole digits could pass the 64-bit range once scaled to units.
    if (strWhole.size() > 10)
        return false;

    // The limit above counts characters, so leading zeros use up some of the ten digits.
    int64 nWhole = strtoll(strWhole.c_str(), nullptr, 10);
    nRet = nWhole * WHOLE_UNIT + nUnits;
    return true;
}

//
// Text codecs
//

std::string SanitizeString(const std::string& str)
{
    // Other characters are dropped and not replaced: "a<b>" becomes "ab".
    std::string strResult;
    strResult.reserve(str.size());
    for (char c : str)
        if (c != '\0' && safeChars.find(c) != std::string_view::npos)
            strResult.push_back(c);
    return strResult;
}

// Indexed by the byte's value; -1 marks a character that is no hex digit.
static const signed char phexdigit[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1,
    -1, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

signed char HexDigit(char c)
{
    // Where char is signed, bytes from 128 up are negative; without the cast they would index in
    // front of the table.
    return phexdigit[(unsigned char)c];
}

bool IsHex(const std::string& str)
{
    for (char c : str)
        if (HexDigit(c) < 0)
            return false;
    // An empty string is not hex, and an odd count of digits would leave half a byte.
    return !str.empty() && str.size() % 2 == 0;
}

std::vector<unsigned char> ParseHex(const char* psz)
{
    std::vector<unsigned char> vch;
    ParseHexRange(psz, psz + strlen(psz), vch);
    return vch;
}

std::vector<unsigned char> ParseHex(const std::string& str)
{
    // Goes through a C string, so a zero byte inside str ends the input there.
    return ParseHex(str.c_str());
}

namespace {

struct DecodeTable {
    int v[256];
};

// Turns an alphabet into its inverse, from character to position, with -1 for anything else. The
// zero byte keeps its -1, and the decoders rely on that to stop at the end of a string. With
// fUpperToo, capitals get the value of their small letters.
constexpr DecodeTable MakeDecodeTable(const char* alphabet, bool fUpperToo)
{
    DecodeTable t{};
    for (int i = 0; i < 256; i++)
        t.v[i] = -1;
    for (int i = 0; alphabet[i]; i++) {
        t.v[(unsigned char)alphabet[i]] = i;
        if (fUpperToo && alphabet[i] >= 'a' && alphabet[i] <= 'z')
            t.v[(unsigned char)(alphabet[i] - 'a' + 'A')] = i;
    }
    return t;
}

constexpr char pbase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pbase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr DecodeTable decode64_table = MakeDecodeTable(pbase64, false);
constexpr DecodeTable decode32_table = MakeDecodeTable(pbase32, true);

// Whether p holds exactly n "=" followed by a character outside the alphabet.
bool IsPaddingEnd(const char* p, int n, const DecodeTable& table)
{
    // Leaves at the first mismatch, so the check does not read past the string's terminator.
    for (int i = 0; i < n; i++, p++)
        if (*p != '=')
            return false;
    return table.v[(unsigned char)*p] == -1;
}

} // namespace

std::string EncodeBase64(const unsigned char* pch, size_t len)
{
    std::string strRet;
    // Four characters for each started group of three bytes: 4 bytes give 6 / 3 * 4 = 8.
    strRet.reserve((len + 2) / 3 * 4);

    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        unsigned int n = (pch[i] << 16) | (pch[i + 1] << 8) | pch[i + 2];
        strRet += pbase64[(n >> 18) & 63];
        strRet += pbase64[(n >> 12) & 63];
        strRet += pbase64[(n >> 6) & 63];
        strRet += pbase64[n & 63];
    }
    // One byte left over fills two characters, the second padded with four zero bits. For 0xFF the
    // indexes are 63 and 48, which gives "/w==".
    if (len - i == 1) {
        unsigned int n = pch[i] << 16;
        strRet += pbase64[(n >> 18) & 63];
        strRet += pbase64[(n >> 12) & 63];
        strRet += "==";
    } else if (len - i == 2) {
        unsigned int n = (pch[i] << 16) | (pch[i + 1] << 8);
        strRet += pbase64[(n >> 18) & 63];
        strRet += pbase64[(n >> 12) & 63];
        strRet += pbase64[(n >> 6) & 63];
        strRet += '=';
    }
    return strRet;
}

std::string EncodeBase64(const std::string& str)
{
    return EncodeBase64((const unsigned char*)str.data(), str.size());
}

// Decodes up to the first character outside the alphabet and returns the bytes found by then.
// Malformed text is reported through pfInvalid alone, which may be null.
std::vector<unsigned char> DecodeBase64(const char* p, bool* pfInvalid)
{
    if (pfInvalid)
        *pfInvalid = false;

    std::vector<unsigned char> vchRet;
    vchRet.reserve(strlen(p) * 3 / 4);

    int mode = 0; // characters read of the current group of four
    int left = 0; // bits of the current group not yet emitted
    while (true) {
        int dec = decode64_table.v[(unsigned char)*p];
        if (dec == -1)
            break;
        p++;
        switch (mode) {
        case 0:
            left = dec;
            mode = 1;
            break;
        case 1:
            // Six bits are waiting and two more complete the byte; the other four wait in left.
            // For "TQ==" the values 19 and 16 give 76 + 1 = 77, the letter "M", and left is 0.
            vchRet.push_back((unsigned char)((left << 2) | (dec >> 4)));
            left = dec & 15;
            mode = 2;
            break;
        case 2:
            vchRet.push_back((unsigned char)((left << 4) | (dec >> 2)));
            left = dec & 3;
            mode = 3;
            break;
        case 3:
            vchRet.push_back((unsigned char)((left << 6) | dec));
            mode = 0;
            break;
        }
    }

    if (pfInvalid) {
        switch (mode) {
        case 0: // whole groups only
            break;
        case 1: // a lone character holds no byte
            *pfInvalid = true;
            break;
        case 2:
            // An encoder fills the spare bits with zeros, so anything still in left marks text it
            // could not have produced: "TR==" leaves a 1 and is invalid.
            if (left || !IsPaddingEnd(p, 2, decode64_table))
                *pfInvalid = true;
            break;
        case 3:
            if (left || !IsPaddingEnd(p, 1, decode64_table))
                *pfInvalid = true;
            break;
        }
    }
    return vchRet;
}

// Has no way to report malformed text; the result is then whatever was decoded before the decoder
// stopped.
std::string DecodeBase64(const std::string& str)
{
    std::vector<unsigned char> vchRet = DecodeBase64(str.c_str());
    return std::string(vchRet.begin(), vchRet.end());
}

std::string EncodeBase32(const unsigned char* pch, size_t len)
{
    // Both tables are indexed by the bytes in a short last group, and their entries add up to
    // eight there. One byte is 8 bits, so it needs two characters of 5 bits and six "=".
    static const int nPadding[5] = {0, 6, 4, 3, 1};
    static const int nChars[5] = {0, 2, 4, 5, 7};

    std::string strRet;
    strRet.reserve((len + 4) / 5 * 8);

    for (size_t i = 0; i < len; i += 5) {
        size_t n = std::min<size_t>(5, len - i);
        uint64 group = 0;
        // Missing bytes are shifted in as zeros, so the group has 40 bits in any case and its
        // first character sits at bits 35 to 39.
        for (size_t j = 0; j < 5; j++)
            group = (group << 8) | (j < n ? pch[i + j] : 0);
        int nOut = (n == 5) ? 8 : nChars[n];
        for (int j = 0; j < nOut; j++)
            strRet += pbase32[(group >> (35 - 5 * j)) & 31];
        if (n < 5)
            strRet.append(nPadding[n], '=');
    }
    return strRet;
}

// Works like DecodeBase64 with five bits to a character, and takes capitals as well as small
// letters. Some characters do not complete a byte and just add their bits to left.
std::vector<unsigned char> DecodeBase32(const char* p, bool* pfInvalid)
{
    if (pfInvalid)
        *pfInvalid = false;

    std::vector<unsigned char> vchRet;
    vchRet.reserve(strlen(p) * 5 / 8);

    int mode = 0; // characters read of the current group of eight
    int left = 0; // bits of the current group not yet emitted
    while (true) {
        int dec = decode32_table.v[(unsigned char)*p];
        if (dec == -1)
            break;
        p++;
        switch (mode) {
        case 0:
            left = dec;
            mode = 1;
            break;
        case 1:
            // For "my======" the values 12 and 24 give 96 + 6 = 102, the letter "f", and nothing
            // is left over.
            vchRet.push_back((unsigned char)((left << 3) | (dec >> 2)));
            left = dec & 3;
            mode = 2;
            break;
        case 2:
            // Two bits were waiting; with these five they make seven, still one short of a byte.
            left = (left << 5) | dec;
            mode = 3;
            break;
        case 3:
            vchRet.push_back((unsigned char)((left << 1) | (dec >> 4)));
            left = dec & 15;
            mode = 4;
            break;
        case 4:
            vchRet.push_back((unsigned char)((left << 4) | (dec >> 1)));
            left = dec & 1;
            mode = 5;
            break;
        case 5:
            left = (left << 5) | dec;
            mode = 6;
            break;
        case 6:
            vchRet.push_back((unsigned char)((left << 2) | (dec >> 3)));
            left = dec & 7;
            mode = 7;
            break;
        case 7:
            vchRet.push_back((unsigned char)((left << 5) | dec));
            mode = 0;
            break;
        }
    }

    // The padding accepted for each mode is what EncodeBase32 writes after that many characters:
    // modes 2, 4, 5 and 7 stand for 1, 2, 3 and 4 bytes in the last group.
    if (pfInvalid) {
        switch (mode) {
        case 0:
            break;
        case 1:
        case 3:
        case 6: // these cut a byte short
            *pfInvalid = true;
            break;
        case 2:
            if (left || !IsPaddingEnd(p, 6, decode32_table))
                *pfInvalid = true;
            break;
        case 4:
            if (left || !IsPaddingEnd(p, 4, decode32_table))
                *pfInvalid = true;
            break;
        case 5:
            if (left || !IsPaddingEnd(p, 3, decode32_table))
                *pfInvalid = true;
            break;
        case 7:
            if (left || !IsPaddingEnd(p, 1, decode32_table))
                *pfInvalid = true;
            break;
        }
    }
    return vchRet;
}

bool WildcardMatch(const char* psz, const char* mask)
{
    // Greedy with one backtrack point, the last "*" seen: at worst text
    // length times mask length, never exponential, whatever the mask.
    const char* pszStar = nullptr;
    const char* maskStar = nullptr;
    while (*psz) {
        if (*mask == '*') {
            maskStar = ++mask;
            pszStar = psz;
        } else if (*mask == '?' || *mask == *psz) {
            mask++;
            psz++;
        } else if (maskStar) {
            // Lets the last "*" take one more character and tries again from there. With "abcb"
            // and "*b" the first "b" matches, the mask then runs out at "c", and the retries go on
            // until the final "b" fits.
            mask = maskStar;
            psz = ++pszStar;
        } else {
            return false;
        }
    }
    // The text is used up; a "*" can still match nothing, so "a*" fits "a".
    while (*mask == '*')
        mask++;
    return *mask == '\0';
}

bool WildcardMatch(const std::string& str, const std::string& mask)
{
    return WildcardMatch(str.c_str(), mask.c_str());
}

//
// Files
//

bool RenameOver(fs::path src, fs::path dest)
{
    // POSIX rename replaces an existing dest in one step, so other processes see the old file or
    // the new one. It fails if the two paths are on different file systems.
    return rename(src.string().c_str(), dest.string().c_str()) == 0;
}

void FileCommit(FILE* fileout)
{
    // The order matters: fflush moves the stream's buffer to the kernel, and fdatasync can push to
    // the disk just what the kernel already has.
    fflush(fileout);
    fdatasync(fileno(fileout));
}

// Measures by seeking to the end and puts the position back, so it can be called in the middle of
// reading. The result is -1 if the position or the size cannot be told.
int64 GetFilesize(FILE* file)
{
    off_t nSavePos = ftello(file);
    if (nSavePos < 0)
        return -1;
    int64 nFilesize = -1;
    if (fseeko(file, 0, SEEK_END) == 0)
        nFilesize = ftello(file);
    fseeko(file, nSavePos, SEEK_SET);
    return nFilesize;
}

bool TruncateFile(FILE* file, unsigned int length)
{
    // Works on the descriptor, past the stream's buffer; bytes still waiting there need an fflush
    // first. A length beyond the end extends the file with zeros.
    return ftruncate(fileno(file), length) == 0;
}

// Raises the soft limit to nMinFD if it is lower, as far as the hard limit allows, and does not
// reduce a higher one. The result is the limit in force, so callers have to compare it with what
// they asked for.
int RaiseFileDescriptorLimit(int nMinFD)
{
    struct rlimit limitFD;
    if (getrlimit(RLIMIT_NOFILE, &limitFD) != -1) {
        if (limitFD.rlim_cur < (rlim_t)nMinFD) {
            limitFD.rlim_cur = nMinFD;
            if (limitFD.rlim_cur > limitFD.rlim_max)
                limitFD.rlim_cur = limitFD.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limitFD);
            // Read back because setrlimit may have been refused; the result then shows the old
            // limit.
            getrlimit(RLIMIT_NOFILE, &limitFD);
        }
        // An unlimited setting does not fit into an int and is reported as INT_MAX.
        return (int)std::min<rlim_t>(limitFD.rlim_cur, (rlim_t)INT_MAX);
    }
    return nMinFD;
}

// Reserves space from the start of the file up to offset + length, not just the range itself.
// Existing contents stay, and the file grows if it was shorter.
void AllocateFileRange(FILE* file, unsigned int offset, unsigned int length)
{
    // The end is summed in 64 bits: two 32-bit values can pass 4 GiB.
    posix_fallocate(fileno(file), 0, (off_t)offset + (off_t)length);
}

//
// Clocks
//

int64 GetTime()
{
    int64 nMock = nMockTime.load(std::memory_order_relaxed);
    if (nMock)
        return nMock;
    return time(nullptr);
}

void SetMockTime(int64 nMockTimeIn)
{
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

// Reads the system clock directly, so this and GetTimeMillis ignore SetMockTime.
int64 GetTimeMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64 GetTimeMillis()
{
    return GetTimeMicros() / 1000;
}

int64 GetTimeOffset()
{
    return nTimeOffset.load();
}

// Our time as corrected by the peers. A mocked time is shifted by the offset too.
int64 GetAdjustedTime()
{
    return GetTime() + GetTimeOffset();
}

// Formats in UTC, whatever the local time zone.
std::string FormatDateTime(const char* pszFormat, int64 nTime)
{
    // gmtime_r: many threads log at once, and gmtime shares one buffer.
    time_t t = (time_t)nTime;
    struct tm tmTime;
    if (gmtime_r(&t, &tmTime) == nullptr)
        return std::string(); // year out of range
    char pszTime[200];
    // strftime returns 0 when the text does not fit into the buffer, whose contents are then
    // undefined; building the string from n yields an empty one.
    size_t n = strftime(pszTime, sizeof(pszTime), pszFormat, &tmTime);
    return std::string(pszTime, n);
}

namespace {

// Neither this set nor the flag below has a lock here, so calls of AddTimeData and ResetTimeData
// must not overlap.
std::set<CNetAddr> setKnownTimeSources;
bool fTimeWarningDone = false;

// Peer samples beyond this are held at it; any bound of at least 2,100 s
// gives the same offset, warning and log decisions, and this one keeps every
// sum and absolute value below in range.
const int64 nMaxTimeSample = (int64)1 << 62;

} // namespace

// Turns a peer's clock reading into an offset from ours, feeds it to the median filter and, from
// five samples on, sets nTimeOffset from the median. A single peer with a wrong clock thus hardly
// moves the result.
void AddTimeData(const CNetAddr& ip, int64 nTime)
{
    int64 nOffsetSample;
    // nTime can be any 64-bit value. If the difference does not fit, the sign of nTime tells which
    // end it passed, and the next line brings it into range.
    if (__builtin_sub_overflow(nTime, GetTime(), &nOffsetSample))
        nOffsetSample = (nTime < 0) ? std::numeric_limits<int64>::min() : std::numeric_limits<int64>::max();
    nOffsetSample = std::max(-nMaxTimeSample, std::min(nMaxTimeSample, nOffsetSample));

    // One sample per peer address, however often it reconnects.
    if (!setKnownTimeSources.insert(ip).second)
        return;

    vTimeOffsets.input(nOffsetSample);
    OutputDebugStringF("Added time data, samples %d, offset %+lld (%+lld minutes)\n", vTimeOffsets.size(),
        (long long)nOffsetSample, (long long)(nOffsetSample / 60));
    // An odd number of samples has a true middle one, so the offset is worked out at sizes 5, 7, 9
    // and so on.
    if (vTimeOffsets.size() >= 5 && vTimeOffsets.size() % 2 == 1) {
        int64 nMedian = vTimeOffsets.median();
        std::vector<int64> vSorted = vTimeOffsets.sorted();
        // Peers may move our clock by less than 35 minutes, never more.
        if (std::abs(nMedian) < 35 * 60) {
            nTimeOffset = nMedian;
        } else {
            // A median of 2,100 seconds or more is not cut down to the limit but dropped, and our
            // own clock is used as it is.
            nTimeOffset = 0;
            if (!fTimeWarningDone) {
                // Warn only when no peer is close to, yet not exactly at,
                // our own time: then it is most likely our clock that is off.
                bool fMatch = false;
                for (int64 nOffset : vSorted)
                    if (nOffset != 0 && std::abs(nOffset) < 5 * 60)
                        fMatch = true;

                if (!fMatch) {
                    // Set only when the warning is really given, so until then the check is
                    // repeated with later samples.
                    fTimeWarningDone = true;
                    std::string strMessage = _("Warning: Please check that your computer's date and time are correct! If your clock is wrong Quillmark will not work properly.");
                    SetMiscWarning(strMessage);
                    OutputDebugStringF("*** %s\n", strMessage.c_str());
                    uiInterface.ThreadSafeMessageBox(strMessage, "", CClientUIInterface::STYLE_WARNING);
                }
            }
        }
        // These pieces have no line break, so the samples and the summary that follows share one
        // log line and one stamp.
        if (fDebug) {
            for (int64 n : vSorted)
                OutputDebugStringF("%+lld  ", (long long)n);
            OutputDebugStringF("|  ");
        }
        int64 nOffsetNow = nTimeOffset;
        OutputDebugStringF("nTimeOffset = %+lld  (%+lld minutes)\n", (long long)nOffsetNow, (long long)(nOffsetNow / 60));
    }
}

// Returns to the state at program start, so known peers count again and the warning can be given
// once more. A text already set through SetMiscWarning stays.
void ResetTimeData()
{
    setKnownTimeSources.clear();
    vTimeOffsets = CMedianFilter<int64>(200, 0);
    fTimeWarningDone = false;
    nTimeOffset = 0;
}

//
// Randomness
//

void GetRandBytes(unsigned char* buf, int num)
{
    // On failure the process ends instead of returning, so callers need no check and cannot go on
    // with an unfilled buffer.
    if (RAND_bytes(buf, num) != 1) {
        char pszErr[256];
        ERR_error_string_n(ERR_get_error(), pszErr, sizeof(pszErr));
        OutputDebugStringF("GetRandBytes: RAND_bytes failed (%s), aborting\n", pszErr);
        fprintf(stderr, "GetRandBytes: RAND_bytes failed (%s), aborting\n", pszErr);
        std::abort();
    }
}

void RandAddSeed()
{
    // Seed with the microsecond clock.
    int64 nCounter = GetTimeMicros();
    // The last argument is OpenSSL's entropy estimate in bytes: the eight bytes of the clock are
    // credited with 1.5.
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
    // Wipes the seed from the stack; unlike a plain memset, this call is not optimised away.
    OPENSSL_cleanse(&nCounter, sizeof(nCounter));
}

void RandAddSeedPerfmon()
{
    // Adds nothing beyond the clock seed.
    RandAddSeed();
}

// Gives a number from 0 to nMax - 1, or 0 if nMax is 0.
uint64 GetRand(uint64 nMax)
{
    if (nMax == 0)
        return 0;

    // Draws at or above the largest multiple of nMax are thrown away, so that
    // every result is equally likely.
    uint64 nRange = (std::numeric_limits<uint64>::max() / nMax) * nMax;
    // The same in 8 bits: with nMax 100 the range ends at 200, and draws from 200 to 255 are
    // repeated. Otherwise they would fold onto 0 to 55 and make those more likely.
    uint64 nRand = 0;
    do {
        GetRandBytes((unsigned char*)&nRand, sizeof(nRand));
    } while (nRand >= nRange);
    return (nRand % nMax);
}

int GetRandInt(int nMax)
{
    // nMax must not be negative: it would turn into a huge unsigned bound, and the result would no
    // longer fit an int.
    return (int)GetRand(nMax);
}

uint256 GetRandHash()
{
    uint256 hash;
    GetRandBytes(hash.begin(), (int)hash.size());
    return hash;
}

void seed_insecure_rand(bool fDeterministic)
{
    // A state of 0 or a generator's fixed point would repeat for ever.
    if (fDeterministic) {
        insecure_rand_Rz = insecure_rand_Rw = 11;
        return;
    }
    uint32_t tmp;
    do {
        // The two generators have different fixed points, so each seed is drawn and tested against
        // its own.
        GetRandBytes((unsigned char*)&tmp, 4);
    } while (tmp == 0 || tmp == 0x9068ffffU);
    insecure_rand_Rz = tmp;
    do {
        GetRandBytes((unsigned char*)&tmp, 4);
    } while (tmp == 0 || tmp == 0x464fffffU);
    insecure_rand_Rw = tmp;
}

//
// Versions
//

std::string FormatVersion(int nVersion)
{
    if (nVersion % 100 == 0)
        return strprintf("%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100);
    return strprintf("%d.%d.%d.%d", nVersion / 1000000, (nVersion / 10000) % 100, (nVersion / 100) % 100, nVersion % 100);
}

std::string FormatFullVersion()
{
    return CLIENT_BUILD;
}

// Builds "/name:1.2.3(a; b)/"; without comments the brackets are left out. The name and the
// comments go in unchanged.
std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments)
{
    std::string ss = "/" + name + ":" + FormatVersion(nClientVersion);
    if (!comments.empty()) {
        ss += "(";
        for (size_t i = 0; i < comments.size(); i++) {
            if (i)
                ss += "; ";
            ss += comments[i];
        }
        ss += ")";
    }
    ss += "/";
    return ss;
}
