// `mtc-decode` shows what a workstation's MIDI Time Code makes of the clock;
// `mtc-send` plays the workstation: running time code on a MIDI port, for
// rehearsal without one and for tests.
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <vector>

#include "cli/registry.h"
#include "model/json_io.h"
#include "model/log.h"
#include "playback/master_clock.h"
#include "playback/midi_byte_stream.h"
#include "playback/midi_ports.h"
#include "playback/mtc_decoder.h"
#include "playback/mtc_timecode.h"

namespace tactline::cli {

namespace {

// Decodes MIDI Time Code from raw MIDI bytes, and sends running time code to a MIDI port.
// mtc-decode splits the bytes into messages with MidiByteStream and passes each one to an
// MtcDecoder driving a MasterClock. Per message it reports the clock time, whether the clock is
// running, and any seek. mtc-send builds a list of steps: a full-frame locate, a run from --from,
// then each --then step in order. A Sender plays the steps on the port, timing everything against
// the steady clock. Each step is reported with the steady time at which it began.
const char* const DECODE_USAGE =
    "mtc-decode FILE|- [--fps PROJECT_FPS] [--counting label|real_time] [--drop-frame]";
const char* const SEND_USAGE =
    "mtc-send --port NAME --from SMPTE --rate 24|23.976|25|29.97|29.97df|30 --seconds S [--then "
    "STEP]... "
    "[--lead-in S]   (STEP: run:SMPTE@S, silence:S, locate:SMPTE)";

// The document is written to standard output as dumped JSON followed by one newline.
void print_document(const ojson& doc) {
    const std::string text = dump_json(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// ------------------------------------------------------------ mtc-decode

struct SeekRecorder : MtcListener {
    std::optional<double> seek_s;
    void seek(double time_s) override { seek_s = time_s; }
    void transport(bool) override {}
};

std::vector<unsigned char> read_input(const std::string& name) {
    // "-" reads all of standard input as bytes; any other name is read from a file in binary mode.
    if (name == "-") {
        std::cin >> std::noskipws;
        return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) throw InputError("cannot read '" + name + "'");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int cmd_mtc_decode(Args& args) {
    const auto fps_text = args.take_option("--fps");
    // --fps is taken before the counting options. Without it the project format is given a frame
    // rate of 0.0.
    const TimecodeFormat project = timecode_format_option(
        args, fps_text ? parse_real(*fps_text, "--fps") : 0.0, TimecodeCounting::real_time);
    const auto pos = args.positionals(1, DECODE_USAGE);
    const std::vector<unsigned char> bytes = read_input(pos[0]);

    std::vector<MidiByteMessage> messages;
    MidiByteStream stream;
    // All bytes are fed in one call. finish() then adds whatever message is still pending at the
    // end of the input.
    stream.feed(bytes.data(), bytes.size(), messages);
    stream.finish(messages);

    MasterClock clock(true);
    SeekRecorder recorder;
    MtcDecoder decoder(clock, recorder, project);
    ojson doc = ojson::array();
    for (const MidiByteMessage& message : messages) {
        // The recorded seek is cleared before each message, so seek_s shows only a seek that this
        // message caused.
        recorder.seek_s.reset();
        const MidiMessageKind kind =
            decoder.handle_message(message.bytes.data(), message.bytes.size(), 0.0);
        ojson item = ojson::object();
        item["offset"] = message.offset;
        item["kind"] = midi_message_kind_name(kind);
        // clock_s stays null until the decoder has received a time.
        item["clock_s"] = decoder.has_time() ? ojson(clock.get_time()) : ojson(nullptr);
        item["running"] = clock.is_running();
        if (recorder.seek_s) item["seek_s"] = *recorder.seek_s;
        doc.push_back(std::move(item));
    }
    print_document(doc);
    return EXIT_OK;
}

// ------------------------------------------------------------ mtc-send

using SteadyClock = std::chrono::steady_clock;

// Seconds since the steady clock's epoch. Only differences between these values are meaningful.
double steady_seconds(SteadyClock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// duration_cast truncates toward zero when converting to the steady clock's tick.
SteadyClock::duration seconds_duration(double s) {
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
}

// A locate uses only from, a silence uses only seconds, and a run uses both.
struct SendStep {
    enum class Kind { run, silence, locate } kind = Kind::run;
    Timecode from;
    double seconds = 0.0;
};

Timecode timecode_argument(const std::string& text, MtcRate rate, const std::string& what) {
    const std::optional<Timecode> tc = parse_timecode(text, rate);
    if (!tc) {
        throw UsageError(what + " must be HH:MM:SS:FF at " + mtc_rate_label(rate) + ", got '" +
                         text + "'");
    }
    return *tc;
}

// The negated comparison rejects NaN as well as negatives; isfinite rejects infinity.
double seconds_argument(const std::string& text, const std::string& what) {
    const double s = parse_real(text, what);
    if (!(s >= 0.0) || !std::isfinite(s)) throw UsageError(what + " must be 0 or more");
    return s;
}

SendStep parse_step(const std::string& text, MtcRate rate) {
    // The text splits at its first colon. For example, run:01:00:00:00@5 gives the kind "run" and
    // the rest "01:00:00:00@5", which is then split at '@' into the timecode and 5 seconds. Text
    // without a colon leaves rest empty.
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    SendStep step;
    if (kind == "run") {
        const size_t at = rest.find('@');
        if (at == std::string::npos) throw UsageError("run needs SMPTE@SECONDS: '" + text + "'");
        step.kind = SendStep::Kind::run;
        step.from = timecode_argument(rest.substr(0, at), rate, "--then run");
        step.seconds = seconds_argument(rest.substr(at + 1), "--then run");
    } else if (kind == "silence") {
        step.kind = SendStep::Kind::silence;
        step.seconds = seconds_argument(rest, "--then silence");
    } else if (kind == "locate") {
        step.kind = SendStep::Kind::locate;
        step.from = timecode_argument(rest, rate, "--then locate");
    } else {
        throw UsageError("unknown step '" + text + "' (run:SMPTE@S, silence:S, locate:SMPTE)");
    }
    return step;
}

class Sender {
public:
    // The port is held by reference, so it must outlive the Sender.
    Sender(RtMidiOut& port, MtcSendRate rate) : port_(port), rate_(rate.rate), send_rate_(rate) {}

    // Sends the step and says when it began (steady seconds).
    double send(const SendStep& step) {
        // The start is taken before any work, so the returned time marks when the step began. A
        // locate sends its full frame at once and does not wait.
        const auto start = SteadyClock::now();
        switch (step.kind) {
            case SendStep::Kind::locate:
                _send(mtc_full_frame(step.from, rate_));
                break;
            case SendStep::Kind::silence:
                std::this_thread::sleep_until(start + seconds_duration(step.seconds));
                break;
            case SendStep::Kind::run:
                _run(step, start);
                break;
        }
        return steady_seconds(start);
    }

private:
    // Quarter k goes out at start + k quarter periods: piece k mod 8 of the
    // sequence that names frame first + 2 × (k / 8).
    void _run(const SendStep& step, SteadyClock::time_point start) {
        // Every wait is until an absolute time counted from start, so a late wake-up does not push
        // later quarters back. For example, at 25 fps quarter_s is 0.01, so 2 s gives 200
        // quarters. Quarters 0 to 7 describe frame first, 8 to 15 describe first + 2, and so on. A
        // run shorter than half a quarter rounds to 0 quarters and sends nothing.
        const double quarter_s = 1.0 / (4.0 * mtc_send_fps(send_rate_));
        const auto quarters = static_cast<int64_t>(std::llround(step.seconds / quarter_s));
        const int64_t first = mtc_frame_number(step.from, rate_);
        for (int64_t k = 0; k < quarters; ++k) {
            std::this_thread::sleep_until(start + seconds_duration(k * quarter_s));
            const Timecode tc = mtc_timecode_of_frame(first + 2 * (k / 8), rate_);
            _send(mtc_quarter_frame(tc, rate_, static_cast<int>(k % 8)));
        }
        // After the last quarter the step still waits out its full length, so the next step starts
        // on time.
        std::this_thread::sleep_until(start + seconds_duration(quarters * quarter_s));
    }

    void _send(const std::vector<unsigned char>& message) { port_.sendMessage(&message); }

    RtMidiOut& port_;
    MtcRate rate_;
    MtcSendRate send_rate_;
};

int cmd_mtc_send(Args& args) {
    const auto port_name = args.take_option("--port");
    const auto from_text = args.take_option("--from");
    const auto rate_text = args.take_option("--rate");
    const auto seconds_text = args.take_option("--seconds");
    const auto lead_in_text = args.take_option("--lead-in");
    std::vector<std::string> step_texts;
    while (auto step = args.take_option("--then")) step_texts.push_back(*step);
    // No positional arguments are accepted.
    args.positionals(0, SEND_USAGE);
    if (!port_name || !from_text || !rate_text || !seconds_text) {
        throw UsageError(std::string("usage: ") + SEND_USAGE);
    }
    const std::optional<MtcSendRate> send_rate = parse_mtc_send_rate(*rate_text);
    if (!send_rate) {
        throw UsageError("--rate must be 24, 23.976, 25, 29.97, 29.97df or 30, got '" + *rate_text +
                         "'");
    }
    // rate always has a value here, because send_rate was checked just above.
    const std::optional<MtcRate> rate = send_rate->rate;

    // The first run starts with a full-frame locate, as a workstation does.
    std::vector<SendStep> steps;
    const Timecode from = timecode_argument(*from_text, *rate, "--from");
    steps.push_back({SendStep::Kind::locate, from, 0.0});
    steps.push_back({SendStep::Kind::run, from, seconds_argument(*seconds_text, "--seconds")});
    for (const auto& text : step_texts) steps.push_back(parse_step(text, *rate));
    const double lead_in = lead_in_text ? seconds_argument(*lead_in_text, "--lead-in") : 0.0;

    std::string error;
    std::unique_ptr<RtMidiOut> port =
        open_or_create_midi_output(*port_name, "tactline-mtc-send", &error);
    if (!port) throw InputError("cannot open the MIDI output '" + *port_name + "': " + error);
    log("🎵 [MTC Send] Sending " + mtc_send_rate_label(*send_rate) + " time code on '" + *port_name +
        "'.");
    // The lead-in wait runs after the port is open and before the first step.
    std::this_thread::sleep_for(seconds_duration(lead_in));

    Sender sender(*port, *send_rate);
    ojson doc = ojson::array();
    // These names are indexed by the enum's value, so they must stay in the same order as
    // SendStep::Kind.
    static const char* const KIND_NAMES[] = {"run", "silence", "locate"};
    for (const SendStep& step : steps) {
        const double at_s = sender.send(step);
        ojson item = ojson::object();
        item["step"] = KIND_NAMES[static_cast<int>(step.kind)];
        item["timecode"] =
            step.kind == SendStep::Kind::silence ? ojson(nullptr) : ojson(timecode_text(step.from));
        item["at_s"] = at_s;
        item["seconds"] = step.seconds;
        doc.push_back(std::move(item));
    }
    // The port's last messages leave with the next cycle of the MIDI system.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The port is closed before the document is printed.
    port.reset();
    print_document(doc);
    return EXIT_OK;
}

const CommandRegistrar decode_command{
    "mtc-decode", DECODE_USAGE, cmd_mtc_decode,
    "Decode MIDI Time Code from raw MIDI bytes (a file, or - for standard input)."};
const CommandRegistrar send_command{"mtc-send", SEND_USAGE, cmd_mtc_send,
                                    "Send MIDI Time Code to a MIDI output port."};

}  // namespace
}  // namespace tactline::cli
