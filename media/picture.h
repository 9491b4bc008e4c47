#pragma once
// Decoded pictures turned into the forms the program works on: upright (the
// file's rotation applied), in a colour form it can draw on, with the colour
// description an untagged source is read with.
#include <cstdint>
#include <vector>

#include "media/av_handles.h"
#include "media/media_probe.h"

namespace tactline {

// Turns a `width` x `height` plane of `bytes_per_pixel` clockwise by
// `rotation` (0, 90, 180 or 270 degrees) into `dst`.
void rotate_plane(const uint8_t* src, int src_linesize, int width, int height, uint8_t* dst,
                  int dst_linesize, int rotation, int bytes_per_pixel);

// What the export encodes and draws on: 8-bit 4:2:0 in the source's own
// matrix and range (10-bit and 4:2:2 pictures are brought down without a
// colour change), upright, with odd sizes padded to even by repeating the
// last column and row.
class UprightPicture {
public:
    explicit UprightPicture(const VideoProbe& probe);
    // The picture of `decoded`, valid until the next call; writable.
    AVFrame& convert(const AVFrame& decoded);
    int width() const { return width_; }
    int height() const { return height_; }
    // The description the output carries: the source's, untagged parts filled in.
    const ColourDescription& colour() const { return colour_; }

private:
    void to_staging(const AVFrame& decoded);

    int rotation_ = 0;
    int width_ = 0;
    int height_ = 0;
    ColourDescription colour_;
    av::FramePtr staging_;  // coded orientation, even size
    av::FramePtr upright_;
    av::SwsPtr scaler_;
    int scaler_format_ = -1;
};

// What the player and the frame renderer show: packed 8-bit BGR, upright.
struct BgrImage {
    std::vector<uint8_t> pixels;  // rows of width * 3 bytes, no padding
    int width = 0;
    int height = 0;
};

class BgrPicture {
public:
    explicit BgrPicture(const VideoProbe& probe);
    const BgrImage& convert(const AVFrame& decoded);

private:
    int rotation_ = 0;
    ColourDescription colour_;
    std::vector<uint8_t> coded_;
    BgrImage image_;
    av::SwsPtr scaler_;
    int scaler_format_ = -1;
    int scaler_width_ = 0;
    int scaler_height_ = 0;
};

}  // namespace tactline
