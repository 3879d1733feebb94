// A wallet file from outside: the input is "wallet.dat" in a fresh
// environment directory, taken through the environment's verify and then
// its salvage, plain and aggressive, as a damaged wallet is at start-up.
// Any verdict is fine; a crash, a hang or a verdict that contradicts itself
// (a file that salvages cleanly but does not verify) is not. Every salvage
// dump, and any text at all, is fed to the dump parser, whose records must
// survive being written as a dump and parsed again. Then the file goes
// through the start-up's own steps: the keys-only salvage when the flags
// ask for "-salvagewallet", the verify with CWalletDB::Recover, and, unless
// that found the file beyond repair, LoadWallet: any load status, but no
// key in the store that is not valid.
//
// Files that the environment refuses to hand to Berkeley DB (pages of
// another access method, a partitioned database) must come out as
// unrecoverable without a crash, like any other.
// Memory that Berkeley DB allocates itself is not held to the leak check
// (wallet_checks.h).
//
// Input: one flag byte (bit 0: the rest is dump text for the parser alone;
// bit 1: "-salvagewallet"), then the file's bytes or the text.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/wallet_checks.h"

#include "support/util.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string strFile = "wallet.dat";
fs::path pathEnv;

void Init()
{
    pathEnv = GetDataDir() / "walletfile";
}

SecureText DumpText(const std::vector<CDBEnv::KeyValPair>& vPairs)
{
    SecureText str = "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n";
    for (const CDBEnv::KeyValPair& pair : vPairs) {
        str += " ";
        str += HexStr(pair.first.begin(), pair.first.end()).c_str();
        str += "\n ";
        str += HexStr(pair.second.begin(), pair.second.end()).c_str();
        str += "\n";
    }
    return str + "DATA=END\n";
}

// The parser's records, written as a dump and parsed again, are the same.
void CheckDumpRoundTrip(const SecureText& strDump)
{
    std::vector<CDBEnv::KeyValPair> vPairs;
    CDBEnv::ParseSalvageDump(strDump, vPairs);
    std::vector<CDBEnv::KeyValPair> vAgain;
    CDBEnv::ParseSalvageDump(DumpText(vPairs), vAgain);
    if (vAgain != vPairs)
        FuzzFail(strprintf("%u records parse to %u once written as a dump", (unsigned int)vPairs.size(),
                           (unsigned int)vAgain.size()));
}

// The start-up's wallet steps on the file; the environment is open and
// the file unused.
void LoadAsAtStartUp(bool fSalvageWallet)
{
    if (fSalvageWallet && !CWalletDB::Recover(bitdb, strFile, true))
        return;
    if (bitdb.Verify(strFile, CWalletDB::Recover) == CDBEnv::VERIFY_UNRECOVERABLE)
        return;
    CWallet wallet(strFile);
    bool fFirstRun = false;
    const WalletLoadStatus status = wallet.LoadWallet(fFirstRun);
    if (status != LOAD_OK && fFirstRun)
        FuzzFail(strprintf("load status %d with the first-run flag set", (int)status));
    FuzzCheckKeyStore(wallet);
}

void WriteFile(const fs::path& path, const std::vector<unsigned char>& vch)
{
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr || std::fwrite(vch.data(), 1, vch.size(), file) != vch.size() || std::fclose(file) != 0)
        FuzzFail("cannot write " + path.string());
}

} // namespace

QM_FUZZ_TARGET_INIT(Init)
{
    uint8_t nFlags = 0;
    input.ReadByte(nFlags);
    const std::vector<unsigned char> vch = input.ReadRest();
    if (nFlags & 1) {
        CheckDumpRoundTrip(SecureText(vch.begin(), vch.end()));
        return;
    }

    fs::remove_all(pathEnv);
    fs::create_directories(pathEnv);
    WriteFile(pathEnv / strFile, vch);
    if (!bitdb.Open(pathEnv))
        FuzzFail("the environment does not open");

    const CDBEnv::VerifyResult result = bitdb.Verify(strFile, nullptr);
    if (result == CDBEnv::VERIFY_RECOVERED)
        FuzzFail("recovered without a recovery function");
    std::vector<CDBEnv::KeyValPair> vPlain;
    const bool fPlain = bitdb.Salvage(strFile, false, vPlain);
    std::vector<CDBEnv::KeyValPair> vAggressive;
    const bool fAggressive = bitdb.Salvage(strFile, true, vAggressive);
    // Salvage verifies first, so it never passes a file that verify fails.
    // Of a file that verifies, Berkeley DB's own salvage may still find
    // damage (a sub-database's root wiped to a free page): the plain one
    // as errors, the aggressive one not.
    if (result != CDBEnv::VERIFY_CLEAN && (fPlain || fAggressive))
        FuzzFail(strprintf("verify says %d, a plain salvage %d, an aggressive one %d", (int)result, fPlain,
                           fAggressive));
    if (fPlain && !fAggressive)
        FuzzFail("a plain salvage passes what an aggressive one fails");
    // A sound file gives up its records to either salvage.
    if (fPlain && vAggressive.size() < vPlain.size())
        FuzzFail("the aggressive salvage of a sound file found fewer records");
    CheckDumpRoundTrip(DumpText(vAggressive));

    LoadAsAtStartUp((nFlags & 2) != 0);
    bitdb.Flush(true);
    bitdb.Close();
}
