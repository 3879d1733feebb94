// Page-locked and wiping allocators for secrets and stream buffers.
#ifndef QUILLMARK_SUPPORT_ALLOCATORS_H
#define QUILLMARK_SUPPORT_ALLOCATORS_H

#include <openssl/crypto.h>

#include <boost/thread/mutex.hpp>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// Counts, per page, the live locked ranges that touch it, so that a page
// shared by several secrets stays locked until the last one is released.
template <class Locker>
class LockedPageManagerBase
{
public:
    explicit LockedPageManagerBase(size_t page_size_in) : page_size(page_size_in)
    {
        // Spaced so that a failure reads "!(page_size & (page_size-1))".
        assert(!(page_size & (page_size-1)));
        page_mask = ~(page_size - 1);
    }

    LockedPageManagerBase(const LockedPageManagerBase&) = delete;
    LockedPageManagerBase& operator=(const LockedPageManagerBase&) = delete;

    void LockRange(void* p, size_t size)
    {
        boost::mutex::scoped_lock lock(mutex);
        if (!size)
            return;
        const size_t base_addr = reinterpret_cast<size_t>(p);
        const size_t start_page = base_addr & page_mask;
        const size_t end_page = (base_addr + size - 1) & page_mask;
        for (size_t page = start_page; page <= end_page; page += page_size) {
            Histogram::iterator it = histogram.find(page);
            if (it == histogram.end()) {
                // A page the system refuses to lock is still counted.
                locker.Lock(reinterpret_cast<const void*>(page), page_size);
                histogram.insert(std::make_pair(page, 1));
            } else {
                it->second += 1;
            }
        }
    }

    void UnlockRange(void* p, size_t size)
    {
        boost::mutex::scoped_lock lock(mutex);
        if (!size)
            return;
        const size_t base_addr = reinterpret_cast<size_t>(p);
        const size_t start_page = base_addr & page_mask;
        const size_t end_page = (base_addr + size - 1) & page_mask;
        for (size_t page = start_page; page <= end_page; page += page_size) {
            Histogram::iterator it = histogram.find(page);
            assert(it != histogram.end());
            it->second -= 1;
            if (it->second == 0) {
                locker.Unlock(reinterpret_cast<const void*>(page), page_size);
                histogram.erase(it);
            }
        }
    }

    // Number of pages currently locked.
    int GetLockedPageCount()
    {
        boost::mutex::scoped_lock lock(mutex);
        return (int)histogram.size();
    }

protected:
    Locker locker;

private:
    boost::mutex mutex;
    size_t page_size, page_mask;
    typedef std::map<size_t, int> Histogram;
    Histogram histogram;
};

class MemoryPageLocker
{
public:
    bool Lock(const void* addr, size_t len) { return mlock(addr, len) == 0; }
    bool Unlock(const void* addr, size_t len) { return munlock(addr, len) == 0; }
};

// The process-wide manager. It is built on first use and never destroyed, so
// a secret released during exit (by another static's destructor) still finds
// its pages in the histogram.
class LockedPageManager : public LockedPageManagerBase<MemoryPageLocker>
{
public:
    static LockedPageManager& Instance()
    {
        static LockedPageManager* instance = new LockedPageManager();
        return *instance;
    }

private:
    LockedPageManager() : LockedPageManagerBase<MemoryPageLocker>(sysconf(_SC_PAGESIZE)) {}
};

// Page-lock one object's bytes (a key's secret).
template <typename T>
void LockObject(const T& t)
{
    LockedPageManager::Instance().LockRange((void*)(&t), sizeof(T));
}

// Wipe one object's bytes, then drop its page lock.
template <typename T>
void UnlockObject(const T& t)
{
    OPENSSL_cleanse((void*)(&t), sizeof(T));
    LockedPageManager::Instance().UnlockRange((void*)(&t), sizeof(T));
}

// Allocator for secrets: the block is page-locked while allocated and wiped
// before it is freed. Base is the stateless allocator that provides the
// memory; only tests pick another one, to look at a block as it is freed.
template <typename T, typename Base = std::allocator<T> >
struct secure_allocator {
    typedef T value_type;

    secure_allocator() noexcept {}
    template <typename U, typename BaseU>
    secure_allocator(const secure_allocator<U, BaseU>&) noexcept {}

    template <typename U>
    struct rebind {
        typedef secure_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U> > other;
    };

