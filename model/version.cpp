/*
 * Gives the version text built in through the TACTLINE_VERSION macro.
 */
#include "model/version.h"

namespace tactline {

const char* version() { return TACTLINE_VERSION; }

}  // namespace tactline
