// The media layer on the forms real deliveries take: what the probe says of
// each file, and which source picture the decoder gives for a time, read from
// the number burnt into it and checked against ffmpeg's own decoding.
#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/media_probe.h"
#include "media/picture.h"
#include "support/media_corpus.h"
#include "support/test_support.h"

namespace tactline {
namespace {

namespace fs = std::filesystem;
using test::CorpusFile;
using test::run_command;

// The corpus is made once for the suite; each CorpusFile carries the values the probe and decoder
// are checked against.
class MediaCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        corpus_ = new std::vector<CorpusFile>(test::make_media_corpus(dir_->path()));
    }
    static void TearDownTestSuite() {
        delete corpus_;
        delete dir_;
    }
    static test::TempDir* dir_;
    static std::vector<CorpusFile>* corpus_;
};
test::TempDir* MediaCorpus::dir_ = nullptr;
std::vector<CorpusFile>* MediaCorpus::corpus_ = nullptr;

// The burnt-in number of an upright BGR picture, read from its green channel.
int number_of(const BgrImage& image) {
    // In BGR order, index 3 × i + 1 is the green byte of pixel i, and it serves as the grey level
    // for reading the number.
    std::vector<uint8_t> gray(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = image.pixels[3 * i + 1];
    return test::burnt_in_number(gray.data(), image.width, image.height);
}

TEST_F(MediaCorpus, ProbeReadsRateSizeTurnTimecodeAndSound) {
    // The corpus is expected to hold eleven files; any other count fails at once.
    ASSERT_EQ(corpus_->size(), 11u);
    for (const CorpusFile& file : *corpus_) {
        SCOPED_TRACE(file.name);
        std::string error;
        const std::optional<VideoProbe> probe = probe_video(file.path, &error);
        ASSERT_TRUE(probe) << error;
        // The rate is compared as an exact numerator and denominator, not as a rounded double.
        EXPECT_EQ(probe->frame_rate.num, file.rate_num);
        EXPECT_EQ(probe->frame_rate.den, file.rate_den);
        EXPECT_EQ(probe->rotation, file.rotation);
        // The upright size is the stored size after rotation, so a 90° file swaps its width and
        // height.
        EXPECT_EQ(probe->upright_width(), file.upright_width);
        EXPECT_EQ(probe->upright_height(), file.upright_height);
        EXPECT_NEAR(probe->display_aspect(),
                    static_cast<double>(file.upright_width) / file.upright_height, 1e-9);
        EXPECT_EQ(probe->start_timecode.has_value(), file.timecode.has_value());
        if (probe->start_timecode && file.timecode) {
            EXPECT_EQ(probe->start_timecode->text, *file.timecode);
        }
        if (file.audio_channels == 0) {
            EXPECT_TRUE(probe->audio.empty());
        } else {
            ASSERT_EQ(probe->audio.size(), 1u);
            EXPECT_EQ(probe->audio[0].channels, file.audio_channels);
            EXPECT_EQ(probe->audio[0].sample_rate, file.audio_rate);
        }
        // Only the corpus file named "variable_rate" may be flagged as variable rate.
        EXPECT_EQ(probe->variable_rate, file.name == "variable_rate");
        EXPECT_FALSE(probe->hdr());
        // Its length in video time, as ffmpeg's frames span it (from the
        // first decodable picture: the decoder settles that).
        const test::GrayFrames frames =
            test::decode_gray(file.path, file.upright_width, file.upright_height);
        ASSERT_FALSE(frames.times_s.empty());
        const auto decoder = VideoDecoder::open(file.path, &error);
        ASSERT_TRUE(decoder) << error;
        // The expected length is the last reference frame's time plus one frame period, with a
        // tolerance of one frame.
        EXPECT_NEAR(decoder->probe().duration_s, frames.times_s.back() + 1.0 / file.fps(),
                    1.0 / file.fps());
    }
}

TEST_F(MediaCorpus, EachTimeGivesThePictureShownThenReadingOnOrAfterASeek) {
    for (const CorpusFile& file : *corpus_) {
        SCOPED_TRACE(file.name);
        const test::GrayFrames reference =
            test::decode_gray(file.path, file.upright_width, file.upright_height);
        ASSERT_FALSE(reference.numbers.empty());
        const double length = reference.times_s.back() + 1.0 / file.fps();
        std::string error;
        auto decoder = VideoDecoder::open(file.path, &error);
        ASSERT_TRUE(decoder) << error;
        // Converts each decoded frame into an upright BGR image sized from the probe.
        BgrPicture picture(decoder->probe());
        // The index of the last whole frame: for example, 2 s at 25 fps gives floor(50) − 1 = 49.
        const int last_frame = static_cast<int>(std::floor(length * file.fps())) - 1;
        std::vector<double> times;
        // Integer division lands every time on a frame start: with last_frame 49, k = 1 gives 49 /
        // 19 = 2, so frame 2, and k = 19 gives frame 49.
        for (int k = 0; k < 20; ++k) times.push_back((last_frame * k / 19) / file.fps());
        for (const double t : times) {
            const DecodedFrame* frame = decoder->frame_at(t);
            ASSERT_TRUE(frame) << t;
            const BgrImage& image = picture.convert(*frame->frame);
            EXPECT_EQ(image.width, file.upright_width);
            EXPECT_EQ(image.height, file.upright_height);
            EXPECT_EQ(number_of(image), test::number_shown_at(reference, t, file.fps()))
                << "at " << t << " s";
        }
        // Backwards and forwards again: a seek lands on the picture shown then.
        for (const double t : {times[15], times[3], times[10], 0.0}) {
            decoder->seek(t);
            const DecodedFrame* frame = decoder->frame_at(t);
            ASSERT_TRUE(frame) << t;
            EXPECT_EQ(number_of(picture.convert(*frame->frame)),
                      test::number_shown_at(reference, t, file.fps()))
                << "after a seek to " << t << " s";
        }
    }
}

TEST(MediaProbe, AFileThatIsNoVideoIsRefusedWithAReason) {
    test::TempDir dir;
    test::write_text(dir / "notes.mp4", "not a video at all");
    std::string error;
    EXPECT_FALSE(probe_video(dir / "notes.mp4", &error));
    // The message must name the file, both for a file that is no video and for a missing one.
    EXPECT_NE(error.find("notes.mp4"), std::string::npos) << error;
    EXPECT_FALSE(VideoDecoder::open(dir / "missing.mov", &error));
    EXPECT_NE(error.find("missing.mov"), std::string::npos) << error;
}

TEST(MediaProbe, UntaggedColourIsReadAs709FromHdHeightsAnd601Below) {
    const ColourDescription untagged;
    // Untagged fields are chosen by height: 720 lines read as BT.709, and 576 read as SMPTE 170M
    // with limited (MPEG) range.
    EXPECT_EQ(effective_colour(untagged, 720).matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(effective_colour(untagged, 720).transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(effective_colour(untagged, 576).matrix, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(effective_colour(untagged, 576).primaries, AVCOL_PRI_SMPTE170M);
    EXPECT_EQ(effective_colour(untagged, 576).range, AVCOL_RANGE_MPEG);
    // A tag, where there is one, stands.
    ColourDescription tagged;
    tagged.matrix = AVCOL_SPC_BT709;
    EXPECT_EQ(effective_colour(tagged, 480).matrix, AVCOL_SPC_BT709);
    // The tagged matrix is kept, while the untagged primaries are still chosen from the 480-line
    // height.
    EXPECT_EQ(effective_colour(tagged, 480).primaries, AVCOL_PRI_SMPTE170M);
}

TEST(Picture, PlanesTurnClockwiseByEachQuarter) {
    // 3 x 2:   a b c
    //          d e f
    const uint8_t src[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    struct Case {
        int rotation;
        int width;  // after the turn
        const char* expected;
    };
    // A 90° clockwise turn makes the 3×2 picture 2×3, with the left column read bottom-up as the
    // first row: d a, then e b, then f c.
    for (const Case& c : {Case{0, 3, "abcdef"}, Case{90, 2, "daebfc"}, Case{180, 3, "fedcba"},
                          Case{270, 2, "cfbead"}}) {
        uint8_t dst[6] = {};
        rotate_plane(src, 3, 3, 2, dst, c.width, c.rotation, 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 6), c.expected) << c.rotation;
    }
}

// Y, U and V planes of a file's first picture in the decoder's own format.
TEST(Picture, TenBit422GreyRampKeepsItsLevelsIn8Bit420) {
    test::TempDir dir;
    const fs::path ramp = dir / "ramp.mkv";
    // Luma 64..829 in 10 bits (16..207 in 8) across the width, neutral chroma, lossless.
    const auto made = run_command(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=gray:s=256x32:r=25:d=0.2,format=yuv422p10le,geq=lum='64+3*X':cb=512:cr=512",
         "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "yuv422p10le",
         ramp.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string error;
    auto decoder = VideoDecoder::open(ramp, &error);
    ASSERT_TRUE(decoder) << error;
    // The source is 10-bit 4:2:2, so the conversion must change both depth and chroma layout.
    EXPECT_EQ(decoder->probe().bit_depth, 10);
    EXPECT_FALSE(decoder->probe().chroma_420);
    const DecodedFrame* frame = decoder->frame_at(0.0);
    ASSERT_TRUE(frame);
    UprightPicture picture(decoder->probe());
    AVFrame& out = picture.convert(*frame->frame);
    ASSERT_EQ(out.format, AV_PIX_FMT_YUV420P);
    int worst = 0;
    for (int x = 0; x < 256; ++x) {
        // Dividing by 4 maps 10 bits to 8: x = 0 gives 16, and x = 255 gives 829 / 4 = 207.25,
        // rounded to 207.
        const int expected = static_cast<int>(std::lround((64 + 3 * x) / 4.0));
        // Row 16 is sampled across all 256 columns of the luma plane.
        worst = std::max(worst, std::abs(out.data[0][16 * out.linesize[0] + x] - expected));
    }
    EXPECT_LE(worst, 1) << "luma moved";
    for (int p = 1; p < 3; ++p) {
        // In 4:2:0 the chroma planes are half size, so row 8 over 128 columns; neutral 512 in 10
        // bits must come out near 128.
        for (int x = 0; x < 128; ++x) EXPECT_NEAR(out.data[p][8 * out.linesize[p] + x], 128, 1);
    }
    // The output is tagged with what it was read as (untagged, under 720 lines: BT.601).
    EXPECT_EQ(picture.colour().matrix, AVCOL_SPC_SMPTE170M);
}

TEST(Picture, OddSizesArePaddedToEvenByRepeatingTheEdge) {
    test::TempDir dir;
    const fs::path odd = dir / "odd.mkv";
    // A bright last column and row on a dark picture.
    const auto made = run_command(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=33x17:r=25:d=0.2,format=yuv444p,geq=lum='if(gte(X\\,32)+gte(Y\\,16)\\,"
         "235\\,16)':cb=128:cr=128",
         "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "yuv444p",
         odd.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string error;
    auto decoder = VideoDecoder::open(odd, &error);
    ASSERT_TRUE(decoder) << error;
    UprightPicture picture(decoder->probe());
    // 33 × 17 is rounded up to 34 × 18, so the padding adds exactly one column and one row.
    EXPECT_EQ(picture.width(), 34);
    EXPECT_EQ(picture.height(), 18);
    AVFrame& out = picture.convert(*decoder->frame_at(0.0)->frame);
    ASSERT_EQ(out.width, 34);
    ASSERT_EQ(out.height, 18);
    for (int y = 0; y < 16; ++y) {
        // Column 33 is padding copied from bright column 32, while column 10 stays dark.
        EXPECT_NEAR(out.data[0][y * out.linesize[0] + 33], 235, 2) << y;
        EXPECT_NEAR(out.data[0][y * out.linesize[0] + 10], 16, 2) << y;
    }
    // Row 17 is padding copied from row 16, which is bright across its whole width.
    for (int x = 0; x < 34; ++x) EXPECT_NEAR(out.data[0][17 * out.linesize[0] + x], 235, 2) << x;
}

}  // namespace
}  // namespace tactline
