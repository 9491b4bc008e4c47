#include "playback/player.h"

#include <GL/gl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "model/click_modes.h"
#include "model/log.h"
#include "model/settings.h"
#include "model/streamer_length.h"
#include "model/text_utils.h"
#include "model/time_utils.h"
#include "playback/audio_manager.h"
#include "playback/portaudio_session.h"
#include "render/counter_overlay.h"
#include "render/gl/watermark_overlay.h"
#include "render/hit_overlays.h"
#include "render/marker_overlay.h"
#include "render/outline_settings.h"
#include "render/preroll_overlay.h"
#include "render/smpte_overlay.h"
#include "render/streamer_settings.h"
#include "render/time_signature_overlay.h"
#include "render/title_overlay.h"

namespace tactline {

namespace {

using SteadyClock = std::chrono::steady_clock;

double seconds_between(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Raises the priority for the player's life. On Linux a nice value belongs to
// the calling thread; the threads the player starts afterwards inherit it.
void raise_process_priority() {
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, -10) == 0) {
        log("⚡️ [Player Thread] Process priority (nice) set to -10.");
    } else {
        log(std::string("⚠️ Could not set process priority: ") + std::strerror(errno));
    }
}

// "HH:MM:SS:FF", optionally ".s" or ".ss" subframes; anything else counts as 0.

const char* title_of(const Work* work) { return work ? work->work_title.c_str() : ""; }

}  // namespace

void PlayerParams::apply_settings_record(const ojson& record) {
    if (!record.is_object()) return;
    if (auto it = record.find("overlay_states"); it != record.end() && it->is_object()) {
        overlay_states = *it;
    }
    if (auto it = record.find("animation_params"); it != record.end() && it->is_object()) {
        animation_params = *it;
    }
    if (auto it = record.find("audio_params"); it != record.end() && it->is_object()) {
        audio_params = *it;
    }
    if (auto rate = settings_frame_rate(record)) frame_rate = *rate;
    const TimecodeFormat timecode = timecode_format_of(record, frame_rate);
    timecode_counting = timecode.counting;
    drop_frame = timecode.drop_frame;
}

Player::Player(PlayerParams params)
    : params_(std::move(params)),
      fps_(params_.frame_rate > 0.0 ? params_.frame_rate : 30.0),
      mtc_mode_(params_.sync_mode == "mtc"),
      master_clock_(mtc_mode_),
      video_audio_player_(params_.make_soundtrack_output) {
    settings_ = ojson::object();
    settings_["overlay_states"] = params_.overlay_states;
    settings_["animation_params"] = params_.animation_params;
    settings_["audio_params"] = params_.audio_params;
    settings_["timecode_counting"] = timecode_counting_name(params_.timecode_counting);
    settings_["drop_frame"] = params_.drop_frame;
    // Streamer lengths in frames and feet are counted at the picture's rate.
    settings_["frame_rate"] = fps_;
    log(format_text("▶️ [Player Thread] Player initialized with FPS: %.3f", fps_));
    if (auto warning = settings_swipe(settings_, fps_).warning) log(*warning);
    _update_timecode_offset();
}

Player::~Player() = default;

int Player::run() {
    raise_process_priority();
    // An interface plugged in (or a sound server started) since the last
    // launch is only seen once the devices are listed again. A player that
    // never opened a device leaves the audio system alone.
    if (portaudio_is_initialised()) portaudio_refresh_devices();
    log("▶️ [Player Thread] Player thread started.");
    if (params_.context_ready_event) params_.context_ready_event->wait();
    log("✅ [Player Thread] Context ready signal received.");

    // Nothing to draw into: no line of its own, the launcher is restored.
    if (!params_.window || !params_.gl_context) {
        _cleanup();
        return 1;
    }
    if (SDL_GL_MakeCurrent(params_.window, params_.gl_context) != 0) {
        log(std::string("❌ Player Error: Could not make GL context current: ") + SDL_GetError());
        _cleanup();
        return 1;
    }
    context_current_ = true;
    log("✅ [Player Thread] GL context is now current for this thread.");

    if (!_initialise_media_and_renderer()) {
        _cleanup();
        return 1;
    }

    int result = 0;
    try {
        if (mtc_mode_ && params_.mtc_port_name) {
            log("▶️ [Player Thread] MTC sync mode enabled. Starting MTC reader on port '" +
                *params_.mtc_port_name + "'.");
            mtc_reader_thread_ = std::make_unique<MTCReaderThread>(
                master_clock_, params_.command_queue, *params_.mtc_port_name, timecode(),
                params_.remote.mmc_device_id);
            mtc_reader_thread_->set_timecode_offset(timecode_offset_seconds_);
            mtc_reader_thread_->start();
        } else {
            log("▶️ [Player Thread] Standalone mode enabled.");
        }
        _start_remote();
        video_audio_player_.set_volume(audio_param(settings_, "video_volume", 0.7));
        click_wanted_ = overlay_state(settings_, "audio_metronome");
        if (click_wanted_) _start_metronome();
        _load_beatmap_data(params_.beatmap_data, true);
        _warm_up_drawing();
        running_ = true;
        transport_.set_click(&click_);
        // Under time code the soundtrack follows the clock from the first tick.
        if (!mtc_mode_) toggle_pause();
        while (running_) {
            if (_tick() == TickEnd::leave) break;
        }
        log("✅ Player main loop finished.");
    } catch (const std::exception& e) {
        log(std::string("❌ Unhandled exception in Player main loop: ") + e.what());
        result = 1;
    }
    _cleanup();
    return result;
}

