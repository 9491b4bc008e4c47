#pragma once
// The film a length in feet is counted on: the project's `film_gauge`.
#include <optional>
#include <string>

#include "model/json_io.h"

namespace tactline {

enum class FilmGauge { mm35, mm16 };

// "35mm" or "16mm"; nullopt for anything else.
std::optional<FilmGauge> parse_film_gauge(const std::string& text);
const char* film_gauge_name(FilmGauge gauge);
// 16 frames to the foot on 35 mm film, 40 on 16 mm.
long long frames_per_foot(FilmGauge gauge);
// The project's `film_gauge` in the `animation_params` of a settings record
// or project file (beside the `swipe_length` it counts); 35 mm when absent or
// unreadable.
FilmGauge film_gauge_of(const ojson& record);

}  // namespace tactline
