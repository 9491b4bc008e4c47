#pragma once
// A ring of interleaved float frames between one writing thread and one
// reading audio callback, without a lock: the writer only moves the write
// count, the reader only the read count, and neither ever waits for the other.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace tactline {

class SampleRing {
public:
    SampleRing(size_t capacity_frames, int channels)
        : data_(capacity_frames * static_cast<size_t>(channels)),
          capacity_(capacity_frames),
          channels_(static_cast<size_t>(channels)) {}

    size_t capacity() const { return capacity_; }
    // Frames written and not yet read.
    size_t fill() const { return written_.load() - read_.load(); }

    // Takes as many of `n` frames as there is room for; returns how many.
    size_t write(const float* frames, size_t n) {
        const size_t written = written_.load(std::memory_order_relaxed);
        const size_t room = capacity_ - (written - read_.load(std::memory_order_acquire));
        const size_t count = std::min(n, room);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = ((written + i) % capacity_) * channels_;
            std::copy_n(frames + i * channels_, channels_, data_.begin() + at);
        }
        written_.store(written + count, std::memory_order_release);
        return count;
    }

    // Gives up to `n` frames into `out`; returns how many.
    size_t read(float* out, size_t n) {
        const size_t read = read_.load(std::memory_order_relaxed);
        const size_t count = std::min(n, written_.load(std::memory_order_acquire) - read);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = ((read + i) % capacity_) * channels_;
            std::copy_n(data_.begin() + at, channels_, out + i * channels_);
        }
        read_.store(read + count, std::memory_order_release);
        return count;
    }

private:
    std::vector<float> data_;
    const size_t capacity_;
    const size_t channels_;
    std::atomic<size_t> written_{0};
    std::atomic<size_t> read_{0};
};

}  // namespace tactline
