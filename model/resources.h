#pragma once
// The resource directory: where "arial.ttf" and "watermark.png" live. For an
// unpackaged build it is the directory of the running program; an installed
// program finds them in ../share/tactline, a macOS bundle in ../Resources.
#include <filesystem>
#include <string>

namespace tactline {

std::filesystem::path resource_directory();

// The resource directory of a program that lives in `program_dir`.
std::filesystem::path resource_directory_for(const std::filesystem::path& program_dir);

// The name joined to the resource directory; no existence check, except
// that "arial.ttf" missing there is the font package's file.
std::filesystem::path resource_path(const std::string& name);

}  // namespace tactline
