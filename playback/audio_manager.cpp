/*
 * Builds, checks and reads a per-video cache of decoded audio stored as 32-bit float samples
 * behind a fixed 32-byte header. get_or_create_audio_cache reuses a valid cache beside the video
 * and otherwise calls create_cache. create_cache runs ffprobe twice (duration, then audio streams)
 * and ffmpeg once through run_program, turning ffmpeg's 16-bit little-endian output into floats
 * chunk by chunk and streaming them into a CacheFileWriter. The writer writes a zero-frame header
 * first and patches in the real frame count at commit, which alone gives the file its final name.
 * valid_cache_file guards both reuse and read_audio_cache, and the public functions report failure
 * as an empty optional or false rather than by throwing.
 */
#include "playback/audio_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "model/atomic_file.h"
#include "model/log.h"
#include "model/text_utils.h"

// The current process environment, passed unchanged to every program started by posix_spawnp.
extern char** environ;

namespace tactline {
namespace fs = std::filesystem;

namespace {

// Cache file layout (all little-endian): 8-byte magic, u32 version, u32 sample
// format (1 = 32-bit float), u32 sample rate, u32 channels, u64 frame count,
// then frame count × channels samples.
constexpr std::array<char, 8> CACHE_MAGIC = {'T', 'L', 'A', 'C', 'A', 'C', 'H', 'E'};
// Readers reject any file whose version or format field differs, so a layout change must come with
// a new value here.
constexpr uint32_t CACHE_VERSION = 1;
constexpr uint32_t FORMAT_F32LE = 1;
// 8 magic bytes, four u32 fields and one u64 frame count: 8 + 16 + 8 = 32, matching the offsets 8,
// 12, 16, 20 and 24 used below.
constexpr size_t HEADER_SIZE = 32;
constexpr int MAX_CHANNELS = 64;
// Size of each pipe read, so a stdout chunk is at most this long but can be any shorter length,
// odd ones included.
constexpr size_t READ_CHUNK = 4096;
// How often a silent child is checked for cancellation.
constexpr int POLL_INTERVAL_MS = 100;

// Prefix for every failure that get_or_create_audio_cache logs.
const std::string FAILURE_PREFIX =
    "❌ Error creating audio cache. FFMPEG might not be installed or the video is invalid. "
    "Error: ";

// Stores the least significant byte first whatever the host order: put_u32(p, 0x01020304) writes
// 04 03 02 01.
void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Undoes put_u32 by folding bytes in from the highest one down.
uint32_t get_u32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get_u64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The frame count is per channel; CacheFileWriter passes 0 at first and rewrites the header with
// the real count at commit.
std::array<unsigned char, HEADER_SIZE> make_header(int sample_rate, int channels, uint64_t frames) {
    std::array<unsigned char, HEADER_SIZE> h{};
    std::memcpy(h.data(), CACHE_MAGIC.data(), CACHE_MAGIC.size());
    put_u32(h.data() + 8, CACHE_VERSION);
    put_u32(h.data() + 12, FORMAT_F32LE);
    put_u32(h.data() + 16, static_cast<uint32_t>(sample_rate));
    put_u32(h.data() + 20, static_cast<uint32_t>(channels));
    put_u64(h.data() + 24, frames);
    return h;
}

// memcpy moves the float's bit pattern into an integer without type punning, then it is stored
// little-endian like the header fields.
void encode_f32le(float value, unsigned char* out) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(out, bits);
}

float decode_f32le(const unsigned char* in) {
    const uint32_t bits = get_u32(in);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Loops because write may take fewer bytes than asked; retries on EINTR and returns false on any
// other error, leaving errno for errno_text.
bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A cache file being written under a temporary name beside its final name;
// it reaches the final name only through commit(), so a reader never sees a
// partial file. Destroyed without commit, it removes the temporary file.
class CacheFileWriter {
public:
    // The header is written at once so appends land after byte 32; throws runtime_error when the
    // temporary cannot be created or written.
    CacheFileWriter(fs::path final_path, int sample_rate, int channels)
        : final_path_(std::move(final_path)), sample_rate_(sample_rate), channels_(channels) {
        std::string error;
        temporary_ = UniqueTemporary::create(final_path_, &error);
        if (!temporary_) throw std::runtime_error(error);
        fd_ = temporary_->descriptor();
        const auto header = make_header(sample_rate_, channels_, 0);
        if (!write_all(fd_, header.data(), header.size())) fail("write");
    }
    CacheFileWriter(const CacheFileWriter&) = delete;
    CacheFileWriter& operator=(const CacheFileWriter&) = delete;

    // count is in samples, not frames; buffer_ is reused between calls at 4 bytes per sample.
    void append(const float* samples, size_t count) {
        buffer_.resize(count * 4);
        for (size_t i = 0; i < count; ++i) encode_f32le(samples[i], buffer_.data() + 4 * i);
        if (!write_all(fd_, buffer_.data(), buffer_.size())) fail("write");
        samples_ += count;
    }

    // Frames = samples_ / channels, e.g. 96000 samples in 2 channels give 48000 frames. pwrite at
    // offset 0 rewrites the header without moving the append position, and only then does the
    // temporary take the final name.
    void commit() {
        const auto header =
            make_header(sample_rate_, channels_, samples_ / static_cast<uint64_t>(channels_));
        if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(HEADER_SIZE))
            fail("write");
        std::string error;
        if (!temporary_->commit(&error)) throw std::runtime_error(error);
    }

private:
    // The message names the step and the temporary path, followed by strerror(errno).
    [[noreturn]] void fail(const char* step) {
        throw std::runtime_error(errno_text(std::string(step) + " " + temporary_->path().string()));
    }

    fs::path final_path_;
    std::optional<UniqueTemporary> temporary_;
    int sample_rate_;
    int channels_;
    int fd_ = -1;
    uint64_t samples_ = 0;
    std::vector<unsigned char> buffer_;
};

// completed means both output pipes reached their end; the exit status is reported on its own.
enum class RunOutcome { completed, cancelled };

// Runs a program with an argument list (no shell), stdin from /dev/null.
// Standard output goes to `on_stdout` chunk by chunk; standard error is read
// continuously so the child can never block on it, and its tail is kept for
// the error message. A set `cancel` kills the child at once.
RunOutcome run_program(const std::vector<std::string>& argv,
                       const std::function<void(const char*, size_t)>& on_stdout,
                       const std::atomic<bool>* cancel, int* exit_status,
                       std::string* stderr_tail) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these ends out of any spawned program; the dup2 actions put copies on
    // descriptors 1 and 2, which do not carry the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error(errno_text("pipe"));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::runtime_error(errno_text("pipe"));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and returns an error number instead of setting errno,
    // hence strerror(rc).
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // After spawning, the parent drops its write ends; otherwise reads would never see end of file
    // once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot run '" + argv[0] + "': " + std::strerror(rc));
    }

    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<char, READ_CHUNK> chunk{};
    bool cancelled = false;
    std::string error_text;
    try {
        // Runs until both pipes are closed; a closed pipe is marked with fd -1, which poll skips.
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (cancel && cancel->load()) {
                cancelled = true;
                break;
            }
            // The timeout bounds how long a set cancel flag goes unnoticed while the child writes
            // nothing, about 100 ms.
            const int ready = ::poll(fds.data(), fds.size(), POLL_INTERVAL_MS);
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error(errno_text("poll"));
            }
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
                // An interrupted read is left for the next poll round.
                if (n < 0 && errno == EINTR) continue;
                // 0 means end of file; any other read error also closes just that pipe.
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                if (i == 0) {
                    on_stdout(chunk.data(), static_cast<size_t>(n));
                } else if (stderr_tail) {
                    stderr_tail->append(chunk.data(), static_cast<size_t>(n));
                    // Keeps only the last 2048 bytes of error output: 2500 gathered bytes lose
                    // their first 452.
                    if (stderr_tail->size() > 2048)
                        stderr_tail->erase(0, stderr_tail->size() - 2048);
                }
            }
        }
    } catch (const std::exception& e) {
        // Errors, including those thrown by on_stdout, are held until the child is stopped and
        // reaped so no child or pipe outlives this call.
        error_text = e.what();
    }
    const bool kill_child = cancelled || !error_text.empty();
    // The child is killed before waitpid because one still writing would block on a pipe no one
    // reads any more.
    if (kill_child) ::kill(pid, SIGKILL);
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    // Reaps the child, killed or not; only EINTR retries.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!error_text.empty()) throw std::runtime_error(error_text);
    // A child ended by a signal is reported as -1.
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cancelled ? RunOutcome::cancelled : RunOutcome::completed;
}

