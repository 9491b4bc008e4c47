#pragma once
// What the sub-commands read from a project directory, the same way for each.
#include <filesystem>
#include <memory>
#include <string>

#include "model/beatmap.h"
#include "model/interprete_midi.h"
#include "model/json_io.h"

namespace tactline::cli {

// Writes one JSON document and a line break to standard output.
void print_document(const ojson& doc);

// The directory named on the command line; InputError when there is none.
std::filesystem::path project_directory(const std::string& text);

// The project's cues.json as stored (the default structure when there is
// none); InputError saying what and where when a file is there that cannot be
// used, so that no command works from a project it could not read.
ojson load_project_file(const std::filesystem::path& dir);

// InputError when `path` names something other than a regular file (a FIFO,
// device or folder, which a reader could wait on for ever); `what` names it.
// A missing file is left to the reader's own message.
void refuse_special_file(const std::string& path, const std::string& what);

// The MIDI file named on the command line, analysed; InputError when it
// does not exist or cannot be read as MIDI.
std::shared_ptr<MidiInspector> analysed_midi_file(const std::string& path);

// The beatmap built from cues.json as stored (nothing synchronised or written):
// the file's frame rate (24.0 when absent) and timecode origin, no analysis cache.
Beatmap project_beatmap(const std::filesystem::path& dir, const ojson& project,
                        double video_duration);

}  // namespace tactline::cli
