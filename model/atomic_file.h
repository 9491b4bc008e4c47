#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tactline {

// Every file we write goes first into a temporary of our own beside its
// target, named ".tactline-<process id>-<random>-<target name>.tmp" and
// created exclusively, so two writers never share one and a user's own file
// is never taken for ours. The ".tmp" ending keeps it out of every pattern a
// project is scanned for ("*.mid", "cues.json").
inline constexpr std::string_view TEMPORARY_PREFIX = ".tactline-";
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// A uniquely named temporary that replaces its target when committed, and is
// removed when dropped uncommitted (a failure or a cancel leaves nothing).
class UniqueTemporary {
public:
    // Creates the temporary in the folder of `target` (a symbolic link is
    // followed, so the link stays and the file it names is replaced), first
    // removing the temporaries that dead processes left in that folder.
    // Refuses a target that is not a regular file or that the user may not
    // write (its mode bits, not only the folder's). Nothing is written then.
    static std::optional<UniqueTemporary> create(const std::filesystem::path& target,
                                                 std::string* error = nullptr);

    UniqueTemporary(UniqueTemporary&& other) noexcept;
    UniqueTemporary& operator=(UniqueTemporary&& other) noexcept;
    UniqueTemporary(const UniqueTemporary&) = delete;
    UniqueTemporary& operator=(const UniqueTemporary&) = delete;
    ~UniqueTemporary();

    const std::filesystem::path& path() const { return path_; }
    // The file the rename replaces: the given target with its links followed.
    const std::filesystem::path& target() const { return target_; }

    // Appends bytes through the descriptor opened at creation.
    bool write(std::string_view bytes, std::string* error = nullptr);
    // The descriptor opened at creation (for pwrite and the like), or -1.
    int descriptor() const { return fd_; }
    // Closes our descriptor, for writers that open the temporary by its name.
    void close_descriptor();

    // Flushes the temporary to disk, gives it the mode of the file it
    // replaces, renames it over the target and flushes the folder. The target
    // is checked again first: one made read-only meanwhile is not replaced.
    bool commit(std::string* error = nullptr);

private:
    UniqueTemporary(std::filesystem::path path, std::filesystem::path target, int fd);
    void discard();

    std::filesystem::path path_;
    std::filesystem::path target_;
    int fd_ = -1;
    bool committed_ = false;
};

// Why `target` must not be replaced (not a regular file, read-only), or
// nothing when it may be (also when it does not exist yet).
std::optional<std::string> why_not_replaceable(const std::filesystem::path& target);

// The file a write to `path` must replace: symbolic links followed to the
// end, relative ones against the folder of the link; `path` itself otherwise.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

// Removes the temporaries in `folder` whose process is no longer alive.
// Returns how many it removed.
int remove_stale_temporaries(const std::filesystem::path& folder);

// Replaces `path` with `content` so that a crash leaves either the old file or
// the new one, through a UniqueTemporary. Returns false and fills `error` when
// any step fails (the old file stays).
bool write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       std::string* error = nullptr);

// Tells whether a file's content is still what was read earlier: its size
// and a 64-bit FNV-1a hash of its bytes.
struct ContentFingerprint {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ContentFingerprint&) const = default;
};
ContentFingerprint fingerprint_of(std::string_view bytes);

// Reads a whole regular file as bytes. Returns false and fills `error` on
// failure, and for a FIFO, device or folder (without waiting on it).
bool read_file(const std::filesystem::path& path, std::string& out, std::string* error = nullptr);

}  // namespace tactline
