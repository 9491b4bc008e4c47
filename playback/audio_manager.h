#pragma once
// The video's soundtrack cache: extracted once with ffmpeg into "audio_cache"
// beside the video (mono float samples at 22050 Hz) and reused afterwards.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tactline {

inline constexpr const char* CACHE_DIR_NAME = "audio_cache";
inline constexpr int TARGET_SAMPLE_RATE = 22050;
inline constexpr int TARGET_CHANNELS = 1;

// Receives 0..100 on the calling thread; 100 only once the cache is complete.
using AudioProgressCallback = std::function<void(int)>;

// "<video dir>/audio_cache/<video file name>.22050hz.mono.npy" (no file-system access).
std::filesystem::path audio_cache_path_for(const std::filesystem::path& video_path);

// Finds or builds the cache file of a video and returns its path, or nullopt
// when the video is missing, the extraction fails or `cancel` was set. The
// file exists under its cache name only once it is complete; a cancelled
// extraction kills ffmpeg and leaves nothing behind. Never throws.
std::optional<std::filesystem::path> get_or_create_audio_cache(
    const std::filesystem::path& video_path, const AudioProgressCallback& progress_callback = {},
    const std::atomic<bool>* cancel = nullptr);

// Samples of a cache file: interleaved when channels > 1.
struct AudioCacheData {
    std::vector<float> samples;
    int sample_rate = 0;
    int channels = 0;
};

// Reads a cache file written by get_or_create_audio_cache; nullopt when the
// file is missing, not a cache file, or torn (its size disagrees with its header).
std::optional<AudioCacheData> read_audio_cache(const std::filesystem::path& path);

// Writes a cache file atomically (temporary file beside it, then rename).
bool write_audio_cache(const std::filesystem::path& path, const std::vector<float>& samples,
                       int sample_rate, int channels, std::string* error = nullptr);

}  // namespace tactline
