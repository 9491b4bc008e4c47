/*
 * Converts between MIDI Time Code labels, frame numbers and seconds at the four wire rates, with
 * drop-frame numbering handled both ways and days wrapping after 24 hours. It parses rate names
 * and "HH:MM:SS:FF" text, checking each label against its rate, and builds the quarter-frame and
 * full-frame messages a sender puts on the wire.
 */
#include "playback/mtc_timecode.h"

#include "model/text_utils.h"

namespace tactline {

namespace {

// A ten-minute block keeps all 1800 labels in its first minute and 1798 in each of the other nine.
constexpr int64_t FRAMES_PER_10_MIN_DROP = 17982;  // 10 × 1800 − 9 × 2
constexpr int64_t FRAMES_PER_MIN_DROP = 1798;      // a minute that drops two labels
constexpr int HOURS_PER_DAY = 24;

bool is_drop(MtcRate rate) { return rate == MtcRate::fps2997_drop; }

}  // namespace

// Only the two low bits are kept, so every int maps to one of the four rates.
MtcRate mtc_rate_from_code(int code) { return static_cast<MtcRate>(code & 3); }

int mtc_rate_code(MtcRate rate) { return static_cast<int>(rate); }

int mtc_nominal_fps(MtcRate rate) {
    switch (rate) {
        case MtcRate::fps24:
            return 24;
        case MtcRate::fps25:
            return 25;
        case MtcRate::fps2997_drop:
        case MtcRate::fps30:
            return 30;
    }
    // Reached only for a value outside the enum.
    return 30;
}

double mtc_real_fps(MtcRate rate) {
    return is_drop(rate) ? 30000.0 / 1001.0 : static_cast<double>(mtc_nominal_fps(rate));
}

std::string mtc_rate_label(MtcRate rate) {
    switch (rate) {
        case MtcRate::fps24:
            return "24 fps";
        case MtcRate::fps25:
            return "25 fps";
        case MtcRate::fps2997_drop:
            return "29.97 fps drop-frame";
        case MtcRate::fps30:
            return "30 fps";
    }
    return "30 fps";
}

std::optional<MtcRate> parse_mtc_rate(const std::string& text) {
    if (text == "24") return MtcRate::fps24;
    if (text == "25") return MtcRate::fps25;
    if (text == "29.97" || text == "29.97df") return MtcRate::fps2997_drop;
    if (text == "30") return MtcRate::fps30;
    return std::nullopt;
}

std::optional<MtcSendRate> parse_mtc_send_rate(const std::string& text) {
    // Here "29.97" means non-drop sent with code 30, while parse_mtc_rate reads "29.97" as
    // drop-frame.
    if (text == "23.976") return MtcSendRate{MtcRate::fps24, true};
    if (text == "29.97") return MtcSendRate{MtcRate::fps30, true};
    if (text == "29.97df") return MtcSendRate{MtcRate::fps2997_drop, false};
    if (text == "24" || text == "25" || text == "30")
        return MtcSendRate{*parse_mtc_rate(text), false};
    return std::nullopt;
}

double mtc_send_fps(const MtcSendRate& rate) {
    // Code 24 pulled down gives 24000/1001 ≈ 23.976; code 30 gives 30000/1001 ≈ 29.97.
    if (rate.pulled_down) return mtc_nominal_fps(rate.rate) * 1000.0 / 1001.0;
    return mtc_real_fps(rate.rate);
}

std::string mtc_send_rate_label(const MtcSendRate& rate) {
    if (!rate.pulled_down) return mtc_rate_label(rate.rate);
    // For example, code 24 pulled down gives "23.976 fps (sent as 24 fps)".
    return std::string(rate.rate == MtcRate::fps24 ? "23.976" : "29.97") + " fps (sent as " +
           mtc_rate_label(rate.rate) + ")";
}

bool is_valid_timecode(const Timecode& tc, MtcRate rate) {
    if (tc.hours < 0 || tc.hours >= HOURS_PER_DAY || tc.minutes < 0 || tc.minutes > 59 ||
        tc.seconds < 0 || tc.seconds > 59 || tc.frames < 0 || tc.frames >= mtc_nominal_fps(rate)) {
        return false;
    }
    // At drop-frame, 00:01:00:00 and 00:01:00:01 are rejected, but 00:10:00:00 is valid.
    return !(is_drop(rate) && tc.seconds == 0 && tc.frames < 2 && tc.minutes % 10 != 0);
}

int64_t mtc_frame_number(const Timecode& tc, MtcRate rate) {
    // Widened to int64_t before multiplying so the frame count is computed in 64 bits.
    const int64_t total_minutes = int64_t{tc.hours} * 60 + tc.minutes;
    int64_t frame = (total_minutes * 60 + tc.seconds) * mtc_nominal_fps(rate) + tc.frames;
    // Two labels go for every minute except each tenth. For example, 00:01:00:02 gives 60×30+2 =
    // 1802 − 2 = 1800.
    if (is_drop(rate)) frame -= 2 * (total_minutes - total_minutes / 10);
    return frame;
}

Timecode mtc_timecode_of_frame(int64_t frame, MtcRate rate) {
    const int64_t nominal = mtc_nominal_fps(rate);
    int64_t per_day = nominal * 60 * 60 * HOURS_PER_DAY;
    // 17982 × 6 × 24 = 2589408 frames per day at drop-frame.
    if (is_drop(rate)) per_day = FRAMES_PER_10_MIN_DROP * 6 * HOURS_PER_DAY;
    frame %= per_day;
    // The % of a negative count stays negative, so it is moved into the day: −1 becomes the last
    // frame.
    if (frame < 0) frame += per_day;
    if (is_drop(rate)) {
        // Back to labels: two skipped per minute, except every tenth minute.
        const int64_t tens = frame / FRAMES_PER_10_MIN_DROP;
        const int64_t rest = frame % FRAMES_PER_10_MIN_DROP;
        // Adds back the skipped labels. Trace 1800: tens 0, rest 1800, (1798 / 1798) × 2 = 2 gives
        // 1802, i.e. 00:01:00:02. Trace 1799: the added term is 0, giving 00:00:59:29.
        frame += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / FRAMES_PER_MIN_DROP) : 0);
    }
    Timecode tc;
    tc.frames = static_cast<int>(frame % nominal);
    tc.seconds = static_cast<int>(frame / nominal % 60);
    tc.minutes = static_cast<int>(frame / (nominal * 60) % 60);
    // Below 24, since the frame count was wrapped into one day.
    tc.hours = static_cast<int>(frame / (nominal * 3600));
    return tc;
}

