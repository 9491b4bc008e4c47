// Draws resources/watermark.png: the word "TACTLINE" in white with a dark
// rim, on a transparent 1500 x 1100 canvas (the watermark box is 1.5 x 1.1
// picture heights, so the letters keep their shape when it is stretched).
// Rebuild it from the repository root with:
//   g++ -std=c++20 -I. -isystem /usr/include/freetype2 -isystem /usr/include/opencv4 \
//     resources/make_watermark.cpp export/export_font.cpp model/log.cpp model/resources.cpp \
//     -lfreetype -lopencv_core -lopencv_imgproc -lopencv_imgcodecs -o /tmp/make_watermark
//   /tmp/make_watermark /usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf \
//     resources/watermark.png
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "export/export_font.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_watermark FONT.ttf OUT.png\n");
        return 2;
    }
    const int width = 1500;
    const int height = 1100;
    tactline::ExportFont font(argv[1]);
    if (!font.is_truetype()) return 1;
    const tactline::TextInk ink = font.rasterize("TACTLINE", 200);
    if (ink.empty()) return 1;

    cv::Mat letters = cv::Mat::zeros(height, width, CV_8UC1);
    const cv::Rect box((width - ink.width) / 2, (height - ink.height) / 2, ink.width, ink.height);
    cv::Mat(ink.height, ink.width, CV_8UC1, const_cast<uint8_t*>(ink.coverage.data()))
        .copyTo(letters(box));
    cv::Mat rim;
    cv::dilate(letters, rim, cv::getStructuringElement(cv::MORPH_ELLIPSE, {17, 17}));
    // A thin frame around the word, inset from the canvas edge.
    cv::rectangle(rim, {180, 340}, {width - 181, height - 341}, cv::Scalar(255), 10, cv::LINE_AA);
    cv::rectangle(letters, {180, 340}, {width - 181, height - 341}, cv::Scalar(255), 4,
                  cv::LINE_AA);

    cv::Mat out(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t l = letters.at<uint8_t>(y, x);
            const uint8_t r = rim.at<uint8_t>(y, x);
            // White letters over a dark rim; the rim itself is half transparent.
            const uint8_t grey = static_cast<uint8_t>(40 + (215 * l) / 255);
            const uint8_t alpha = static_cast<uint8_t>(std::max<int>(l, r / 2));
            out.at<cv::Vec4b>(y, x) = {grey, grey, grey, alpha};
        }
    }
    return cv::imwrite(argv[2], out) ? 0 : 1;
}
