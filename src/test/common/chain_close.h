// Closing the chain state that a test, a fuzz target or a test helper
// process opened.
#ifndef QUILLMARK_TEST_COMMON_CHAIN_CLOSE_H
#define QUILLMARK_TEST_COMMON_CHAIN_CLOSE_H

#include "chain/main.h"
#include "chain/storage.h"
#include "chain/txdb.h"

// The coins cache first: it lies over the chain-state database.
inline void CloseChainDatabases(CCoinsViewDB*& pcoinsdbview)
{
    delete pcoinsTip;
    pcoinsTip = nullptr;
    delete pcoinsdbview;
    pcoinsdbview = nullptr;
    delete pblocktree;
    pblocktree = nullptr;
}

#endif
