/*
 * A single mutex guards the deque, so each call sees and changes the queue as a whole. Items are
 * moved in on push and moved out on pop, so T only needs to be movable.
 */
#pragma once
// Unbounded FIFO between threads: push never blocks, try_pop never waits.
#include <deque>
#include <mutex>
#include <optional>

namespace tactline {

template <typename T>
class SafeQueue {
public:
    void push(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(value));
    }

    std::optional<T> try_pop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // Takes the front item only if `wanted(item)` holds.
    template <typename Pred>
    std::optional<T> try_pop_if(Pred wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty() || !wanted(items_.front())) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    // The answer is a snapshot; another thread may push or pop before the caller uses it.
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.empty();
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }

private:
    // Mutable so that the const empty() can lock it.
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace tactline
