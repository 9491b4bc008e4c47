/*
 * A preferences dialog that edits a working copy of the project's settings record and sends the
 * whole record out through settings_changed after each edit. Each spin box, check box and color
 * button is made through _add_spin, _add_check or _add_color, which files it with its key and
 * fallback in spins_, checks_ or colors_. _load_into_controls reads the record into all controls,
 * and _write_controls writes them all back on any connected change. Reloads from update_view and
 * _cancel run with child signals blocked, so filling the controls emits nothing. The timecode
 * origin is written only by its Apply button after validation, and Cancel sends original_settings_
 * back.
 */
#include "windows/preferences_window.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

#include "model/click_modes.h"
#include "model/log.h"
#include "model/overlay_modules.h"
#include "model/settings.h"
#include "model/streamer_length.h"
#include "model/text_utils.h"
#include "model/time_utils.h"
#include "windows/remote_settings_group.h"

namespace tactline {
namespace {

// Placeholder shared by both origin fields; it names the same two forms that check_origin_text
// accepts.
constexpr const char* TIMECODE_PLACEHOLDER = "HH:MM:SS:FF or HH:MM:SS:FF.SF";
// Used for the grey description under each checkbox; the 20 px left padding lines it up under the
// box's text.
constexpr const char* CAPTION_STYLE =
    "padding-left: 20px; color: #777; font-size: 9pt; margin-bottom: 5px;";
constexpr const char* PUNCH_CAPTION_STYLE = "color: #777; font-size: 9pt;";
constexpr const char* PUNCH_TEXT = "Add Punch at end of Time Signature Streamer";
constexpr const char* PUNCH_DESCRIPTION =
    "Adds a white circle flash at the end of the blue time signature warning bar.";
constexpr const char* OUTLINE_TEXT = "Dark Outlines and Edges";
constexpr const char* OUTLINE_DESCRIPTION =
    "A dark outline around every text and a dark edge along every streamer keep them legible "
    "over bright or yellow picture.";

// The units of `swipe_length` offered, with the suffix each is stored with;
// the first leaves the key out.
struct SwipeUnit {
    const char* name;
    const char* suffix;
};
// Order matters. Index 0 means "no length" and leaves the key out. Each index i above 0 must equal
// the LengthUnit value plus one, as _load_swipe_length relies on. The "+" suffix is never
// appended; it only marks feet+frames input.
constexpr SwipeUnit SWIPE_UNITS[] = {
    {"Streamer Duration", ""}, {"seconds", "s"}, {"feet", "ft"},
    {"feet+frames", "+"},      {"frames", "f"},  {"main beats", "b"}};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The label is made without a parent; adding it to a layout puts it under that layout's widget,
// which then owns it.
QLabel* caption(const char* text, const char* style) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

// The record's map for writing, made an object when a hand edit broke it.
ojson& writable_map(ojson& settings, const char* map) {
    // Indexing by key below needs an object, so any other value, such as a hand-edited top level,
    // is replaced and its contents dropped.
    if (!settings.is_object()) settings = ojson::object();
    ojson& m = settings[map];
    // A map of the wrong type, for example a string under "audio_params", is reset to an empty
    // object before the caller writes into it.
    if (!m.is_object()) m = ojson::object();
    return m;
}

// Volume 0..1 as the slider shows it: × 100, truncated toward zero.
int slider_value(double volume) { return static_cast<int>(volume * 100.0); }

// The value as the box shows it: steps add up in binary (4.6 + ten steps of
// 0.1 is 5.599999999999996), and the file should read 5.6.
double shown_value(const QDoubleSpinBox& box) {
    // With two decimals the scale is 100: 5.599999999999996 × 100 rounds to 560, and dividing
    // gives back 5.6.
    const double scale = std::pow(10.0, box.decimals());
    return std::round(box.value() * scale) / scale;
}

// "Video Time" / "Display Time" text: the form the player reads, subframes 0..79.
void check_origin_text(const std::string& text, const char* field, std::vector<std::string>& out) {
    // The shape check runs first, so the subframe parse below only sees text that already has the
    // expected layout.
    if (!is_timecode_origin_text(text)) {
        out.push_back(std::string("El formato de '") + field + "' ('" + text +
                      "') es inválido. Debe ser HH:MM:SS:FF o HH:MM:SS:FF.SF (80 subframes).");
        return;
    }
    // "HH:MM:SS:FF." is 12 characters, so substr(12) is the subframe digits: "01:00:00:00.5"
    // yields 5, which is compared with subframes_per_frame.
    if (text.size() > 11 && std::stoi(text.substr(12)) >= subframes_per_frame) {
        out.push_back(std::string("El valor de subfotogramas en '") + field +
                      "' debe estar entre 00 y 79.");
    }
}

}  // namespace

// settings_ is the record that is edited and emitted. original_settings_ keeps the state that
// _cancel returns to. media_duration_ bounds the origin's Video Time.
PreferencesWindow::PreferencesWindow(const ojson& current_settings,
                                     std::optional<double> media_duration, QWidget* parent)
    : QDialog(parent),
      settings_(current_settings),
      original_settings_(current_settings),
      media_duration_(media_duration) {
    setWindowTitle("Style and Audio Preferences");
    setMinimumWidth(550);
    // Controls are built first because loading writes into them.
    _build_ui();
    _load_into_controls();

    // Connections are made only after the first load, so filling the controls in the constructor
    // does not emit settings_changed.
    for (const SpinControl& s : spins_) {
        connect(s.box, &QDoubleSpinBox::valueChanged, this,
                [this](double) { _on_control_changed(); });
    }
    for (const CheckControl& c : checks_) {
        connect(c.box, &QCheckBox::toggled, this, [this](bool) { _on_control_changed(); });
    }
    for (QSlider* slider : {metronome_volume_slider_, video_volume_slider_}) {
        connect(slider, &QSlider::valueChanged, this, [this](int) { _on_control_changed(); });
    }
    for (QSpinBox* spin : {click_offset_spin_, video_offset_spin_}) {
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { _on_control_changed(); });
    }
    connect(counting_combo_, &QComboBox::currentIndexChanged, this,
            [this](int) { _on_control_changed(); });
    connect(drop_frame_box_, &QCheckBox::toggled, this, [this](bool) { _on_control_changed(); });
    // A length is sent once it reads; until then the one stored stays.
    auto length_edited = [this] {
        // The seconds label is refreshed on every keystroke, even for text that does not parse, so
        // the reason it fails shows at once.
        _show_swipe_length();
        // A value is also returned when the unit is "Streamer Duration" (an empty string), so
        // picking that unit emits and the key is erased.
        if (_typed_swipe_length()) _on_control_changed();
    };
    connect(swipe_length_edit_, &QLineEdit::textChanged, this, length_edited);
    connect(swipe_unit_combo_, &QComboBox::currentIndexChanged, this, length_edited);
    // Changing the gauge re-validates, because a length in feet or feet+frames depends on the
    // frames per foot.
    connect(film_gauge_combo_, &QComboBox::currentIndexChanged, this, length_edited);
}

