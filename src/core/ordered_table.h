#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvane {

// A table keyed by text that iterates in insertion order. Replacing the value
// of an existing key keeps the key's place; erasing and lookup are O(1). The
// index refers to the keys held in the items, so each key is stored once.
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
    OrderedTable(OrderedTable&&) noexcept = default;
    OrderedTable& operator=(OrderedTable&&) noexcept = default;

    // Inserts at the end, or replaces in place when the key is present.
    V& set(const std::string& key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->second = std::move(value);
            return it->second->second;
        }
        items_.emplace_back(key, std::move(value));
        auto last = std::prev(items_.end());
        index_.emplace(std::string_view(last->first), last);
        return last->second;
    }

    V* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    bool erase(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        const iterator item = it->second;
        index_.erase(it);
        items_.erase(item);
        return true;
    }

    // Replaces the content with `items`, in their order. A key that repeats
    // keeps its first place and takes the later value, as set() would. The
    // index is made after the items: a table filled this way allocates its
    // one large block (the index's buckets) last, which lets the C library
    // hand the items the small blocks that the previous table of the same
    // shape freed, instead of first merging all of those.
    void assign(container items) {
        clear();
        items_ = std::move(items);
        index_.reserve(items_.size());
        for (auto it = items_.begin(); it != items_.end();) {
            const auto [place, added] = index_.emplace(std::string_view(it->first), it);
            if (added) {
                ++it;
            } else {
                place->second->second = std::move(it->second);
                it = items_.erase(it);
            }
        }
    }

    void clear() {
        items_.clear();
        index_.clear();
    }
    // Room in the index for `count` keys, so that filling the table rehashes once.
    void reserve(std::size_t count) { index_.reserve(count); }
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
    void copy_from(const OrderedTable& other) {
        for (const auto& kv : other.items_) set(kv.first, kv.second);
    }

    container items_;
    std::unordered_map<std::string_view, iterator> index_;
};

}  // namespace sorvane
