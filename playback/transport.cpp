/*
 * Carries out Transport's fixed sequences over the clock, the optional click and the soundtrack.
 * soundtrack_rolling_ records whether the soundtrack is meant to play. follow uses it, together
 * with _clock_moves, to start and stop the soundtrack under time code and to realign it once heard
 * time drifts past SOUNDTRACK_DRIFT_S. The Now function, by default the steady clock, times how
 * long time code has stood still.
 */
#include "playback/transport.h"

#include <chrono>
#include <cmath>

namespace tactline {

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Transport::Transport(TransportClock& clock, TransportSoundtrack& soundtrack, Now now)
    : clock_(clock), soundtrack_(soundtrack), now_(now ? std::move(now) : Now(&steady_seconds)) {}

void Transport::pause() {
    // Under time code the sender owns the clock, so pause and resume do nothing.
    if (clock_.is_externally_synced() || clock_.is_paused()) return;
    clock_.pause();
    if (click_) click_->cancel_placed();
    soundtrack_.pause();
    soundtrack_rolling_ = false;
}

void Transport::resume() {
    if (clock_.is_externally_synced() || !clock_.is_paused()) return;
    const double t = clock_.get_time();
    if (click_) click_->place_from(t, false);
    soundtrack_.align_to(t);
    clock_.start(_start_hold_s());
    soundtrack_.play();
    soundtrack_rolling_ = true;
}

// With no click set, the clock starts at once.
double Transport::_start_hold_s() const { return click_ ? click_->start_lead_s() : 0.0; }

void Transport::toggle_pause() {
    if (clock_.is_paused()) {
        resume();
    } else {
        pause();
    }
}

// Under time code, was_playing is false, so the clock is neither paused, moved nor restarted here.
// The soundtrack stays paused until follow sees the time code move.
void Transport::seek(double time_s, const std::function<void()>& land_picture) {
    const bool synced = clock_.is_externally_synced();
    const bool was_playing = !synced && !clock_.is_paused();
    if (was_playing) clock_.pause();
    if (click_) click_->cancel_placed();
    soundtrack_.pause();
    soundtrack_rolling_ = false;
    if (!synced) clock_.seek(time_s);
    if (click_) click_->place_from(time_s, true);
    if (land_picture) land_picture();
    if (!was_playing) return;
    soundtrack_.align_to(time_s);
    clock_.start(_start_hold_s());
    soundtrack_.play();
    soundtrack_rolling_ = true;
}

void Transport::stop() {
    if (click_) click_->cancel_placed();
    soundtrack_.stop();
    soundtrack_rolling_ = false;
}

void Transport::reopen_soundtrack(bool reopen) {
    // Acts only when the soundtrack is meant to be playing; a paused transport leaves it alone.
    if (!soundtrack_rolling_) return;
    soundtrack_.pause();
    if (!reopen) return;
    soundtrack_.align_to(clock_.get_time());
    soundtrack_.play();
}

bool Transport::_clock_moves(double clock_time_s) {
    if (!clock_.is_advancing()) {
        clock_seen_ = false;
        return false;
    }
    // Standalone the clock runs by itself; under time code it moves only
    // while time code arrives, whatever the sender said last.
    if (!clock_.is_externally_synced()) return true;
    const double now = now_();
    if (!clock_seen_) {
        clock_seen_ = true;
        last_clock_s_ = clock_time_s;
        last_move_at_s_ = now - STANDING_S;
        return false;
    }
    if (clock_time_s != last_clock_s_) {
        last_clock_s_ = clock_time_s;
        last_move_at_s_ = now;
    }
    return now - last_move_at_s_ < STANDING_S;
}

void Transport::follow(double clock_time_s) {
    const bool moves = _clock_moves(clock_time_s);
    // Standalone, the soundtrack is started and stopped by resume, pause and seek; here it is only
    // realigned.
    if (!clock_.is_externally_synced()) {
        if (moves && soundtrack_.is_playing() &&
            std::abs(soundtrack_.heard_time() - clock_time_s) > SOUNDTRACK_DRIFT_S) {
            soundtrack_.align_to(clock_time_s);
        }
        return;
    }
    if (moves && !soundtrack_rolling_) {
        soundtrack_.align_to(clock_time_s);
        soundtrack_.play();
        soundtrack_rolling_ = true;
    } else if (!moves && soundtrack_rolling_) {
        soundtrack_.pause();
        soundtrack_rolling_ = false;
    } else if (moves && soundtrack_.is_playing() &&
               std::abs(soundtrack_.heard_time() - clock_time_s) > SOUNDTRACK_DRIFT_S) {
        soundtrack_.align_to(clock_time_s);
    }
}

}  // namespace tactline