// ---------------------------------------------------------------- layout

void PreferencesWindow::_build_ui() {
    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);
    // Four vertical columns side by side: visibility, audio and legibility, streamer styles, and
    // text styles.
    std::vector<QVBoxLayout*> column(4);
    for (QVBoxLayout*& c : column) {
        c = new QVBoxLayout;
        columns->addLayout(c);
    }

    // With eleven switches the first six go to the first column.
    const size_t split = OVERLAY_MODULES.size() / 2 + 1;
    column[0]->addWidget(_build_visibility_group("Overlay Visibility (Part 1)", 0, split));
    column[1]->addWidget(
        _build_visibility_group("Overlay Visibility (Part 2)", split, OVERLAY_MODULES.size()));
    column[1]->addWidget(_build_audio_group());
    column[1]->addWidget(_build_legibility_group());
    remote_group_ = new RemoteSettingsGroup;
    column[1]->addWidget(remote_group_);

    // Fallbacks per text group, in the order scale, X, Y. They are used when the record lacks the
    // key.
    static constexpr double TITLE[3] = {2.0, 0.0, -0.95};
    static constexpr double COUNTER[3] = {3.8, -0.1, 0.76};
    static constexpr double PREROLL[3] = {2.5, 1.15, 0.79};
    column[2]->addWidget(_build_streamer_group());
    column[2]->addWidget(_build_ts_streamer_group());
    column[2]->addWidget(_build_circle_group());
    column[2]->addWidget(_build_visual_click_group());
    column[3]->addWidget(_build_text_group("Title Overlay Style", "title",
                                           "Select Title Text Color", TITLE, "#FFFFFF"));
    column[3]->addWidget(_build_text_group("Measure/Beat Counter Style", "counter",
                                           "Select Counter Text Color", COUNTER, "#FFFFFF"));
    QGroupBox* preroll = _build_text_group("Pre-roll Text Style", "preroll_text",
                                           "Select Pre-roll Text Color", PREROLL, "#FFDC64");
    // Stored in animation_params, not overlay_states, so it is read with anim_param_bool on load.
    QCheckBox* punch = _add_check("animation_params", "preroll_punch_on_downbeat_only",
                                  "Show visual punch on downbeat only", false);
    punch->setToolTip(
        "If checked, the white circle during the pre-roll count-in will only appear on the "
        "first beat of each measure.");
    // The cast holds because _build_text_group always gives its group a QFormLayout.
    static_cast<QFormLayout*>(preroll->layout())->addRow(punch);
    column[3]->addWidget(preroll);
    column[3]->addWidget(_build_smpte_group());
    // A trailing stretch keeps each column's groups packed at the top.
    for (QVBoxLayout* c : column) c->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close_button = new QPushButton("Close");
    close_button->setObjectName("close_button");
    auto* cancel_button = new QPushButton("Cancel");
    cancel_button->setObjectName("cancel_button");
    buttons->addWidget(close_button);
    buttons->addWidget(cancel_button);
    outer->addLayout(buttons);
    // Close only accepts: edits have already been emitted as they were made, so nothing is left to
    // save.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &PreferencesWindow::_cancel);
}

