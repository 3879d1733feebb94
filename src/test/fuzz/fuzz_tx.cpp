// A transaction as a peer sends it ("tx"): read with the network's stream
// version, written back and read again, then the rules that need no chain.
#include "test/fuzz/fuzz.h"
#include "test/fuzz/tx_checks.h"

QM_FUZZ_TARGET()
{
    const std::vector<unsigned char> vch = input.ReadRest();
    CDataStream ss(vch, STREAM_NETWORK, NET_PROTOCOL_VERSION);
    CTransaction tx;
    try {
        ss >> tx;
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::vector<unsigned char> vchConsumed(vch.begin(), vch.end() - ss.size());
    CheckWrittenForm(vchConsumed, FuzzSerialize(tx, STREAM_NETWORK, NET_PROTOCOL_VERSION), "transaction");
    CheckTransactionRead(tx);
}
