/*
 * Follows options from the command line and the configuration file into mapArgs and mapMultiArgs,
 * and out again through the accessors and the data directory functions. Parse replaces the
 * contents of both maps, while ReadConfigFile adds to them, so command line values have to be
 * parsed first. Parsing also drops the fixture's -datadir, and a case that still needs the test
 * directory passes it again. The directory cases start from empty maps and a cleared path cache,
 * because a cached path outlives a change of the option.
 */
#include "support/util.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/program_options/errors.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

typedef std::map<std::string, std::string> ArgMap;

void Parse(std::vector<const char*> args)
{
    // Takes the place of argv[0], which is not read as an option. If it were, parsing would stop
    // there, since it has no dash. The vector is a copy, so the caller's table stays as it was.
    args.insert(args.begin(), "quillmark");
    ParseParameters((int)args.size(), args.data());
}

void WriteConfig(const std::string& strText)
{
    // The stream closes when the function returns, so the text is on disk before a caller reads
    // the file.
    std::ofstream file((fs::path(TestDataDir()) / "quillmark.conf").string(), std::ios::trunc);
    file << strText;
}

class OptionsTest : public NodeStateTest
{
protected:
    void TearDown() override
    {
        // A leftover file would feed its options to later cases, and MissingConfigFileIsNormal
        // depends on there being none. Removing a file that does not exist is no error.
        fs::remove(fs::path(TestDataDir()) / "quillmark.conf");
        NodeStateTest::TearDown();
    }
};

TEST_F(OptionsTest, ParseParametersTable)
{
    struct Case {
        std::vector<const char*> args;
        ArgMap expected;
    };
    // Parsing ends at the first argument without a dash, so -c after x is lost. The last repeat
    // wins, and only the first '=' splits. A double-dash option is also stored with a single dash,
    // unless that spelling was given: -rpcport=6 stays 6. A -no option adds its opposite if that
    // is absent: an empty value counts as true and gives -listen=0, while "0" and also "yes",
    // which reads as the number 0, give 1.
    const std::vector<Case> cases = {
        {{"-a=1", "-b", "x", "-c"}, {{"-a", "1"}, {"-b", ""}}},
        {{"x", "-a"}, {}},
        {{"-a=1", "-a=2"}, {{"-a", "2"}}},
        {{"-x=a=b"}, {{"-x", "a=b"}}},
        {{"--rpcport=5"}, {{"--rpcport", "5"}, {"-rpcport", "5"}}},
        {{"-rpcport=6", "--rpcport=5"}, {{"--rpcport", "5"}, {"-rpcport", "6"}}},
        {{"-nolisten"}, {{"-nolisten", ""}, {"-listen", "0"}}},
        {{"-nolisten=0"}, {{"-nolisten", "0"}, {"-listen", "1"}}},
        {{"-listen", "-nolisten"}, {{"-listen", ""}, {"-nolisten", ""}}},
        {{"--nolisten"}, {{"--nolisten", ""}, {"-nolisten", ""}, {"-listen", "0"}}},
        {{"-nolisten=yes"}, {{"-nolisten", "yes"}, {"-listen", "1"}}},
    };
    for (const Case& c : cases) {
        Parse(c.args);
        // Comparing whole maps also catches extra entries, including any left over from the row
        // before.
        EXPECT_EQ(mapArgs, c.expected) << c.args.size() << " args, first " << c.args[0];
    }
}