// Shows modules first up to end (exclusive), each as a checkbox under overlay_states, checked by
// default when the record has no value.
QGroupBox* PreferencesWindow::_build_visibility_group(const char* title, size_t first, size_t end) {
    auto* group = new QGroupBox(title);
    group->setObjectName(title);
    auto* layout = new QVBoxLayout(group);
    for (size_t i = first; i < end; ++i) {
        const OverlayModule& module = OVERLAY_MODULES[i];
        QCheckBox* box = _add_check("overlay_states", module.key, module.name, true);
        box->setToolTip(QString::fromUtf8(module.description));
        layout->addWidget(box);
        layout->addWidget(caption(module.description, CAPTION_STYLE));
        // Only the time-signature module gets the nested punch option, indented under its caption.
        if (std::string(module.key) != "time_signature_overlay") continue;
        auto* block = new QWidget;
        auto* block_layout = new QVBoxLayout(block);
        block_layout->setContentsMargins(20, 0, 0, 10);
        block_layout->setSpacing(2);
        QCheckBox* punch = _add_check("overlay_states", "ts_streamer_punch", PUNCH_TEXT, true);
        punch->setToolTip(PUNCH_DESCRIPTION);
        block_layout->addWidget(punch);
        block_layout->addWidget(caption(PUNCH_DESCRIPTION, PUNCH_CAPTION_STYLE));
        layout->addWidget(block);
    }
    return group;
}

QGroupBox* PreferencesWindow::_build_audio_group() {
    auto* group = new QGroupBox("Audio");
    group->setObjectName("Audio");
    auto* form = new QFormLayout(group);
    // The range 0..100 maps to volume × 100 on load and back to volume / 100 on write.
    auto slider = [](const char* name) {
        auto* s = new QSlider(Qt::Horizontal);
        s->setObjectName(name);
        s->setRange(0, 100);
        return s;
    };
    metronome_volume_slider_ = slider("metronome_volume");
    video_volume_slider_ = slider("video_volume");
    form->addRow("Metronome Volume:", metronome_volume_slider_);
    form->addRow("Video Volume:", video_volume_slider_);

    click_offset_spin_ = new QSpinBox;
    click_offset_spin_->setObjectName("click_offset_ms");
    // Symmetric range around zero. Larger stored offsets are clamped to the limit when loaded, and
    // the clamped value is what gets written back.
    click_offset_spin_->setRange(-static_cast<int>(CLICK_OFFSET_LIMIT_MS),
                                 static_cast<int>(CLICK_OFFSET_LIMIT_MS));
    click_offset_spin_->setSuffix(" ms");
    click_offset_spin_->setToolTip(
        "Moves every click against the picture: positive values sound later, negative "
        "earlier. Use it to make up for the delay of your audio path.");
    form->addRow("Click Offset:", click_offset_spin_);

    video_offset_spin_ = new QSpinBox;
    video_offset_spin_->setObjectName("video_offset_ms");
    video_offset_spin_->setRange(-static_cast<int>(VIDEO_OFFSET_LIMIT_MS),
                                 static_cast<int>(VIDEO_OFFSET_LIMIT_MS));
    video_offset_spin_->setSuffix(" ms");
    video_offset_spin_->setToolTip(
        "Draws the running picture and its overlays ahead of the clock by this much: use it "
        "for a display that shows pictures late. No effect while paused or in the export.");
    form->addRow("Picture Offset:", video_offset_spin_);

    // This key lives in overlay_states, not audio_params, even though it sits in the Audio group.
    QCheckBox* export_audio = _add_check("overlay_states", "original_video_audio",
                                         "Include Original Video Audio in Export", true);
    export_audio->setToolTip(
        "If checked, the final exported video will contain the original audio track from the "
        "source video.");
    form->addRow(export_audio);
    return group;
}

QGroupBox* PreferencesWindow::_build_legibility_group() {
    auto* group = new QGroupBox("Legibility");
    group->setObjectName("Legibility");
    auto* layout = new QVBoxLayout(group);
    QCheckBox* outline = _add_check("overlay_states", "dark_outlines", OUTLINE_TEXT, true);
    outline->setToolTip(OUTLINE_DESCRIPTION);
    layout->addWidget(outline);
    layout->addWidget(caption(OUTLINE_DESCRIPTION, CAPTION_STYLE));
    return group;
}

