#pragma once
// Whether pale texts keep a dark ring: of the edge pixels of every pale glyph
// (blue above 60 and red above 150: the pre-roll colour and white, never the
// yellow picture) in a band of rows, the share that have a dark pixel (luma
// below 128, nearer black than the yellow picture) within three steps.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/test_support.h"

namespace tactline::test {

struct OutlineRing {
    long long glyph_pixels = 0;
    long long edge_pixels = 0;
    long long guarded_edge_pixels = 0;
    double dark_share() const {
        return edge_pixels > 0 ? static_cast<double>(guarded_edge_pixels) / edge_pixels : 0.0;
    }
};

// A solid yellow (#FFFF00) 1920x1080 video of 3 s at 24 fps.
inline RunResult make_yellow_video(const std::filesystem::path& path) {
    return run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0xFFFF00:s=1920x1080:r=24:d=3", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", path.string()});
}

// `rgb`: packed R, G, B rows top to bottom.
inline OutlineRing outline_ring(const std::vector<uint8_t>& rgb, int width, int height,
                                int first_row, int end_row) {
    auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; };
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
    auto pale = [&](int x, int y) {
        const uint8_t* p = at(x, y);
        return p[2] > 60 && p[0] > 150;
    };
    auto dark = [&](int x, int y) {
        const uint8_t* p = at(x, y);
        return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] < 128.0;
    };
    auto any_near = [&](int x, int y, int reach, auto&& test) {
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                if (inside(x + dx, y + dy) && test(x + dx, y + dy)) return true;
            }
        }
        return false;
    };
    OutlineRing ring;
    for (int y = first_row; y < end_row; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!pale(x, y)) continue;
            ++ring.glyph_pixels;
            if (!any_near(x, y, 1, [&](int nx, int ny) { return !pale(nx, ny); })) continue;
            ++ring.edge_pixels;
            if (any_near(x, y, 3, dark)) ++ring.guarded_edge_pixels;
        }
    }
    return ring;
}

}  // namespace tactline::test
