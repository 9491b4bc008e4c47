#pragma once
// Where and how strongly the watermark image lies over the picture, shared by
// the player's watermark and the exported frames.
namespace tactline {

inline constexpr const char* WATERMARK_IMAGE_NAME = "watermark.png";  // in the resource directory
inline constexpr double WATERMARK_OPACITY = 0.2;
inline constexpr double WATERMARK_WIDTH = 3.0;   // picture units
inline constexpr double WATERMARK_HEIGHT = 2.2;  // picture units
inline constexpr double WATERMARK_POS_X = 0.0;
inline constexpr double WATERMARK_POS_Y = 0.0;

}  // namespace tactline