QGroupBox* PreferencesWindow::_build_streamer_group() {
    // "&&" shows one "&" (a single one would mark a shortcut key).
    auto* group = new QGroupBox("Streamer Animation && Style");
    auto* form = new QFormLayout(group);
    form->addRow("Streamer Duration:", _add_spin("swipe_duration", 0.1, 10.0, 0.1, " s", 1.0));
    _add_swipe_length_rows(form);
    form->addRow("Streamer Width:", _add_spin("bar_width", 0.01, 1.0, 0.01, "", 1.0));
    form->addRow("Streamer Height:", _add_spin("bar_height", 0.1, 5.0, 0.1, "", 1.0));
    form->addRow(_add_check("animation_params", "use_downbeat_color",
                            "Use custom color for downbeat markers", true));
    form->addRow(_add_color("downbeat_color", "Select Downbeat Color",
                            "Select Downbeat Streamer Color", "#9400D3"));
    return group;
}

// The combo's item data carries each unit's suffix, which _typed_swipe_length and
// _show_swipe_length both read back.
void PreferencesWindow::_add_swipe_length_rows(QFormLayout* form) {
    swipe_length_edit_ = new QLineEdit;
    swipe_length_edit_->setObjectName("swipe_length");
    swipe_length_edit_->setPlaceholderText("4.0, 3, 3+00, 48, 2");
    swipe_length_edit_->setToolTip(
        "The streamer's length in the unit beside it: seconds, feet of film, feet+frames "
        "(3+00), frames or main beats at the tempo where each streamer ends.");
    swipe_unit_combo_ = new QComboBox;
    swipe_unit_combo_->setObjectName("swipe_length_unit");
    for (const SwipeUnit& unit : SWIPE_UNITS) {
        swipe_unit_combo_->addItem(unit.name, QString::fromUtf8(unit.suffix));
    }
    auto* row = new QHBoxLayout;
    row->addWidget(swipe_length_edit_, 1);
    row->addWidget(swipe_unit_combo_);
    form->addRow("Streamer Length:", row);
    swipe_length_label_ = new QLabel;
    swipe_length_label_->setObjectName("swipe_length_seconds");
    swipe_length_label_->setWordWrap(true);
    form->addRow("", swipe_length_label_);
    film_gauge_combo_ = new QComboBox;
    film_gauge_combo_->setObjectName("film_gauge");
    // The item data ("35mm"/"16mm") is what _write_controls stores as film_gauge and what
    // parse_film_gauge reads.
    film_gauge_combo_->addItem("35 mm (16 frames a foot)", QStringLiteral("35mm"));
    film_gauge_combo_->addItem("16 mm (40 frames a foot)", QStringLiteral("16mm"));
    form->addRow("Film Gauge:", film_gauge_combo_);
}

// Returns an empty string for the "Streamer Duration" unit (remove the key), nullopt for text that
// does not parse or that swipe_length_problem rejects, and otherwise the canonical text of the
// parsed length. For example, "3" in feet+frames becomes "3+00" before parsing.
std::optional<std::string> PreferencesWindow::_typed_swipe_length() {
    const std::string suffix = swipe_unit_combo_->currentData().toString().toStdString();
    if (suffix.empty()) return std::string();
    std::string amount(trim_blanks(swipe_length_edit_->text().toStdString()));
    // Whole feet typed as feet+frames are that many feet and no frames.
    const std::string text =
        suffix == "+"
            ? (amount.find('+') == std::string::npos && !amount.empty() ? amount + "+00" : amount)
            : amount + suffix;
    // An unreadable gauge value counts as 35 mm, as in _show_swipe_length.
    const auto gauge = parse_film_gauge(film_gauge_combo_->currentData().toString().toStdString());
    const SwipeLengthRead read = parse_swipe_length(text);
    if (!read.length || swipe_length_problem(*read.length, gauge.value_or(FilmGauge::mm35))) {
        return std::nullopt;
    }
    return swipe_length_text(*read.length);
}

// Builds the same text as _typed_swipe_length, so the two must change together. It only shows the
// result and never writes the record.
void PreferencesWindow::_show_swipe_length() {
    const std::string suffix = swipe_unit_combo_->currentData().toString().toStdString();
    // With the "Streamer Duration" unit the amount is ignored, so the field is greyed out.
    swipe_length_edit_->setEnabled(!suffix.empty());
    if (suffix.empty()) {
        swipe_length_label_->setText("Streamers take the Streamer Duration.");
        swipe_length_label_->setStyleSheet("color: #777;");
        return;
    }
    std::string amount(trim_blanks(swipe_length_edit_->text().toStdString()));
    if (suffix == "+" && amount.find('+') == std::string::npos && !amount.empty()) amount += "+00";
    const std::string text = suffix == "+" ? amount : amount + suffix;
    const auto gauge = parse_film_gauge(film_gauge_combo_->currentData().toString().toStdString());
    const SwipeLengthSummary summary = describe_swipe_length(
        text, settings_frame_rate(settings_).value_or(24.0), gauge.value_or(FilmGauge::mm35));
    swipe_length_label_->setText("= " + qs(summary.text));
    // Red text marks a length that describe_swipe_length reports as not ok; such a length is not
    // written.
    swipe_length_label_->setStyleSheet(summary.ok ? "color: #777;" : "color: #D8000C;");
}

