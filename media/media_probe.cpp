/*
 * probe_video opens the file, picks the best video stream and fills a VideoProbe from its codec
 * parameters, frame rates, display matrix and metadata. It also lists each audio stream. Helper
 * functions turn the matrix into a quarter turn, find the start timecode and work out the duration
 * through a chain of fallbacks. probe_video_start_timecode reuses the probe, and effective_colour
 * fills in colour tags that a file leaves unspecified.
 */
#include "media/media_probe.h"

#include <cmath>
#include <cstdio>

#include "media/av_handles.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace tactline {
namespace {

// Clockwise degrees that turn the picture upright, from the stream's display matrix.
int rotation_of(const AVStream& stream) {
    const auto* matrix = reinterpret_cast<const int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 0;
    // The library gives counter-clockwise degrees, so the sign is flipped; NaN is read as upright.
    const double degrees = -av_display_rotation_get(matrix);
    if (std::isnan(degrees)) return 0;
    // Rounds to the nearest quarter turn and wraps it into 0 to 270: -90 gives quarter -1, and
    // ((-1 % 4) + 4) % 4 = 3 gives 270; 450 gives 5, which wraps to 90.
    const long quarter = std::lround(degrees / 90.0);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// "HH:MM:SS:FF" with ':' or, before the frames, ';' or '.' (drop-frame).
std::optional<VideoStartTimecode> timecode_tag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    if (!entry || !entry->value) return std::nullopt;
    const std::string text = entry->value;
    // Positions 2, 5 and 8 must be separators and every other position a digit; only position 8
    // may be ';' or '.'.
    if (text.size() != 11) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok =
            i % 3 == 2 ? (c == ':' || (i == 8 && (c == ';' || c == '.'))) : (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    VideoStartTimecode tc;
    tc.drop_frame = text[8] != ':';
    // A '.' is rewritten as ';', so "01:00:00.12" becomes "01:00:00;12".
    tc.text = text.substr(0, 8) + (tc.drop_frame ? ";" : ":") + text.substr(9);
    return tc;
}

// A QuickTime or MP4 file keeps it on its timecode track, MXF and others on
// the picture stream or the file.
std::optional<VideoStartTimecode> start_timecode_of(const AVFormatContext& input,
                                                    const AVStream& video) {
    if (auto tc = timecode_tag(video.metadata)) return tc;
    if (auto tc = timecode_tag(input.metadata)) return tc;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        if (auto tc = timecode_tag(input.streams[i]->metadata)) return tc;
    }
    return std::nullopt;
}

// Matroska and WebM give each stream's end as a tag "HH:MM:SS.nnnnnnnnn".
std::optional<double> duration_tag(const AVStream& stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
    int h = 0, m = 0;
    double sec = 0.0;
    // All three fields must parse: "01:02:03.5" gives 3723.5 seconds.
    if (!entry || std::sscanf(entry->value, "%d:%d:%lf", &h, &m, &sec) != 3) return std::nullopt;
    return h * 3600.0 + m * 60.0 + sec;
}

double duration_of(const AVFormatContext& input, const AVStream& stream) {
    // The stream's own positive duration wins.
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    }
    const double start = stream.start_time != AV_NOPTS_VALUE
                             ? static_cast<double>(stream.start_time) * av_q2d(stream.time_base)
                             : 0.0;
    // The tag gives the stream's end, so its start is subtracted, with a floor of zero.
    if (const std::optional<double> end = duration_tag(stream)) return std::max(0.0, *end - start);
    if (input.duration == AV_NOPTS_VALUE || input.duration <= 0) return 0.0;
    // The container's length is in AV_TIME_BASE units. A 10 s container starting at 0, whose
    // picture starts at 0.5 s, gives 9.5 s.
    double duration = static_cast<double>(input.duration) / AV_TIME_BASE;
    // The container's length runs from its earliest stream; the picture's from its own start.
    if (input.start_time != AV_NOPTS_VALUE && stream.start_time != AV_NOPTS_VALUE) {
        duration -= static_cast<double>(stream.start_time) * av_q2d(stream.time_base) -
                    static_cast<double>(input.start_time) / AV_TIME_BASE;
    }
    return std::max(0.0, duration);
}

}  // namespace

double VideoProbe::display_aspect() const {
    // An unknown size falls back to 16:9.
    if (width <= 0 || height <= 0) return 16.0 / 9.0;
    const double sar = sample_aspect.valid() ? sample_aspect.value() : 1.0;
    const double coded = static_cast<double>(width) * sar / height;
    // A quarter turn swaps the sides: 1920x1080 with square pixels turned 90 degrees gives 0.5625.
    return rotation % 180 == 0 ? coded : 1.0 / coded;
}

