// Block chain, transactions and validation.
#ifndef QUILLMARK_MAIN_H
#define QUILLMARK_MAIN_H

#include <string>

// The largest serialized block, and so the largest output any valid block holds.
static const unsigned int MAX_BLOCK_BYTES = 1000000;

// Prefix of every signed message.
extern const std::string strMessageMagic;

#endif