bool Player::_initialise_media_and_renderer() {
    SDL_GL_SetSwapInterval(1);
    try {
        _open_video();
    } catch (const std::exception& e) {
        log(std::string("❌ Error initializing video player: ") + e.what());
        return false;
    }
    try {
        renderer_.init_gl();
        renderer_.init_fonts("arial.ttf", 48);
        texture_id_ = renderer_.create_texture();
    } catch (const std::exception& e) {
        log(std::string("❌ Unhandled exception in Player main loop: ") + e.what());
        return false;
    }
    return true;
}

// One full frame drawn before the clock starts: the first texture upload,
// the GL pipeline and the overlays' text are made here, so the first ticks
// of playback are as short as the rest.
void Player::_warm_up_drawing() {
    const double t = master_clock_.get_time();
    const std::shared_ptr<const Work> next_work = _next_work(t);
    const std::shared_ptr<const Work> context_work = _context_work(t);
    TickReport unused;
    _draw_frame(t, t + timecode_offset_seconds_, context_work.get(), next_work.get(), unused);
    SDL_GL_SwapWindow(params_.window);
    glFinish();
}

void Player::_open_video() {
    // Without a video there is nothing to play against: start-up fails and the
    // launcher is restored, rather than a loop that could never step or end.
    if (!params_.video_path) throw std::runtime_error("No se pudo abrir el video: (no video)");
    const std::string path = params_.video_path->string();
    log("▶️ [Player] Opening the video...");
    std::string error;
    decoder_ = VideoDecoder::open(path, &error);
    if (!decoder_)
        throw std::runtime_error("No se pudo abrir el video: " + path + " (" + error + ")");
    const VideoProbe& probe = decoder_->probe();
    picture_ = std::make_unique<BgrPicture>(probe);
    const double file_fps = probe.fps();
    if (std::abs(fps_ - file_fps) > 0.1) {
        log(
            format_text("   ⚠️  Warning: Project FPS (%.3f) differs from video's detected FPS "
                        "(%.3f).",
                        fps_, file_fps));
        log("   -> Using project FPS for all calculations to ensure sync.");
    }
    // Shown upright and at its display aspect (non-square pixels included).
    video_width_ = probe.upright_width();
    video_height_ = probe.upright_height();
    video_aspect_ratio_ = probe.display_aspect();
    video_duration_s_ = probe.duration_s;
    log(format_text("✅ Video loaded: %dx%d @ %.2f FPS (detected, duration: %.2fs)", video_width_,
                    video_height_, file_fps, video_duration_s_));

    std::error_code ec;
    if (params_.audio_cache_path &&
        std::filesystem::is_regular_file(*params_.audio_cache_path, ec)) {
        log("🎧 Loading audio from cache file: " + params_.audio_cache_path->filename().string());
        auto cache = read_audio_cache(*params_.audio_cache_path);
        if (!cache) {
            throw std::runtime_error("unreadable audio cache file: " +
                                     params_.audio_cache_path->string());
        }
        const double seconds =
            cache->sample_rate > 0 && cache->channels > 0
                ? static_cast<double>(cache->samples.size()) / cache->channels / cache->sample_rate
                : 0.0;
        video_audio_player_.load_from_data(std::move(cache->samples), cache->sample_rate,
                                           cache->channels);
        log(format_text("✅ Audio loaded from cache (duration: %.2fs).", seconds));
    } else {
        log("⚠️ No audio cache file provided. Video will be silent.");
    }
    _read_frame();
}

void Player::_start_metronome() {
    audio_metronome_ = std::make_unique<AudioMetronome>(
        params_.make_click_stream ? params_.make_click_stream() : nullptr);
    audio_metronome_->set_clock(&master_clock_);
    audio_metronome_->start();
    audio_metronome_->warm_up();
    audio_metronome_->set_volume(audio_param(settings_, "metronome_volume", 0.6));
    metronome_thread_ = std::make_unique<MetronomeThread>(master_clock_, *audio_metronome_);
    metronome_thread_->set_click_offset(_click_offset_s());
    if (params_.on_click) metronome_thread_->set_click_observer(params_.on_click);
    metronome_thread_->start();
}

void Player::_stop_metronome() {
    if (metronome_thread_) {
        metronome_thread_->stop();
        metronome_thread_->join();
        metronome_thread_.reset();
    }
    if (audio_metronome_) {
        audio_metronome_->close();
        clicks_sounded_before_ += audio_metronome_->clicks_sounded();
        clicks_dropped_before_ += audio_metronome_->clicks_dropped_late();
        audio_metronome_.reset();
    }
}

