#pragma once
// Analysing every cue's MIDI file of a project, as the launcher's analysis
// worker and the command line do it.
#include <filesystem>

#include "model/json_io.h"
#include "model/sequence_processor.h"

namespace tactline {

// One analysis per cue file that reads; a file that fails is left out (and
// logged) without costing the others.
InspectorCache analyze_cue_files(const std::filesystem::path& directory, const ojson& cues);

}  // namespace tactline
