#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane {

// A table keyed by text that iterates in insertion order. Replacing the value
// of an existing key keeps the key's place; erasing and lookup are O(1). The
// items are list nodes, so a reference to a value stays valid until its key
// is erased. The index is one open-addressing array of slots that refer to
// the items (each key is stored once, in its item): filling a table costs
// one allocation for the index, not one per key.
template <class V>
class OrderedTable {
public:
    using value_type = std::pair<std::string, V>;
    using container = std::list<value_type>;
    using iterator = typename container::iterator;
    using const_iterator = typename container::const_iterator;

    OrderedTable() = default;
    OrderedTable(const OrderedTable& other) { copy_from(other); }
    OrderedTable& operator=(const OrderedTable& other) {
        if (this != &other) {
            clear();
            copy_from(other);
        }
        return *this;
    }
    OrderedTable(OrderedTable&& other) noexcept
        : slots_(std::move(other.slots_)), items_(std::move(other.items_)) {
        other.slots_.clear();
        other.items_.clear();
    }
    OrderedTable& operator=(OrderedTable&& other) noexcept {
        if (this != &other) {
            release();
            slots_ = std::move(other.slots_);
            items_ = std::move(other.items_);
            other.slots_.clear();
            other.items_.clear();
        }
        return *this;
    }
    ~OrderedTable() { release(); }

    // Inserts at the end, or replaces in place when the key is present.
    V& set(const std::string& key, V value) {
        const std::size_t hash = hash_of(key);
        const std::size_t at = find_slot(key, hash);
        if (at != npos) {
            slots_[at].item->second = std::move(value);
            return slots_[at].item->second;
        }
        grow_for(items_.size() + 1);
        items_.emplace_back(key, std::move(value));
        auto last = std::prev(items_.end());
        place(hash, last);
        return last->second;
    }

    V* find(const std::string& key) {
        const std::size_t at = find_slot(key, hash_of(key));
        return at == npos ? nullptr : &slots_[at].item->second;
    }
    const V* find(const std::string& key) const {
        const std::size_t at = find_slot(key, hash_of(key));
        return at == npos ? nullptr : &slots_[at].item->second;
    }
    bool contains(const std::string& key) const { return find(key) != nullptr; }

    bool erase(const std::string& key) {
        const std::size_t at = find_slot(key, hash_of(key));
        if (at == npos) return false;
        const iterator item = slots_[at].item;
        vacate(at);
        items_.erase(item);
        return true;
    }

    // Replaces the content with `items`, in their order. A key that repeats
    // keeps its first place and takes the later value, as set() would.
    void assign(container items) {
        clear();
        items_ = std::move(items);
        if (items_.empty()) return;
        slots_.assign(capacity_for(items_.size()), Slot{});
        for (auto it = items_.begin(); it != items_.end();) {
            const std::size_t hash = hash_of(it->first);
            const std::size_t at = find_slot(it->first, hash);
            if (at != npos) {
                slots_[at].item->second = std::move(it->second);
                it = items_.erase(it);
            } else {
                place(hash, it);
                ++it;
            }
        }
    }

    void clear() { release(); }
    // Room in the index for `count` keys, so that filling the table grows it once.
    void reserve(std::size_t count) { grow_for(count); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& kv : items_) out.push_back(kv.first);
        return out;
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

private:
    // A slot with hash 0 is empty; hash_of never gives 0.
    struct Slot {
        std::size_t hash = 0;
        iterator item{};
    };

    static std::size_t hash_of(std::string_view key) {
        const std::size_t hash = std::hash<std::string_view>{}(key);
        return hash ? hash : 1;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The slot that holds `key`, or npos.
    std::size_t find_slot(std::string_view key, std::size_t hash) const {
        if (slots_.empty()) return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.hash == 0) return npos;
            if (slot.hash == hash && slot.item->first == key) return i;
        }
    }

    // Puts an item whose key is not in the index into the first free slot
    // of its probe sequence; the index has room (grow_for).
    void place(std::size_t hash, iterator item) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].hash != 0) i = (i + 1) & mask;
        slots_[i] = Slot{hash, item};
    }

    // Empties slot `hole` and moves the later slots of its run back, so that
    // every key stays reachable from its home slot without tombstones.
    void vacate(std::size_t hole) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t next = (hole + 1) & mask; slots_[next].hash != 0; next = (next + 1) & mask) {
            const std::size_t home = slots_[next].hash & mask;
            // The slot at `next` may fill the hole when its home does not lie
            // cyclically after the hole and up to `next`.
            const bool home_after_hole = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            if (!home_after_hole) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = Slot{};
    }

    // At most half of the slots are used: a power of two of at least 16.
    static std::size_t capacity_for(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        return capacity;
    }

    // Room for `count` keys; growing places every item anew.
    void grow_for(std::size_t count) {
        if (count * 2 <= slots_.size()) return;
        slots_.assign(capacity_for(count), Slot{});
        for (auto it = items_.begin(); it != items_.end(); ++it) place(hash_of(it->first), it);
    }

    // The items go from the last to the first, the index after them. A table
    // released this way hands its blocks back to the C library in the
    // reverse order of their making, and the library's free lists give out
    // the most recently freed block first: the next table of the same shape
    // gets its blocks in the order it makes them, walking memory forward
    // instead of gathering them from wherever the last one left them. The
    // index's one large block goes last, after all the small ones are free.
    void release() noexcept {
        while (!items_.empty()) items_.pop_back();
        std::vector<Slot>().swap(slots_);
    }

    void copy_from(const OrderedTable& other) {
        grow_for(other.items_.size());
        for (const auto& kv : other.items_) set(kv.first, kv.second);
    }

    std::vector<Slot> slots_;
    container items_;
};

}  // namespace sorvane
