/*
 * Turns a text and a pixel size into a tightly cropped 8-bit coverage image for exported frames.
 * The constructor opens a FreeType library and face; if either step fails, `face_` stays null and
 * every call falls back to OpenCV's Hershey font at a fixed scale. `rasterize` first checks a
 * cache keyed by text and size, then decodes UTF-8, lays glyphs along a kerned pen from a
 * per-glyph cache, and merges their bitmaps. The text cache is emptied whole when it reaches its
 * limit, and that clear invalidates references handed out earlier.
 */
#include "export/export_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <opencv2/imgproc.hpp>

#include "model/log.h"
#include "model/resources.h"

namespace tactline {

namespace {

// The fallback's face, scale and stroke are fixed, so the requested pixel size has no effect on
// it.
constexpr int BUILTIN_FONT_FACE = cv::FONT_HERSHEY_SIMPLEX;
constexpr double BUILTIN_FONT_SCALE = 0.5;
constexpr int BUILTIN_FONT_THICKNESS = 1;
// Enough for every static text of a run to stay while a timecode changes.
constexpr size_t TEXT_CACHE_LIMIT = 64;

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::u32string decode_utf8(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the count of continuation bytes: 0xC3 >> 5 is 6, so it takes one.
        // Continuation bytes used as leads, and bytes from 0xF8 up, give -1.
        int extra = c < 0x80           ? 0
                    : (c >> 5) == 0x6  ? 1
                    : (c >> 4) == 0xE  ? 2
                    : (c >> 3) == 0x1E ? 3
                                       : -1;
        // A sequence cut short by the end of the text, such as a lone 0xC3 as the last byte,
        // becomes U+FFFD and consumes one byte.
        if (extra < 0 || i + extra >= text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // `0x3F >> extra` keeps the lead byte's payload bits: 5 bits for two-byte forms, 4 for
        // three, 3 for four. For C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is dropped, and decoding resumes right after it, so each following
        // stray continuation byte produces its own U+FFFD.
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

}  // namespace

// Owns the FreeType library handle so the header needs no FreeType types. As a member, it is
// destroyed after the destructor body has released the face.
struct ExportFont::Library {
    FT_Library handle = nullptr;
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
    }
};

// The face is set only when both library initialisation and face loading succeed; otherwise the
// object stays usable through the built-in font.
ExportFont::ExportFont(const std::filesystem::path& font_path) : library_(new Library) {
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library_->handle) == 0 &&
        FT_New_Face(library_->handle, font_path.string().c_str(), 0, &face) == 0) {
        face_ = face;
        log("✅ Font '" + font_path.string() + "' loaded for export.");
        return;
    }
    log("⚠️ Font 'arial.ttf' not found for export ('" + font_path.string() +
        "'). Using the default font instead.");
}

ExportFont::~ExportFont() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

std::filesystem::path ExportFont::default_path() { return resource_path("arial.ttf"); }

const TextInk& ExportFont::rasterize(const std::string& text, int pixel_size) {
    static const TextInk no_ink;
    // With the built-in font any size is accepted, because its size is ignored.
    if (text.empty() || (face_ && pixel_size < 1)) return no_ink;
    // The built-in font keys every size as 0, so one cache entry serves all sizes.
    const std::pair<std::string, int> key(text, face_ ? pixel_size : 0);
    if (const auto found = texts_.find(key); found != texts_.end()) return found->second;
    // Clearing everything, not evicting one entry, keeps the map small when a timecode produces a
    // new text on every frame.
    if (texts_.size() >= TEXT_CACHE_LIMIT) texts_.clear();
    TextInk ink =
        face_ ? rasterize_truetype(decode_utf8(text), pixel_size) : rasterize_builtin(text);
    return texts_.emplace(key, std::move(ink)).first->second;
}

// Renders at the face's current size, so the caller must have set it to `pixel_size` first. Failed
// loads are cached too, with `loaded` false, so they are not retried.
const ExportFont::Glyph& ExportFont::glyph(unsigned index, int pixel_size) {
    const std::pair<unsigned, int> key(index, pixel_size);
    if (const auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
    auto face = static_cast<FT_Face>(face_);
    Glyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.loaded = true;
        g.advance = slot->advance.x;
        // Empty or non-grayscale bitmaps, such as a space, keep their advance but no pixels.
        if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int>(bm.width);
            g.rows = static_cast<int>(bm.rows);
            g.pixels.resize(static_cast<size_t>(g.width) * g.rows);
            for (int r = 0; r < g.rows; ++r) {
                // `pitch` can exceed the width because of row padding, so rows are copied one at a
                // time into a tight buffer.
                const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                std::copy(src, src + g.width,
                          g.pixels.begin() + static_cast<ptrdiff_t>(r) * g.width);
            }
        }
    }
    return glyphs_.emplace(key, std::move(g)).first->second;
}

