// A map that forgets its lowest-valued entries beyond a maximum size.
#ifndef QUILLMARK_SUPPORT_LIMITEDMAP_H
#define QUILLMARK_SUPPORT_LIMITEDMAP_H

#include <cassert>
#include <cstddef>
#include <map>
#include <utility>

// Values can only be changed through update(), which keeps the value index in
// step; iteration is therefore read-only. No lock: the owner guards each
// instance.
template <typename K, typename V>
class limitedmap
{
public:
    typedef K key_type;
    typedef V mapped_type;
    typedef std::pair<const key_type, mapped_type> value_type;
    typedef typename std::map<K, V>::const_iterator const_iterator;
    typedef const_iterator iterator;
    typedef typename std::map<K, V>::size_type size_type;

protected:
    typedef typename std::map<K, V>::iterator map_iterator;
    typedef std::multimap<V, map_iterator> ValueIndex;
    typedef typename ValueIndex::iterator index_iterator;

    std::map<K, V> map;
    // Value -> entry; among equal values, in insertion order.
    ValueIndex rmap;
    size_type nMaxSize;

    // The value-index record of an entry; an entry without one is a broken
    // invariant.
    index_iterator FindIndexRecord(map_iterator itTarget)
    {
        std::pair<index_iterator, index_iterator> range = rmap.equal_range(itTarget->second);
        for (index_iterator it = range.first; it != range.second; ++it)
            if (it->second == itTarget)
                return it;
        assert(0);
        return rmap.end();
    }

    // Drops the value-index record of an entry; false, with nothing done,
    // where the invariant is broken.
    bool EraseIndexRecord(map_iterator itTarget)
    {
        index_iterator itIndex = FindIndexRecord(itTarget);
        if (itIndex == rmap.end())
            return false;
        rmap.erase(itIndex);
        return true;
    }

public:
    // A maximum size of 0 sets no bound.
    explicit limitedmap(size_type nMaxSizeIn = 0) : nMaxSize(nMaxSizeIn) {}

    // The value index points into the map: a copy would point into the
    // original.
    limitedmap(const limitedmap&) = delete;
    limitedmap& operator=(const limitedmap&) = delete;

    const_iterator begin() const { return map.begin(); }
    const_iterator end() const { return map.end(); }
    size_type size() const { return map.size(); }
    bool empty() const { return map.empty(); }
    const_iterator find(const key_type& k) const { return map.find(k); }
    size_type count(const key_type& k) const { return map.count(k); }
    size_type max_size() const { return nMaxSize; }

    // A key already present keeps its old value. A new key that brings the
    // map to its maximum size pushes out the lowest-valued older entry, so
    // the map holds at most nMaxSize - 1 entries after an insertion (with a
    // maximum of 1, only the newest entry).
    std::pair<const_iterator, bool> insert(const value_type& x)
    {
        std::pair<map_iterator, bool> ret = map.insert(x);
        if (ret.second) {
            while (nMaxSize && map.size() >= nMaxSize && !rmap.empty()) {
                map.erase(rmap.begin()->second);
                rmap.erase(rmap.begin());
            }
            rmap.insert(std::make_pair(x.second, ret.first));
        }
        return std::pair<const_iterator, bool>(ret.first, ret.second);
    }

    void erase(const key_type& k)
    {
        map_iterator itTarget = map.find(k);
        if (itTarget == map.end() || !EraseIndexRecord(itTarget))
            return;
        map.erase(itTarget);
    }

    void update(const_iterator itIn, const mapped_type& v)
    {
        // An empty erase turns the position into a mutable one in constant time.
        map_iterator itTarget = map.erase(itIn, itIn);
        if (itTarget == map.end() || !EraseIndexRecord(itTarget))
            return;
        itTarget->second = v;
        rmap.insert(std::make_pair(v, itTarget));
    }
};

#endif
