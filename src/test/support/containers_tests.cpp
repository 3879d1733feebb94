/*
 * Pins down which entry two size-bounded containers give up when they are full. mruset drops by
 * insertion age, while limitedmap drops the smallest value among the entries older than the new
 * one. Small containers are filled and then compared as a whole through Keys or Contents, so a
 * wrong victim shows as clearly as a wrong size. The closing death tests damage limitedmap's value
 * index, which has to mirror the entries through insert, update and erase.
 */
#include "support/limitedmap.h"
#include "support/mruset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Copies in iteration order without sorting, so comparing the result with a literal vector checks
// the order as well as the membership.
template <typename Container>
std::vector<typename Container::key_type> Keys(const Container& c)
{
    std::vector<typename Container::key_type> v;
    for (const auto& x : c)
        v.push_back(x);
    return v;
}

// Goes through a std::map, which sorts by key itself; comparisons made this way check keys and
// values but not limitedmap's own iteration order.
template <typename K, typename V>
std::map<K, V> Contents(const limitedmap<K, V>& m)
{
    return std::map<K, V>(m.begin(), m.end());
}

// Literals of these types sit in an extra pair of parentheses inside the EXPECT macros, because
// the preprocessor would split the arguments at the commas between braces.
typedef std::vector<char> Chars;
typedef std::map<char, int> CharMap;

} // namespace

TEST(MrusetTests, ForgetsTheOldestBeyondItsMaximum)
{
    mruset<char> set(3);
    for (char c : {'a', 'b', 'c'})
        EXPECT_TRUE(set.insert(c).second);
    EXPECT_EQ(Keys(set), (Chars{'a', 'b', 'c'}));

    EXPECT_TRUE(set.insert('d').second);
    EXPECT_EQ(Keys(set), (Chars{'b', 'c', 'd'}));
    EXPECT_EQ(set.count('a'), 0u);
    EXPECT_EQ(set.max_size(), 3u);
}

TEST(MrusetTests, ReinsertingAKnownEntryChangesNothing)
{
    mruset<char> set(3);
    for (char c : {'b', 'c', 'd'})
        set.insert(c);
    // The set is full here, so a duplicate that was treated as new would push out an entry; the
    // returned iterator must point at the one already held.
    std::pair<mruset<char>::iterator, bool> ret = set.insert('b');
    EXPECT_FALSE(ret.second);
    EXPECT_EQ(*ret.first, 'b');
    EXPECT_EQ(Keys(set), (Chars{'b', 'c', 'd'}));

    // 'b' did not get younger: it is still the first to go.
    set.insert('e');
    EXPECT_EQ(Keys(set), (Chars{'c', 'd', 'e'}));
}

TEST(MrusetTests, IteratesInKeyOrderAndFinds)
{
    mruset<char> set(10);
    for (char c : {'q', 'b', 'x', 'a'})
        set.insert(c);
    EXPECT_EQ(Keys(set), (Chars{'a', 'b', 'q', 'x'}));
    EXPECT_NE(set.find('x'), set.end());
    EXPECT_EQ(set.find('z'), set.end());
}

TEST(MrusetTests, ZeroMaximumMeansUnbounded)
{
    mruset<int> set;
    for (int i = 0; i < 1000; i++)
        set.insert(i);
    EXPECT_EQ(set.size(), 1000u);
}

TEST(MrusetTests, LoweringTheMaximumDropsTheOldest)
{
    mruset<char> set;
    for (char c : {'d', 'a', 'c', 'b'})
        set.insert(c);
    // The insertion order was d, a, c, b, so shrinking to 2 removes d and a. The next insert then
    // removes c, which is older than b although it sorts after it.
    set.max_size(2);
    EXPECT_EQ(Keys(set), (Chars{'b', 'c'}));
    set.insert('e');
    EXPECT_EQ(Keys(set), (Chars{'b', 'e'}));

    // The maximum of 2 outlives clear, which is why the third insert below evicts x.
    set.clear();
    EXPECT_TRUE(set.empty());
    set.insert('x');
    set.insert('y');
    set.insert('z');
    EXPECT_EQ(Keys(set), (Chars{'y', 'z'})) << "clear also forgets the insertion order";
}

TEST(LimitedmapTests, ForgetsTheSmallestOlderValue)
{
    limitedmap<char, int> map(3);
    EXPECT_TRUE(map.insert(std::make_pair('a', 10)).second);
    EXPECT_TRUE(map.insert(std::make_pair('b', 5)).second);
    EXPECT_EQ(Contents(map), (CharMap{{'a', 10}, {'b', 5}}));

    // The new entry has the smallest value, but is never the one removed.
    std::pair<limitedmap<char, int>::const_iterator, bool> ret = map.insert(std::make_pair('c', 1));
    EXPECT_TRUE(ret.second);
    EXPECT_EQ(ret.first->first, 'c');
    EXPECT_EQ(Contents(map), (CharMap{{'a', 10}, {'c', 1}}));
    EXPECT_EQ(map.max_size(), 3u);
}

// Keys play no part in breaking a tie: z goes before a because it came first. Then a, with 7, goes
// before m, with 9.
TEST(LimitedmapTests, EqualValuesGoInInsertionOrder)
{
    limitedmap<char, int> map(3);
    map.insert(std::make_pair('z', 7));
    map.insert(std::make_pair('a', 7));
    map.insert(std::make_pair('m', 9));
    EXPECT_EQ(Contents(map), (CharMap{{'a', 7}, {'m', 9}}));
    map.insert(std::make_pair('b', 9));
    EXPECT_EQ(Contents(map), (CharMap{{'b', 9}, {'m', 9}}));
}