// ffmpeg and ffprobe read an argument as a URL ("a:b.mp4" would name a
// protocol) or as an option when it begins with "-"; the file protocol with an
// absolute path reads every file name as what it is.
std::string media_url(const fs::path& path) { return "file:" + fs::absolute(path).string(); }

// Returns an empty string for all-whitespace input.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Accepts only a whole finite number after trimming: "12.5\n" gives 12.5, while "N/A" or "12.5 s"
// throws.
double parse_duration(const std::string& text) {
    const std::string t = trimmed(text);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
        throw std::runtime_error("ffprobe gave no duration: '" + t + "'");
    }
    return value;
}

// The tail of a program's error output, for a failure message.
std::string diagnostics(const std::string& stderr_tail) {
    const std::string t = trimmed(stderr_tail);
    return t.empty() ? "" : " (" + t + ")";
}

// Checks the header fields and that the size matches exactly: 2 channels and 48000 frames need 32
// + 48000 × 2 × 4 = 384032 bytes.
bool valid_cache_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size < HEADER_SIZE) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<unsigned char, HEADER_SIZE> h{};
    const bool read_ok = ::read(fd, h.data(), h.size()) == static_cast<ssize_t>(HEADER_SIZE);
    ::close(fd);
    if (!read_ok || std::memcmp(h.data(), CACHE_MAGIC.data(), CACHE_MAGIC.size()) != 0)
        return false;
    const uint32_t channels = get_u32(h.data() + 20);
    if (get_u32(h.data() + 8) != CACHE_VERSION || get_u32(h.data() + 12) != FORMAT_F32LE ||
        get_u32(h.data() + 16) == 0 || channels == 0 || channels > MAX_CHANNELS)
        return false;
    const uint64_t frames = get_u64(h.data() + 24);
    // Rejects frame counts whose byte size would overflow 64 bits before the product below is
    // taken.
    if (frames > (UINT64_MAX - HEADER_SIZE) / 4 / channels) return false;
    return size == HEADER_SIZE + frames * channels * 4;
}

