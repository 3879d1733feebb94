// Writes the seeds of fuzz_walletfile into the directory given: a wallet
// file written by our own record writers (keys of the fixture chain, names,
// the default key, pool entries, a script, an encrypted key with its master
// key, accounts and an accounting entry, settings), the same file with a
// byte changed in its meta page and in a data page, cut short, and empty;
// a plain wallet that loads cleanly (with a transaction and entries to
// order), also through "-salvagewallet"; and dump texts for the parser
// alone.
#include "test/fuzz/fuzz.h"

#include "chain/main.h"
#include "crypto/key.h"
#include "script/base58.h"
#include "script/script.h"
#include "support/util.h"
#include "test/common/fixture_chain_data.h"
#include "wallet/crypter.h"
#include "wallet/db.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string strDir;

void Require(bool f, const char* pszWhat)
{
    if (!f)
        FuzzFail(std::string("seed_walletfile: ") + pszWhat + " failed");
}

void Write(const std::string& strName, uint8_t nFlags, const std::vector<unsigned char>& vchBody)
{
    std::vector<unsigned char> vch{nFlags};
    vch.insert(vch.end(), vchBody.begin(), vchBody.end());
    WriteSeed(strDir, strName, vch);
}

void WriteText(const std::string& strName, const std::string& strText)
{
    Write(strName, 1, std::vector<unsigned char>(strText.begin(), strText.end()));
}

// With fLoadable, only plain keys and a transaction of the fixture chain
// besides the rest, so that the load gets past the keys.
std::vector<unsigned char> WalletFile(const std::string& strFile, bool fLoadable)
{
    {
        CWalletDB walletdb(strFile, "cr+");
        Require(walletdb.WriteMinVersion(FEATURE_LATEST), "WriteMinVersion");
        int i = 0;
        CPubKey pubkeyFirst;
        for (const FixtureKeyRow& row : FIXTURE_KEY_ROWS) {
            const std::vector<unsigned char> vch = ParseHex(row.pszSecretHex);
            CKey key;
            key.Set(vch.begin(), vch.end(), row.fCompressed);
            Require(key.IsValid(), "a valid fixture key");
            const CPubKey pubkey = key.GetPubKey();
            if (i == 0)
                pubkeyFirst = pubkey;
            if (i < 2 || fLoadable) {
                Require(walletdb.WriteKey(pubkey, key.GetPrivKey()), "WriteKey");
            } else {
                // Not decryptable here; the file only has to carry the form.
                Require(walletdb.WriteCryptedKey(pubkey, std::vector<unsigned char>(48, 0x5a)), "WriteCryptedKey");
            }
            Require(walletdb.WriteName(CVantrelAddress(pubkey.GetID()).ToString(), "label " + std::to_string(i)),
                    "WriteName");
            Require(walletdb.WritePool(i + 1, CKeyPool(pubkey)), "WritePool");
            i++;
        }
        Require(walletdb.WriteDefaultKey(pubkeyFirst), "WriteDefaultKey");
        if (fLoadable) {
            const CWalletTx wtx(nullptr, FuzzFixtureBlocks().back().vtx[0]);
            Require(walletdb.WriteTx(wtx.GetHash(), wtx), "WriteTx");
        } else {
            CMasterKey kMasterKey;
            kMasterKey.vchCryptedKey.assign(48, 0xa5);
            kMasterKey.vchSalt.assign(8, 0x11);
            Require(walletdb.WriteMasterKey(1, kMasterKey), "WriteMasterKey");
        }
        const CScript script = CScript() << OP_1 << pubkeyFirst << OP_1 << OP_CHECKMULTISIG;
        Require(walletdb.WriteCScript(Hash160(script.begin(), script.end()), script), "WriteCScript");
        Require(walletdb.WriteBestBlock(CBlockLocator()), "WriteBestBlock");
        Require(walletdb.WriteOrderPosNext(7), "WriteOrderPosNext");
        CAccount account;
        account.vchPubKey = pubkeyFirst;
        Require(walletdb.WriteAccount("savings", account), "WriteAccount");
        CAccountingEntry entry;
        entry.strAccount = "savings";
        entry.nCreditDebit = 5 * WHOLE_UNIT;
        entry.nTime = 1700000000;
        entry.strOtherAccount = "";
        entry.strComment = "moved";
        Require(walletdb.WriteAccountingEntry(1, entry), "WriteAccountingEntry");
        Require(walletdb.WriteSetting("fGenerateBitcoins", true), "WriteSetting");
        Require(walletdb.WriteSetting("nTransactionFee", (int64)WHOLE_UNIT / 1000), "WriteSetting");
    }
    bitdb.Flush(true);
    std::ifstream file((GetDataDir() / strFile).string().c_str(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    strDir = SeedCorpusDir(argc, argv);
    FuzzSetUp();

    const std::vector<unsigned char> vchLoadable = WalletFile("loadable.dat", true);
    Require(vchLoadable.size() > 8192, "a loadable wallet file of several pages");
    Write("wallet-loadable", 0, vchLoadable);
    Write("wallet-loadable-salvagewallet", 2, vchLoadable);
    std::vector<unsigned char> vchDamaged = vchLoadable;
    vchDamaged[4096 + 300] ^= 0x01;
    Write("wallet-loadable-damaged", 0, vchDamaged);

    const std::vector<unsigned char> vchFile = WalletFile("wallet.dat", false);
    Require(vchFile.size() > 8192, "a wallet file of several pages");
    Write("wallet", 0, vchFile);
    std::vector<unsigned char> vch = vchFile;
    vch[20] ^= 0xff;
    Write("wallet-meta-page-damaged", 0, vch);
    vch = vchFile;
    vch[4096 + 200] ^= 0x01;
    Write("wallet-data-page-damaged", 0, vch);
    Write("wallet-cut-short", 0, std::vector<unsigned char>(vchFile.begin(), vchFile.begin() + vchFile.size() / 2));
    Write("empty", 0, std::vector<unsigned char>());

    WriteText("dump", "VERSION=3\nformat=bytevalue\ntype=btree\nHEADER=END\n 046e616d65\n 0a\n 0576616c7565\n"
                      " 00ff\nDATA=END\n");
    WriteText("dump-no-header-end", " 00\n 01\n");
    WriteText("dump-odd-digits", "HEADER=END\n 0\n 123\n xyz\n \nDATA=END\n");
    WriteText("dump-key-without-value", "HEADER=END\n 00\nDATA=END\n");
    return 0;
}
