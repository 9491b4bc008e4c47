#include "model/resources.h"

namespace tactline {
namespace fs = std::filesystem;

fs::path resource_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    const fs::path dir = exe.parent_path();
    // A packaged layout keeps the data in "Resources" beside the program's directory.
    const fs::path packaged = dir.parent_path() / "Resources";
    if (!fs::exists(dir / "arial.ttf", ec) && fs::is_directory(packaged, ec)) return packaged;
    return dir;
}

fs::path resource_path(const std::string& name) { return resource_directory() / name; }

}  // namespace tactline