    T* allocate(std::size_t n)
    {
        T* p = Base().allocate(n);
        if (p != nullptr)
            LockedPageManager::Instance().LockRange(p, sizeof(T) * n);
        return p;
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr) {
            OPENSSL_cleanse(p, sizeof(T) * n);
            LockedPageManager::Instance().UnlockRange(p, sizeof(T) * n);
        }
        Base().deallocate(p, n);
    }
};

template <typename T, typename BT, typename U, typename BU>
bool operator==(const secure_allocator<T, BT>&, const secure_allocator<U, BU>&) { return true; }
template <typename T, typename BT, typename U, typename BU>
bool operator!=(const secure_allocator<T, BT>&, const secure_allocator<U, BU>&) { return false; }

// Allocator for buffers that may hold key material: wiped before release,
// not locked. Base as for secure_allocator.
template <typename T, typename Base = std::allocator<T> >
struct zero_after_free_allocator {
    typedef T value_type;

    zero_after_free_allocator() noexcept {}
    template <typename U, typename BaseU>
    zero_after_free_allocator(const zero_after_free_allocator<U, BaseU>&) noexcept {}

    template <typename U>
    struct rebind {
        typedef zero_after_free_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U> > other;
    };

    T* allocate(std::size_t n) { return Base().allocate(n); }

    void deallocate(T* p, std::size_t n) noexcept
    {
        if (p != nullptr)
            OPENSSL_cleanse(p, sizeof(T) * n);
        Base().deallocate(p, n);
    }
};

template <typename T, typename BT, typename U, typename BU>
bool operator==(const zero_after_free_allocator<T, BT>&, const zero_after_free_allocator<U, BU>&) { return true; }
template <typename T, typename BT, typename U, typename BU>
bool operator!=(const zero_after_free_allocator<T, BT>&, const zero_after_free_allocator<U, BU>&) { return false; }

typedef std::vector<unsigned char, secure_allocator<unsigned char> > SecureBytes;

typedef std::basic_string<char, std::char_traits<char>, secure_allocator<char> > SecureStringBase;

// A string for pass phrases. A plain basic_string keeps short texts inside
// the string object itself, outside the locked block and never wiped: every
// constructor therefore moves the storage into the allocation first, and the
// destructor wipes the inline buffer in case a moved-from or shrunk object
// fell back to it.
class SecurePassphrase : public SecureStringBase
{
public:
    SecurePassphrase() { ReserveAllocated(0); }
    SecurePassphrase(const char* psz)
    {
        const size_type n = traits_type::length(psz);
        ReserveAllocated(n);
        append(psz, n);
    }
    SecurePassphrase(const char* p, size_type n)
    {
        ReserveAllocated(n);
        append(p, n);
    }
    template <typename InputIt,
        typename = typename std::enable_if<std::is_convertible<
            typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>::value>::type>
    SecurePassphrase(InputIt first, InputIt last)
    {
        ReserveAllocated(0);
        append(first, last);
    }
    SecurePassphrase(const SecureStringBase& str)
    {
        ReserveAllocated(str.size());
        append(str);
    }
    SecurePassphrase(const SecurePassphrase& str) : SecureStringBase()
    {
        ReserveAllocated(str.size());
        append(str);
    }
    SecurePassphrase(SecurePassphrase&& str) noexcept : SecureStringBase(std::move(str)) {}

    ~SecurePassphrase()
    {
        if (IsInline()) {
            resize(capacity());
            OPENSSL_cleanse(&(*this)[0], size());
        }
    }

    using SecureStringBase::operator=;
    SecurePassphrase& operator=(const SecurePassphrase& str)
    {
        if (this != &str)
            assign(str);
        return *this;
    }
    SecurePassphrase& operator=(SecurePassphrase&& str) noexcept
    {
        SecureStringBase::operator=(std::move(str));
        return *this;
    }

    // Whether the characters sit in the object's own inline buffer instead
    // of the locked allocation.
    bool IsInline() const
    {
        const std::uintptr_t pData = reinterpret_cast<std::uintptr_t>(data());
        const std::uintptr_t pThis = reinterpret_cast<std::uintptr_t>(this);
        return pData >= pThis && pData < pThis + sizeof(*this);
    }

private:
    void ReserveAllocated(size_type n)
    {
        if (n <= capacity())
            n = capacity() + 1;
        reserve(n);
    }
};

#endif