TextInk ExportFont::rasterize_truetype(const std::u32string& text, int pixel_size) {
    auto face = static_cast<FT_Face>(face_);
    // Kerning is read at the face's current size, cached glyphs or not.
    if (pixel_size != current_size_) {
        // Changing the face size is skipped when it already matches. If setting the size fails,
        // the result is empty ink and `current_size_` is left unchanged.
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return {};
        current_size_ = pixel_size;
    }

    struct Placed {
        const Glyph* glyph;
        int x, y;
    };
    std::vector<Placed> placed;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    FT_Pos pen_x = 0;  // 26.6 fixed point, origin on the baseline
    FT_UInt previous = 0;
    const bool kerning = FT_HAS_KERNING(face);
    for (char32_t cp : text) {
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        // Kerning applies only between two glyphs the face maps; index 0 means the character is
        // missing.
        if (kerning && previous && index) {
            FT_Vector delta;
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) {
                pen_x += delta.x;
            }
        }
        previous = index;
        const Glyph& g = glyph(index, pixel_size);
        if (!g.loaded) continue;
        if (!g.pixels.empty()) {
            // Adding 32 before shifting by 6 rounds the 26.6 pen to the nearest pixel: 100 (1.5625
            // px) gives 132 >> 6 = 2. The y value is the bitmap's top row with the baseline at 0,
            // so ink above the baseline is negative.
            const Placed p{&g, static_cast<int>((pen_x + 32) >> 6) + g.left, -g.top};
            left = std::min(left, p.x);
            top = std::min(top, p.y);
            right = std::max(right, p.x + g.width);
            bottom = std::max(bottom, p.y + g.rows);
            placed.push_back(p);
        }
        pen_x += g.advance;
    }
    // A text whose glyphs have no ink, such as spaces only, gives empty ink.
    if (placed.empty()) return {};

    TextInk ink;
    // The union of all glyph boxes: glyphs at x = 1 with width 5 and at x = 7 with width 4 give
    // left 1, right 11, width 10.
    ink.width = right - left;
    ink.height = bottom - top;
    ink.coverage.assign(static_cast<size_t>(ink.width) * ink.height, 0);
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        for (int r = 0; r < g.rows; ++r) {
            uint8_t* dst = ink.coverage.data() + static_cast<ptrdiff_t>(p.y - top + r) * ink.width +
                           (p.x - left);
            const uint8_t* src = g.pixels.data() + static_cast<ptrdiff_t>(r) * g.width;
            // Where glyphs overlap, the larger coverage is kept rather than the sum, so values
            // never pass 255.
            for (int c = 0; c < g.width; ++c) dst[c] = std::max(dst[c], src[c]);
        }
    }
    return ink;
}

// Draws white anti-aliased text on a black canvas sized from `getTextSize` plus the baseline and a
// 2-pixel margin, then crops the result to the box around its non-zero pixels.
TextInk ExportFont::rasterize_builtin(const std::string& text) const {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, BUILTIN_FONT_FACE, BUILTIN_FONT_SCALE,
                                          BUILTIN_FONT_THICKNESS, &baseline);
    const int margin = 2;
    cv::Mat canvas =
        cv::Mat::zeros(size.height + baseline + 2 * margin, size.width + 2 * margin, CV_8UC1);
    // The origin is the baseline; descenders fall into the extra `baseline` rows below it.
    cv::putText(canvas, text, {margin, margin + size.height}, BUILTIN_FONT_FACE, BUILTIN_FONT_SCALE,
                cv::Scalar(255), BUILTIN_FONT_THICKNESS, cv::LINE_AA);
    const cv::Rect box = cv::boundingRect(canvas);
    if (box.empty()) return {};
    TextInk ink;
    ink.width = box.width;
    ink.height = box.height;
    ink.coverage.resize(static_cast<size_t>(box.width) * box.height);
    // The destination Mat wraps the vector's storage with matching size and type, so `copyTo`
    // writes straight into `coverage`.
    cv::Mat(canvas, box).copyTo(cv::Mat(box.height, box.width, CV_8UC1, ink.coverage.data()));
    return ink;
}

}  // namespace tactline
