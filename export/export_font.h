#pragma once
// The font of exported frames: a TrueType font loaded once per export run and
// rasterised at any pixel size, or, when the file cannot be read, a built-in
// stroke font used at its own fixed size.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tactline {

// A text's ink as 8-bit coverage, tightly cropped to the ink box.
struct TextInk {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;  // width x height, rows top to bottom
    bool empty() const { return width <= 0 || height <= 0; }
};

class ExportFont {
public:
    // Loads the font and logs the outcome; never throws.
    explicit ExportFont(const std::filesystem::path& font_path);
    ~ExportFont();
    ExportFont(const ExportFont&) = delete;
    ExportFont& operator=(const ExportFont&) = delete;

    // "arial.ttf" of the resource directory.
    static std::filesystem::path default_path();

    bool is_truetype() const { return face_ != nullptr; }

    // The text's ink at `pixel_size` (ignored by the built-in font). Empty for
    // a text without ink or a size below one pixel. Valid until the next call.
    const TextInk& rasterize(const std::string& text, int pixel_size);

private:
    // One glyph at one size: its bitmap's place from the pen and the pen's advance.
    struct Glyph {
        bool loaded = false;
        int left = 0;
        int top = 0;  // rows above the baseline
        int width = 0;
        int rows = 0;
        long advance = 0;  // 26.6 fixed point
        std::vector<uint8_t> pixels;
    };

    TextInk rasterize_truetype(const std::u32string& text, int pixel_size);
    TextInk rasterize_builtin(const std::string& text) const;
    const Glyph& glyph(unsigned index, int pixel_size);

    struct Library;
    std::unique_ptr<Library> library_;
    void* face_ = nullptr;  // FT_Face, kept opaque to spare users the FreeType headers
    int current_size_ = 0;
    // A run draws the same few texts, or texts of the same few glyphs, on
    // frame after frame: both are rasterised once. Glyphs are few; texts
    // (a timecode changes every frame) are kept only while they are few.
    std::map<std::pair<unsigned, int>, Glyph> glyphs_;
    std::map<std::pair<std::string, int>, TextInk> texts_;
};

}  // namespace tactline