void Player::_set_works(const Beatmap* beatmap) {
    all_works_data_.clear();
    if (beatmap) {
        // Aliases into the record: the works keep the whole beatmap alive.
        for (const Work& work : beatmap->works) all_works_data_.emplace_back(beatmap_, &work);
    }
    std::stable_sort(
        all_works_data_.begin(), all_works_data_.end(),
        [](const auto& a, const auto& b) { return a->start_time_s < b->start_time_s; });
}

void Player::_load_beatmap_data(const BeatmapPtr& beatmap, bool initial) {
    beatmap_ = beatmap;
    if (!beatmap_) {
        log("No valid beatmap data provided.");
        _set_works(nullptr);
    } else {
        log("Loading beatmap from in-memory data...");
        _set_works(beatmap_.get());
        log("Loaded " + std::to_string(all_works_data_.size()) + " works from beatmap.");
    }
    if (initial) _update_active_work(master_clock_.get_time(), true);
}

Player::TickEnd Player::_tick() {
    const auto t0 = SteadyClock::now();
    TickReport report;
    report.tick = ++ticks_;

    _handle_settings_updates();
    // Commands first: a seek moves the clock, and everything below works
    // with the clock time after it.
    _handle_commands();
    if (!running_) return TickEnd::leave;
    if (metronome_thread_) metronome_thread_->drain_log();

    const double m = master_clock_.get_time();
    report.clock_time_s = m;
    _update_active_work(m, false);
    const std::shared_ptr<const Work> next_work = _next_work(m);
    _send_next_work_beats_ahead(m, next_work);
    // Count-in clicks belong to our own transport; under time code the
    // workstation plays its own count-in.
    if (audio_metronome_ && !mtc_mode_ && !master_clock_.is_paused()) {
        count_in_._handle_preroll_audio(m - _click_offset_s(), next_work.get(),
                                        audio_metronome_.get(), _click_offset_s());
    }

    const double now_wall = wall_clock_seconds();
    if (now_wall - _last_log_time > 2.0) {
        log(format_text("   [Player Tick] Master Time: %.3fs | Display Time: %.3fs", m,
                        m + timecode_offset_seconds_));
        _last_log_time = now_wall;
    }

    const bool advancing = master_clock_.is_advancing();
    transport_.follow(m);
    _keep_audio_devices();

    const auto decode_start = SteadyClock::now();
    // After a seek its own frame stays for this tick.
    // A display that lags gets the running picture ahead by the picture offset.
    const double picture_s = m + _video_offset_s();
    if (advancing && !frame_placed_by_seek_) {
        if (mtc_mode_) {
            _step_to_frame(static_cast<long long>(std::floor(picture_s * fps_)));
        } else {
            _step_video(picture_s);
            if (!running_) return TickEnd::leave;
        }
    }
    frame_placed_by_seek_ = false;
    report.decode_s = seconds_between(decode_start, SteadyClock::now());

    const long long p = _decoder_position();
    const double frame_time = static_cast<double>(std::max(0LL, p - 1)) / fps_;
    const double display_time = frame_time + timecode_offset_seconds_;
    report.frame_index = frame_on_screen_;
    report.frame_time_s = frame_time;
    report.display_time_s = display_time;
    report.paused = _paused_for_display();
    if (params_.time_update_queue) _push_time_update(display_time);

    // Beats, cues and markers are compared with the frame's time a billionth
    // of a frame late: one that lands on the frame shows on it.
    const double due_time = frame_comparison_time(frame_time, fps_);
    const std::shared_ptr<const Work> context_work = _context_work(due_time);
    if (remote_server_) _publish_remote_feedback(due_time, display_time, context_work.get());
    const auto draw_start = SteadyClock::now();
    report.decode_s = seconds_between(decode_start, draw_start);
    _draw_frame(frame_time, display_time, context_work.get(), next_work.get(), report);
    if (params_.on_frame_drawn) params_.on_frame_drawn(report);
    const auto swap_start = SteadyClock::now();
    SDL_GL_SwapWindow(params_.window);
    const auto end = SteadyClock::now();
    report.swap_s = seconds_between(swap_start, end);
    report.draw_s = seconds_between(draw_start, end);
    report.work_s = seconds_between(t0, end);
    report.clock_after_swap_s = master_clock_.get_time();
    report.clicks_sounded = clicks_sounded_before_;
    report.clicks_dropped_late = clicks_dropped_before_;
    report.commands_taken = commands_taken_;
    if (audio_metronome_) {
        report.clicks_sounded += audio_metronome_->clicks_sounded();
        report.clicks_dropped_late += audio_metronome_->clicks_dropped_late();
    }
    if (params_.on_tick) params_.on_tick(report);

    // Sleep to the tick's absolute deadline, so time spent above never adds up.
    const auto deadline = t0 + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(1.0 / fps_));
    std::this_thread::sleep_until(deadline);
    return TickEnd::go_on;
}