QGroupBox* PreferencesWindow::_build_ts_streamer_group() {
    auto* group = new QGroupBox("Time Signature Streamer Style");
    auto* form = new QFormLayout(group);
    form->addRow(_add_color("ts_streamer_color", "Select Streamer Color",
                            "Select Time Signature Streamer Color", "#3399FF"));
    return group;
}

QGroupBox* PreferencesWindow::_build_circle_group() {
    auto* group = new QGroupBox("Beat Bar Circle Style");
    auto* form = new QFormLayout(group);
    form->addRow("Radius:", _add_spin("beat_circle_radius", 0.1, 2.0, 0.05, "", 0.6));
    form->addRow("Duration:", _add_spin("beat_circle_duration", 0.01, 1.0, 0.01, " s", 0.1));
    return group;
}

QGroupBox* PreferencesWindow::_build_visual_click_group() {
    auto* group = new QGroupBox("Visual Click");
    group->setObjectName("visual_click_group");
    group->setToolTip(
        "A disc flashes on every main beat where the click mode is Visual or Both (a cue's "
        "Click Mode, or Click: markers).");
    auto* form = new QFormLayout(group);
    form->addRow(_add_check("overlay_states", "visual_click_overlay",
                            "Flash every beat in Visual and Both passages", true));
    form->addRow("Position X (Center):",
                 _add_spin("visual_click_pos_x", -2.0, 2.0, 0.05, "", VISUAL_CLICK_POS_X));
    form->addRow("Position Y (Center):",
                 _add_spin("visual_click_pos_y", -2.0, 2.0, 0.05, "", VISUAL_CLICK_POS_Y));
    form->addRow("Radius:",
                 _add_spin("visual_click_radius", 0.05, 2.0, 0.05, "", VISUAL_CLICK_RADIUS));
    form->addRow("Duration:", _add_spin("visual_click_duration", 0.01, 1.0, 0.01, " s",
                                        VISUAL_CLICK_DURATION_S));
    form->addRow(_add_color("visual_click_downbeat_color", "Select Downbeat Flash Color",
                            "Select Downbeat Flash Color", VISUAL_CLICK_DOWNBEAT_COLOR));
    form->addRow(_add_color("visual_click_beat_color", "Select Beat Flash Color",
                            "Select Beat Flash Color", VISUAL_CLICK_BEAT_COLOR));
    return group;
}

// Keys are the prefix plus a suffix: "title" gives title_scale, title_pos_x, title_pos_y and
// title_color in animation_params.
QGroupBox* PreferencesWindow::_build_text_group(const char* title, const std::string& prefix,
                                                const char* dialog_title, const double fallbacks[3],
                                                const char* color_fallback) {
    auto* group = new QGroupBox(title);
    auto* form = new QFormLayout(group);
    form->addRow("Scale:", _add_spin(prefix + "_scale", 0.5, 10.0, 0.1, "", fallbacks[0]));
    form->addRow("Position X (Center):",
                 _add_spin(prefix + "_pos_x", -2.0, 2.0, 0.05, "", fallbacks[1]));
    form->addRow("Position Y (Center):",
                 _add_spin(prefix + "_pos_y", -2.0, 2.0, 0.05, "", fallbacks[2]));
    form->addRow(_add_color(prefix + "_color", "Select Text Color", dialog_title, color_fallback));
    return group;
}

