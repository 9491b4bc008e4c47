// The preferences window through its real widgets under the offscreen
// platform: live emission, "Cancel", the timecode origin, the fallbacks and
// the layout.
#include "windows/preferences_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/overlay_modules.h"
#include "model/settings.h"
#include "support/qt_app.h"
#include "support/test_support.h"

namespace {

using namespace tactline;

// Every test reaches the offscreen QApplication through this, so it exists before any widget is
// built.
QApplication& app() { return test::offscreen_app(); }

struct BoxSeen {
    QString title;
    QString text;
};

// Clicks the button and answers the modal message box it opens, if any.
std::optional<BoxSeen> click_capturing_box(QAbstractButton* button) {
    // Stays empty when the click opens no message box.
    std::optional<BoxSeen> seen;
    // The click runs the box's nested event loop, and this 5 ms timer fires inside it to record
    // the box and close it with Ok; if several boxes open, the last one seen is kept.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = BoxSeen{box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        }
    });
    timer.start();
    button->click();
    timer.stop();
    return seen;
}

class PreferencesTest : public ::testing::Test {
public:
    // Each test starts from the default settings with frame_rate forced to 24, which the fps texts
    // and frame checks below rely on.
    void SetUp() override {
        app();
        settings = default_settings();
        settings["frame_rate"] = 24.0;
    }

    // Builds a new window over the current settings and optional video duration, collects every
    // emitted record into sent and shows it; a second call replaces the previous window.
    PreferencesWindow& open(std::optional<double> duration = std::nullopt) {
        window = std::make_unique<PreferencesWindow>(settings, duration);
        QObject::connect(window.get(), &PreferencesWindow::settings_changed,
                         [this](const ojson& record) { sent.push_back(record); });
        window->show();
        return *window;
    }

    // Looks a child up by object name; a missing one fails the test with that name and returns
    // null.
    template <class W>
    W* find(const char* name) {
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The record each window opens with, which Cancel is expected to send back.
    ojson settings;
    std::unique_ptr<PreferencesWindow> window;
    // Every record emitted by settings_changed, in order.
    std::vector<ojson> sent;
};

TEST_F(PreferencesTest, EveryStepIsSentAndCancelSendsTheOriginal) {
    open();
    auto* scale = find<QDoubleSpinBox>("counter_scale");
    // From 4.6 with a step of 0.1, four steps give 4.7, 4.8, 4.9 and 5.0, one record each.
    EXPECT_EQ(scale->value(), 4.6);
    EXPECT_EQ(scale->singleStep(), 0.1);
    for (int i = 0; i < 4; ++i) scale->stepUp();
    test::LogCapture log;
    // Cancel sends the record the window opened with as a fifth record and hides the window.
    find<QPushButton>("cancel_button")->click();

    ASSERT_EQ(sent.size(), 5u);
    const double expected[] = {4.7, 4.8, 4.9, 5.0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(sent[i]["animation_params"]["counter_scale"].get<double>(), expected[i]);
    }
    EXPECT_EQ(sent[4], settings);
    EXPECT_TRUE(log.contains("↩️ Preferences cancelled. Reverting settings..."));
    EXPECT_FALSE(window->isVisible());
}

// Steps add up in binary; the record (and so the file) holds the number the
// box shows, written as it reads.
TEST_F(PreferencesTest, SteppedValuesAreStoredAsShown) {
    // Each row names a spin box, a number of steps (negative values step down) and the JSON text
    // expected for the value shown.
    struct Case {
        const char* key;
        int steps;
        const char* written;
    };
    const Case cases[] = {{"counter_scale", 10, "5.6"},
                          {"title_pos_y", 7, "-0.5"},
                          {"bar_width", 3, "0.33"},
                          {"beat_circle_radius", -9, "0.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh window for each row, so every row steps from its default.
        open();
        auto* box = find<QDoubleSpinBox>(c.key);
        for (int i = 0; i < std::abs(c.steps); ++i) c.steps > 0 ? box->stepUp() : box->stepDown();
        ASSERT_FALSE(sent.empty());
        // dump_json_compact gives the text the file would hold, so the check is on the written
        // form rather than a double compare.
        EXPECT_EQ(dump_json_compact(sent.back()["animation_params"][c.key]), c.written);
        sent.clear();
    }
}

TEST_F(PreferencesTest, CloseAndLoadingSendNothing) {
    open();
    ojson other = default_settings();
    other["animation_params"]["title_scale"] = 7.5;
    other["overlay_states"]["smpte_overlay"] = false;
    test::LogCapture log;
    // update_view loads another record without emitting anything: the widgets show it and it
    // becomes the record that Cancel restores.
    window->update_view(other);
    EXPECT_TRUE(log.contains("🔄 Preferences window is being updated with new project settings."));
    EXPECT_EQ(find<QDoubleSpinBox>("title_scale")->value(), 7.5);
    EXPECT_FALSE(find<QCheckBox>("smpte_overlay")->isChecked());
    EXPECT_EQ(window->original_settings(), other);

    // Neither the Close button nor the frame's own close sends anything.
    find<QPushButton>("close_button")->click();
    EXPECT_FALSE(window->isVisible());
    window->show();
    window->close();  // the frame's close
    EXPECT_TRUE(sent.empty());

    // "Cancel" now restores the record of the last update_view.
    window->show();
    // One change sends a record, and Cancel then sends the update_view record, two in all.
    find<QCheckBox>("title_overlay")->setChecked(false);
    find<QPushButton>("cancel_button")->click();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], other);
}