TEST(LimitedmapTests, HoldsAtMostOneLessThanItsMaximum)
{
    // The sizes start at 2 because a maximum of 1 still keeps one entry, as the next test shows,
    // and so breaks the bound of one less.
    const size_t sizes[] = {2, 3, 5, 50000};
    for (size_t nMax : sizes) {
        SCOPED_TRACE(nMax);
        limitedmap<int, int> map(nMax);
        // Twice the maximum in inserts makes evictions run for more than half of the loop, while
        // the new key has to survive each time.
        for (int i = 0; i < (int)nMax * 2; i++) {
            // Descending values: every eviction takes the newest older entry.
            map.insert(std::make_pair(i, -i));
            ASSERT_LE(map.size(), nMax - 1);
            ASSERT_EQ(map.count(i), 1u);
        }
        EXPECT_EQ(map.size(), nMax - 1);
    }
}

TEST(LimitedmapTests, MaximumOfOneKeepsTheNewestEntry)
{
    limitedmap<char, int> map(1);
    map.insert(std::make_pair('a', 1));
    map.insert(std::make_pair('b', 2));
    map.insert(std::make_pair('c', 0));
    EXPECT_EQ(Contents(map), (CharMap{{'c', 0}}));
}

TEST(LimitedmapTests, ZeroMaximumMeansUnbounded)
{
    limitedmap<int, int> map;
    for (int i = 0; i < 1000; i++)
        map.insert(std::make_pair(i, i));
    EXPECT_EQ(map.size(), 1000u);
}

TEST(LimitedmapTests, KnownKeyKeepsItsValue)
{
    limitedmap<char, int> map(3);
    map.insert(std::make_pair('a', 10));
    map.insert(std::make_pair('b', 5));
    std::pair<limitedmap<char, int>::const_iterator, bool> ret = map.insert(std::make_pair('a', 1));
    EXPECT_FALSE(ret.second);
    EXPECT_EQ(ret.first->second, 10);
    EXPECT_EQ(Contents(map), (CharMap{{'a', 10}, {'b', 5}})) << "a known key evicts nothing";
}

TEST(LimitedmapTests, EraseRemovesTheValueIndexRecordToo)
{
    limitedmap<char, int> map(3);
    map.insert(std::make_pair('a', 10));
    map.insert(std::make_pair('b', 5));
    map.erase('b');
    map.erase('q'); // absent: nothing happens
    EXPECT_EQ(Contents(map), (CharMap{{'a', 10}}));

    // With the erased b gone this is the second entry, so it fits without an eviction. A leftover
    // record for b, with 5, would be picked as the smallest by the insert after it.
    map.insert(std::make_pair('c', 20));
    EXPECT_EQ(Contents(map), (CharMap{{'a', 10}, {'c', 20}}));
    // An eviction now must see 'a' as the smallest, not the erased 'b'.
    map.insert(std::make_pair('d', 1));
    EXPECT_EQ(Contents(map), (CharMap{{'c', 20}, {'d', 1}}));
}

TEST(LimitedmapTests, UpdateReindexesTheEntry)
{
    struct Case {
        int nNewValueOfA;
        CharMap expected;
    };
    // 'a' starts at 10 and 'b' at 5; 'c' (value 1) then pushes out the smaller.
    const Case cases[] = {
        {0, {{'b', 5}, {'c', 1}}},
        {5, {{'a', 5}, {'c', 1}}}, // a tie: the updated 'a' is indexed after 'b'
        {20, {{'a', 20}, {'c', 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nNewValueOfA);
        limitedmap<char, int> map(3);
        map.insert(std::make_pair('a', 10));
        map.insert(std::make_pair('b', 5));
        // Entries are ordered by value in a separate index, so the value has to change through
        // update; with 0, a becomes the next to go instead of b.
        map.update(map.find('a'), c.nNewValueOfA);
        EXPECT_EQ(map.find('a')->second, c.nNewValueOfA);
        map.insert(std::make_pair('c', 1));
        EXPECT_EQ(Contents(map), c.expected);
    }
}

// The erase has to find a under its new value 3, not under 10. The room it frees lets b, c and d
// stay together below the maximum of 4, and e then pushes out b, the smallest.
TEST(LimitedmapTests, UpdatedEntryCanBeErased)
{
    limitedmap<char, int> map(4);
    map.insert(std::make_pair('a', 10));
    map.insert(std::make_pair('b', 5));
    map.update(map.find('a'), 3);
    map.erase('a');
    map.insert(std::make_pair('c', 7));
    map.insert(std::make_pair('d', 8));
    EXPECT_EQ(Contents(map), (CharMap{{'b', 5}, {'c', 7}, {'d', 8}}));
    map.insert(std::make_pair('e', 9));
    EXPECT_EQ(Contents(map), (CharMap{{'c', 7}, {'d', 8}, {'e', 9}}));
}

namespace {

// Breaks the value index on purpose.
class CorruptibleMap : public limitedmap<char, int>
{
public:
    CorruptibleMap() : limitedmap<char, int>(10) {}
    // Leaves the entries in place and empties only the index, so the next erase or update finds a
    // key without its record.
    void DropIndex() { rmap.clear(); }
};

} // namespace

TEST(LimitedmapDeathTest, InconsistentValueIndexIsAnAssertion)
{
    // The map is built inside the statement because a death test runs it in a child process; the
    // abort leaves the parent free to go on to the second check.
    EXPECT_DEATH(
        {
            CorruptibleMap map;
            map.insert(std::make_pair('a', 1));
            map.DropIndex();
            map.erase('a');
        },
        "limitedmap.h.*0");
    EXPECT_DEATH(
        {
            CorruptibleMap map;
            map.insert(std::make_pair('a', 1));
            map.DropIndex();
            map.update(map.find('a'), 2);
        },
        "limitedmap.h.*0");
}
