/*
 * Writes files by creating an exclusively opened, uniquely named temporary beside the real target,
 * filling it, fsyncing it, renaming it over the target and then fsyncing the folder.
 * UniqueTemporary owns the temporary's path and descriptor. create resolves symbolic links,
 * refuses targets that may not be replaced and sweeps up temporaries left by dead processes.
 * commit checks the target again, copies its mode and renames, and dropping an uncommitted
 * temporary unlinks it. Reading opens without blocking and accepts only regular files, and
 * fingerprint_of hashes content to tell whether it changed.
 */
#include "model/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <sstream>

namespace tactline {
namespace fs = std::filesystem;

namespace {

void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

// Must be called right after the failing call, before anything else can overwrite errno.
std::string errno_text(const fs::path& path) {
    return "'" + path.string() + "': " + std::strerror(errno);
}

// A bare file name lives in the current folder; parent_path alone would be empty for it.
fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::string temporary_name_for(const fs::path& target) {
    // One generator per thread, seeded once, so concurrent creators need no lock. A name looks
    // like ".tactline-1234-<hex>-cues.json.tmp", where 1234 is the process id that owner_of reads
    // back.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream name;
    name << TEMPORARY_PREFIX << ::getpid() << "-" << std::hex << rng() << "-"
         << target.filename().string() << TEMPORARY_SUFFIX;
    return name.str();
}

// The process id in one of our temporaries' names, or nothing for any other name.
std::optional<pid_t> owner_of(std::string_view name) {
    if (!name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) return {};
    name.remove_prefix(TEMPORARY_PREFIX.size());
    pid_t pid = 0;
    // from_chars reads the digits right after the prefix, and a '-' must follow them. So
    // ".tactline-12.tmp" or ".tactline-x-a.tmp" yields nothing, and such a file is left alone.
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
        return {};
    }
    return pid;
}

// Signal 0 only probes. Success or EPERM (the process exists but belongs to another user) both
// mean alive; any other failure counts as dead.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Makes the rename durable. A folder that cannot be opened is skipped, and the result of fsync is
// not looked at.
void sync_folder(const fs::path& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

fs::path resolve_write_target(const fs::path& path) {
    fs::path current = path;
    // As many hops as the kernel allows; a longer chain is a loop.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        // A path that does not exist ends the walk as it stands. So a dangling link yields the
        // path it names, which the rename then creates.
        if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        // Relative link text is taken against the link's own folder: a link a/b pointing to c/d
        // continues at a/c/d.
        current = next.is_absolute() ? next : folder_of(current) / next;
    }
    return current;
}

std::optional<std::string> why_not_replaceable(const fs::path& target) {
    struct stat st {};
    // A target that cannot be stat'ed, such as one not created yet, counts as replaceable.
    if (::stat(target.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return "'" + target.string() + "' is not a regular file";
    // A file without any write bit is protected on purpose, even from a user
    // whom the system would let write it.
    if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
        return "'" + target.string() + "' is read-only";
    }
    return {};
}

int remove_stale_temporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> owner = owner_of(entry->d_name);
        // This process's own temporaries are skipped, since it may hold them open right now.
        // Unlinks that fail are neither counted nor reported.
        if (!owner || *owner == ::getpid() || process_alive(*owner)) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

UniqueTemporary::UniqueTemporary(fs::path path, fs::path target, int fd)
    : path_(std::move(path)), target_(std::move(target)), fd_(fd) {}

UniqueTemporary::UniqueTemporary(UniqueTemporary&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      fd_(other.fd_),
      committed_(other.committed_) {
    // The moved-from object is left with no descriptor and marked committed, so its destructor
    // neither closes nor unlinks the file now owned here.
    other.fd_ = -1;
    other.committed_ = true;
}

UniqueTemporary& UniqueTemporary::operator=(UniqueTemporary&& other) noexcept {
    if (this != &other) {
        // The temporary this object held is closed and unlinked before it takes the other's.
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        fd_ = other.fd_;
        committed_ = other.committed_;
        other.fd_ = -1;
        other.committed_ = true;
    }
    return *this;
}

UniqueTemporary::~UniqueTemporary() { discard(); }

void UniqueTemporary::discard() {
    close_descriptor();
    // Only an uncommitted file is unlinked. Setting committed_ afterwards makes a second discard,
    // such as the destructor after a failed commit, do nothing.
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    committed_ = true;
}

std::optional<UniqueTemporary> UniqueTemporary::create(const fs::path& target, std::string* error) {
    // The checks and the temporary use the resolved file. A link to a read-only file is refused,
    // and the temporary lands in the real file's folder, so the rename stays within one folder.
    const fs::path resolved = resolve_write_target(target);
    if (const auto why = why_not_replaceable(resolved)) {
        set_error(error, *why + ": it was not replaced");
        return std::nullopt;
    }
    const fs::path folder = folder_of(resolved);
    remove_stale_temporaries(folder);
    fs::path path;
    int fd = -1;
    // A random name already taken (practically never) is simply drawn again.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = folder / temporary_name_for(resolved);
        // O_EXCL makes creation fail with EEXIST rather than open an existing file, and any other
        // error ends the loop at once. Mode 0666 is reduced by the umask, and commit later copies
        // the target's mode.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, errno_text(path));
        return std::nullopt;
    }
    return UniqueTemporary(path, resolved, fd);
}

bool UniqueTemporary::write(std::string_view bytes, std::string* error) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop advances by n. EINTR retries the same
        // call. Errors name the target, not the temporary.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_error(error, errno_text(target_));
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void UniqueTemporary::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UniqueTemporary::commit(std::string* error) {
    if (committed_) {
        set_error(error, "'" + target_.string() + "': already written");
        return false;
    }
    int fd = fd_;
    // A writer that called close_descriptor gets the file reopened read-only just to fsync it. fd_
    // is cleared before any return, so discard never closes it twice.
    if (fd < 0) fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        set_error(error, errno_text(target_));
        discard();
        return false;
    }
    // Checked again right before the rename. A target made read-only, or turned into a folder,
    // since create is left in place, and the temporary is removed.
    if (const auto why = why_not_replaceable(target_)) {
        set_error(error, *why + ": it was not replaced");
        discard();
        return false;
    }
    struct stat st {};
    // Only the permission bits are copied, and a failed chmod keeps the temporary's own mode. A
    // target that does not exist skips this step.
    if (::stat(target_.c_str(), &st) == 0) ::chmod(path_.c_str(), st.st_mode & 07777);
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        set_error(error, errno_text(target_));
        discard();
        return false;
    }
    // Set before the folder sync, whose outcome does not change the result.
    committed_ = true;
    sync_folder(folder_of(target_));
    return true;
}

