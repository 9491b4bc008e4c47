#pragma once
// The player: decodes the video forward in step with the master clock, draws
// the frame and the overlays into the SDL window, sounds the count-in, plays
// the soundtrack and answers the GUI through three queues. It is constructed
// and run on its own thread, which takes the window's GL context once the GUI
// thread has released it and set `context_ready_event`.
#include <SDL.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/picture.h"
#include "media/video_decoder.h"
#include "model/beatmap.h"
#include "model/json_io.h"
#include "model/remote_settings.h"
#include "model/work_tracker.h"
#include "playback/audio_metronome.h"
#include "playback/audio_player.h"
#include "playback/master_clock.h"
#include "playback/metronome_thread.h"
#include "playback/mtc_reader.h"
#include "playback/player_messages.h"
#include "playback/remote_actions.h"
#include "playback/transport.h"
#include "render/gl/gl_renderer.h"

namespace tactline {

// What one frame tick did, for observers (tests, `tactline-cli play --stats`).
struct TickReport {
    long long tick = 0;           // 1 for the first tick
    double clock_time_s = 0.0;    // the master time the tick worked with
    long long frame_index = -1;   // the frame on screen, -1 before any frame
    double frame_time_s = 0.0;    // video time of that frame
    double display_time_s = 0.0;  // frame time plus the timecode offset
    bool paused = false;          // as in the time updates
    double decode_s = 0.0;        // decoder stepping of this tick
    double draw_s = 0.0;          // drawing and buffer swap, split below
    double picture_s = 0.0;       // viewport, frame upload and video quad
    double overlays_s = 0.0;      // overlays and watermark (text rasterised here)
    double swap_s = 0.0;          // buffer swap (software GL renders here)
    double work_s = 0.0;          // the whole tick before its sleep
    double clock_after_swap_s = 0.0;
    // Since the start: clicks whose sound reached an output stream, and
    // placed clicks dropped because the stream came too late for them.
    long long clicks_sounded = 0;
    long long clicks_dropped_late = 0;
    // Commands taken from the command queue since the start, merged seeks
    // each counted: tells which tick acted on a command.
    long long commands_taken = 0;
};

struct PlayerParams {
    SDL_Window* window = nullptr;
    SDL_GLContext gl_context = nullptr;  // owned by the player from run() on
    std::shared_ptr<OneShotEvent> context_ready_event;
    std::optional<std::filesystem::path> video_path;
    std::optional<std::filesystem::path> audio_cache_path;
    ojson overlay_states = ojson::object();
    ojson animation_params = ojson::object();
    ojson audio_params = ojson::object();
    double frame_rate = 30.0;  // 0 or less: 30.0
    // How the project counts timecode (`timecode_counting`, `drop_frame`).
    TimecodeCounting timecode_counting = TimecodeCounting::real_time;
    bool drop_frame = false;
    BeatmapPtr beatmap_data;
    std::shared_ptr<SettingsUpdateQueue> settings_update_queue;
    std::shared_ptr<CommandQueue> command_queue;
    std::shared_ptr<TimeUpdateQueue> time_update_queue;
    std::string sync_mode = "standalone";  // or "mtc"
    std::optional<std::string> mtc_port_name;
    // The OSC remote and the Machine Control device number (user settings).
    RemoteSettings remote;

    // Device seams; the defaults open the default output device.
    AudioPlayer::OutputFactory make_soundtrack_output = &make_portaudio_soundtrack_output;
    std::function<std::unique_ptr<ClickStream>()> make_click_stream = &make_portaudio_click_stream;

    // Observers, called on the player thread. `on_frame_drawn` runs after the
    // frame and overlays are drawn and before the buffer swap, with the GL
    // context current (the back buffer can be read); `on_tick` after the
    // tick's work, before its sleep.
    std::function<void(const TickReport&)> on_frame_drawn;
    std::function<void(const TickReport&)> on_tick;
    // Called on the metronome thread for every click it queues: the beat's
    // time and the clock time the click was queued at.
    std::function<void(double beat_s, double queued_s)> on_click;

    // Copies the maps of a settings record (and its frame rate, when it has one).
    void apply_settings_record(const ojson& record);
};

class Player {
public:
    static constexpr double SEEK_INTERVAL_S = 10.0;

    explicit Player(PlayerParams params);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The player's whole life on the calling thread: 0 after a normal end, 1
    // after a failed start-up or an error in the loop. Everything is released
    // (the GL context deleted) before it returns.
    int run();

    // Shows frame trunc(t x fps), or with `frame_at_or_after` the first frame
    // at or after t.
    void seek(double time_s, bool frame_at_or_after = false);
    void toggle_pause();
    double get_current_time() const { return master_clock_.get_time(); }

    double fps() const { return fps_; }
    double timecode_offset_seconds() const { return timecode_offset_seconds_; }
    // The frame rate with the project's counting: how display time is written.
    TimecodeFormat timecode() const { return timecode_format_of(settings_, fps_); }
    const MasterClock& master_clock() const { return master_clock_; }

private:
    enum class TickEnd { go_on, leave };

