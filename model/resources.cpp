#include "model/resources.h"

namespace tactline {
namespace fs = std::filesystem;

fs::path resource_directory() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return resource_directory_for(exe.parent_path());
}

fs::path resource_directory_for(const fs::path& program_dir) {
    std::error_code ec;
    // A build tree keeps the data beside the programs; that wins, so a build
    // never picks up the data of an older installed copy.
    if (fs::exists(program_dir / "arial.ttf", ec)) return program_dir;
    for (const fs::path& installed : {program_dir.parent_path() / "share" / "tactline",
                                      program_dir.parent_path() / "Resources"}) {
        if (fs::is_directory(installed, ec)) return installed;
    }
    return program_dir;
}

fs::path resource_path(const std::string& name) {
    fs::path path = resource_directory() / name;
    // An installed copy carries no font of its own: it uses the font
    // package's file, where that package puts it.
    std::error_code ec;
    if (name == "arial.ttf" && !fs::exists(path, ec)) return TACTLINE_FONT_FILE;
    return path;
}

}  // namespace tactline