bool write_file_atomic(const fs::path& path, std::string_view content, std::string* error) {
    std::optional<UniqueTemporary> temporary = UniqueTemporary::create(path, error);
    // The calls short-circuit: after a failed write, commit is not called and the destructor
    // unlinks the temporary.
    return temporary && temporary->write(content, error) && temporary->commit(error);
}

ContentFingerprint fingerprint_of(std::string_view bytes) {
    // Each byte is xored in and then multiplied, the FNV-1a order. Keeping the size alongside
    // means content of different lengths also differs in its fingerprint through size.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return {bytes.size(), hash};
}

bool read_file(const fs::path& path, std::string& out, std::string* error) {
    // Opened without waiting, so that a FIFO named like a project file cannot
    // hang the reader; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                             path.string() + "'");
        return false;
    }
    struct stat st {};
    // fstat on the opened descriptor checks the very file that will be read, not a name that could
    // change in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_error(error, "'" + path.string() + "' is not a regular file");
        ::close(fd);
        return false;
    }
    std::string bytes;
    // st_size only sizes the reservation. Reading goes on until read returns 0, so a file that
    // grows meanwhile is read whole.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            set_error(error, errno_text(path));
            ::close(fd);
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // out is touched only on success; on any failure it keeps what it held before.
    out = std::move(bytes);
    return true;
}

}  // namespace tactline