void Player::_step_video(double clock_time) {
    // Before the first frame (a negative picture offset at the start) there
    // is nothing earlier to show.
    const long long target = static_cast<long long>(std::max(0.0, clock_time) * fps_);
    long long pos = _decoder_position();
    while (pos < target) {
        if (!_read_frame()) {
            running_ = false;
            return;
        }
        pos = _decoder_position();
    }
    // One frame more keeps the picture level with the clock or one frame
    // ahead (the frame about to be due); it never waits for the clock and
    // never runs further ahead. A read past the end keeps the last frame.
    if (pos <= target + 1) _read_frame();
}

void Player::_keep_audio_devices() {
    const double now = MasterClock::steady_counter();
    if (now - last_device_check_s_ < DEVICE_RETRY_S) return;
    last_device_check_s_ = now;
    const bool click_stalled = audio_metronome_ && audio_metronome_->has_stalled(DEVICE_RETRY_S);
    // A metronome made without a device side has nothing to open again.
    const bool click_lost = click_wanted_ &&
                            (!audio_metronome_ || audio_metronome_->has_stream()) &&
                            (!audio_metronome_ || !audio_metronome_->is_running() || click_stalled);
    std::string sound_reason = video_audio_player_.silence_reason();
    if (sound_reason.empty() && video_audio_player_.has_stalled(DEVICE_RETRY_S)) {
        sound_reason = "the output device was lost";
    }
    const bool sound_lost = !sound_reason.empty() && video_audio_player_.has_data();
    sound_silence_ = sound_lost ? sound_reason : std::string();
    if (click_lost) {
        click_silence_ = click_stalled      ? "the output device was lost"
                         : audio_metronome_ ? audio_metronome_->silence_reason()
                                            : click_silence_;
    } else {
        click_silence_.clear();
    }
    if (!click_lost && !sound_lost) return;
    // Close what is lost, list the devices afresh (possible only with no
    // stream open) and open again on a device that is there.
    if (click_stalled) log("⚠️ [Player] The click's output device stopped; closing it.");
    if (click_lost) _stop_metronome();
    if (sound_lost) transport_.reopen_soundtrack(false);
    // Not while the soundtrack's thread may be opening its stream.
    if (!video_audio_player_.is_playing()) portaudio_refresh_devices();
    std::string why;
    if (!default_output_rate(&why)) {
        // Nothing to open yet: why stays on screen until a device is there.
        if (click_lost) click_silence_ = why;
        if (sound_lost) sound_silence_ = why;
        return;
    }
    if (click_lost) {
        _start_metronome();
        if (audio_metronome_->is_running()) {
            click_silence_.clear();
            click_.place_from(master_clock_.get_time(), false);
        } else {
            click_silence_ = audio_metronome_->silence_reason();
        }
    }
    if (sound_lost) transport_.reopen_soundtrack(true);
}

void Player::Click::cancel_placed() {
    if (player_.metronome_thread_) {
        player_.metronome_thread_->cancel_placed();
    } else if (player_.audio_metronome_) {
        player_.audio_metronome_->cancel_placed();
    }
}

void Player::Click::place_from(double clock_time_s, bool after_seek) {
    Player& p = player_;
    if (after_seek) {
        // The beats go out before the slow decoder work, starting at the
        // target, so a beat on it (a bar's downbeat) still sounds.
        p._update_active_work(clock_time_s, true, clock_time_s);
        p.count_in_.reset();
        return;
    }
    const double offset = p._click_offset_s();
    if (p.metronome_thread_) {
        // The set the metronome plays: the next work's when it went out ahead.
        const Work* work =
            p.beats_sent_ahead_ ? p.beats_sent_ahead_.get() : p.works_tracker_.active().get();
        p.metronome_thread_->set_beats(heard_beats(work), work && work->enable_subdivisions,
                                       clock_time_s - offset);
    }
    p.count_in_.resume_at(clock_time_s - offset, p._next_work(clock_time_s).get());
}

double Player::Click::start_lead_s() const {
    const double lead =
        player_.audio_metronome_ ? player_.audio_metronome_->placement_lead_s() : 0.0;
    // The metronome thread notices the clock has started only after its nap:
    // a beat on the starting time (a bar's downbeat after a jump) is placed
    // that much later, too late for the lead alone. An output that plays a
    // click as it comes needs no hold at all.
    return lead > 0.0 && player_.metronome_thread_ ? lead + MetronomeThread::LONGEST_NAP_S : lead;
}

double Player::_video_offset_s() const {
    const auto it = settings_.find("audio_params");
    return it != settings_.end() ? video_offset_s(*it) : 0.0;
}

double Player::_click_offset_s() const {
    const auto it = settings_.find("audio_params");
    return it != settings_.end() ? click_offset_s(*it) : 0.0;
}

