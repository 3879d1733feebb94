/*
 * Checks page locking and memory wiping in two stages. The first tests drive a page manager whose
 * locker only records calls, so they can compare exact page addresses and counts without real
 * memory. The later ones use the process-wide manager and real allocations, comparing its
 * locked-page count with a value taken at the start, since the manager outlives each test. An
 * inspecting base allocator sits beneath the wiping allocators and logs each block as it is
 * released into a shared list, which a test must clear before it counts entries.
 */
#include "support/allocators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Must be a power of two: the manager asserts it, and the expected addresses below are computed by
// masking with TEST_PAGE - 1.
const size_t TEST_PAGE = 4096;
// A made-up page-aligned address: the counting locker never touches memory.
const size_t TEST_BASE = 0x7f0000100000;

// Counts the lock and unlock calls instead of making them.
class CountingLocker
{
public:
    bool Lock(const void* addr, size_t len)
    {
        // Recorded before the result is known, so a refused attempt appears in the log too.
        vLocked.push_back(reinterpret_cast<size_t>(addr));
        // Ranges spanning several pages must arrive as one call per page, never as one long call.
        EXPECT_EQ(len, TEST_PAGE);
        return fLockSucceeds;
    }
    bool Unlock(const void* addr, size_t len)
    {
        vUnlocked.push_back(reinterpret_cast<size_t>(addr));
        EXPECT_EQ(len, TEST_PAGE);
        return true;
    }

    // Set to false before LockRange to play a system that refuses to lock.
    bool fLockSucceeds = true;
    std::vector<size_t> vLocked, vUnlocked;
};

class TestPageManager : public LockedPageManagerBase<CountingLocker>
{
public:
    TestPageManager() : LockedPageManagerBase<CountingLocker>(TEST_PAGE) {}
    // Returns a reference so that a test can both change the locker's answer and read its logs.
    CountingLocker& Locker() { return locker; }
};

void* Addr(size_t offset)
{
    return reinterpret_cast<void*>(TEST_BASE + offset);
}

} // namespace

TEST(AllocatorsTests, SecretsSharingAPageLockItOnce)
{
    TestPageManager mgr;
    // Bytes 0 to 31 and 64 to 95 are disjoint ranges on the same page, so only the first call may
    // reach the locker.
    mgr.LockRange(Addr(0), 32);
    mgr.LockRange(Addr(64), 32);
    EXPECT_EQ(mgr.Locker().vLocked, std::vector<size_t>{TEST_BASE});
    EXPECT_EQ(mgr.GetLockedPageCount(), 1);

    mgr.UnlockRange(Addr(0), 32);
    EXPECT_TRUE(mgr.Locker().vUnlocked.empty()) << "the second secret still lives on the page";
    EXPECT_EQ(mgr.GetLockedPageCount(), 1);

    mgr.UnlockRange(Addr(64), 32);
    EXPECT_EQ(mgr.Locker().vUnlocked, std::vector<size_t>{TEST_BASE});
    EXPECT_EQ(mgr.GetLockedPageCount(), 0);
}

