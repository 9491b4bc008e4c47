#pragma once
// The resource directory: where "arial.ttf" and "watermark.png" live. For an
// unpackaged run it is the directory of the running program.
#include <filesystem>
#include <string>

namespace tactline {

std::filesystem::path resource_directory();

// The name joined to the resource directory; no existence check.
std::filesystem::path resource_path(const std::string& name);

}  // namespace tactline
