#pragma once
// Finds or builds a video's soundtrack cache on its own thread.
#include <QString>
#include <QThread>
#include <atomic>
#include <filesystem>

namespace tactline {

class AudioCacheWorker : public QThread {
    Q_OBJECT

public:
    explicit AudioCacheWorker(std::filesystem::path video_path, QObject* parent = nullptr);

    const std::filesystem::path& video_path() const { return video_path_; }

    // Ends the extraction (its ffmpeg is killed, no cache file is left) and
    // the worker ends without emitting `finished`. Callable from any thread.
    void stop() { cancel_.store(true); }

signals:
    // 0..100, from the worker thread.
    void progress(int value);
    // The cache file, or an empty text when making it failed. Not emitted
    // after stop().
    void finished(const QString& cache_path);

protected:
    void run() override;

private:
    std::filesystem::path video_path_;
    std::atomic<bool> cancel_{false};
};

}  // namespace tactline
