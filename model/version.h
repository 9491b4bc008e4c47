#pragma once

namespace tactline {

// The program's version, set once in the top-level CMakeLists.txt.
const char* version();

}  // namespace tactline
