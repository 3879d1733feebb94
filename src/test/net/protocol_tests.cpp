/*
 * Pins the byte layout, defaults and validity rules of the message header, the peer address and
 * the inventory item. The layout tests write an object to a CDataStream, compare the bytes as hex
 * and read them back, so a change in field order, width or byte order shows at once. The stream's
 * type and version decide which form an address takes. A header copies the process-wide start
 * bytes when it is built and is later checked against the current ones.
 */
#include "net/protocol.h"
#include "support/serialize.h"
#include "support/util.h"
#include "support/version.h"
#include "test/common/test_quillmark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

namespace {

// The constructor supplies the start bytes, then the command field is overwritten raw, which lets
// a case hold characters after a NUL. Clearing the field first pads short names, and the min()
// keeps a longer string from running past the field.
CMessageHeader HeaderWithCommand(const std::string& strRaw, unsigned int nSize = 0)
{
    CMessageHeader hdr("", nSize);
    std::memset(hdr.pchCommandName, 0, sizeof(hdr.pchCommandName));
    std::memcpy(hdr.pchCommandName, strRaw.data(), std::min(strRaw.size(), sizeof(hdr.pchCommandName)));
    return hdr;
}

std::string Hex(const CDataStream& ss)
{
    return HexStr(ss.begin(), ss.end());
}

TEST_F(NodeStateTest, HeaderValidityTable)
{
    struct Case {
        std::string strCommand; // the 12 raw bytes (NUL padded)
        unsigned int nSize;
        bool fValid;
    };
    // Characters from space to '~' pass, while 0x1f and 0x7f just outside that range fail. After
    // the first NUL only NULs may follow; those cases give an explicit length because a plain
    // literal would stop at its first NUL. A size of 0x02000000 is still accepted, one more is
    // not.
    const Case cases[] = {
        {"version", 0, true},
        {std::string("version\0A", 9), 0, false},
        {std::string("version\0\0\0\0A", 12), 0, false},
        {"abcdefghijkl", 0, true},
        {"ver\x7fion", 0, false},
        {"ver\x1fion", 0, false},
        {"a b~", 0, true},
        {"", 0, true},
        {"block", 0x02000000, true},
        {"block", 0x02000001, false},
        {"block", 0xffffffff, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderWithCommand(c.strCommand, c.nSize).IsValid(), c.fValid) << HexStr(c.strCommand) << " " << c.nSize;
}

TEST_F(NodeStateTest, HeaderOversizeIsLogged)
{
    // Without timestamps the log line can be compared whole; 0x02000001 prints as 33554433.
    fLogTimestamps = false;
    DebugLogTail tail;
    EXPECT_FALSE(CMessageHeader("block", 0x02000001).IsValid());
    EXPECT_EQ(tail.Read(), "CMessageHeader::IsValid() : (block, 33554433 bytes) nMessageSize > MAX_SIZE\n");
}

TEST(ProtocolTests, DefaultHeaderIsInvalid)
{
    CMessageHeader hdr;
    EXPECT_FALSE(hdr.IsValid());
    // The validity table accepts an empty command but rejects this size, so a header nobody filled
    // in cannot pass.
    EXPECT_EQ(hdr.nMessageSize, 0xffffffffu);
    EXPECT_EQ(hdr.GetCommand(), "");
}

TEST(ProtocolTests, HeaderLayout)
{
    CMessageHeader hdr("ping", 8);
    hdr.nChecksum = 0x01020304;
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << hdr;
    ASSERT_EQ(ss.size(), (size_t)CMessageHeader::HEADER_SIZE);
    // Start bytes 4, command 12, size 4 and checksum 4 make 24 bytes, so the checksum begins at 4
    // + 12 + 4 = 20. Integers go out low byte first: 0x01020304 becomes 04030201.
    EXPECT_EQ(Hex(ss), "fcc2bdd3" "70696e670000000000000000" "08000000" "04030201");
    EXPECT_EQ(CMessageHeader::CHECKSUM_OFFSET, 20);

    CMessageHeader back;
    ss >> back;
    EXPECT_TRUE(back.IsValid());
    EXPECT_EQ(back.GetCommand(), "ping");
    EXPECT_EQ(back.nMessageSize, 8u);
    EXPECT_EQ(back.nChecksum, 0x01020304u);

    // A command of 12 characters fills the field without a NUL; longer ones are cut.
    EXPECT_EQ(CMessageHeader("abcdefghijkl", 0).GetCommand(), "abcdefghijkl");
    EXPECT_EQ(CMessageHeader("abcdefghijklmn", 0).GetCommand(), "abcdefghijkl");
}

TEST(ProtocolTests, TestNetStartBytes)
{
    // Has to be built before the switch: it keeps the start bytes of that moment and so stops
    // being valid when the process-wide ones change.
    CMessageHeader hdrMain("ping", 0);
    ASSERT_TRUE(hdrMain.IsValid());
    SelectTestNetMessageStart();
    const unsigned char pchTestNet[4] = {0xf1, 0xc2, 0xb4, 0xd2};
    EXPECT_EQ(std::memcmp(pchMessageStart, pchTestNet, 4), 0);
    EXPECT_FALSE(hdrMain.IsValid());
    CMessageHeader hdrTest("ping", 0);
    EXPECT_EQ(std::memcmp(hdrTest.pchMessageStart, pchTestNet, 4), 0);
    EXPECT_TRUE(hdrTest.IsValid());
}

CAddress SampleAddress()
{
    CAddress addr(CService("1.2.3.4", 2333), SERVICE_NETWORK | SERVICE_BLOOM);
    addr.nTime = 0x11223344;
    addr.nLastAttempt = 77;
    return addr;
}

TEST(ProtocolTests, AddressFormsByStream)
{
    // The services value 3 takes eight bytes, low byte first; the IPv4 address sits in its 16-byte
    // IPv6-mapped form; the port goes high byte first, 2333 being 0x091d.
    const std::string strTail = "0300000000000000" "00000000000000000000ffff01020304" "091d";
    struct Case {
        int nType;
        int nVersion;
        std::string strHex;
    };
    // The time precedes the tail on network streams from ADDR_TIME_VERSION on, and on disk even at
    // stream version 0. One version earlier, or when hashing, it is left out.
    const Case cases[] = {
        {STREAM_NETWORK, ADDR_TIME_VERSION, "44332211" + strTail},
        {STREAM_NETWORK, NET_PROTOCOL_VERSION, "44332211" + strTail},
        {STREAM_NETWORK, ADDR_TIME_VERSION - 1, strTail},
        {STREAM_HASH, NET_PROTOCOL_VERSION, strTail},
        // Disk records start with the stream's version.
        {STREAM_DISK, CLIENT_VERSION_NUMBER, "413b0100" "44332211" + strTail},
        {STREAM_DISK, 0, "00000000" "44332211" + strTail},
    };
    for (const Case& c : cases) {
        CDataStream ss(c.nType, c.nVersion);
        ss << SampleAddress();
        EXPECT_EQ(Hex(ss), c.strHex) << c.nType << " " << c.nVersion;
        EXPECT_EQ(ss.size(), c.strHex.size() / 2);

        CAddress back = SampleAddress();
        // 5 is neither the written time nor the default, so a value surviving the read would be
        // caught. nLastAttempt starts at 77 to the same effect.
        back.nTime = 5;
        ss >> back;
        EXPECT_TRUE(ss.empty());
        EXPECT_EQ((const CService&)back, (const CService&)SampleAddress());
        EXPECT_EQ(back.nServices, 3u);
        // Reading resets the record: what the form lacks is at its default.
        EXPECT_EQ(back.nTime, c.strHex.size() == strTail.size() ? 100000000u : 0x11223344u);
        EXPECT_EQ(back.nLastAttempt, 0);
    }
}

TEST(ProtocolTests, AddressDefaults)
{
    CAddress addr;
    EXPECT_EQ(addr.nServices, (uint64)SERVICE_NETWORK);
    EXPECT_EQ(addr.nTime, 100000000u);
    EXPECT_EQ(addr.nLastAttempt, 0);
    EXPECT_EQ(addr.GetPort(), 0);
    EXPECT_FALSE(addr.IsValid());
}

TEST(ProtocolTests, InventoryTexts)
{
    const uint256 hash("00000000000000000000000000000000000000000000000000000000000000ff");
    struct Case {
        int nType;
        const char* command;
    };
    const Case cases[] = {{INV_TX, "tx"}, {INV_BLOCK, "block"}, {INV_FILTERED_BLOCK, "filtered block"}};
    for (const Case& c : cases) {
        CInv inv(c.nType, hash);
        EXPECT_TRUE(inv.IsKnownType());
        EXPECT_STREQ(inv.GetCommand(), c.command);
        EXPECT_EQ(inv.ToString(), std::string(c.command) + " " + hash.GetHex());
        CInv byName(c.command, hash);
        EXPECT_EQ(byName.nType, c.nType);
    }

    // Zero, the first number past the known types and a negative one must all throw; ADD_FAILURE
    // reports a GetCommand that returns instead.
    for (int nType : {(int)INV_UNKNOWN, 4, -1}) {
        CInv inv(nType, hash);
        EXPECT_FALSE(inv.IsKnownType()) << nType;
        try {
            inv.GetCommand();
            ADD_FAILURE() << nType;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), strprintf("CInv::GetCommand() : type=%d unknown type", nType));
        }
        EXPECT_THROW(inv.ToString(), std::out_of_range);
    }