TEST_F(PreferencesTest, EveryKindOfControlWritesItsKey) {
    open();
    struct Case {
        const char* name;
        // act receives the fixture; the generic lambdas call its member template find through
        // t.template, because t's type is a template parameter.
        std::function<void(PreferencesTest&)> act;
        const char* map;
        const char* key;
        ojson value;
    };
    // Each row acts on one control. Check boxes send their new state, colours are written in lower
    // case, sliders run 0 to 100 and are sent divided by 100 (35 gives 0.35), and the click offset
    // is sent in whole milliseconds.
    const Case cases[] = {
        {"overlay switch", [](auto& t) { t.template find<QCheckBox>("marker_overlay")->click(); },
         "overlay_states", "marker_overlay", false},
        {"time-signature punch",
         [](auto& t) { t.template find<QCheckBox>("ts_streamer_punch")->click(); },
         "overlay_states", "ts_streamer_punch", false},
        {"export audio",
         [](auto& t) { t.template find<QCheckBox>("original_video_audio")->click(); },
         "overlay_states", "original_video_audio", false},
        {"downbeat colour switch",
         [](auto& t) { t.template find<QCheckBox>("use_downbeat_color")->click(); },
         "animation_params", "use_downbeat_color", false},
        {"pre-roll punch",
         [](auto& t) { t.template find<QCheckBox>("preroll_punch_on_downbeat_only")->click(); },
         "animation_params", "preroll_punch_on_downbeat_only", true},
        {"spin box with suffix",
         [](auto& t) { t.template find<QDoubleSpinBox>("swipe_duration")->setValue(2.5); },
         "animation_params", "swipe_duration", 2.5},
        {"chosen colour, lower case",
         [](auto& t) { t.window->set_color("counter_color", QColor("#ABCDEF")); },
         "animation_params", "counter_color", "#abcdef"},
        {"metronome volume",
         [](auto& t) { t.template find<QSlider>("metronome_volume")->setValue(35); },
         "audio_params", "metronome_volume", 0.35},
        {"video volume", [](auto& t) { t.template find<QSlider>("video_volume")->setValue(0); },
         "audio_params", "video_volume", 0.0},
        {"click offset",
         [](auto& t) { t.template find<QSpinBox>("click_offset_ms")->setValue(-40); },
         "audio_params", "click_offset_ms", -40},
        {"visual click switch",
         [](auto& t) { t.template find<QCheckBox>("visual_click_overlay")->click(); },
         "overlay_states", "visual_click_overlay", false},
        {"visual click radius",
         [](auto& t) { t.template find<QDoubleSpinBox>("visual_click_radius")->setValue(0.35); },
         "animation_params", "visual_click_radius", 0.35},
        {"visual click position",
         [](auto& t) { t.template find<QDoubleSpinBox>("visual_click_pos_y")->setValue(-0.5); },
         "animation_params", "visual_click_pos_y", -0.5},
        {"visual click duration",
         [](auto& t) { t.template find<QDoubleSpinBox>("visual_click_duration")->setValue(0.2); },
         "animation_params", "visual_click_duration", 0.2},
        {"visual click downbeat colour",
         [](auto& t) { t.window->set_color("visual_click_downbeat_color", QColor("#00FF00")); },
         "animation_params", "visual_click_downbeat_color", "#00ff00"},
        {"visual click beat colour",
         [](auto& t) { t.window->set_color("visual_click_beat_color", QColor("#123456")); },
         "animation_params", "visual_click_beat_color", "#123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        c.act(*this);
        // Exactly one record for each action, holding the key under its section.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0][c.map][c.key], c.value);
    }
    // The colour button shows the chosen colour as its background.
    EXPECT_EQ(find<QPushButton>("counter_color")->styleSheet(), "background-color: #abcdef;");
    sent.clear();
    // An invalid QColor, which a cancelled colour dialog yields, changes nothing and sends
    // nothing.
    window->set_color("counter_color", QColor());  // a cancelled colour dialog
    EXPECT_TRUE(sent.empty());
}

TEST_F(PreferencesTest, RangesStepsAndSuffixes) {
    open();
    // Each row is a spin box with its range, step and suffix; every one of them shows two
    // decimals.
    struct Case {
        const char* key;
        double min, max, step;
        const char* suffix;
    };
    const Case cases[] = {
        {"swipe_duration", 0.1, 10.0, 0.1, " s"},
        {"bar_width", 0.01, 1.0, 0.01, ""},
        {"bar_height", 0.1, 5.0, 0.1, ""},
        {"beat_circle_radius", 0.1, 2.0, 0.05, ""},
        {"beat_circle_duration", 0.01, 1.0, 0.01, " s"},
        {"title_scale", 0.5, 10.0, 0.1, ""},
        {"counter_pos_x", -2.0, 2.0, 0.05, ""},
        {"preroll_text_pos_y", -2.0, 2.0, 0.05, ""},
        {"smpte_scale", 0.5, 10.0, 0.1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto* box = find<QDoubleSpinBox>(c.key);
        EXPECT_EQ(box->minimum(), c.min);
        EXPECT_EQ(box->maximum(), c.max);
        EXPECT_EQ(box->singleStep(), c.step);
        EXPECT_EQ(box->suffix(), c.suffix);
        EXPECT_EQ(box->decimals(), 2);
    }
    // The click offset is an integer box from -250 to 250 ms.
    auto* offset = find<QSpinBox>("click_offset_ms");
    EXPECT_EQ(offset->minimum(), -250);
    EXPECT_EQ(offset->maximum(), 250);
    EXPECT_EQ(offset->suffix(), " ms");
}

TEST_F(PreferencesTest, MissingKeysShowTheirFallbacksAndAreWrittenAtTheFirstChange) {
    // Prepares missing keys, an unreadable colour, a value beyond its box and a volume that falls
    // between slider steps.
    settings["animation_params"].erase("counter_pos_y");
    settings["animation_params"].erase("bar_width");
    settings["animation_params"]["preroll_text_color"] = "not a colour";
    settings["animation_params"]["counter_scale"] = 42.0;  // beyond the range
    settings["audio_params"]["metronome_volume"] = 0.29;
    settings["audio_params"].erase("video_volume");
    settings["overlay_states"].erase("circle_overlay");
    open();
    // The fallbacks shown are 0.76, 1.0, 70 for the video volume, the circle overlay on and
    // #ffdc64 for the bad colour, and 42 is clamped to the box maximum of 10.
    EXPECT_EQ(find<QDoubleSpinBox>("counter_pos_y")->value(), 0.76);
    EXPECT_EQ(find<QDoubleSpinBox>("bar_width")->value(), 1.0);
    EXPECT_EQ(find<QDoubleSpinBox>("counter_scale")->value(), 10.0);
    // In binary, 0.29 × 100 is 28.999999999999996, and truncation makes that 28.
    EXPECT_EQ(find<QSlider>("metronome_volume")->value(), 28);  // truncated
    EXPECT_EQ(find<QSlider>("video_volume")->value(), 70);
    EXPECT_TRUE(find<QCheckBox>("circle_overlay")->isChecked());
    EXPECT_EQ(find<QPushButton>("preroll_text_color")->styleSheet(), "background-color: #ffdc64;");
    // Opening sends nothing, even when fallbacks or clamping were applied.
    EXPECT_TRUE(sent.empty());

    // The first change sends the whole record, with the fallbacks and the clamp written in, and
    // the slider's 28 written back as 0.28.
    find<QCheckBox>("title_overlay")->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["animation_params"]["counter_pos_y"], 0.76);
    EXPECT_EQ(sent[0]["animation_params"]["counter_scale"], 10.0);
    EXPECT_EQ(sent[0]["animation_params"]["preroll_text_color"], "#ffdc64");
    EXPECT_EQ(sent[0]["audio_params"]["metronome_volume"], 0.28);
    EXPECT_EQ(sent[0]["overlay_states"]["circle_overlay"], true);
}

TEST_F(PreferencesTest, SwitchesSplitIntoTwoColumnsWithTheirCaptions) {
    open();
    // Collects the object names of the check boxes inside the group with that title, in
    // findChildren order.
    auto names_in = [&](const char* title) {
        std::vector<std::string> names;
        for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
            if (group->title() != title) continue;
            for (QCheckBox* box : group->findChildren<QCheckBox*>()) {
                names.push_back(box->objectName().toStdString());
            }
        }
        return names;
    };
    std::vector<std::string> first, second;
    // The first six overlay modules belong in part 1 and the rest in part 2.
    for (size_t i = 0; i < OVERLAY_MODULES.size(); ++i) {
        (i < 6 ? first : second).push_back(OVERLAY_MODULES[i].key);
    }
    second.insert(second.begin() + 2, "ts_streamer_punch");  // after the time-signature switch
    EXPECT_EQ(names_in("Overlay Visibility (Part 1)"), first);
    EXPECT_EQ(names_in("Overlay Visibility (Part 2)"), second);

    auto* marker = find<QCheckBox>("marker_overlay");
    EXPECT_EQ(marker->text(), "Marker Warning (Purple/White)");
    EXPECT_EQ(marker->toolTip(),
              "Streamers and punches for custom markers embedded in the MIDI files.");
    // The two groups stand side by side, the audio group under the second.
    QGroupBox* part1 = nullptr;
    QGroupBox* part2 = nullptr;
    QGroupBox* audio = nullptr;
    // Finds the three groups by their titles.
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (g->title() == "Overlay Visibility (Part 1)") part1 = g;
        if (g->title() == "Overlay Visibility (Part 2)") part2 = g;
        if (g->title() == "Audio") audio = g;
    }
    ASSERT_TRUE(part1 && part2 && audio);
    // Part 1 ends left of part 2, and the audio group shares part 2's left edge and starts below
    // it.
    EXPECT_LT(part1->geometry().right(), part2->geometry().left());
    EXPECT_EQ(part2->geometry().left(), audio->geometry().left());
    EXPECT_LT(part2->geometry().bottom(), audio->geometry().top());
}