TEST_F(OptionsTest, ParseParametersKeepsEveryValueAsTyped)
{
    Parse({"-addnode=a", "--addnode=b", "-addnode=c"});
    // Lists are kept per spelling: the double-dash value is not merged into the single-dash list,
    // unlike the single values in mapArgs.
    EXPECT_EQ(mapMultiArgs["-addnode"], (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(mapMultiArgs["--addnode"], (std::vector<std::string>{"b"}));
    EXPECT_EQ(GetMultiArgs("-addnode"), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(GetMultiArgs("-connect").empty());
    // The earlier contents (the fixture's -datadir) are gone.
    EXPECT_FALSE(IsArgSet("-datadir"));
}

TEST_F(OptionsTest, GetArgAndGetBoolArgReadValuesAsNumbers)
{
    Parse({"-gen", "-gen0=0", "-genyes=yes", "-one=1", "-two=2", "-n=12abc", "-e=", "-neg= -5", "-s=hello",
        "-big=9223372036854775807"});

    struct BoolCase {
        const char* name;
        bool fDefault;
        bool expected;
    };
    // A given but empty value is true whatever the default. Other values are true when their
    // number is not 0, so "yes" is false and "2" is true. The default counts only for an absent
    // option.
    for (const BoolCase& c : std::vector<BoolCase>{{"-gen", false, true}, {"-gen0", true, false},
             {"-genyes", true, false}, {"-one", false, true}, {"-two", false, true}, {"-absent", true, true},
             {"-absent", false, false}})
        EXPECT_EQ(GetBoolArg(c.name, c.fDefault), c.expected) << c.name;

    struct IntCase {
        const char* name;
        int64 expected;
    };
    // Leading blanks are skipped and reading stops at the first non-digit, so "12abc" is 12. Text
    // without a number gives 0, not the default of 7, and the last row needs the full 64 bits.
    for (const IntCase& c : std::vector<IntCase>{{"-n", 12}, {"-e", 0}, {"-neg", -5}, {"-s", 0}, {"-absent", 7},
             {"-big", 9223372036854775807LL}})
        EXPECT_EQ(GetArg(c.name, (int64)7), c.expected) << c.name;

    EXPECT_EQ(GetArg("-s", "dflt"), "hello");
    EXPECT_EQ(GetArg("-e", "dflt"), "");
    EXPECT_EQ(GetArg("-absent", "dflt"), "dflt");
}

TEST_F(OptionsTest, SoftSetOnlyFillsAbsentOptions)
{
    Parse({"-given=x", "-empty"});
    EXPECT_FALSE(SoftSetArg("-given", "y"));
    // An empty value still counts as given.
    EXPECT_FALSE(SoftSetArg("-empty", "y"));
    EXPECT_TRUE(SoftSetArg("-new", "y"));
    // A soft-set value counts as given from then on, so the first of two soft sets wins.
    EXPECT_FALSE(SoftSetArg("-new", "z"));
    EXPECT_TRUE(SoftSetBoolArg("-on", true));
    EXPECT_TRUE(SoftSetBoolArg("-off", false));
    EXPECT_FALSE(SoftSetBoolArg("-given", false));
    EXPECT_EQ(mapArgs, (ArgMap{{"-given", "x"}, {"-empty", ""}, {"-new", "y"}, {"-on", "1"}, {"-off", "0"}}));

    ForceSetArg("-given", "forced");
    EXPECT_EQ(GetArg("-given", ""), "forced");
    EXPECT_TRUE(IsArgSet("-empty"));
    EXPECT_FALSE(IsArgSet("-absent"));
}

TEST_F(OptionsTest, CommandLineWinsOverConfigFileAndListsCollectBoth)
{
    // Names in the file carry no dash and get one when stored. Blanks around names and values are
    // trimmed, and a name below a section header is joined to it with a dot.
    WriteConfig("rpcuser=a\n"
                "addnode=1.2.3.4\n"
                "nofoo=1\n"
                "listen=1\n"
                "  spaced  =  some value  \n"
                "# a comment\n"
                "[sect]\n"
                "key=v\n");
    // Without it the file would be looked up outside the test directory. The named string also
    // keeps the pointer passed to Parse valid.
    const std::string strDatadir = "-datadir=" + TestDataDir();
    Parse({strDatadir.c_str(), "-rpcuser=b", "-addnode=5.6.7.8", "-nolisten"});
    ReadConfigFile(mapArgs, mapMultiArgs);

    EXPECT_EQ(GetArg("-rpcuser", ""), "b");
    // Lists hold the command line values first and the file's after them, while the single lookup
    // stays at "b".
    EXPECT_EQ(mapMultiArgs["-rpcuser"], (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(mapMultiArgs["-addnode"], (std::vector<std::string>{"5.6.7.8", "1.2.3.4"}));
    EXPECT_EQ(GetArg("-nofoo", ""), "1");
    // The file's nofoo=1 is negated just as on the command line.
    EXPECT_EQ(GetArg("-foo", ""), "0");
    // -nolisten on the command line made -listen=0 before the file was read.
    EXPECT_EQ(GetArg("-listen", ""), "0");
    EXPECT_EQ(GetArg("-spaced", ""), "some value");
    EXPECT_EQ(GetArg("-sect.key", ""), "v");
    EXPECT_FALSE(IsArgSet("-key"));
}

TEST_F(OptionsTest, MissingConfigFileIsNormal)
{
    ArgMap before = mapArgs;
    EXPECT_NO_THROW(ReadConfigFile(mapArgs, mapMultiArgs));
    EXPECT_EQ(mapArgs, before);
}

TEST_F(OptionsTest, MalformedConfigLineThrows)
{
    WriteConfig("good=1\njustaname\n");
    // A line without '=' is a syntax error, and the parser's exception reaches the caller.
    EXPECT_THROW(ReadConfigFile(mapArgs, mapMultiArgs), boost::program_options::error);
}

TEST_F(OptionsTest, ConfigFileCanSwitchToTestnetDirectory)
{
    const fs::path base(TestDataDir());
    // This call caches the base path. The testnet path expected below therefore shows that reading
    // the file also resets the cache.
    EXPECT_EQ(GetDataDir(), base);
    WriteConfig("testnet=1\n");
    ReadConfigFile(mapArgs, mapMultiArgs);
    EXPECT_EQ(GetDataDir(), base / "testnet3");
    EXPECT_TRUE(fs::is_directory(base / "testnet3"));
    // With false the network subdirectory is left out, even though testnet is on.
    EXPECT_EQ(GetDataDir(false), base);
    // The configuration and the pid file sit in different directories.
    EXPECT_EQ(GetConfigFile(), base / "quillmark.conf");
    EXPECT_EQ(GetPidFile(), base / "testnet3" / "quillmarkd.pid");
}

TEST_F(OptionsTest, ConfAndPidNamesRelativeOrAbsolute)
{
    const fs::path base(TestDataDir());
    // Relative names are resolved against the data directory, and absolute ones are taken as they
    // are. Only names are computed, so none of these files has to exist.
    ForceSetArg("-conf", "other.conf");
    ForceSetArg("-pid", "run/q.pid");
    EXPECT_EQ(GetConfigFile(), base / "other.conf");
    EXPECT_EQ(GetPidFile(), base / "run/q.pid");
    ForceSetArg("-conf", "/etc/q.conf");
    ForceSetArg("-pid", "/run/q.pid");
    EXPECT_EQ(GetConfigFile(), fs::path("/etc/q.conf"));
    EXPECT_EQ(GetPidFile(), fs::path("/run/q.pid"));
}

// Runs the case body with HOME set to a fresh directory (or unset), and puts
// the old HOME, umask and working directory back afterwards.
class DataDirTest : public OptionsTest
{
protected:
    void SetUp() override
    {
        OptionsTest::SetUp();
        strOldHome = getenv("HOME");
        pathOldCwd = fs::current_path();
        // Sets a known mask and keeps the old one. Under 022 a plain 0777 directory would come out
        // as 0755, so the 0700 expected below must come from the code itself.
        nOldMask = umask(022);
        // The fixture's -datadir would otherwise take precedence over HOME.
        mapArgs.clear();
        ClearDatadirCache();
    }
    void TearDown() override
    {
        setenv("HOME", strOldHome.c_str(), 1);
        fs::current_path(pathOldCwd);
        umask(nOldMask);
        OptionsTest::TearDown();
    }
    fs::path FreshHome()
    {
        // mkdtemp writes the unique suffix over the X characters, so it needs a writable string.
        // The returned pointer leads into templ, hence the copy into a path before returning.
        std::string templ = TestHomeDir() + "/homeXXXXXX";
        const char* dir = mkdtemp(&templ[0]);
        EXPECT_NE(dir, nullptr);
        setenv("HOME", dir, 1);
        return fs::path(dir);
    }
    static unsigned int Mode(const fs::path& p)
    {
        struct stat st;
        EXPECT_EQ(stat(p.string().c_str(), &st), 0) << p;
        // Drops the file type and keeps the permission, set-id and sticky bits.
        return st.st_mode & 07777;
    }

    std::string strOldHome;
    fs::path pathOldCwd;
    mode_t nOldMask = 0;
};

TEST_F(DataDirTest, DefaultUnderHomeCreatedPrivate)
{
    fs::path home = FreshHome();
    EXPECT_EQ(GetDefaultDataDir(), home / ".quillmark");
    // Asking for the default name creates nothing. The directory appears with the first GetDataDir
    // call.
    EXPECT_FALSE(fs::exists(home / ".quillmark"));

    ForceSetArg("-testnet", "");
    EXPECT_EQ(GetDataDir(false), home / ".quillmark");
    EXPECT_EQ(GetDataDir(true), home / ".quillmark" / "testnet3");
    // A wallet lives in here: no access for group or others, umask 022 or not.
    EXPECT_EQ(Mode(home / ".quillmark"), 0700u);
    EXPECT_EQ(Mode(home / ".quillmark" / "testnet3"), 0700u);
}

TEST_F(DataDirTest, MissingParentsAreCreatedToo)
{
    fs::path home = FreshHome() / "a" / "b";
    setenv("HOME", home.string().c_str(), 1);
    EXPECT_EQ(GetDataDir(), home / ".quillmark");
    EXPECT_EQ(Mode(home), 0700u);
    EXPECT_EQ(Mode(home / ".quillmark"), 0700u);
}

TEST_F(DataDirTest, WithoutHomeTheRootIsUsed)
{
    // An unset and an empty HOME are treated alike. Just the name is asked for, so nothing is
    // created in the root directory.
    unsetenv("HOME");
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quillmark"));
    setenv("HOME", "", 1);
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quillmark"));
}

TEST_F(DataDirTest, DatadirMustExistAndIsNeverCreated)
{
    fs::path dir = FreshHome() / "wanted";
    ForceSetArg("-datadir", dir.string());
    // An empty path is the sign of failure.
    EXPECT_EQ(GetDataDir(false), fs::path());
    EXPECT_FALSE(fs::exists(dir));
    // Not cached: once the directory exists the same call finds it.
    fs::create_directory(dir);
    EXPECT_EQ(GetDataDir(false), dir);
    ForceSetArg("-testnet", "1");
    // Having resolved the path without the network part does not keep this call from following
    // -testnet.
    EXPECT_EQ(GetDataDir(true), dir / "testnet3");
}

TEST_F(DataDirTest, RelativeDatadirIsTakenFromTheWorkingDirectory)
{
    fs::path home = FreshHome();
    fs::create_directory(home / "rel");
    fs::current_path(home);
    ForceSetArg("-datadir", "rel");
    EXPECT_EQ(GetDataDir(false), home / "rel");
}

TEST_F(DataDirTest, CachedUntilCleared)
{
    fs::path home = FreshHome();
    fs::create_directory(home / "one");
    fs::create_directory(home / "two");
    ForceSetArg("-datadir", (home / "one").string());
    const fs::path& ref = GetDataDir();
    EXPECT_EQ(ref, home / "one");
    ForceSetArg("-datadir", (home / "two").string());
    // Changing the option alone has no effect on the cached path.
    EXPECT_EQ(GetDataDir(), home / "one");
    ClearDatadirCache();
    EXPECT_EQ(GetDataDir(), home / "two");
    // The same object all along, now holding the new path.
    EXPECT_EQ(&GetDataDir(), &ref);
}

// Run-time writes ("setgenerate") beside readers on other threads: the
// values are long enough to live on the heap, so an unguarded overlap
// reads freed memory.
TEST_F(OptionsTest, LockedAccessorsAllowRunTimeWrites)
{
    // The lengths and letters differ, so a value mixed from both writes equals neither string.
    const std::string strA(40, 'a'), strB(90, 'b');
    // Set before the readers start, or they could get the empty default and count it as bad.
    ForceSetArg("-gen", strA);
    std::atomic<bool> fStop(false);
    std::vector<std::thread> readers;
    std::atomic<int> nBad(0);
    for (int i = 0; i < 3; i++)
        readers.emplace_back([&] {
            while (!fStop) {
                std::string s = GetArg("-gen", "");
                if (s != strA && s != strB)
                    nBad++;
                // The result is ignored. The call is here to overlap with the writes to the same
                // map.
                GetBoolArg("-genproclimit");
                IsArgSet("-gen");
            }
        });
    for (int i = 0; i < 20000; i++) {
        ForceSetArg("-gen", (i & 1) ? strA : strB);
        ForceSetArg("-genproclimit", (i & 1) ? "1" : "-1");
    }
    // Must come before the joins, because the readers loop until they see it.
    fStop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(nBad, 0);
}

} // namespace
