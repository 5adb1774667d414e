// plumex::Vector: the library's growable array with optional results.
//
// A thin layer over std::vector that mirrors the element count and the
// storage capacity in two public counters. No operation fails or stops the
// program: an index or an empty vector that does not fit an operation gives
// an absent result, and an insertion past the end is an append.
#if __cplusplus < 202002L
#error "plumex/vector.h needs C++20 or later: compile with -std=c++20"
#elif !defined(PLUMEX_SRC_VECTOR_H)
#define PLUMEX_SRC_VECTOR_H
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace plumex {

/// Counter: a read-only count kept by a Vector.
///
/// It reads like a plain number (`v.size == 2`, `std::uint64_t n = v.size`)
/// and is also callable, so `v.size()` works as the operation of the same
/// name. Only its Vector writes it.
class Counter {
public:
    constexpr Counter() noexcept = default;

    /// The count.
    constexpr std::uint64_t operator()() const noexcept { return value_; }
    /// The count, for direct reads of the field.
    constexpr operator std::uint64_t() const noexcept { return value_; }

    /// Compares with any integer by value, without signed/unsigned surprises.
    template <std::integral I>
    friend constexpr bool operator==(Counter left, I right) noexcept {
        return std::cmp_equal(left.value_, right);
    }
    friend constexpr bool operator==(Counter left, Counter right) noexcept = default;

    friend std::ostream& operator<<(std::ostream& out, Counter counter) {
        return out << counter.value_;
    }

private:
    template <class T>
    friend class Vector;

    constexpr explicit Counter(std::uint64_t value) noexcept : value_(value) {}

    std::uint64_t value_ = 0;
};

/// Vector<T>: a contiguous array of T, front at index 0.
///
/// Invariant, re-established at the end of every operation: `size` equals
/// `data.size()` and `capacity` equals `data.capacity()`. `data` is public so
/// that callers can look at the storage; changing it directly bypasses the
/// counters, so the bounds checks below consult `data` itself and stay safe.
///
/// `size` and `capacity` read as numbers (`v.size == 2`) and also work as
/// calls (`v.size()`). Lookups give a pointer to the element, null when it is
/// absent; removals give a std::optional holding the element.
///
/// The vector owns its elements: insertions take values over, `pop_back` and
/// `remove_at_index` hand them back, destruction destroys what is left.
/// Storage grows geometrically (the standard array at least doubles), so n
/// appends cost O(n); only `release` gives storage back.
template <class T>
class Vector {
public:
    Counter capacity;     ///< How many elements the storage holds without growing.
    Counter size;         ///< How many elements the vector holds.
    std::vector<T> data;  ///< The elements, front first.

    /// An empty vector without storage.
    Vector() noexcept = default;

    /// create: an empty vector with room for exactly `capacity` elements;
    /// takes no storage when `capacity` is 0. A capacity that cannot be
    /// had (beyond the address space, or with memory exhausted) leaves the
    /// vector without storage; it still works and grows on demand.
    static Vector create(std::uint64_t capacity) {
        Vector vector;
        vector.reserve(capacity);
        return vector;
    }

    /// A vector that takes over `storage`, its elements and its capacity.
    explicit Vector(std::vector<T>&& storage) noexcept : data(std::move(storage)) { sync(); }

    Vector(const Vector& other) : data(other.data) { sync(); }
    Vector(Vector&& other) noexcept : data(std::move(other.data)) {
        sync();
        other.sync();
    }
    Vector& operator=(const Vector& other) {
        std::vector<T> copy(other.data);
        data.swap(copy);
        sync();
        return *this;
    }
    Vector& operator=(Vector&& other) noexcept {
        // Take the new elements before dropping the old ones: `other` may
        // live inside one of the old elements.
        std::vector<T> taken(std::move(other.data));
        other.sync();
        data.swap(taken);
        sync();
        return *this;
    }
    ~Vector() = default;

    /// release: destroys every element and gives all storage back; the
    /// vector stays usable and grows again from no storage.
    void release() noexcept {
        std::vector<T>().swap(data);
        sync();
    }

    /// push_back: appends `value`.
    void push_back(T&& value) {
        data.push_back(std::move(value));
        sync();
    }
    void push_back(const T& value) {
        data.push_back(value);
        sync();
    }

    /// get_element_at: the element at `index`; null when `index` >= size.
    const T* get_element_at(std::uint64_t index) const noexcept {
        return index < data.size() ? &data[index] : nullptr;
    }

    /// pop_back: removes the back element and hands it over; absent, with
    /// the vector unchanged, when the vector is empty.
    std::optional<T> pop_back() {
        if (data.empty()) return std::nullopt;
        std::optional<T> value(std::move(data.back()));
        data.pop_back();
        sync();
        return value;
    }

    /// push_front: inserts `value` at index 0; O(size) moves.
    void push_front(T&& value) {
        data.insert(data.begin(), std::move(value));
        sync();
    }
    void push_front(const T& value) { push_front(T(value)); }

    /// top_front: the front element; null when the vector is empty.
    const T* top_front() const noexcept { return data.empty() ? nullptr : &data.front(); }

    /// top_back: the back element; null when the vector is empty.
    const T* top_back() const noexcept { return data.empty() ? nullptr : &data.back(); }

    /// insert_at_index: inserts `value` before the element at `index`, moving
    /// it and all behind it one place back; when `index` >= size this is
    /// exactly push_back(value).
    void insert_at_index(T&& value, std::uint64_t index) {
        if (index < data.size()) {
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
        } else {
            data.push_back(std::move(value));
        }
        sync();
    }
    void insert_at_index(const T& value, std::uint64_t index) { insert_at_index(T(value), index); }

    /// remove_at_index: removes the element at `index`, closes the gap and
    /// hands the element over; absent, with the vector unchanged, when
    /// `index` >= size.
    std::optional<T> remove_at_index(std::uint64_t index) {
        if (index >= data.size()) return std::nullopt;
        auto where = data.begin() + static_cast<std::ptrdiff_t>(index);
        std::optional<T> value(std::move(*where));
        data.erase(where);
        sync();
        return value;
    }

    /// emplace_back: appends an element made in place from `arguments`.
    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        T& element = data.emplace_back(std::forward<Arguments>(arguments)...);
        sync();
        return element;
    }

    /// reserve: makes room for at least `capacity` elements in one step, so
    /// that a caller who knows how many elements follow avoids regrowing.
    /// Room that cannot be had is not taken, and nothing else changes.
    void reserve(std::uint64_t capacity) noexcept {
        if (capacity > data.max_size()) return;
        try {
            data.reserve(static_cast<std::size_t>(capacity));
        } catch (const std::bad_alloc&) {
            return;
        }
        sync();
    }

private:
    /// sync: copies the storage's length and capacity into the public counters.
    void sync() noexcept {
        size = Counter(data.size());
        capacity = Counter(data.capacity());
    }
};

}  // namespace plumex

#endif  // PLUMEX_SRC_VECTOR_H