    bool _initialise_media_and_renderer();
    void _warm_up_drawing();
    void _open_video();
    void _start_metronome();
    void _stop_metronome();
    void _load_beatmap_data(const BeatmapPtr& beatmap, bool initial);
    void _set_works(const Beatmap* beatmap);
    TickEnd _tick();
    bool _read_frame();
    void _step_to_frame(long long target);
    long long _decoder_position();
    void _handle_commands();
    void _apply_command(const PlayerCommand& message);
    void _handle_settings_updates();
    // Opens or closes the click for the `audio_metronome` switch as it now stands.
    void _follow_metronome_switch();
    void _start_remote();
    RemoteContext _remote_context() const;
    void _apply_remote(const RemoteCommand& command);
    // What subscribers of the remote are told about this tick.
    void _publish_remote_feedback(double frame_time, double display_time, const Work* context_work);
    void _update_timecode_offset();
    void _update_active_work(double t, bool force, std::optional<double> beats_from_s = {});
    // Hands the next work's beats to the metronome just before it starts.
    void _send_next_work_beats_ahead(double m, const std::shared_ptr<const Work>& next);
    static constexpr double BEATS_AHEAD_S = 0.1;
    void _step_video(double clock_time);
    // The click as the transport sees it: the metronome's beats and the count-in.
    class Click : public TransportClick {
    public:
        explicit Click(Player& player) : player_(player) {}
        void cancel_placed() override;
        void place_from(double clock_time_s, bool after_seek) override;
        double start_lead_s() const override;

    private:
        Player& player_;
    };
    void _land_picture(double t, bool frame_at_or_after);
    double _click_offset_s() const;
    double _video_offset_s() const;
    std::shared_ptr<const Work> _next_work(double t) const;
    std::shared_ptr<const Work> _context_work(double frame_time);
    void _draw_frame(double frame_time, double display_time, const Work* context_work,
                     const Work* next_work, TickReport& report);
    void _draw_overlays(double frame_time, double display_time, const Work* context_work,
                        const Work* next_work);
    void _push_time_update(double display_time);
    // Once a second: a click or soundtrack without a device is opened again
    // when one is there, and one whose device went away is closed.
    void _keep_audio_devices();
    static constexpr double DEVICE_RETRY_S = 1.0;
    bool _paused_for_display() const;
    void _cleanup();

    PlayerParams params_;
    ojson settings_;  // the three maps, read through the settings accessors
    double fps_ = 30.0;
    double timecode_offset_seconds_ = 0.0;
    bool mtc_mode_ = false;
    MasterClock master_clock_;

    std::unique_ptr<VideoDecoder> decoder_;
    std::unique_ptr<BgrPicture> picture_;
    // The decoded frame on screen (owned by the decoder) and whether its
    // pixels have been converted for drawing yet: a catch-up of several
    // frames converts only the one that is drawn.
    const DecodedFrame* shown_ = nullptr;
    bool shown_converted_ = false;
    int64_t shown_number_ = -1;
    const BgrImage* last_frame_ = nullptr;
    // The project-grid frame on screen: frame n shows what the file shows at n / fps.
    long long frame_on_screen_ = -1;
    unsigned texture_id_ = 0;
    int video_width_ = 1920;
    int video_height_ = 1080;
    double video_aspect_ratio_ = 1.7777777777777777;
    double video_duration_s_ = 0.0;

    GlRenderer renderer_;
    bool context_current_ = false;
    std::unique_ptr<AudioMetronome> audio_metronome_;
    std::unique_ptr<MetronomeThread> metronome_thread_;
    CountInClicker count_in_;
    std::shared_ptr<const Work> beats_sent_ahead_;  // whose beats went out before it started
    AudioPlayer video_audio_player_;
    Click click_{*this};
    Transport transport_{master_clock_, video_audio_player_};
    std::unique_ptr<MTCReaderThread> mtc_reader_thread_;
    std::unique_ptr<OscRemoteServer> remote_server_;

    bool running_ = false;
    bool click_wanted_ = false;  // the metronome switch is on
    std::string sound_silence_;  // why the soundtrack is silent, as last seen
    std::string click_silence_;  // why the click is silent, as last seen
    // Counts of the metronome outputs closed so far (a device lost, the
    // switch turned off), so the totals go on across them.
    long long clicks_sounded_before_ = 0;
    long long clicks_dropped_before_ = 0;
    long long commands_taken_ = 0;
    double last_device_check_s_ = 0.0;
    // A seek in this tick has put its frame on screen: the tick does not step.
    bool frame_placed_by_seek_ = false;
    std::mutex seek_lock_;
    BeatmapPtr beatmap_;
    std::vector<std::shared_ptr<const Work>> all_works_data_;
    // A finished work's counter and markers stay for half a second.
    WorkTracker<std::shared_ptr<const Work>> works_tracker_{{0.5, false}};
    double _last_log_time = 0.0;
    long long ticks_ = 0;
};

}  // namespace tactline
