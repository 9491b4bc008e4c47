#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tactline {

// Replaces `path` with `content` so that a crash leaves either the old file or
// the new one: write a temporary file beside it, flush it to disk, rename.
// Returns false and fills `error` when any step fails (the old file stays).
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

// Reads a whole file as bytes. Returns false and fills `error` on failure.
bool read_file(const std::filesystem::path& path, std::string& out, std::string* error = nullptr);

}  // namespace tactline