QGroupBox* PreferencesWindow::_build_smpte_group() {
    static constexpr double SMPTE[3] = {2.6, -1.25, 0.79};
    auto* group = new QGroupBox("SMPTE Timecode Style");
    auto* form = new QFormLayout(group);
    form->addRow("Scale:", _add_spin("smpte_scale", 0.5, 10.0, 0.1, "", SMPTE[0]));
    form->addRow("Position X (Center):", _add_spin("smpte_pos_x", -2.0, 2.0, 0.05, "", SMPTE[1]));
    form->addRow("Position Y (Center):", _add_spin("smpte_pos_y", -2.0, 2.0, 0.05, "", SMPTE[2]));

    auto* origin = new QGroupBox("Timecode Origin Mapping");
    origin->setToolTip("Map an absolute video time to a specific display timecode.");
    auto* origin_form = new QFormLayout(origin);
    // The validator only limits what can be typed (two digits per field, ':' or ';' before frames,
    // an optional one- or two-digit subframe). apply_timecode_origin still checks the full text.
    const QRegularExpression form_rx(R"(\d{2}:\d{2}:\d{2}[:;]\d{2}(\.\d{1,2})?)");
    auto field = [&](const char* name) {
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setPlaceholderText(TIMECODE_PLACEHOLDER);
        // The validator is parented to its edit, so it is deleted with it.
        edit->setValidator(new QRegularExpressionValidator(form_rx, edit));
        return edit;
    };
    origin_video_edit_ = field("smpte_origin_video_time");
    origin_display_edit_ = field("smpte_origin_display_time");
    origin_form->addRow("Video Time:", origin_video_edit_);
    origin_form->addRow("Will Display As:", origin_display_edit_);
    auto* apply = new QPushButton("Apply Timecode Origin");
    apply->setObjectName("apply_timecode_origin_button");
    apply->setToolTip("Validate and apply the timecode origin mapping.");
    origin_form->addRow(apply);
    // The origin fields are not connected to _on_control_changed and _write_controls never reads
    // them. Typed values reach the record only through this button.
    connect(apply, &QPushButton::clicked, this, &PreferencesWindow::apply_timecode_origin);
    form->addRow(origin);

    // How typed timecodes (cue starts, the origin) become seconds; the stored
    // texts stay as they are and are read again under the choice.
    auto* counting = new QGroupBox("Timecode Counting");
    counting->setObjectName("timecode_counting_group");
    auto* counting_form = new QFormLayout(counting);
    // The item data "label" or "real_time" is stored as timecode_counting.
    counting_combo_ = new QComboBox;
    counting_combo_->setObjectName("timecode_counting");
    counting_combo_->addItem("Labels, as the workstation counts", QStringLiteral("label"));
    counting_combo_->addItem("Real time (frames \u00f7 frame rate)", QStringLiteral("real_time"));
    counting_form->addRow("Count:", counting_combo_);
    drop_frame_box_ = new QCheckBox("Drop-frame (29.97 and 59.94)");
    drop_frame_box_->setObjectName("drop_frame");
    counting_form->addRow(drop_frame_box_);
    counting_form->addRow(
        caption("At 23.976 and 29.97, labels count 24 or 30 frames per labelled second, as "
                "workstations do.",
                "color: #777; font-size: 9pt;"));
    form->addRow(counting);
    return group;
}

QDoubleSpinBox* PreferencesWindow::_add_spin(const std::string& key, double min, double max,
                                             double step, const char* suffix, double fallback) {
    auto* box = new QDoubleSpinBox;
    // The object name is the settings key, which makes each control findable by the key it edits.
    box->setObjectName(qs(key));
    // Two decimals is also what shown_value rounds to when writing.
    box->setDecimals(2);
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setSuffix(QString::fromUtf8(suffix));
    // spins_ keeps build order, and every spin stored here is read from and written to
    // animation_params.
    spins_.push_back({key, fallback, box});
    return box;
}

QPushButton* PreferencesWindow::_add_color(const std::string& key, const char* text,
                                           const char* dialog_title, const char* fallback) {
    auto* button = new QPushButton(QString::fromUtf8(text));
    button->setObjectName(qs(key));
    // hex starts empty and is filled by _load_into_controls before any write.
    colors_.push_back({key, fallback, QString::fromUtf8(dialog_title), button, QString()});
    // The key is captured by value, because the std::string argument does not outlive this call.
    connect(button, &QPushButton::clicked, this, [this, key] { choose_color(key); });
    return button;
}

QCheckBox* PreferencesWindow::_add_check(const char* map, const char* key, const char* text,
                                         bool fallback) {
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(QString::fromUtf8(key));
    // The map name decides, at load, whether the value is read as an overlay state or an animation
    // parameter; on write it names the map the value goes into.
    checks_.push_back({map, key, fallback, box});
    return box;
}