std::optional<fs::path> create_cache(const fs::path& video_path, const fs::path& cache_path,
                                     const AudioProgressCallback& progress_callback,
                                     const std::atomic<bool>* cancel) {
    const std::string url = media_url(video_path);

    std::string probe_out;
    std::string probe_err;
    int probe_status = 0;
    if (run_program(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
             "default=noprint_wrappers=1:nokey=1", url},
            [&](const char* d, size_t n) { probe_out.append(d, n); }, cancel, &probe_status,
            &probe_err) == RunOutcome::cancelled) {
        log("⏹️ Audio extraction cancelled; no cache file written.");
        return std::nullopt;
    }
    if (probe_status != 0) {
        throw std::runtime_error("ffprobe failed with status " + std::to_string(probe_status) +
                                 diagnostics(probe_err));
    }
    // The duration only scales progress; a probe that printed no number throws here.
    const double duration = parse_duration(probe_out);

    // The writer exists before the stream probe so an empty cache can be committed when no audio
    // is found; on cancellation or a throw its destructor removes the temporary.
    CacheFileWriter writer(cache_path, TARGET_SAMPLE_RATE, TARGET_CHANNELS);
    std::string streams_out;
    std::string streams_err;
    int streams_status = 0;
    if (run_program(
            {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
             "-of", "csv=p=0", url},
            [&](const char* d, size_t n) { streams_out.append(d, n); }, cancel, &streams_status,
            &streams_err) == RunOutcome::cancelled) {
        log("⏹️ Audio extraction cancelled; no cache file written.");
        return std::nullopt;
    }
    if (streams_status != 0) {
        throw std::runtime_error("ffprobe failed with status " + std::to_string(streams_status) +
                                 diagnostics(streams_err));
    }
    // ffprobe prints one stream index per line, so no output means no audio stream.
    if (trimmed(streams_out).empty()) {
        // Nothing to extract: the cache holds silence and the player plays none.
        writer.commit();
        log("ℹ️ '" + video_path.filename().string() +
            "' has no audio stream; its cache is empty.");
        if (progress_callback) progress_callback(100);
        return cache_path;
    }
    // ffmpeg emits 2 bytes per sample, so this turns bytes received into seconds of audio for
    // progress.
    const double bytes_per_second = TARGET_SAMPLE_RATE * TARGET_CHANNELS * 2.0;
    uint64_t bytes_so_far = 0;
    int last_percent = -1;
    // A chunk boundary can split a sample; its low byte waits here to pair with the first byte of
    // the next chunk.
    std::optional<unsigned char> odd_byte;
    std::vector<float> samples;
    std::string ffmpeg_err;

    auto on_chunk = [&](const char* data, size_t size) {
        samples.clear();
        size_t i = 0;
        if (odd_byte && size > 0) {
            const auto lo = *odd_byte;
            const auto hi = static_cast<unsigned char>(data[0]);
            // Signed 16-bit to float in [-1, 1): bytes 0x00 0x80 give -32768 / 32768 = -1.0.
            samples.push_back(static_cast<int16_t>(lo | (hi << 8)) / 32768.0f);
            odd_byte.reset();
            i = 1;
        }
        for (; i + 1 < size; i += 2) {
            const auto lo = static_cast<unsigned char>(data[i]);
            const auto hi = static_cast<unsigned char>(data[i + 1]);
            samples.push_back(static_cast<int16_t>(lo | (hi << 8)) / 32768.0f);
        }
        if (i < size) odd_byte = static_cast<unsigned char>(data[i]);
        writer.append(samples.data(), samples.size());

        bytes_so_far += size;
        if (progress_callback && duration > 0) {
            const double seconds_so_far = static_cast<double>(bytes_so_far) / bytes_per_second;
            // Capped at 99 so 100 is reported only after commit; 4.5 s received of a 10 s video
            // gives 45.
            const int percent = std::min(99, static_cast<int>(seconds_so_far / duration * 100));
            if (percent != last_percent) {
                last_percent = percent;
                progress_callback(percent);
            }
        }
    };
    int ffmpeg_status = 0;
    // Raw signed 16-bit little-endian samples go to stdout ("-"), and -vn leaves video out.
    if (run_program({"ffmpeg", "-i", url, "-f", "s16le", "-ac", "1", "-ar",
                     std::to_string(TARGET_SAMPLE_RATE), "-vn", "-loglevel", "error", "-"},
                    on_chunk, cancel, &ffmpeg_status, &ffmpeg_err) == RunOutcome::cancelled) {
        log("⏹️ Audio extraction cancelled; no cache file written.");
        return std::nullopt;
    }
    // A part-way failure must not leave a short soundtrack that later runs reuse.
    if (ffmpeg_status != 0) {
        throw std::runtime_error("ffmpeg failed with status " + std::to_string(ffmpeg_status) +
                                 diagnostics(ffmpeg_err));
    }
    // A byte still waiting after end of output means the stream stopped in the middle of a sample.
    if (odd_byte) throw std::runtime_error("ffmpeg delivered an odd number of sample bytes");
    writer.commit();

    log("✅ Audio cached successfully to " + cache_path.filename().string());
    if (progress_callback) progress_callback(100);
    return cache_path;
}

}  // namespace