// Moves the picture on to the next frame of the project grid: the frame the
// file shows at its time (the same one again when the file's frames are
// sparser than the grid). False past the last frame's duration, or on a read
// error, which is logged; the frame on screen then stays.
bool Player::_read_frame() {
    if (!decoder_) return false;
    const long long next = frame_on_screen_ + 1;
    const double t = static_cast<double>(next) / fps_;
    try {
        const DecodedFrame* frame = decoder_->frame_at(t);
        if (!frame) return false;
        if (decoder_->at_end() && t > decoder_->end_of_current_s() - 0.125 / fps_) return false;
        if (frame != shown_ || frame->number != shown_number_) shown_converted_ = false;
        shown_ = frame;
        shown_number_ = frame->number;
    } catch (const std::exception& e) {
        log(std::string("❌ [Player] Cannot read the video: ") + e.what());
        return false;
    }
    frame_on_screen_ = next;
    return true;
}

// Under time code the picture shows the clock's frame, never more: a frame
// ahead per tick would add up against a sender whose clock runs a little
// slower than ours. Past the end of the file the last frame stays, for the
// workstation may locate back.
void Player::_step_to_frame(long long target) {
    long long pos = _decoder_position();
    while (pos <= target) {
        if (!_read_frame()) break;
        pos = _decoder_position();
    }
}

long long Player::_decoder_position() { return frame_on_screen_ + 1; }

void Player::_handle_commands() {
    if (!params_.command_queue) return;
    std::optional<PlayerCommand> message = params_.command_queue->try_pop();
    if (!message) return;
    ++commands_taken_;
    // Seeks that queued up behind a slow one (reverse time code, a fast jog)
    // are one seek: the latest wins.
    while (message->kind == PlayerCommand::Kind::seek) {
        std::optional<PlayerCommand> later = params_.command_queue->try_pop_if(
            [](const PlayerCommand& c) { return c.kind == PlayerCommand::Kind::seek; });
        if (!later) break;
        ++commands_taken_;
        message = std::move(later);
    }
    try {
        _apply_command(*message);
    } catch (const std::exception& e) {
        log(std::string("❌ Error processing command: ") + e.what());
    }
}

void Player::_apply_command(const PlayerCommand& message) {
    using Kind = PlayerCommand::Kind;
    switch (message.kind) {
        case Kind::seek:
            seek(message.time_s, message.frame_at_or_after);
            break;
        case Kind::update_beatmap: {
            log("🔥 [Player] Live beatmap update received.");
            {
                std::lock_guard<std::mutex> lock(seek_lock_);
                beatmap_ = message.beatmap;
                _set_works(beatmap_.get());
                // The counting travels with the beatmap built under it.
                if (beatmap_) {
                    const bool changed = timecode().counting != beatmap_->timecode_counting ||
                                         timecode().drop_frame != beatmap_->drop_frame;
                    settings_["timecode_counting"] =
                        timecode_counting_name(beatmap_->timecode_counting);
                    settings_["drop_frame"] = beatmap_->drop_frame;
                    if (changed) _update_timecode_offset();
                }
                _update_active_work(master_clock_.get_time(), true);
                // The replaced beatmap's works draw nothing more, also not
                // over a paused picture.
                works_tracker_.forget_last_active();
                _push_time_update(master_clock_.get_time() + timecode_offset_seconds_);
            }
            log("  -> ✅ Player state updated with new sequence.");
            break;
        }
        case Kind::toggle_pause:
            toggle_pause();
            break;
        case Kind::seek_forward:
            seek(get_current_time() + SEEK_INTERVAL_S);
            break;
        case Kind::seek_backward:
            seek(std::max(0.0, get_current_time() - SEEK_INTERVAL_S));
            break;
        case Kind::stop:
            log("🛑 Stop command received. Shutting down player.");
            running_ = false;
            break;
        case Kind::remote:
            if (message.remote) _apply_remote(*message.remote);
            break;
    }
}

void Player::_handle_settings_updates() {
    if (!params_.settings_update_queue) return;
    std::optional<SettingsUpdate> update = params_.settings_update_queue->try_pop();
    if (!update) return;
    log("⚙️ Visual settings update received!");
    try {
        if (update->overlay_states) {
            settings_["overlay_states"] = std::move(*update->overlay_states);
            log("  -> Overlay states updated.");
            _follow_metronome_switch();
        }
        if (update->animation_params) {
            settings_["animation_params"] = std::move(*update->animation_params);
            _update_timecode_offset();
            log("  -> Animation parameters updated. Recalculating timecode offset.");
            if (auto warning = settings_swipe(settings_, fps_).warning) log(*warning);
        }
        if (update->audio_params) {
            settings_["audio_params"] = std::move(*update->audio_params);
            const double metronome_volume = audio_param(settings_, "metronome_volume", 0.6);
            const double video_volume = audio_param(settings_, "video_volume", 0.7);
            if (audio_metronome_) audio_metronome_->set_volume(metronome_volume);
            if (metronome_thread_) metronome_thread_->set_click_offset(_click_offset_s());
            video_audio_player_.set_volume(video_volume);
            log(format_text("  -> Audio volumes updated: Metro=%.2f, Video=%.2f", metronome_volume,
                            video_volume));
        }
    } catch (const std::exception& e) {
        log(std::string("❌ Error processing settings update: ") + e.what());
    }
}