// The counting is offered with its one-line explanation; a choice is sent at
// once with the record, the stored texts as they were.
TEST_F(PreferencesTest, CountingChoiceIsSentWithTheRecord) {
    // A stored display origin, so the later record can show it is carried unchanged.
    settings["animation_params"]["smpte_origin_display_time"] = "01:00:00:00";
    open();
    auto* counting = find<QComboBox>("timecode_counting");
    auto* drop = find<QCheckBox>("drop_frame");
    // A record without the key is a project stored before labels: real time.
    EXPECT_EQ(counting->currentData().toString(), "real_time");
    // Choosing label by its item data sends one record with the counting and drop_frame false.
    counting->setCurrentIndex(counting->findData("label"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["timecode_counting"], "label");
    EXPECT_EQ(sent[0]["drop_frame"], false);
    // The drop-frame switch sends a second record that still holds the stored origin text.
    drop->setChecked(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["drop_frame"], true);
    EXPECT_EQ(sent[1]["animation_params"]["smpte_origin_display_time"], "01:00:00:00");
    auto* group = find<QGroupBox>("timecode_counting_group");
    bool explained = false;
    // Passes if any label in the group contains the explanation.
    for (QLabel* label : group->findChildren<QLabel*>()) {
        explained |= label->text().contains("labels count 24 or 30 frames per labelled second");
    }
    EXPECT_TRUE(explained);
}

// One origin case: whether the record keeps frame_rate, the video duration (none without a video),
// the two texts typed, and for a refusal the expected box title and text.
struct OriginCase {
    const char* name;
    bool with_frame_rate;
    std::optional<double> duration;
    const char* video;
    const char* display;
    const char* box_title;  // null: applied
    const char* box_text;
};

// Reuses the preferences fixture, with an OriginCase as the parameter.
class OriginTest : public PreferencesTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginTest, ValidatesThenStoresAsTyped) {
    const OriginCase& c = GetParam();
    // Without frame_rate the duration check is skipped, as the log checks below show.
    if (!c.with_frame_rate) settings.erase("frame_rate");
    open(c.duration);
    find<QLineEdit>("smpte_origin_video_time")->setText(c.video);
    find<QLineEdit>("smpte_origin_display_time")->setText(c.display);
    test::LogCapture log;
    // Apply opens a message box only on a refusal; click_capturing_box records it and closes it.
    const auto box = click_capturing_box(find<QPushButton>("apply_timecode_origin_button"));
    if (c.box_title) {
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title, QString::fromUtf8(c.box_title));
        EXPECT_EQ(box->text, QString::fromUtf8(c.box_text));
        EXPECT_TRUE(sent.empty());
        return;
    }
    // An accepted origin sends one record holding both texts as typed.
    EXPECT_FALSE(box);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["animation_params"]["smpte_origin_video_time"], c.video);
    EXPECT_EQ(sent[0]["animation_params"]["smpte_origin_display_time"], c.display);
    EXPECT_TRUE(log.contains("✅ Timecode origin validated. Applying and emitting changes..."));
    // The skip line is logged only without a frame rate, and the debug emit line only with one.
    EXPECT_EQ(log.contains("Saltando la validación de duración."), !c.with_frame_rate);
    EXPECT_EQ(log.contains("[DEBUG-TIMECODE] Prefs Emitting"), c.with_frame_rate);
}

