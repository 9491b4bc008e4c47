/*
 * Searches a file's metadata for a `timecode` tag, trying the video stream first, then the
 * container, then the other streams. The first tag that reads as HH:MM:SS:FF is returned with its
 * frame separator rewritten and the video stream's rate attached.
 */
#include "export/video_start_timecode.h"

#include <vector>

#include "export/av_handles.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace tactline {

namespace {

// "HH:MM:SS:FF" with ':' or, before the frames, ';' or '.' (drop-frame).
std::optional<VideoStartTimecode> read_tag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    const std::string text = entry->value;
    // Four two-digit fields and three separators make exactly 11 characters.
    if (text.size() != 11) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok =
            i % 3 == 2 ? (c == ':' || (i == 8 && (c == ';' || c == '.'))) : (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    VideoStartTimecode tc;
    tc.drop_frame = text[8] != ':';
    // A '.' separator is rewritten as ';', so drop-frame text has a single form.
    tc.text = text.substr(0, 8) + (tc.drop_frame ? ";" : ":") + text.substr(9);
    return tc;
}

}  // namespace

std::optional<VideoStartTimecode> probe_video_start_timecode(const std::filesystem::path& video) {
    av::InputPtr input = av::open_input(video.string());
    if (!input) return std::nullopt;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    std::vector<const AVDictionary*> sources;
    if (index >= 0) sources.push_back(input->streams[index]->metadata);
    sources.push_back(input->metadata);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != index) sources.push_back(input->streams[i]->metadata);
    }
    for (const AVDictionary* metadata : sources) {
        if (auto tc = read_tag(metadata)) {
            if (index >= 0) {
                const AVRational rate =
                    av_guess_frame_rate(input.get(), input->streams[index], nullptr);
                // The rate comes only from the video stream; without one it stays 0.
                if (rate.num > 0 && rate.den > 0) tc->frame_rate = av_q2d(rate);
            }
            return tc;
        }
    }
    return std::nullopt;
}

}  // namespace tactline