void Player::_start_remote() {
    if (!params_.remote.osc_enabled || !params_.command_queue) return;
    // Requests wait on the command queue like the controller's: each runs on
    // the next tick, in arrival order.
    remote_server_ = std::make_unique<OscRemoteServer>(
        params_.remote, [queue = params_.command_queue](RemoteCommand command) {
            queue->push(PlayerCommand::remote_request(std::move(command)));
        });
    if (!remote_server_->start()) remote_server_.reset();
}

RemoteContext Player::_remote_context() const {
    RemoteContext context;
    context.works = &all_works_data_;
    context.clock_s = master_clock_.get_time();
    context.timecode = timecode();
    context.timecode_offset_s = timecode_offset_seconds_;
    context.video_duration_s = video_duration_s_;
    context.streamer_s = streamer_settings(settings_).swipe_duration;
    context.following_time_code = mtc_mode_;
    return context;
}

void Player::_apply_remote(const RemoteCommand& command) {
    if (!remote_server_) return;
    const RemoteOutcome outcome = resolve_remote_request(command.request, _remote_context());
    using Kind = RemoteOutcome::Kind;
    const bool playing = !master_clock_.is_paused();
    switch (outcome.kind) {
        case Kind::refused:
            log("⚠️ [Remote] " + command.sender.text() + " " + command.request.address + ": " +
                outcome.error);
            remote_server_->reply_error(command.sender, outcome.error);
            return;
        case Kind::play:
            if (!playing) toggle_pause();
            break;
        case Kind::pause:
            if (playing) toggle_pause();
            break;
        case Kind::toggle:
            toggle_pause();
            break;
        case Kind::quit:
            log("🛑 [Remote] Quit received. Shutting down player.");
            running_ = false;
            break;
        case Kind::seek:
            seek(outcome.time_s, outcome.frame_at_or_after);
            if (outcome.roll && *outcome.roll != !master_clock_.is_paused()) toggle_pause();
            break;
        case Kind::click:
            settings_["overlay_states"]["audio_metronome"] = outcome.on;
            _follow_metronome_switch();
            break;
        case Kind::visual_click:
            settings_["overlay_states"]["visual_click_overlay"] = outcome.on;
            break;
    }
    log("📡 [Remote] " + command.sender.text() + " " + command.request.address);
}

void Player::_publish_remote_feedback(double frame_time, double display_time,
                                      const Work* context_work) {
    RemoteFeedback feedback;
    feedback.tc = smpte_whole_frames(display_time, timecode());
    feedback.time_s = display_time;
    if (context_work) {
        const Bar* bar = find_current_bar(frame_time, context_work->bars);
        if (const Beat* beat = find_current_beat(frame_time, bar)) {
            feedback.barbeat =
                std::to_string(beat->bar_number) + "|" + std::to_string(beat->display_beat_in_bar);
        }
    }
    // During a count-in the cue to come is the one under way.
    feedback.cue = context_work ? remote_cue_name(context_work) : remote_cue_at(_remote_context());
    if (mtc_mode_) {
        feedback.state = master_clock_.is_running() ? "chasing" : "stopped";
    } else {
        feedback.state = master_clock_.is_paused() ? "paused" : "playing";
    }
    remote_server_->publish(std::move(feedback));
}

void Player::_follow_metronome_switch() {
    const ojson& states = settings_["overlay_states"];
    const auto it = states.is_object() ? states.find("audio_metronome") : states.end();
    const bool metronome_on = it != states.end() && it->is_boolean() && it->get<bool>();
    click_wanted_ = metronome_on;
    if (metronome_on && !audio_metronome_) {
        log("  -> Metronome enabled, creating instance.");
        _start_metronome();
        if (metronome_thread_) {
            metronome_thread_->set_beats(
                heard_beats(works_tracker_.active().get()),
                works_tracker_.active() && works_tracker_.active()->enable_subdivisions);
        }
    } else if (!metronome_on && audio_metronome_) {
        log("  -> Metronome disabled, removing instance.");
        _stop_metronome();
    }
}

void Player::_update_timecode_offset() {
    const std::string video_text =
        anim_param_text(settings_, "smpte_origin_video_time", "00:00:00:00.00");
    const std::string display_text =
        anim_param_text(settings_, "smpte_origin_display_time", "00:00:00:00.00");
    const double v = timecode_origin_seconds(video_text, timecode());
    const double d = timecode_origin_seconds(display_text, timecode());
    timecode_offset_seconds_ = d - v;
    if (mtc_reader_thread_) mtc_reader_thread_->set_timecode_offset(timecode_offset_seconds_);
    log(
        format_text("   [DEBUG-TIMECODE] Player Offset Recalculated: display(%.4fs) - video(%.4fs) "
                    "= %.4fs",
                    d, v, timecode_offset_seconds_));
    log(format_text("🕒 [Player] Timecode offset updated: display_s(%.3f) - video_s(%.3f) = %.3fs",
                    d, v, timecode_offset_seconds_));
    log("   (Mapping: video '" + video_text + "' -> display '" + display_text + "')");
}

