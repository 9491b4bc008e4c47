#include "model/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace tactline {
namespace fs = std::filesystem;

namespace {

void set_error(std::string* error, const std::string& what) {
    if (error) *error = what;
}

std::string temp_name_for(const fs::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream name;
    name << "." << path.filename().string() << ".tmp-" << std::hex << rng();
    return name.str();
}

}  // namespace

bool write_file_atomic(const fs::path& path, std::string_view content, std::string* error) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path tmp;
    int fd = -1;
    // A name taken by a temporary file that a killed write left behind is skipped.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / temp_name_for(path);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, tmp.string() + ": " + std::strerror(errno));
        return false;
    }
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_error(error, path.string() + ": " + std::strerror(errno));
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        set_error(error, path.string() + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        set_error(error, path.string() + ": " + std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

ContentFingerprint fingerprint_of(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return {bytes.size(), hash};
}

bool read_file(const fs::path& path, std::string& out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        set_error(error, "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                             path.string() + "'");
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        set_error(error, path.string() + ": read error");
        return false;
    }
    out = ss.str();
    return true;
}

}  // namespace tactline
