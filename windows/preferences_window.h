#pragma once
// PreferencesWindow: the non-modal "Style and Audio Preferences" dialog. It
// edits a copy of the launcher's settings record and sends the whole record
// back at every single change, so a running player follows at once; "Cancel"
// sends back the record as it was when the dialog last took the launcher's.
#include <QColor>
#include <QDialog>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json_io.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace tactline {

class RemoteSettingsGroup;

class PreferencesWindow : public QDialog {
    Q_OBJECT

public:
    // `media_duration` is the selected video's length in seconds, if any.
    PreferencesWindow(const ojson& current_settings, std::optional<double> media_duration,
                      QWidget* parent = nullptr);

    // Takes a new record as working copy and as the one "Cancel" restores;
    // loading it into the controls emits nothing.
    void update_view(const ojson& settings);
    void set_media_duration(std::optional<double> seconds);

    // Opens the colour dialog of one colour key (`counter_color`, ...).
    void choose_color(const std::string& key);
    // A chosen colour: repaints its button and is sent at once. An invalid
    // colour (a cancelled dialog) changes nothing.
    void set_color(const std::string& key, const QColor& color);

    // The user's remote settings, kept apart from the project's record.
    RemoteSettingsGroup* remote_group() const { return remote_group_; }

    const ojson& settings() const { return settings_; }
    const ojson& original_settings() const { return original_settings_; }
    std::optional<double> media_duration() const { return media_duration_; }

signals:
    void settings_changed(const tactline::ojson& record);

private:
    struct SpinControl {
        std::string key;  // in `animation_params`
        double fallback;
        QDoubleSpinBox* box;
    };
    struct ColorControl {
        std::string key;  // in `animation_params`
        std::string fallback;
        QString dialog_title;
        QPushButton* button;
        QString hex;  // "#rrggbb", lower case
    };
    struct CheckControl {
        std::string map;
        std::string key;
        bool fallback;
        QCheckBox* box;
    };

    void _build_ui();
    QGroupBox* _build_visibility_group(const char* title, size_t first, size_t end);
    QGroupBox* _build_audio_group();
    // The dark outlines of texts and edges of streamers.
    QGroupBox* _build_legibility_group();
    QGroupBox* _build_streamer_group();
    // The `swipe_length` rows of the streamer group.
    void _add_swipe_length_rows(QFormLayout* form);
    // The typed length as stored ("3ft"); empty for none; nullopt when it does not read.
    std::optional<std::string> _typed_swipe_length();
    void _show_swipe_length();
    QGroupBox* _build_ts_streamer_group();
    QGroupBox* _build_circle_group();
    QGroupBox* _build_visual_click_group();
    // Scale, position and colour of one text overlay (`{prefix}_scale`, ...).
    QGroupBox* _build_text_group(const char* title, const std::string& prefix,
                                 const char* dialog_title, const double fallbacks[3],
                                 const char* color_fallback);
    QGroupBox* _build_smpte_group();
    QDoubleSpinBox* _add_spin(const std::string& key, double min, double max, double step,
                              const char* suffix, double fallback);
    QPushButton* _add_color(const std::string& key, const char* text, const char* dialog_title,
                            const char* fallback);
    QCheckBox* _add_check(const char* map, const char* key, const char* text, bool fallback);
    ColorControl* _color(const std::string& key);

    void _load_into_controls();
    void _load_swipe_length();
    // Loads the working copy with every control's signals blocked.
    void _load_silently();
    void _write_controls();
    void _on_control_changed();
    void apply_timecode_origin();
    void _cancel();

    ojson settings_;
    ojson original_settings_;
    std::optional<double> media_duration_;

    std::vector<SpinControl> spins_;
    std::vector<ColorControl> colors_;
    std::vector<CheckControl> checks_;
    QSlider* metronome_volume_slider_ = nullptr;
    QSlider* video_volume_slider_ = nullptr;
    QSpinBox* click_offset_spin_ = nullptr;
    QSpinBox* video_offset_spin_ = nullptr;
    QLineEdit* origin_video_edit_ = nullptr;
    QLineEdit* origin_display_edit_ = nullptr;
    QComboBox* counting_combo_ = nullptr;
    QCheckBox* drop_frame_box_ = nullptr;
    // `swipe_length`: an amount and a unit (the first unit leaves the key out,
    // so `swipe_duration` holds), with its seconds shown beside it.
    QLineEdit* swipe_length_edit_ = nullptr;
    QComboBox* swipe_unit_combo_ = nullptr;
    QLabel* swipe_length_label_ = nullptr;
    QComboBox* film_gauge_combo_ = nullptr;
    RemoteSettingsGroup* remote_group_ = nullptr;
};

}  // namespace tactline
