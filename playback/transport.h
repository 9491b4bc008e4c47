#pragma once
// The one place that pauses, resumes, seeks, stops and follows playback. The
// clock, the click and the soundtrack must move in a set order (a click placed
// for where the clock was must not survive a pause; the soundtrack must not
// run while the picture catches up after a seek), so each operation is one
// sequence here and nothing else starts, stops or moves the soundtrack or the
// click.
#include <functional>

#include "playback/clock_source.h"

namespace tactline {

// The master clock as the transport moves it.
class TransportClock : public ClockSource {
public:
    virtual bool is_paused() const = 0;
    virtual bool is_externally_synced() const = 0;
    // Runs from where it stands, `hold_s` from now; until then it stands.
    virtual void start(double hold_s) = 0;
    virtual void pause() = 0;
    virtual void seek(double time_s) = 0;
};

// The click: the beats of the active work and the count-in of the next one.
class TransportClick {
public:
    virtual ~TransportClick() = default;
    // Drops the clicks placed ahead that have not begun to sound.
    virtual void cancel_placed() = 0;
    // Places every beat at or after `clock_time_s` again, once. After a seek
    // the count-in unit that holds the target sounds at once.
    virtual void place_from(double clock_time_s, bool after_seek) = 0;
    // How long the clock must stand after a start for a click on the very
    // time it starts from to be placed in time: the output's lead.
    virtual double start_lead_s() const { return 0.0; }
};

// The video's soundtrack.
class TransportSoundtrack {
public:
    virtual ~TransportSoundtrack() = default;
    virtual bool is_playing() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Seeks so that what is written now is heard when the clock gets there.
    virtual void align_to(double clock_time_s) = 0;
    // Where the sound now heard stands.
    virtual double heard_time() const = 0;
};

class Transport {
public:
    // Further apart than this, the soundtrack is put back on the clock.
    static constexpr double SOUNDTRACK_DRIFT_S = 0.05;
    // Time code that has not moved the clock for this long stands still.
    static constexpr double STANDING_S = 0.1;

    using Now = std::function<double()>;
    Transport(TransportClock& clock, TransportSoundtrack& soundtrack, Now now = {});

    // The click may come and go (the metronome switched off and on).
    void set_click(TransportClick* click) { click_ = click; }

    // Standalone: the clock stops, then the clicks placed for the time after
    // it are dropped and the soundtrack stops.
    void pause();
    // Standalone: the clicks from the clock on are placed again and the
    // soundtrack is aligned before the clock starts; then the soundtrack plays.
    // The clock starts the click's lead from now, so that a beat on the
    // resumed time sounds on time, not late.
    void resume();
    void toggle_pause();
    // Holds the clock, the click and the soundtrack while `land_picture` puts
    // the target frame on screen, then lets them go together, the clock one
    // click lead later as on resume (a bar's downbeat on the target then
    // sounds on time). Under time code
    // the clock belongs to the sender: only the click and the soundtrack move.
    void seek(double time_s, const std::function<void()>& land_picture);
    // The end: no click and no soundtrack after it.
    void stop();
    // The soundtrack's device went away or could not open: if it should be
    // playing, it is stopped (`reopen` false) or started afresh at the clock.
    void reopen_soundtrack(bool reopen);
    // Once per frame tick with the tick's clock time: the soundtrack plays
    // only while the clock moves and is put back when it drifts.
    void follow(double clock_time_s);

    bool is_playing() const { return !clock_.is_paused(); }

private:
    bool _clock_moves(double clock_time_s);
    double _start_hold_s() const;

    TransportClock& clock_;
    TransportSoundtrack& soundtrack_;
    TransportClick* click_ = nullptr;
    Now now_;
    // Whether the soundtrack is meant to play (it may have run out of samples).
    bool soundtrack_rolling_ = false;
    double last_clock_s_ = 0.0;
    bool clock_seen_ = false;
    double last_move_at_s_ = 0.0;
};

}  // namespace tactline
