#pragma once
// The font of exported frames: a TrueType font loaded once per export run and
// rasterised at any pixel size, or, when the file cannot be read, a built-in
// stroke font used at its own fixed size.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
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
    // a text without ink or a size below one pixel.
    TextInk rasterize(const std::string& text, int pixel_size);

private:
    TextInk rasterize_truetype(const std::u32string& text, int pixel_size);
    TextInk rasterize_builtin(const std::string& text) const;

    struct Library;
    std::unique_ptr<Library> library_;
    void* face_ = nullptr;  // FT_Face, kept opaque to spare users the FreeType headers
    int current_size_ = 0;
};

}  // namespace tactline
