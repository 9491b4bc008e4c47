#pragma once
// An OverlayRenderer that keeps every call, so an overlay's behaviour is
// asserted as a list of calls instead of pixels; plus small work builders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/beatmap.h"
#include "render/overlay_renderer.h"

namespace tactline::test {

struct Call {
    enum Kind { TEXT, CIRCLE, BAR } kind = TEXT;
    std::string text;
    double x = 0, y = 0, scale = 0;  // text position and scale; circle centre; bar x
    double size = 0, height = 0;     // circle radius or bar width; bar height
    Rgba8 text_color{};
    RgbaF color{};
    bool cacheable = false;
};

class RecordingRenderer : public OverlayRenderer {
public:
    using OverlayRenderer::draw_text;
    void draw_text(const std::string& text, double x, double y, double scale, const Rgba8& color,
                   bool cacheable) override {
        Call c;
        c.kind = Call::TEXT;
        c.text = text, c.x = x, c.y = y, c.scale = scale, c.text_color = color;
        c.cacheable = cacheable;
        calls.push_back(c);
    }
    void draw_circle(double cx, double cy, double r, const RgbaF& color) override {
        Call c;
        c.kind = Call::CIRCLE;
        c.x = cx, c.y = cy, c.size = r, c.color = color;
        calls.push_back(c);
    }
    void draw_vertical_bar(double x_pos, double width, double height, const RgbaF& color) override {
        Call c;
        c.kind = Call::BAR;
        c.x = x_pos, c.size = width, c.height = height, c.color = color;
        calls.push_back(c);
    }

    std::vector<Call> of(Call::Kind kind) const {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Call& c : of(Call::TEXT)) out.push_back(c.text);
        return out;
    }

    std::vector<Call> calls;
};

// A bar whose beats are `pulses` evenly spaced from `start_s`; the first
// beat is a main beat showing 1.
inline Bar make_bar(int number, TimeSignature meter, double start_s, double pulse_s,
                    int pulses = -1) {
    Bar bar;
    bar.bar_number = number;
    bar.time_signature = meter;
    const int n = pulses < 0 ? meter[0] : pulses;
    for (int i = 0; i < n; ++i) {
        Beat b;
        b.beat_in_bar = i + 1;
        b.time_s = start_s + i * pulse_s;
        b.display_beat_in_bar = i + 1;
        b.bar_number = number;
        bar.beats.push_back(b);
    }
    return bar;
}

// A placed work of consecutive bars of the given meters, `pulse_s` apart.
inline Work make_work(const std::string& title, double start_s,
                      const std::vector<TimeSignature>& meters, double pulse_s) {
    Work w;
    w.work_title = title;
    w.placed = true;
    w.start_time_s = start_s;
    w.time_signature = meters.empty() ? TimeSignature{4, 4} : meters.front();
    double t = start_s;
    for (size_t i = 0; i < meters.size(); ++i) {
        w.bars.push_back(make_bar(static_cast<int>(i) + 1, meters[i], t, pulse_s));
        t += meters[i][0] * pulse_s;
    }
    w.duration_seconds = t - start_s;
    return w;
}

inline RgbaF rgbaf(float r, float g, float b) { return {r, g, b, 1.0f}; }

}  // namespace tactline::test

namespace tactline {
inline void PrintTo(const RgbaF& c, std::ostream* os) {
    *os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline void PrintTo(const Rgba8& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
}  // namespace tactline
