/*
 * Cuts raw bytes into messages as they arrive through feed(), with finish() at the end. pending_
 * holds the message under way, expected_ says when it is whole, in_sysex_ keeps it open until F7,
 * and running_status_ lets a data byte with no status start a message of the last channel status.
 * _emit hands pending_ out and clears every field except the running status and the stream
 * position.
 */
#include "playback/midi_byte_stream.h"

namespace tactline {

namespace {

// Whole length of a message that starts with `status`; 0 for system exclusive.
size_t message_length(unsigned char status) {
    // Channel messages: program change and channel pressure carry one data byte, every other
    // channel status carries two.
    if (status < 0xF0) {
        const unsigned char kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

void MidiByteStream::_emit(std::vector<MidiByteMessage>& out) {
    if (!pending_.bytes.empty()) out.push_back(std::move(pending_));
    pending_ = MidiByteMessage{};
    in_sysex_ = false;
    stray_ = false;
    expected_ = 0;
}

void MidiByteStream::feed(const unsigned char* data, size_t size,
                          std::vector<MidiByteMessage>& out) {
    for (size_t i = 0; i < size; ++i, ++position_) {
        const unsigned char byte = data[i];
        if (byte >= 0xF8) {
            // Real time: a message of its own, even inside another one.
            out.push_back(MidiByteMessage{position_, {byte}});
            continue;
        }
        if (byte & 0x80) {
            if (in_sysex_ && byte == 0xF7) {
                pending_.bytes.push_back(byte);
                _emit(out);
                continue;
            }
            // A new status ends whatever was pending, finished or not.
            _emit(out);
            pending_.offset = position_;
            pending_.bytes.push_back(byte);
            if (byte < 0xF0) {
                running_status_ = byte;
            } else {
                running_status_ = 0;  // system messages cancel running status
            }
            expected_ = message_length(byte);
            in_sysex_ = byte == 0xF0;
            if (expected_ == 1) _emit(out);
            continue;
        }
        // Running status: with 90 3C 40 3E 40, the 3E finds pending empty, so 90 is put in front
        // of it and the 40 completes 90 3E 40; that message's offset is the 3E's position, not the
        // status byte's.
        if (pending_.bytes.empty() && running_status_ != 0) {
            pending_.offset = position_;
            pending_.bytes.push_back(running_status_);
            expected_ = message_length(running_status_);
        } else if (pending_.bytes.empty() || stray_) {
            if (pending_.bytes.empty()) pending_.offset = position_;
            stray_ = true;
            pending_.bytes.push_back(byte);
            continue;
        }
        pending_.bytes.push_back(byte);
        if (!in_sysex_ && pending_.bytes.size() == expected_) _emit(out);
    }
}

void MidiByteStream::finish(std::vector<MidiByteMessage>& out) { _emit(out); }

}  // namespace tactline