PreferencesWindow::ColorControl* PreferencesWindow::_color(const std::string& key) {
    // A linear search by key; an unknown key gives nullptr, which both color callers treat as a
    // no-op.
    for (ColorControl& c : colors_) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

// ---------------------------------------------------------------- record <-> controls

void PreferencesWindow::_load_into_controls() {
    for (const CheckControl& c : checks_) {
        // Any map other than overlay_states is read as a boolean animation parameter.
        const bool on = c.map == "overlay_states"
                            ? overlay_state(settings_, c.key.c_str(), c.fallback)
                            : anim_param_bool(settings_, c.key.c_str(), c.fallback);
        c.box->setChecked(on);
    }
    for (const SpinControl& s : spins_) {
        // A stored value outside the spin's range is clamped by the spin box and written back
        // clamped on the next change.
        s.box->setValue(anim_param(settings_, s.key.c_str(), s.fallback));
    }
    for (ColorControl& c : colors_) {
        QColor color(qs(anim_param_text(settings_, c.key.c_str(), c.fallback)));
        // An unreadable stored color, such as "purple-ish", falls back to the control's default,
        // so c.hex always holds a #rrggbb name.
        if (!color.isValid()) color = QColor(qs(c.fallback));
        c.hex = color.name();
        c.button->setStyleSheet("background-color: " + c.hex + ";");
    }
    metronome_volume_slider_->setValue(
        slider_value(audio_param(settings_, "metronome_volume", 0.6)));
    video_volume_slider_->setValue(slider_value(audio_param(settings_, "video_volume", 0.7)));
    // The key literals become const char*, matching audio_param's key argument.
    for (auto [spin, key] : {std::pair{click_offset_spin_, "click_offset_ms"},
                             std::pair{video_offset_spin_, "video_offset_ms"}}) {
        const double offset = audio_param(settings_, key, 0.0);
        // NaN or infinity shows as 0. Finite values are clamped to ±1e6 before rounding so the
        // conversion to int cannot overflow (12.6 gives 13); the spin box then clamps to its own
        // limit.
        spin->setValue(std::isfinite(offset)
                           ? static_cast<int>(std::lround(std::clamp(offset, -1e6, 1e6)))
                           : 0);
    }
    origin_video_edit_->setText(
        qs(anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00")));
    origin_display_edit_->setText(
        qs(anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00")));
    const TimecodeFormat timecode = settings_timecode_format(settings_);
    // Any counting other than label shows as real time.
    counting_combo_->setCurrentIndex(timecode.counting == TimecodeCounting::label ? 0 : 1);
    drop_frame_box_->setChecked(timecode.drop_frame);
    // Loaded last because its label reads the frame rate from settings_ and the unit combo must be
    // set before the text.
    _load_swipe_length();
}

void PreferencesWindow::_load_swipe_length() {
    film_gauge_combo_->setCurrentIndex(film_gauge_of(settings_) == FilmGauge::mm16 ? 1 : 0);
    // An empty local value used when the record has no animation_params, so the lookups below need
    // no separate branch.
    const ojson none;
    // contains is checked before indexing, so indexing the member record cannot insert an empty
    // map.
    const ojson* anim = settings_.is_object() && settings_.contains("animation_params")
                            ? &settings_["animation_params"]
                            : &none;
    const auto stored = anim->is_object() ? anim->find("swipe_length") : anim->end();
    std::string text;
    if (anim->is_object() && stored != anim->end()) {
        // A non-string value, such as the number 4, is turned into its compact JSON text and
        // parsed like typed input.
        text = stored->is_string() ? stored->get<std::string>() : dump_json_compact(*stored);
    }
    const SwipeLengthRead read = parse_swipe_length(text);
    int unit = 0;
    std::string amount = text;
    if (read.length) {
        const std::string canonical = swipe_length_text(*read.length);
        // The units after the first are listed in the order of LengthUnit.
        unit = static_cast<int>(read.length->unit) + 1;
        // Feet+frames keeps its canonical "N+FF" form, since its suffix is not appended. Other
        // units drop as many trailing characters as their suffix is long.
        amount = read.length->unit == LengthUnit::feet_frames
                     ? canonical
                     : canonical.substr(
                           0, canonical.size() - std::string(SWIPE_UNITS[unit].suffix).size());
    } else if (!text.empty()) {
        // Unparseable stored text is shown under seconds with its error in the label. It is not
        // overwritten, because _write_controls writes swipe_length only when the typed text reads.
        unit = 1;  // shown as typed, with the reason beside it; the stored text stays
    }
    swipe_unit_combo_->setCurrentIndex(unit);
    swipe_length_edit_->setText(qs(amount));
    _show_swipe_length();
}

// Every control is written on every change, so the emitted record always matches the whole dialog,
// not just the control that changed.
void PreferencesWindow::_write_controls() {
    for (const CheckControl& c : checks_) {
        writable_map(settings_, c.map.c_str())[c.key] = c.box->isChecked();
    }
    ojson& anim = writable_map(settings_, "animation_params");
    // Values are rounded to the box's decimals so binary sums from stepping do not reach the file.
    for (const SpinControl& s : spins_) anim[s.key] = shown_value(*s.box);
    for (const ColorControl& c : colors_) anim[c.key] = c.hex.toStdString();
    ojson& audio = writable_map(settings_, "audio_params");
    audio["metronome_volume"] = metronome_volume_slider_->value() / 100.0;
    audio["video_volume"] = video_volume_slider_->value() / 100.0;
    audio["click_offset_ms"] = click_offset_spin_->value();
    audio["video_offset_ms"] = video_offset_spin_->value();
    if (!settings_.is_object()) settings_ = ojson::object();
    // Stored at the top level as "label" or "real_time", next to drop_frame.
    settings_["timecode_counting"] = counting_combo_->currentData().toString().toStdString();
    settings_["drop_frame"] = drop_frame_box_->isChecked();
    // When the typed length does not read, both film_gauge and swipe_length keep their stored
    // values.
    if (const auto length = _typed_swipe_length()) {
        // Fetched again: a new top-level key may have moved the maps.
        ojson& params = writable_map(settings_, "animation_params");
        params["film_gauge"] = film_gauge_combo_->currentData().toString().toStdString();
        if (length->empty()) {
            // An empty result means "Streamer Duration", so the key is removed and the duration
            // applies.
            params.erase("swipe_length");
        } else {
            params["swipe_length"] = *length;
        }
    }
}

void PreferencesWindow::_on_control_changed() {
    _write_controls();
    // The whole record is emitted, not just the changed key.
    emit settings_changed(settings_);
}

void PreferencesWindow::update_view(const ojson& settings) {
    log("🔄 Preferences window is being updated with new project settings.");
    settings_ = settings;
    // Both copies are replaced, so a later Cancel returns to these settings, not to those the
    // dialog opened with.
    original_settings_ = settings;
    _load_silently();
}

void PreferencesWindow::_load_silently() {
    // One blocker per child widget. They are released when the vector is destroyed at return, and
    // signals resume only then.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QWidget* child : findChildren<QWidget*>()) {
        blockers.push_back(std::make_unique<QSignalBlocker>(child));
    }
    _load_into_controls();
}

void PreferencesWindow::set_media_duration(std::optional<double> seconds) {
    // Only stored; apply_timecode_origin reads it when checking the Video Time.
    media_duration_ = seconds;
}

void PreferencesWindow::choose_color(const std::string& key) {
    ColorControl* control = _color(key);
    if (!control) return;
    // A cancelled color dialog returns an invalid color, which set_color ignores.
    set_color(key, QColorDialog::getColor(QColor(control->hex), this, control->dialog_title));
}

void PreferencesWindow::set_color(const std::string& key, const QColor& color) {
    ColorControl* control = _color(key);
    // Public entry that also emits, so setting a color from outside the dialog updates the record
    // the same way as the picker.
    if (!control || !color.isValid()) return;
    control->hex = color.name();
    control->button->setStyleSheet("background-color: " + control->hex + ";");
    _on_control_changed();
}

// ---------------------------------------------------------------- buttons

void PreferencesWindow::apply_timecode_origin() {
    const std::string video_text = origin_video_edit_->text().toStdString();
    const std::string display_text = origin_display_edit_->text().toStdString();
    std::vector<std::string> errors;
    check_origin_text(video_text, "Video Time", errors);
    check_origin_text(display_text, "Display Time", errors);
    if (errors.empty()) {
        // Well formed: the fields must also be a timecode of the project's counting.
        const TimecodeFormat timecode = settings_timecode_format(settings_);
        for (const auto& [text, field] :
             {std::pair{&video_text, "'Video Time'"}, std::pair{&display_text, "'Display Time'"}}) {
            if (auto error = timecode_text_error(*text, timecode, field)) errors.push_back(*error);
        }
    }
    if (!errors.empty()) {
        std::string text;
        for (const std::string& e : errors) text += (text.empty() ? "" : "\n") + e;
        QMessageBox::warning(this, "Formato de Timecode Inválido", qs(text));
        return;
    }

    const std::optional<double> frame_rate = settings_frame_rate(settings_);
    // Without a frame rate the duration check is skipped, but the origin is still applied.
    if (!frame_rate) {
        log("⚠️ No se pudo encontrar el 'frame_rate' en los ajustes para validar el timecode. "
            "Saltando la validación de duración.");
    } else if (media_duration_ && *media_duration_ > 0) {
        const double video_s = smpte_to_seconds(video_text, settings_timecode_format(settings_));
        // The end itself is rejected: with a 120 s video, 00:02:00:00 at 30 fps is 120 s, and 120
        // ≥ 120 fails.
        if (video_s >= *media_duration_) {
            QMessageBox::warning(
                this, "Valor de Timecode Inválido",
                qs(format_text("El 'Video Time' (%s ≈ %.2fs) no puede ser mayor o igual a la "
                               "duración del vídeo (%.2fs).",
                               video_text.c_str(), video_s, *media_duration_)));
            return;
        }
    }

    log("✅ Timecode origin validated. Applying and emitting changes...");
    log("   -> Video Time: " + video_text + ", Display Time: " + display_text);
    if (frame_rate) {
        const TimecodeFormat timecode = settings_timecode_format(settings_);
        const double video_s = smpte_to_seconds(video_text, timecode);
        const double display_s = smpte_to_seconds(display_text, timecode);
        // Logs the offset the origin implies: display 3600 s against video 0 s gives 3600 s.
        log(format_text("   [DEBUG-TIMECODE] Prefs Emitting: display(%.4fs) - video(%.4fs) = %.4fs",
                        display_s, video_s, display_s - video_s));
    }
    log("   -> Using Frame Rate: " +
        (frame_rate ? dump_json_compact(ojson(*frame_rate)) : std::string("none")));
    // Only the two origin keys are written here; the other controls go through _write_controls.
    ojson& anim = writable_map(settings_, "animation_params");
    anim["smpte_origin_video_time"] = video_text;
    anim["smpte_origin_display_time"] = display_text;
    emit settings_changed(settings_);
}

void PreferencesWindow::_cancel() {
    log("↩️ Preferences cancelled. Reverting settings...");
    // Emitted before settings_ is restored. The silent reload that follows keeps the controls from
    // emitting the state a second time.
    emit settings_changed(original_settings_);
    settings_ = original_settings_;
    _load_silently();
    // Only "Cancel" reverts; closing by the frame (a plain reject) sends nothing.
    done(QDialog::Rejected);
}

}  // namespace tactline