void Player::seek(double time_s, bool frame_at_or_after) {
    if (!decoder_) return;
    if (std::isnan(time_s)) time_s = 0.0;
    const double t = std::max(0.0, std::min(time_s, video_duration_s_ - 0.1));
    std::unique_lock<std::mutex> lock(seek_lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        log("⚠️ Seek operation already in progress, ignoring new request.");
        return;
    }
    log(format_text("▶️ [Player] Seeking to %.3fs...", t));
    // A running clock waits at the target until the decoder has landed there:
    // a seek into a long group of pictures can take many frames, and neither
    // the picture, the click nor the soundtrack may start behind the clock.
    transport_.seek(t, [&] { _land_picture(t, frame_at_or_after); });
    _push_time_update(master_clock_.get_time() + timecode_offset_seconds_);
}

void Player::_land_picture(double t, bool frame_at_or_after) {
    long long n = static_cast<long long>(t * fps_);
    // Tolerance for a downbeat that is a frame start up to rounding.
    if (frame_at_or_after && static_cast<double>(n) / fps_ < t - 1e-9) ++n;
    try {
        decoder_->seek(static_cast<double>(n) / fps_);
    } catch (const std::exception& e) {
        log(std::string("⚠️ ") + e.what());
    }
    shown_ = nullptr;
    shown_converted_ = false;
    frame_on_screen_ = n - 1;
    bool read = false;
    for (int attempt = 0; attempt < 3 && !read; ++attempt) {
        read = _read_frame();
        if (!read) log(format_text("⚠️ Seek failed to read frame at %.3fs", t));
    }
    if (!read) log(format_text("❌ Seek failed to read any frames after seeking to %.3fs", t));
    frame_placed_by_seek_ = read;
    log("   -> Resynced at frame " + std::to_string(n));
}

void Player::toggle_pause() {
    if (mtc_mode_) return;
    if (master_clock_.is_paused()) {
        transport_.resume();
        log("▶️ Player state: PLAYING");
    } else {
        transport_.pause();
        // Paused, the picture shows the clock's own frame.
        if (_video_offset_s() != 0.0) _land_picture(master_clock_.get_time(), false);
        log("⏸️ Player state: PAUSED");
    }
    _push_time_update(master_clock_.get_time() + timecode_offset_seconds_);
}

bool Player::_paused_for_display() const {
    return mtc_mode_ ? !master_clock_.is_running() : master_clock_.is_paused();
}

void Player::_push_time_update(double display_time) {
    if (!params_.time_update_queue) return;
    TimeUpdate update{display_time, _paused_for_display()};
    if (mtc_reader_thread_) {
        update.mtc_status = mtc_reader_thread_->status();
        if (mtc_reader_thread_->port_missing()) {
            update.missing_mtc_port = mtc_reader_thread_->port_name();
        }
    }
    if (click_wanted_) {
        update.click_silence =
            audio_metronome_ && audio_metronome_->is_running()
                ? std::string()
                : (audio_metronome_ ? audio_metronome_->silence_reason() : click_silence_);
        if (update.click_silence.empty()) update.click_silence = click_silence_;
    }
    update.sound_silence = sound_silence_;
    // Under time code the picture cannot show a time before its first frame
    // or after its last: the incoming time is shown, and said to be outside.
    if (mtc_mode_ && master_clock_.is_running() && video_duration_s_ > 0.0) {
        const double m = master_clock_.get_time();
        if (m < 0.0 || m >= video_duration_s_) {
            update.display_time_s = m + timecode_offset_seconds_;
            update.outside_picture = true;
        }
    }
    params_.time_update_queue->push(update);
}

void Player::_update_active_work(double t, bool force, std::optional<double> beats_from_s) {
    // An empty beatmap leaves no active work: the last one's beats must not go
    // on clicking after its cue was removed.
    if (!works_tracker_.update_active(all_works_data_, t, force)) return;

    const Work* previous = works_tracker_.last_active().get();
    const Work* active = works_tracker_.active().get();
    if (std::string(title_of(previous)) != title_of(active)) {
        log(std::string("Active work changed from '") + title_of(previous) + "' to: '" +
            title_of(active) + "'");
    }
    // The work whose beats went out ahead of its start keeps them (its first
    // beat may already be placed); a gap with no work before it changes nothing.
    const bool sent_ahead =
        beats_sent_ahead_ && !force && (active == beats_sent_ahead_.get() || active == nullptr);
    if (!sent_ahead || active) beats_sent_ahead_.reset();
    if (metronome_thread_ && !sent_ahead) {
        std::vector<Beat> beats = heard_beats(active);
        const std::string count = std::to_string(beats.size());
        const bool subdivisions = active && active->enable_subdivisions;
        metronome_thread_->set_beats(std::move(beats), subdivisions, beats_from_s);
        log("   [Player] Sending " + count + " beats to MetronomeThread. Subs enabled: " +
            (active ? (subdivisions ? "True" : "False") : "N/A"));
    }
}

