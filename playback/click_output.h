#pragma once
// The click tones and the output they are queued into. AudioMetronome is the
// real output; the scheduler and the count-in only see this interface.
namespace tactline {

enum class ClickTone {
    strong,             // 660 Hz, downbeat of a bar
    weak,               // 440 Hz, other main beats
    medium,             // 554 Hz, strength 2
    count_in,           // 660 Hz, count-in main beats
    pre_roll_downbeat,  // 784 Hz, first main beat of a count-in bar
    final_count_in,     // 880 Hz, last count-in main beat before a work
    subdivision,        // 220 Hz, beats that are not main beats
};

inline constexpr ClickTone ALL_CLICK_TONES[] = {ClickTone::strong,
                                                ClickTone::weak,
                                                ClickTone::medium,
                                                ClickTone::count_in,
                                                ClickTone::pre_roll_downbeat,
                                                ClickTone::final_count_in,
                                                ClickTone::subdivision};

double tone_frequency(ClickTone tone);
// The tone cache's key ("strong", "weak", ...).
const char* tone_name(ClickTone tone);
// Strength 1 or less: weak; 2: medium; 3 or more: strong.
ClickTone tone_for_strength(int strength);

class ClickOutput {
public:
    virtual ~ClickOutput() = default;
    // Queues one click; safe from any thread, never waits for the device.
    virtual void play_tone(ClickTone tone) = 0;
    // Queues one click meant to sound at `clock_time_s` of the master clock.
    // An output that cannot place clicks in time plays it as soon as it can.
    virtual void play_tone_at(ClickTone tone, double /*clock_time_s*/) { play_tone(tone); }
    // How long before its time a click may be queued with play_tone_at and
    // still be placed exactly: 0 for an output that plays clicks at once.
    virtual double placement_lead_s() const { return 0.0; }
    // Drops the clicks queued with play_tone_at that have not begun to sound
    // (the clock was paused or moved); a click already sounding plays out.
    virtual void cancel_placed() {}
    void play_click_with_strength(int strength) { play_tone(tone_for_strength(strength)); }
};

}  // namespace tactline
