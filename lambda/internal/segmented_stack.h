// A stack kept in fixed-size segments: growing never moves what is already
// there, and a segment stays once made, so a stack that grows deep, shrinks
// and grows again reuses the same memory instead of faulting in fresh pages.
#ifndef LAMBDA_INTERNAL_SEGMENTED_STACK_H
#define LAMBDA_INTERNAL_SEGMENTED_STACK_H
#include <cstddef>
#include <memory>
#include <vector>

namespace lambda::internal {

/// SegmentedStack: a stack of trivially copyable T with stable elements.
template <class T>
class SegmentedStack {
public:
    void push_back(const T& value) {
        if (size_ == segments_.size() * SEGMENT) {
            segments_.push_back(std::make_unique_for_overwrite<T[]>(SEGMENT));
        }
        (*this)[size_++] = value;
    }
    void pop_back() { --size_; }
    T& back() { return (*this)[size_ - 1]; }
    /// operator[]: the element i places above the bottom.
    T& operator[](size_t i) { return segments_[i / SEGMENT][i % SEGMENT]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    static constexpr size_t SEGMENT = 1024;  // a power of two, so that indexing is shifts

    std::vector<std::unique_ptr<T[]>> segments_;
    size_t size_ = 0;
};

}  // namespace lambda::internal

#endif  // LAMBDA_INTERNAL_SEGMENTED_STACK_H