// "videos/a.mp4" maps into videos/CACHE_DIR_NAME, named after "a.mp4" plus the rate; a bare file
// name uses the current directory.
fs::path audio_cache_path_for(const fs::path& video_path) {
    const fs::path dir = video_path.has_parent_path() ? video_path.parent_path() : fs::path(".");
    return dir / CACHE_DIR_NAME /
           (video_path.filename().string() + "." + std::to_string(TARGET_SAMPLE_RATE) +
            "hz.mono.npy");
}

std::optional<fs::path> get_or_create_audio_cache(const fs::path& video_path,
                                                  const AudioProgressCallback& progress_callback,
                                                  const std::atomic<bool>* cancel) {
    try {
        std::error_code ec;
        // A missing or non-regular video returns empty without logging anything.
        if (video_path.empty() || !fs::is_regular_file(video_path, ec)) return std::nullopt;

        const fs::path cache_path = audio_cache_path_for(video_path);
        // create_directories throws on failure; the handler below logs it and returns empty.
        fs::create_directories(cache_path.parent_path());

        if (fs::is_regular_file(cache_path, ec)) {
            // An invalid file falls through to a rebuild whose commit replaces it.
            if (valid_cache_file(cache_path)) {
                log("✅ Audio cache found: " + cache_path.filename().string());
                if (progress_callback) progress_callback(100);
                return cache_path;
            }
            // A file we cannot read back would make every later start fail; build it anew.
            log("⚠️ Audio cache '" + cache_path.filename().string() +
                "' is not a valid cache file. Rebuilding it.");
        }

        log("⚠️ Audio cache not found. Creating for '" + video_path.filename().string() +
            "'...");
        log("   (This will be slow the first time, but fast on subsequent loads)");
        log(format_text("   Target: %d Hz, %d channel(s)", TARGET_SAMPLE_RATE, TARGET_CHANNELS));
        return create_cache(video_path, cache_path, progress_callback, cancel);
    } catch (const std::exception& e) {
        log(FAILURE_PREFIX + e.what());
        return std::nullopt;
    }
}