// A single subframe digit is accepted, and subframes run from 00 to 79. When both fields are
// malformed, both are reported, one line each. 00:01:00:00 equals the 60 s duration and is
// refused, while 00:00:59:23 is 59 + 23/24 ≈ 59.96 s and passes. Without a frame rate or a video,
// a later time passes. At 24 fps, frame 24 and second 60 are out of range. Test names come from
// the name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, OriginTest,
    ::testing::Values(
        OriginCase{"OneSubframeDigit", true, 60.0, "00:00:10:00.5", "01:00:00:00", nullptr, ""},
        OriginCase{"SubframeTooLarge", true, 60.0, "00:00:10:00.80", "01:00:00:00",
                   "Formato de Timecode Inválido",
                   "El valor de subfotogramas en 'Video Time' debe estar entre 00 y 79."},
        OriginCase{"BothMalformed", true, 60.0, "0:00:10:00", "01:00:00:00.123",
                   "Formato de Timecode Inválido",
                   "El formato de 'Video Time' ('0:00:10:00') es inválido. Debe ser HH:MM:SS:FF "
                   "o HH:MM:SS:FF.SF (80 subframes).\nEl formato de 'Display Time' "
                   "('01:00:00:00.123') es inválido. Debe ser HH:MM:SS:FF o HH:MM:SS:FF.SF (80 "
                   "subframes)."},
        OriginCase{"AtTheVideoEnd", true, 60.0, "00:01:00:00", "01:00:00:00",
                   "Valor de Timecode Inválido",
                   "El 'Video Time' (00:01:00:00 ≈ 60.00s) no puede ser mayor o igual a la "
                   "duración del vídeo (60.00s)."},
        OriginCase{"LastFrameOfTheVideo", true, 60.0, "00:00:59:23", "01:00:00:00", nullptr, ""},
        OriginCase{"NoFrameRateSkipsTheDurationCheck", false, 60.0, "00:05:00:00", "01:00:00:00",
                   nullptr, ""},
        OriginCase{"NoVideo", true, std::nullopt, "00:05:00:00", "00:00:00:00", nullptr, ""},
        // Well formed but not a timecode of the project: refused, not carried over.
        OriginCase{"FramesBeyondTheRate", true, 60.0, "00:00:10:24", "01:00:60:00",
                   "Formato de Timecode Inválido",
                   "'Video Time' '00:00:10:24' is refused: frames 24 are not below 24 at 24 fps.\n"
                   "'Display Time' '01:00:60:00' is refused: seconds 60 are not below 60."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The streamer length is typed in a unit, sent once it reads, shown in
// seconds beside it; the film gauge goes with the record.
TEST_F(PreferencesTest, StreamerLengthInUnitsWithItsSeconds) {
    // The stored "2b" reads back as an amount of 2 in main beats.
    settings["animation_params"]["swipe_length"] = "2b";
    open();
    auto* amount = find<QLineEdit>("swipe_length");
    auto* unit = find<QComboBox>("swipe_length_unit");
    auto* seconds = find<QLabel>("swipe_length_seconds");
    auto* gauge = find<QComboBox>("film_gauge");
    EXPECT_EQ(unit->currentText(), "main beats");
    EXPECT_EQ(amount->text(), "2");
    // Loading the length sends nothing.
    EXPECT_TRUE(sent.empty());

    // With feet, 3 sends "3ft" and shows 2.000 s, 48 frames at 24 fps, so 16 frames to the foot;
    // 16mm then shows 5.000 s, 120 frames, so 40 to the foot, and sends the gauge.
    unit->setCurrentIndex(unit->findText("feet"));
    amount->setText("3");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["animation_params"]["swipe_length"], "3ft");
    EXPECT_EQ(seconds->text(), "= 2.000 s at 24 fps");
    gauge->setCurrentIndex(gauge->findData("16mm"));
    EXPECT_EQ(sent.back()["animation_params"]["film_gauge"], "16mm");
    EXPECT_EQ(seconds->text(), "= 5.000 s at 24 fps");

    // A length that does not exist is named and not sent.
    gauge->setCurrentIndex(gauge->findData("35mm"));
    unit->setCurrentIndex(unit->findText("feet+frames"));
    sent.clear();
    amount->setText("3+16");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(seconds->text().contains("a foot of 35mm film has 16 frames"))
        << seconds->text().toStdString();
    amount->setText("3+08");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["animation_params"]["swipe_length"], "3+08");

    // The first unit leaves the length out: the streamer duration holds again.
    unit->setCurrentIndex(0);
    EXPECT_FALSE(sent.back()["animation_params"].contains("swipe_length"));
    EXPECT_FALSE(amount->isEnabled());
}

TEST_F(PreferencesTest, DarkOutlinesHaveOneSwitch) {
    open();
    // A record without the key shows the switch on, and one click sends false.
    auto* outlines = find<QCheckBox>("dark_outlines");
    EXPECT_TRUE(outlines->isChecked());  // on when the record has no key
    outlines->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["overlay_states"]["dark_outlines"], false);
}

}  // namespace
