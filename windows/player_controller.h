#pragma once
// The small always-on-top window beside the running player: it shows the
// running timecode from the player's time updates and is the only place where
// the keyboard steers playback (Space, the arrows while paused, Escape).
#include <QString>
#include <QWidget>
#include <memory>

#include "model/beatmap.h"
#include "model/time_utils.h"
#include "playback/player_messages.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTimer;

namespace tactline {

class PlayerControllerWindow : public QWidget {
    Q_OBJECT

public:
    // `command_queue` may be null: commands are then dropped. In MTC mode the
    // transport buttons are disabled and every key but Escape is swallowed.
    explicit PlayerControllerWindow(std::shared_ptr<CommandQueue> command_queue,
                                    bool is_mtc_mode = false, QWidget* parent = nullptr);

    // Starts polling `time_update_queue` every 16 ms; the timecode is written
    // at `fps` (a rate that is not positive counts as 30, as in the player).
    // `fps` also carries the project's counting (label or real time).
    void start_updates(std::shared_ptr<TimeUpdateQueue> time_update_queue,
                       const TimecodeFormat& fps);

    void set_status_text(const QString& text);

    // The works whose tempo the readout shows ("120.00 bpm · 12-0") at each
    // update; `timecode_offset_s` turns display times into video times.
    void set_tempo_source(BeatmapPtr beatmap, double timecode_offset_s);
    QString tempo_text() const;

    // "toggle_pause", "seek_forward", "seek_backward" or "stop"; other texts
    // have no message on the player's queue and are dropped.
    void send_command(const QString& command);

    bool is_paused() const { return is_paused_; }
    bool is_mtc_mode() const { return is_mtc_mode_; }
    double fps() const { return fps_.frame_rate; }

signals:
    // Once for every time update taken from the queue.
    void update_play_pause_button(bool paused);

public slots:
    // Drains the time-update queue (oldest first); the label ends on the newest time.
    void _update_smpte_label();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void _on_paused_state(bool paused);

private:
    std::shared_ptr<CommandQueue> command_queue_;
    std::shared_ptr<TimeUpdateQueue> time_update_queue_;
    TimecodeFormat fps_{30.0};
    bool is_mtc_mode_ = false;
    bool is_paused_ = true;
    QTimer* ui_update_timer_ = nullptr;
    QLabel* info_label_ = nullptr;
    QLabel* timecode_label_ = nullptr;
    QLabel* tempo_label_ = nullptr;
    BeatmapPtr tempo_beatmap_;
    double tempo_offset_s_ = 0.0;
    QLabel* sync_label_ = nullptr;  // MTC mode only
    QLabel* click_status_label_ = nullptr;
    QLabel* sound_status_label_ = nullptr;
    QPushButton* rewind_button_ = nullptr;
    QPushButton* play_pause_button_ = nullptr;
    QPushButton* forward_button_ = nullptr;
};

}  // namespace tactline
