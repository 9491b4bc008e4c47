/*
 * Runs get_or_create_audio_cache on the worker thread, relays its percent as `progress`, then
 * emits the cache path or an empty text.
 */
#include "app/audio_cache_worker.h"

#include "app/qt_paths.h"
#include "model/log.h"
#include "playback/audio_manager.h"

namespace tactline {

AudioCacheWorker::AudioCacheWorker(std::filesystem::path video_path, QObject* parent)
    : QThread(parent), video_path_(std::move(video_path)) {}

void AudioCacheWorker::run() {
    log("🎵 [AudioCache Worker] Starting audio extraction...");
    const auto cache = get_or_create_audio_cache(
        video_path_, [this](int value) { emit progress(value); }, &cancel_);
    // A stop() during extraction suppresses `finished`.
    if (cancel_.load()) return;
    emit finished(cache ? to_qstring(*cache) : QString());
    log("✅ [AudioCache Worker] Audio processing finished.");
}

}  // namespace tactline