bool VideoProbe::hdr() const {
    return colour.transfer == AVCOL_TRC_SMPTE2084 || colour.transfer == AVCOL_TRC_ARIB_STD_B67;
}

std::optional<VideoProbe> probe_video(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](const std::string& text) -> std::optional<VideoProbe> {
        if (error) *error = text;
        return std::nullopt;
    };
    av::InputPtr input = av::open_input(path.string());
    if (!input) return fail("cannot open '" + path.string() + "'");
    // Negative when the file has no video stream.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return fail("no video stream in '" + path.string() + "'");
    const AVStream& stream = *input->streams[index];
    const AVCodecParameters& par = *stream.codecpar;

    VideoProbe probe;
    probe.codec = avcodec_get_name(par.codec_id);
    const auto format = static_cast<AVPixelFormat>(par.format);
    if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format)) {
        probe.pixel_format = desc->name;
        // Depth of the first component. For an unknown pixel format the defaults stay: 8 bits,
        // 4:2:0.
        probe.bit_depth = desc->comp[0].depth;
        probe.chroma_420 = desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1;
    }
    const AVRational rate =
        av_guess_frame_rate(input.get(), const_cast<AVStream*>(&stream), nullptr);
    probe.frame_rate = {rate.num, rate.den};
    const AVRational average = stream.avg_frame_rate;
    // Judged only when both rates are known: an average of 25.1 against 25 differs by 0.4%, so it
    // counts as constant.
    if (average.num > 0 && average.den > 0 && rate.num > 0 && rate.den > 0) {
        // Rounded timestamps make a constant rate look a hair uneven; a real
        // variable rate differs by much more.
        probe.variable_rate = std::abs(av_q2d(average) / av_q2d(rate) - 1.0) > 0.01;
    }
    probe.duration_s = duration_of(*input, stream);
    if (stream.nb_frames > 0) probe.frame_count = stream.nb_frames;
    probe.width = par.width;
    probe.height = par.height;
    const AVRational sar =
        av_guess_sample_aspect_ratio(input.get(), const_cast<AVStream*>(&stream), nullptr);
    // Stays 1:1 unless the library gives a valid ratio.
    if (sar.num > 0 && sar.den > 0) probe.sample_aspect = {sar.num, sar.den};
    probe.rotation = rotation_of(stream);
    probe.colour = {par.color_primaries, par.color_trc, par.color_space, par.color_range};
    if (stream.start_time != AV_NOPTS_VALUE) {
        probe.start_time_s = static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
    }
    probe.start_timecode = start_timecode_of(*input, stream);
    // The timecode's rate stays 0 when the stream's rate is unknown.
    if (probe.start_timecode && probe.frame_rate.valid()) {
        probe.start_timecode->frame_rate = probe.fps();
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters& a = *input->streams[i]->codecpar;
        if (a.codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // `index` is the stream's position among all of the file's streams, not among the audio
        // streams only.
        probe.audio.push_back({static_cast<int>(i), avcodec_get_name(a.codec_id), a.sample_rate,
                               a.ch_layout.nb_channels});
    }
    return probe;
}

std::optional<VideoStartTimecode> probe_video_start_timecode(const std::filesystem::path& path) {
    const std::optional<VideoProbe> probe = probe_video(path);
    // Any error text from the probe is dropped.
    return probe ? probe->start_timecode : std::nullopt;
}

ColourDescription effective_colour(const ColourDescription& tagged, int height) {
    ColourDescription colour = tagged;
    // Each field is filled on its own, so a file tagged only with its matrix keeps that matrix and
    // gets the height's defaults for the rest.
    const bool hd = height >= 720;
    if (colour.matrix == AVCOL_SPC_UNSPECIFIED || colour.matrix == AVCOL_SPC_RESERVED) {
        colour.matrix = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    if (colour.primaries == AVCOL_PRI_UNSPECIFIED || colour.primaries == AVCOL_PRI_RESERVED) {
        colour.primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    }
    if (colour.transfer == AVCOL_TRC_UNSPECIFIED || colour.transfer == AVCOL_TRC_RESERVED) {
        colour.transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    }
    // An unspecified range is taken as limited (MPEG) range.
    if (colour.range == AVCOL_RANGE_UNSPECIFIED) colour.range = AVCOL_RANGE_MPEG;
    return colour;
}

}  // namespace tactline
