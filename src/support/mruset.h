// A set that forgets its oldest entries beyond a maximum size.
#ifndef QUILLMARK_SUPPORT_MRUSET_H
#define QUILLMARK_SUPPORT_MRUSET_H

#include <cstddef>
#include <deque>
#include <set>
#include <utility>

// Bounds what a peer can make us remember. Age is the time of the first
// insertion: re-inserting a known entry does not make it younger. No lock:
// the owner guards each instance.
template <typename T>
class mruset
{
public:
    typedef T key_type;
    typedef T value_type;
    typedef typename std::set<T>::const_iterator const_iterator;
    typedef const_iterator iterator;
    typedef typename std::set<T>::size_type size_type;

protected:
    std::set<T> set;
    std::deque<T> queue;
    size_type nMaxSize;

public:
    // A maximum size of 0 sets no bound.
    explicit mruset(size_type nMaxSizeIn = 0) : nMaxSize(nMaxSizeIn) {}

    iterator begin() const { return set.begin(); }
    iterator end() const { return set.end(); }
    size_type size() const { return set.size(); }
    bool empty() const { return set.empty(); }
    iterator find(const key_type& k) const { return set.find(k); }
    size_type count(const key_type& k) const { return set.count(k); }

    void clear()
    {
        set.clear();
        queue.clear();
    }

    std::pair<iterator, bool> insert(const key_type& x)
    {
        std::pair<typename std::set<T>::iterator, bool> ret = set.insert(x);
        if (ret.second) {
            if (nMaxSize && queue.size() == nMaxSize) {
                set.erase(queue.front());
                queue.pop_front();
            }
            queue.push_back(x);
        }
        return std::pair<iterator, bool>(ret.first, ret.second);
    }

    size_type max_size() const { return nMaxSize; }

    // Changing the bound drops the oldest entries beyond the new one.
    size_type max_size(size_type s)
    {
        if (s)
            while (queue.size() > s) {
                set.erase(queue.front());
                queue.pop_front();
            }
        nMaxSize = s;
        return nMaxSize;
    }
};

#endif