    // The placeholder name of type 0 is no type one can ask for.
    for (const char* name : {"ERROR", "merkleblock", ""}) {
        try {
            CInv inv(name, hash);
            ADD_FAILURE() << name;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), strprintf("CInv::CInv(string, uint256) : unknown type '%s'", name));
        }
    }
}

TEST(ProtocolTests, InventoryLayoutAndOrder)
{
    CInv inv(INV_BLOCK, uint256(0x0102));
    CDataStream ss(STREAM_NETWORK, NET_PROTOCOL_VERSION);
    ss << inv;
    // Four bytes of type, then the 32-byte hash from its low end: 0x0102 gives 02, 01 and 30 zero
    // bytes, hence 60 digits.
    EXPECT_EQ(Hex(ss), "02000000" "0201" + std::string(60, '0'));
    CInv back;
    ss >> back;
    EXPECT_EQ(back.nType, INV_BLOCK);
    EXPECT_EQ(back.hash, inv.hash);

    // Type first, whatever the hashes.
    EXPECT_TRUE(CInv(INV_TX, ~uint256()) < CInv(INV_BLOCK, uint256()));
    EXPECT_TRUE(CInv(-1, ~uint256()) < CInv(INV_UNKNOWN, uint256()));
    // Then the hash, its most significant word deciding first.
    const uint256 hLowWord("00000000000000000000000000000000000000000000000000000000ffffffff");
    // Comparing from the low word first would reverse this pair, because 0xffffffff is greater
    // than 0 there.
    const uint256 hHighWord("0000000100000000000000000000000000000000000000000000000000000000");
    EXPECT_TRUE(CInv(INV_TX, hLowWord) < CInv(INV_TX, hHighWord));
    EXPECT_FALSE(CInv(INV_TX, hHighWord) < CInv(INV_TX, hLowWord));
    EXPECT_FALSE(CInv(INV_TX, hLowWord) < CInv(INV_TX, hLowWord));

    // The ordering also decides uniqueness: the repeated block entry is dropped, leaving both
    // transactions, lower hash first, and then the block.
    std::set<CInv> setInv = {CInv(INV_BLOCK, hLowWord), CInv(INV_TX, hHighWord), CInv(INV_TX, hLowWord),
                             CInv(INV_BLOCK, hLowWord)};
    EXPECT_EQ(setInv.size(), 3u);
    EXPECT_EQ(setInv.begin()->hash, hLowWord);
    EXPECT_EQ(setInv.rbegin()->nType, INV_BLOCK);
}

} // namespace
