/*
 * A floating control window linked to the player only through two queues: buttons and keys become
 * PlayerCommands pushed onto command_queue_, and a 16 ms timer drains TimeUpdates to refresh the
 * timecode, tempo, sync and silence labels. The timer starts only in start_updates, so the labels
 * stay as built until it is called. In MTC mode the transport buttons are disabled, keys other
 * than Escape are swallowed, and the play/pause button only reports whether time code is arriving.
 * is_paused_ follows the latest update and gates arrow-key seeks.
 */
#include "windows/player_controller.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "model/log.h"
#include "model/session_rules.h"
#include "model/time_utils.h"

namespace tactline {
namespace {

// 16 ms gives about 60 label refreshes a second.
constexpr int UI_UPDATE_INTERVAL_MS = 16;
constexpr double FALLBACK_FPS = 30.0;

const char* const PLAYER_HINT = "Use Spacebar (Pause/Play) and Arrow Keys (Seek).";
const char* const MTC_HINT = "DAW Sync Mode: Playback controlled by your DAW.";

QString sync_text(const MtcStatus& status) {
    return QStringLiteral("MTC sync: ") + QString::fromStdString(mtc_status_text(status));
}

// An empty reason hides the label; otherwise the prefix and reason show, as "Click is silent: "
// followed by the reason.
void show_silence(QLabel* label, const char* what, const std::string& reason) {
    label->setVisible(!reason.empty());
    if (!reason.empty()) label->setText(QString::fromUtf8(what) + QString::fromStdString(reason));
}

// Only these four names map to commands; any other name gives nullopt and send_command drops it.
std::optional<PlayerCommand> command_named(const QString& name) {
    if (name == QLatin1String("toggle_pause")) return PlayerCommand::toggle_pause();
    if (name == QLatin1String("seek_forward")) return PlayerCommand::seek_forward();
    if (name == QLatin1String("seek_backward")) return PlayerCommand::seek_backward();
    if (name == QLatin1String("stop")) return PlayerCommand::stop();
    return std::nullopt;
}

// Buttons must not take keyboard focus: a focused button would eat Space
// (clicking itself) and the arrows (moving focus) before the window sees them.
QPushButton* transport_button(const char* text, const char* name, bool enabled, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

PlayerControllerWindow::PlayerControllerWindow(std::shared_ptr<CommandQueue> command_queue,
                                               bool is_mtc_mode, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::Tool),
      command_queue_(std::move(command_queue)),
      is_mtc_mode_(is_mtc_mode) {
    setWindowTitle(QStringLiteral("Player Controls"));
    setMinimumWidth(350);
    // StrongFocus lets the window itself receive the Space, arrow and Escape presses handled in
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);

    info_label_ = new QLabel(QString::fromUtf8(is_mtc_mode_ ? MTC_HINT : PLAYER_HINT), this);
    info_label_->setObjectName(QStringLiteral("info_label"));
    info_label_->setAlignment(Qt::AlignCenter);

    timecode_label_ = new QLabel(QStringLiteral("00:00:00:00.00"), this);
    timecode_label_->setObjectName(QStringLiteral("timecode_label"));
    timecode_label_->setAlignment(Qt::AlignCenter);
    timecode_label_->setStyleSheet(QStringLiteral(
        "font-size: 18px; font-weight: bold; font-family: 'Courier New', Courier, monospace;"));

    // Empty until a tempo source is set.
    tempo_label_ = new QLabel(this);
    tempo_label_->setObjectName(QStringLiteral("tempo_label"));
    tempo_label_->setAlignment(Qt::AlignCenter);

    // The sync label exists only in MTC mode; elsewhere it stays null, and every use is guarded by
    // is_mtc_mode_ or a null check.
    if (is_mtc_mode_) {
        sync_label_ = new QLabel(sync_text(MtcStatus{}), this);
        sync_label_->setObjectName(QStringLiteral("sync_label"));
        sync_label_->setAlignment(Qt::AlignCenter);
    }
    // Shown while the player reports the click or the film's sound silent,
    // with the reason.
    click_status_label_ = new QLabel(this);
    click_status_label_->setObjectName(QStringLiteral("click_status_label"));
    click_status_label_->setAlignment(Qt::AlignCenter);
    click_status_label_->setVisible(false);
    sound_status_label_ = new QLabel(this);
    sound_status_label_->setObjectName(QStringLiteral("sound_status_label"));
    sound_status_label_->setAlignment(Qt::AlignCenter);
    sound_status_label_->setVisible(false);

    // Under MTC the DAW drives playback, so the window's own transport buttons are disabled.
    const bool transport_enabled = !is_mtc_mode_;
    rewind_button_ = transport_button("<< Rewind", "rewind_button", transport_enabled, this);
    play_pause_button_ = transport_button("Pause", "play_pause_button", transport_enabled, this);
    forward_button_ = transport_button("Forward >>", "forward_button", transport_enabled, this);
    connect(rewind_button_, &QPushButton::clicked, this,
            [this] { send_command(QStringLiteral("seek_backward")); });
    connect(play_pause_button_, &QPushButton::clicked, this,
            [this] { send_command(QStringLiteral("toggle_pause")); });
    connect(forward_button_, &QPushButton::clicked, this,
            [this] { send_command(QStringLiteral("seek_forward")); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(rewind_button_);
    buttons->addWidget(play_pause_button_);
    buttons->addWidget(forward_button_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info_label_);
    layout->addWidget(timecode_label_);
    if (sync_label_) layout->addWidget(sync_label_);
    layout->addWidget(click_status_label_);
    layout->addWidget(sound_status_label_);
    layout->addWidget(tempo_label_);
    layout->addLayout(buttons);

    ui_update_timer_ = new QTimer(this);
    ui_update_timer_->setInterval(UI_UPDATE_INTERVAL_MS);
    connect(ui_update_timer_, &QTimer::timeout, this, &PlayerControllerWindow::_update_smpte_label);
    // The timer handler emits this signal once per drained update, and this connection applies it
    // to the button within the same window.
    connect(this, &PlayerControllerWindow::update_play_pause_button, this,
            &PlayerControllerWindow::_on_paused_state);
}

void PlayerControllerWindow::start_updates(std::shared_ptr<TimeUpdateQueue> time_update_queue,
                                           const TimecodeFormat& fps) {
    time_update_queue_ = std::move(time_update_queue);
    fps_ = fps;
    // The negated test also catches NaN, so any rate not above zero becomes 30 fps.
    if (!(fps.frame_rate > 0.0)) fps_.frame_rate = FALLBACK_FPS;
    ui_update_timer_->start();
}

void PlayerControllerWindow::set_tempo_source(BeatmapPtr beatmap, double timecode_offset_s) {
    tempo_beatmap_ = std::move(beatmap);
    tempo_offset_s_ = timecode_offset_s;
}

QString PlayerControllerWindow::tempo_text() const { return tempo_label_->text(); }

void PlayerControllerWindow::set_status_text(const QString& text) { info_label_->setText(text); }

void PlayerControllerWindow::send_command(const QString& command) {
    // Without a queue, commands are dropped without a message.
    if (!command_queue_) return;
    std::optional<PlayerCommand> message = command_named(command);
    if (!message) return;
    log("▶️ [Controller] Sending command: " + command.toStdString());
    command_queue_->push(std::move(*message));
}

void PlayerControllerWindow::_update_smpte_label() {
    if (!time_update_queue_) return;
    // Each tick drains every pending update and applies them in order, so the labels end on the
    // newest one.
    while (std::optional<TimeUpdate> update = time_update_queue_->try_pop()) {
        is_paused_ = update->paused;
        if (is_mtc_mode_) {
            play_pause_button_->setText(update->paused ? QStringLiteral("Stopped")
                                                       : QStringLiteral("Receiving"));
            set_status_text(update->paused ? QStringLiteral("MTC Stopped. Waiting for transport...")
                                           : QStringLiteral("Receiving MTC..."));
            // Only updates that carry an MTC status change the sync text.
            if (update->mtc_status) sync_label_->setText(sync_text(*update->mtc_status));
        }
        timecode_label_->setText(
            QString::fromStdString(seconds_to_smpte(update->display_time_s, fps_)));
        if (tempo_beatmap_) {
            // The beatmap is read at display time minus the offset: a display time of 3610 s with
            // a 3600 s offset looks up 10 s.
            const std::optional<std::string> tempo = tempo_readout_at(
                *tempo_beatmap_, update->display_time_s - tempo_offset_s_, fps_.true_fps());
            // No readout at this time clears the label instead of leaving a stale tempo.
            tempo_label_->setText(QString::fromStdString(tempo.value_or(std::string())));
        }
        // A missing input port wins over the outside-picture message, and either one replaces the
        // sync text set just above.
        if (is_mtc_mode_ && !update->missing_mtc_port.empty()) {
            sync_label_->setText(QStringLiteral("MTC input '") +
                                 QString::fromStdString(update->missing_mtc_port) +
                                 QStringLiteral("' not found; waiting for it"));
        } else if (is_mtc_mode_ && update->outside_picture) {
            sync_label_->setText(
                QStringLiteral("MTC sync: incoming time code is outside the picture"));
        }
        show_silence(click_status_label_, "Click is silent: ", update->click_silence);
        show_silence(sound_status_label_, "Film sound is silent: ", update->sound_silence);
        emit update_play_pause_button(update->paused);
    }
}

void PlayerControllerWindow::_on_paused_state(bool paused) {
    is_paused_ = paused;
    // In MTC mode the button text comes from the update itself ("Stopped" or "Receiving"), so only
    // is_paused_ changes here.
    if (is_mtc_mode_) return;
    play_pause_button_->setText(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void PlayerControllerWindow::keyPressEvent(QKeyEvent* event) {
    // Escape ends the player in every mode; the other keys steer our own
    // transport, which time code replaces.
    if (is_mtc_mode_ && event->key() != Qt::Key_Escape) {
        event->accept();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space:
            send_command(QStringLiteral("toggle_pause"));
            return;
        case Qt::Key_Right:
            // Arrows seek only while paused; while playing they fall through to the default
            // QWidget handling.
            if (!is_paused_) break;
            send_command(QStringLiteral("seek_forward"));
            return;
        case Qt::Key_Left:
            if (!is_paused_) break;
            send_command(QStringLiteral("seek_backward"));
            return;
        case Qt::Key_Escape:
            send_command(QStringLiteral("stop"));
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// Closing sends stop and halts the timer, so the queues are no longer polled once the window is
// gone.
void PlayerControllerWindow::closeEvent(QCloseEvent* event) {
    log("▶️ [Controller] Controller window closed. Sending stop command.");
    send_command(QStringLiteral("stop"));
    ui_update_timer_->stop();
    event->accept();
}

}  // namespace tactline