double mtc_quarter_frames_to_seconds(int64_t quarters, MtcRate rate) {
    // A drop-frame frame lasts 1001/30000 s, so a quarter lasts 1001/120000 s. Other rates divide
    // by four times the nominal rate.
    if (is_drop(rate)) return static_cast<double>(quarters) * 1001.0 / 120000.0;
    return static_cast<double>(quarters) / (4.0 * mtc_nominal_fps(rate));
}

std::optional<Timecode> parse_timecode(const std::string& text, MtcRate rate) {
    // Exactly two digits per field and three separators: 11 characters.
    if (text.size() != 11) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool separator = i % 3 == 2;
        // Separators sit at indices 2, 5 and 8; only the one before the frames may be ';'.
        if (separator ? !(c == ':' || (i == 8 && c == ';')) : !(c >= '0' && c <= '9')) {
            return std::nullopt;
        }
    }
    const auto field = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    Timecode tc{field(0), field(3), field(6), field(9)};
    // The digits alone allow up to 99, so ranges and skipped drop-frame labels are checked here
    // against the rate.
    if (!is_valid_timecode(tc, rate)) return std::nullopt;
    return tc;
}

std::string timecode_text(const Timecode& tc) {
    return format_text("%02d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
}

std::vector<unsigned char> mtc_quarter_frame(const Timecode& tc, MtcRate rate, int piece) {
    int value = 0;
    // Even pieces carry a field's low nibble and odd pieces its high bits. The top piece also
    // carries the rate code in bits 1–2.
    switch (piece & 7) {
        case 0:
            value = tc.frames & 0x0F;
            break;
        case 1:
            value = (tc.frames >> 4) & 0x01;
            break;
        case 2:
            value = tc.seconds & 0x0F;
            break;
        case 3:
            value = (tc.seconds >> 4) & 0x03;
            break;
        case 4:
            value = tc.minutes & 0x0F;
            break;
        case 5:
            value = (tc.minutes >> 4) & 0x03;
            break;
        case 6:
            value = tc.hours & 0x0F;
            break;
        case 7:
            value = ((tc.hours >> 4) & 0x01) | (mtc_rate_code(rate) << 1);
            break;
    }
    // For example, piece 7 at 25 fps with hours 0 has value 0 | (1 << 1) = 2, so the data byte is
    // 0x72.
    return {0xF1, static_cast<unsigned char>(((piece & 7) << 4) | value)};
}

std::vector<unsigned char> mtc_full_frame(const Timecode& tc, MtcRate rate) {
    // The rate sits in bits 5–6 of the hours byte: 25 fps at hour 1 gives (1 << 5) | 1 = 0x21.
    return {0xF0,
            0x7F,
            0x7F,
            0x01,
            0x01,
            static_cast<unsigned char>((mtc_rate_code(rate) << 5) | (tc.hours & 0x1F)),
            static_cast<unsigned char>(tc.minutes & 0x3F),
            static_cast<unsigned char>(tc.seconds & 0x3F),
            static_cast<unsigned char>(tc.frames & 0x1F),
            0xF7};
}

}  // namespace tactline
