// A table of values by 16-bit key, such as the message identifiers of a protocol that numbers its
// messages one after the other: the key picks a page of 64 slots and a slot in it, so a lookup
// costs two indexings, an entry no allocation of its own, and a page is made when the first of
// its keys comes and given back when the last one goes. A std::map would hold a node per entry
// and walk a tree of them; an open table would move all its entries, and change a block as large
// as the largest burst, each time a burst of messages comes and drains.
//
// The last few pages given back are kept for the next ones made: identifiers come one after the
// other, so a stream of messages answered as they go fills pages while it empties those before,
// and would otherwise allocate and free a page every 64 messages (on two threads, a block the
// heap takes back from another thread's arena). The answers come in batches, so several pages
// empty at once before the next ones are needed.
//
// Memory: 8 KB of page index once a first entry came, a page (64 slots) for each range of 64
// keys holding entries, and at most kSparePages empty pages kept. Values never move: a pointer
// from Find, Emplace or FindOrMake holds until that entry is erased.
//
// Nothing here locks; the table belongs to the caller.
#pragma once

#include <bitset>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace UtilsCpp {

template <class V> class MessageIdTable {
public:
    static constexpr int kMaxKey = 0xFFFF;

    MessageIdTable() = default;
    ~MessageIdTable() { Clear(); }
    MessageIdTable(const MessageIdTable&) = delete;
    MessageIdTable& operator=(const MessageIdTable&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Pages holding entries (for tests and memory figures; the empty ones kept are not counted).
    size_t Pages() const { return m_pages; }

    // Null when absent (and for a key outside 0 to kMaxKey).
    V* Find(int key) {
        if (key < 0 || key > kMaxKey || !m_index)
            return nullptr;
        Page* page = m_index[Index(key)];
        if (page == nullptr || !page->used.test(Slot(key)))
            return nullptr;
        return page->At(Slot(key));
    }

    // The value of the key, made from `value` when absent; second is true when it was made.
    // std::out_of_range for a key outside 0 to kMaxKey.
    std::pair<V*, bool> Emplace(int key, V&& value) {
        return FindOrMake(key, [&value]() -> V&& { return std::move(value); });
    }

    // The value of the key, made in place from make() only when absent (one look-up either way);
    // second is true when it was made. std::out_of_range for a key outside 0 to kMaxKey.
    template <class Make> std::pair<V*, bool> FindOrMake(int key, Make&& make) {
        if (key < 0 || key > kMaxKey)
            throw std::out_of_range("MessageIdTable: key out of range");
        if (!m_index)
            m_index = std::make_unique<Page*[]>(kPageCount); // all null
        Page*& page = m_index[Index(key)];
        if (page == nullptr) {
            page = m_spareCount != 0 ? m_spares[--m_spareCount] : new Page;
            ++m_pages;
        } else if (page->used.test(Slot(key))) {
            return {page->At(Slot(key)), false};
        }
        V* made = new (page->At(Slot(key))) V(make());
        page->used.set(Slot(key));
        ++m_size;
        return {made, true};
    }

    // False when the key was absent.
    bool Erase(int key) {
        if (Find(key) == nullptr)
            return false;
        EraseAt(Index(key), Slot(key));
        return true;
    }

    // Calls f(key, value) for every entry, in the order of the keys; f must not change the table.
    template <class F> void ForEach(F&& f) {
        for (size_t p = 0; m_index && p < kPageCount; ++p) {
            Page* page = m_index[p];
            for (size_t s = 0; page != nullptr && s < kPageSlots; ++s)
                if (page->used.test(s))
                    f(Key(p, s), *page->At(s));
        }
    }

    // Removes the entries for which pred(key, value) is true (called once for each entry, in the
    // order of the keys); returns how many.
    template <class P> size_t EraseIf(P&& pred) {
        size_t erased = 0;
        for (size_t p = 0; m_index && p < kPageCount; ++p) {
            for (size_t s = 0; m_index[p] != nullptr && s < kPageSlots; ++s) {
                if (m_index[p]->used.test(s) && pred(Key(p, s), *m_index[p]->At(s))) {
                    EraseAt(p, s); // may give the page back
                    ++erased;
                }
            }
        }
        return erased;
    }

    void Clear() {
        for (size_t p = 0; m_index && p < kPageCount; ++p) {
            Page* page = m_index[p];
            if (page == nullptr)
                continue;
            for (size_t s = 0; s < kPageSlots; ++s)
                if (page->used.test(s))
                    page->At(s)->~V();
            delete page;
            m_index[p] = nullptr;
        }
        while (m_spareCount != 0)
            delete m_spares[--m_spareCount];
        m_index.reset();
        m_pages = 0;
        m_size = 0;
    }

private:
    static constexpr size_t kPageSlots = 64;
    static constexpr size_t kPageCount = (static_cast<size_t>(kMaxKey) + 1) / kPageSlots;
    // Enough for a lag of 1024 messages between hand-over and answer.
    static constexpr size_t kSparePages = 16;

    struct Page {
        std::bitset<kPageSlots> used;
        alignas(V) unsigned char storage[kPageSlots][sizeof(V)];
        V* At(size_t slot) { return std::launder(reinterpret_cast<V*>(storage[slot])); }
    };

    static size_t Index(int key) { return static_cast<size_t>(key) / kPageSlots; }
    static size_t Slot(int key) { return static_cast<size_t>(key) % kPageSlots; }
    static int Key(size_t page, size_t slot) { return static_cast<int>(page * kPageSlots + slot); }

    void EraseAt(size_t p, size_t s) {
        Page*& page = m_index[p];
        page->At(s)->~V();
        page->used.reset(s);
        --m_size;
        if (page->used.none()) {
            if (m_spareCount < kSparePages)
                m_spares[m_spareCount++] = page; // every slot destroyed: ready for any range of keys
            else
                delete page;
            page = nullptr;
            --m_pages;
        }
    }

    std::unique_ptr<Page*[]> m_index;
    Page* m_spares[kSparePages] = {}; // empty pages given back, for the next ones made
    size_t m_spareCount = 0;
    size_t m_pages = 0;
    size_t m_size = 0;
};

} // namespace UtilsCpp