void Player::_send_next_work_beats_ahead(double m, const std::shared_ptr<const Work>& next) {
    if (!metronome_thread_ || !next || next == beats_sent_ahead_) return;
    // Its first beat must reach the metronome before the tick that makes the
    // work active, or it sounds up to a frame late: within the output's lead
    // and one tick's span of it, once the active work has no beat left.
    const double lead = audio_metronome_ ? audio_metronome_->placement_lead_s() : 0.0;
    const double offset = _click_offset_s();
    if (m < next->start_time_s + std::min(0.0, offset) - lead - BEATS_AHEAD_S) return;
    if (const Beat* last = last_beat(works_tracker_.active().get())) {
        if (last->time_s + offset >= m) return;
    }
    metronome_thread_->set_beats(heard_beats(next.get()), next->enable_subdivisions);
    beats_sent_ahead_ = next;
    log("   [Player] Sending the beats of '" + std::string(title_of(next.get())) +
        "' to MetronomeThread ahead of its start.");
}

std::shared_ptr<const Work> Player::_next_work(double t) const {
    return next_work_after(all_works_data_, t);
}

std::shared_ptr<const Work> Player::_context_work(double frame_time) {
    return works_tracker_.context(frame_time);
}

void Player::_draw_frame(double frame_time, double display_time, const Work* context_work,
                         const Work* next_work, TickReport& report) {
    const auto start = SteadyClock::now();
    renderer_.prepare_to_draw(params_.window, video_aspect_ratio_);
    if (shown_ && !shown_converted_) {
        last_frame_ = &picture_->convert(*shown_->frame);
        shown_converted_ = true;
    }
    if (last_frame_ && !last_frame_->pixels.empty()) {
        renderer_.draw_video_frame_from_data(last_frame_->pixels.data(), texture_id_,
                                             last_frame_->width, last_frame_->height,
                                             video_aspect_ratio_);
    } else {
        renderer_.clear_screen();
    }
    const auto overlays_start = SteadyClock::now();
    _draw_overlays(frame_time, display_time, context_work, next_work);
    watermark_overlay::draw(renderer_);
    report.picture_s = seconds_between(start, overlays_start);
    report.overlays_s = seconds_between(overlays_start, SteadyClock::now());
}

void Player::_draw_overlays(double frame_time, double display_time, const Work* context_work,
                            const Work* next_work) {
    OverlayRenderer& r = renderer_;
    const double a = video_aspect_ratio_;
    r.set_outline_width(overlay_outline_width(settings_));
    if (overlay_state(settings_, "smpte_overlay")) {
        smpte_overlay::draw_with_settings(r, display_time, fps_, settings_);
    }
    if (overlay_state(settings_, "title_overlay")) {
        title_overlay::draw_with_settings(r, frame_time, context_work, next_work, settings_);
    }
    // Beats and markers are compared with the frame's time a billionth of a
    // frame late: one that lands on the frame shows on it. The countdown
    // above counts from the frame's own time.
    frame_time = frame_comparison_time(frame_time, fps_);
    if (preroll_overlay::any_switch_on(settings_)) {
        preroll_overlay::draw_with_settings(r, frame_time, next_work, a, 1.0 / fps_, settings_);
    }
    if (overlay_state(settings_, "time_signature_overlay")) {
        time_signature_overlay::draw_with_settings(r, frame_time, context_work, next_work, a,
                                                   settings_);
    }
    if (context_work && overlay_state(settings_, "counter_overlay")) {
        counter_overlay::draw_with_settings(r, frame_time, context_work, settings_);
    }
    if (overlay_state(settings_, "marker_overlay")) {
        marker_overlay::draw_with_settings(r, frame_time, context_work, next_work, a, settings_);
    }
    draw_hit_overlays(r, frame_time, context_work, next_work, fps_, settings_);
}

void Player::_cleanup() {
    log("Cleaning up player resources...");
    // No request is taken once the player is going.
    if (remote_server_) remote_server_->stop();
    // The click goes first: nothing may sound after "stop" or the end.
    _stop_metronome();
    // The reader starts and pauses the soundtrack: it goes before the soundtrack stops.
    if (mtc_reader_thread_) {
        mtc_reader_thread_->stop();
        mtc_reader_thread_->join();
        mtc_reader_thread_.reset();
    }
    transport_.stop();
    shown_ = nullptr;
    last_frame_ = nullptr;
    decoder_.reset();
    if (context_current_) {
        if (texture_id_ != 0) {
            GLuint texture = texture_id_;
            glDeleteTextures(1, &texture);
            texture_id_ = 0;
        }
        renderer_.cleanup_cache();
        watermark_overlay::cleanup();
    }
    if (params_.gl_context) {
        SDL_GL_MakeCurrent(params_.window, nullptr);
        SDL_GL_DeleteContext(params_.gl_context);
        params_.gl_context = nullptr;
        context_current_ = false;
        log("   -> Contexto GL eliminado.");
    }
    // SDL keeps this thread's current window and context (and its error text)
    // in storage it frees by itself only for threads it started.
    SDL_TLSCleanup();
}

}  // namespace tactline