TEST(AllocatorsTests, RangeCoversEveryPageItTouches)
{
    struct Case {
        size_t offset, size, nPages;
    };
    // What counts is the page of the last byte, offset + size - 1. From offset 100, three pages'
    // worth ends at byte 12387, which is on page 3, so four pages are touched; a full page from
    // offset 0 ends at 4095 and touches one.
    const Case cases[] = {
        {0, 1, 1},
        {TEST_PAGE - 1, 1, 1},
        {TEST_PAGE - 16, 32, 2},
        {TEST_PAGE - 1, 2, 2},
        {0, TEST_PAGE, 1},
        {0, TEST_PAGE + 1, 2},
        {100, 3 * TEST_PAGE, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        TestPageManager mgr;
        mgr.LockRange(Addr(c.offset), c.size);
        std::vector<size_t> vExpected;
        // Clears the low twelve bits, rounding down to the page start: offset 4080 gives TEST_BASE
        // itself.
        const size_t first = (TEST_BASE + c.offset) & ~(TEST_PAGE - 1);
        for (size_t i = 0; i < c.nPages; i++)
            vExpected.push_back(first + i * TEST_PAGE);
        EXPECT_EQ(mgr.Locker().vLocked, vExpected);
        EXPECT_EQ(mgr.GetLockedPageCount(), (int)c.nPages);

        mgr.UnlockRange(Addr(c.offset), c.size);
        // Pages are released in the same ascending order in which they were locked.
        EXPECT_EQ(mgr.Locker().vUnlocked, vExpected);
        EXPECT_EQ(mgr.GetLockedPageCount(), 0);
    }
}

TEST(AllocatorsTests, OverlappingRangesCountPerPage)
{
    TestPageManager mgr;
    mgr.LockRange(Addr(TEST_PAGE - 16), 32); // pages 0 and 1
    mgr.LockRange(Addr(TEST_PAGE + 8), 8);   // page 1
    mgr.UnlockRange(Addr(TEST_PAGE - 16), 32);
    // Page 0 had one holder and goes; page 1 is still held by the second range.
    EXPECT_EQ(mgr.Locker().vUnlocked, std::vector<size_t>{TEST_BASE});
    EXPECT_EQ(mgr.GetLockedPageCount(), 1);
    mgr.UnlockRange(Addr(TEST_PAGE + 8), 8);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(mgr.Locker().vUnlocked, (std::vector<size_t>{TEST_BASE, TEST_BASE + TEST_PAGE}));
}

TEST(AllocatorsTests, EmptyRangeDoesNothing)
{
    TestPageManager mgr;
    mgr.LockRange(Addr(10), 0);
    // This page was never locked, yet a size of zero must return before the lookup that would
    // otherwise assert.
    mgr.UnlockRange(Addr(TEST_PAGE * 7), 0);
    EXPECT_TRUE(mgr.Locker().vLocked.empty());
    EXPECT_TRUE(mgr.Locker().vUnlocked.empty());
    EXPECT_EQ(mgr.GetLockedPageCount(), 0);
}

TEST(AllocatorsTests, PageTheSystemRefusesToLockIsStillCounted)
{
    TestPageManager mgr;
    mgr.Locker().fLockSucceeds = false;
    mgr.LockRange(Addr(0), 32);
    mgr.LockRange(Addr(32), 32);
    // The second range finds the page already counted, so the refused lock is not tried again.
    EXPECT_EQ(mgr.Locker().vLocked.size(), 1u);
    mgr.UnlockRange(Addr(0), 32);
    mgr.UnlockRange(Addr(32), 32);
    EXPECT_EQ(mgr.Locker().vUnlocked, std::vector<size_t>{TEST_BASE});
}

TEST(AllocatorsDeathTest, BrokenInvariantsAreAssertions)
{
    EXPECT_DEATH(
        {
            TestPageManager mgr;
            mgr.UnlockRange(Addr(0), 32);
        },
        "it != histogram.end\\(\\)");
    // The first unlock drops the page's entry, so the second one fails just like unlocking a page
    // that was never locked.
    EXPECT_DEATH(
        {
            TestPageManager mgr;
            mgr.LockRange(Addr(0), 32);
            mgr.UnlockRange(Addr(0), 32);
            mgr.UnlockRange(Addr(0), 32);
        },
        "it != histogram.end\\(\\)");
    // 3000 & 2999 is 2992, not zero, so 3000 is no power of two and the constructor asserts.
    EXPECT_DEATH(LockedPageManagerBase<CountingLocker>(3000), "!\\(page_size & \\(page_size-1\\)\\)");
}

TEST(AllocatorsTests, ProcessWideManagerUsesTheSystemPageSize)
{
    LockedPageManager& mgr = LockedPageManager::Instance();
    EXPECT_EQ(&mgr, &LockedPageManager::Instance());

    // A fresh page-aligned block: no other secret shares its page.
    const size_t nPage = sysconf(_SC_PAGESIZE);
    void* pPage = std::aligned_alloc(nPage, nPage);
    ASSERT_NE(pPage, nullptr);
    const int nBefore = mgr.GetLockedPageCount();
    // The last 32 bytes end exactly at the page boundary, so the count must move by one and not
    // two.
    mgr.LockRange(static_cast<char*>(pPage) + nPage - 32, 32);
    EXPECT_EQ(mgr.GetLockedPageCount(), nBefore + 1);
    mgr.UnlockRange(static_cast<char*>(pPage) + nPage - 32, 32);
    EXPECT_EQ(mgr.GetLockedPageCount(), nBefore);
    std::free(pPage);
}

TEST(AllocatorsTests, LockObjectLocksAndUnlockObjectWipes)
{
    struct Secret {
        unsigned char vch[32];
    };
    const size_t nPage = sysconf(_SC_PAGESIZE);
    void* pPage = std::aligned_alloc(nPage, nPage);
    ASSERT_NE(pPage, nullptr);
    // Placement new puts the object at the start of its own page; that is why it ends with an
    // explicit destructor call and free rather than delete.
    Secret* pSecret = new (pPage) Secret;
    std::memset(pSecret->vch, 0x5a, sizeof(pSecret->vch));

    LockedPageManager& mgr = LockedPageManager::Instance();
    const int nBefore = mgr.GetLockedPageCount();
    LockObject(*pSecret);
    EXPECT_EQ(mgr.GetLockedPageCount(), nBefore + 1);
    EXPECT_EQ(pSecret->vch[0], 0x5a) << "locking leaves the bytes alone";

    UnlockObject(*pSecret);
    EXPECT_EQ(mgr.GetLockedPageCount(), nBefore);
    // Reading here is still valid, because UnlockObject wipes the bytes but the block is only
    // freed below.
    EXPECT_TRUE(std::all_of(pSecret->vch, pSecret->vch + sizeof(pSecret->vch), [](unsigned char c) { return c == 0; }));

    pSecret->~Secret();
    std::free(pPage);
}

namespace {

// What the allocator under test left in a block when it handed it back.
struct FreedBlock {
    size_t nBytes;
    bool fAllZero;
    // The process-wide count at the moment of release, which shows whether unlocking came first.
    int nLockedPages;
};
// Global because the allocator has no state of its own and containers copy and convert it freely.
std::vector<FreedBlock> vFreed;

// Stateless base allocator that inspects each block while it still owns it.
template <typename T>
struct InspectingAllocator {
    typedef T value_type;
    InspectingAllocator() noexcept {}
    // Lets a container convert the allocator to another element type.
    template <typename U>
    InspectingAllocator(const InspectingAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept
    {
        const unsigned char* pch = reinterpret_cast<const unsigned char*>(p);
        const size_t nBytes = n * sizeof(T);
        // The bytes must be examined before the block goes back to std::allocator, after which
        // they may not be read.
        vFreed.push_back(FreedBlock{nBytes, std::all_of(pch, pch + nBytes, [](unsigned char c) { return c == 0; }),
            LockedPageManager::Instance().GetLockedPageCount()});
        std::allocator<T>().deallocate(p, n);
    }
};
// With no state, any instance can free what another allocated, so all compare equal.
template <typename T, typename U>
bool operator==(const InspectingAllocator<T>&, const InspectingAllocator<U>&) { return true; }
template <typename T, typename U>
bool operator!=(const InspectingAllocator<T>&, const InspectingAllocator<U>&) { return false; }

typedef std::vector<unsigned char, secure_allocator<unsigned char, InspectingAllocator<unsigned char> > > InspectedSecureBytes;
typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char, InspectingAllocator<unsigned char> > > InspectedStreamBytes;

} // namespace

TEST(AllocatorsTests, WipingAllocatorsClearEveryBlockTheyRelease)
{
    // Four pages: at least three of them belong to this block alone, so the
    // process-wide count must move by at least three.
    const size_t nSize = 4 * sysconf(_SC_PAGESIZE);
    LockedPageManager& mgr = LockedPageManager::Instance();
    const int nBefore = mgr.GetLockedPageCount();

    vFreed.clear();
    {
        // A nonzero fill, so that an all-zero block can only come from wiping.
        InspectedSecureBytes secret(nSize, 0xa5);
        // With 4096-byte pages, a block starting 16 bytes into a page touches five; the middle
        // three are its own, while the outer two may already be counted for other secrets.
        EXPECT_GE(mgr.GetLockedPageCount(), nBefore + 3);
    }
    ASSERT_EQ(vFreed.size(), 1u);
    EXPECT_EQ(vFreed[0].nBytes, nSize);
    EXPECT_TRUE(vFreed[0].fAllZero);
    EXPECT_EQ(vFreed[0].nLockedPages, nBefore) << "pages are unlocked before the block is freed";

    vFreed.clear();
    {
        InspectedStreamBytes buffer(nSize, 0xa5);
        EXPECT_EQ(mgr.GetLockedPageCount(), nBefore) << "stream buffers are not locked";
    }
    ASSERT_EQ(vFreed.size(), 1u);
    EXPECT_TRUE(vFreed[0].fAllZero);
}

TEST(AllocatorsTests, GrowingContainerWipesTheOldBlock)
{
    vFreed.clear();
    {
        InspectedSecureBytes secret(16, 0x11);
        secret.resize(4096, 0x22);
        // 4096 elements exceed the first block's capacity, so resize must move to a new block and
        // release the old one.
        ASSERT_EQ(vFreed.size(), 1u) << "growth frees the first block";
        EXPECT_TRUE(vFreed[0].fAllZero);

        InspectedStreamBytes buffer(16, 0x33);
        buffer.resize(4096, 0x44);
        ASSERT_EQ(vFreed.size(), 2u);
        EXPECT_TRUE(vFreed[1].fAllZero);
    }
    // The scope's end released both current blocks, buffer before secret, as locals are destroyed
    // in reverse order.
    ASSERT_EQ(vFreed.size(), 4u);
    EXPECT_TRUE(vFreed[2].fAllZero && vFreed[3].fAllZero);
}

TEST(AllocatorsTests, SecureBytesKeepsItsPagesLocked)
{
    const size_t nSize = 4 * sysconf(_SC_PAGESIZE);
    LockedPageManager& mgr = LockedPageManager::Instance();
    const int nBefore = mgr.GetLockedPageCount();
    {
        SecureBytes secret(nSize, 1);
        EXPECT_GE(mgr.GetLockedPageCount(), nBefore + 3);
    }
    EXPECT_EQ(mgr.GetLockedPageCount(), nBefore);
}

TEST(AllocatorsTests, PassphraseLivesInTheLockedAllocation)
{
    // Texts short enough for a string's inline buffer included: that buffer
    // is neither locked nor wiped by the allocator.
    const char* texts[] = {"", "a", "short", "fifteen chars!!", "a passphrase longer than any inline buffer"};
    for (const char* psz : texts) {
        SCOPED_TRACE(psz);
        SecurePassphrase pass(psz);
        EXPECT_EQ(pass, SecureStringBase(psz));
        EXPECT_FALSE(pass.IsInline());

        SecurePassphrase copy(pass);
        EXPECT_FALSE(copy.IsInline());
        EXPECT_EQ(copy, pass);

        SecurePassphrase assigned;
        assigned = psz;
        EXPECT_FALSE(assigned.IsInline());

        const std::string str(psz);
        SecurePassphrase fromRange(str.begin(), str.end());
        EXPECT_FALSE(fromRange.IsInline());
        EXPECT_EQ(fromRange, pass);

        // Must come last: pass may no longer hold its text afterwards, so the result is compared
        // with copy.
        SecurePassphrase moved(std::move(pass));
        EXPECT_FALSE(moved.IsInline());
        EXPECT_EQ(moved, copy);
    }
}