// Validation runs before opening, so the header is read a second time from the descriptor.
std::optional<AudioCacheData> read_audio_cache(const fs::path& path) {
    try {
        if (!valid_cache_file(path)) return std::nullopt;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::array<unsigned char, HEADER_SIZE> h{};
        std::vector<unsigned char> bytes;
        bool ok = ::read(fd, h.data(), h.size()) == static_cast<ssize_t>(HEADER_SIZE);
        AudioCacheData data;
        if (ok) {
            data.sample_rate = static_cast<int>(get_u32(h.data() + 16));
            data.channels = static_cast<int>(get_u32(h.data() + 20));
            // Total samples across channels; valid_cache_file has already bounded it against
            // overflow.
            const uint64_t count = get_u64(h.data() + 24) * static_cast<uint64_t>(data.channels);
            bytes.resize(count * 4);
            size_t got = 0;
            while (ok && got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                // A file that ends early makes the whole read return empty.
                if (n <= 0)
                    ok = false;
                else
                    got += static_cast<size_t>(n);
            }
            if (ok) {
                data.samples.resize(count);
                for (size_t i = 0; i < count; ++i) data.samples[i] = decode_f32le(&bytes[4 * i]);
            }
        }
        ::close(fd);
        // The descriptor is closed on every path before returning.
        if (!ok) return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool write_audio_cache(const fs::path& path, const std::vector<float>& samples, int sample_rate,
                       int channels, std::string* error) {
    try {
        // Samples must fill whole frames: 5 samples with 2 channels are rejected.
        if (sample_rate <= 0 || channels <= 0 || channels > MAX_CHANNELS ||
            samples.size() % static_cast<size_t>(channels) != 0) {
            throw std::invalid_argument("invalid sample layout");
        }
        CacheFileWriter writer(path, sample_rate, channels);
        writer.append(samples.data(), samples.size());
        writer.commit();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace tactline
