#include "mainwindow/qt_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "download/thread_handoff.h"

namespace {

// The most a queue holds, in seconds: the core keeps it far shorter; this only bounds memory.
constexpr int kQueueLimitSeconds = 2;
// How often the feeder tops the sink up, and how full it keeps it at least (with silence when
// the stream has nothing): an empty sink would stop and start again after a long pre-buffer.
constexpr int kFeedIntervalMs = 5;
constexpr int kMinimumFillMs = 15;

// One line in the log for the whole run, however many windows or streams ask.
void LogNoSoundOnce(const char* why) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) qInfo("Mirovan: %s; recordings play without sound.", why);
}

}  // namespace

// Owns the sink on the sound thread and moves samples from the queue into it.
class CSinkFeeder : public QObject {
public:
    explicit CSinkFeeder(CPcmQueue& queue) : queue_(queue) {}

    void Start(AudioFormat format) {
        Stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            LogNoSoundOnce("no sound device");
            return;
        }
        format_.setSampleRate(format.sampleRate);
        format_.setChannelCount(format.channels);
        format_.setSampleFormat(QAudioFormat::Int16);
        sink_ = std::make_unique<QAudioSink>(device, format_);
        sink_->setBufferSize(format_.bytesForDuration(CQtAudioOutput::kSinkBufferMs * 1000));
        sink_->setVolume(volume_);
        device_ = sink_->start();
        if (device_ == nullptr || sink_->error() != QAudio::NoError) {
            LogNoSoundOnce("the sound device did not open");
            sink_.reset();
            return;
        }
        if (paused_) sink_->suspend();
        if (timer_ == nullptr) {
            timer_ = new QTimer(this);
            timer_->setTimerType(Qt::PreciseTimer);
            connect(timer_, &QTimer::timeout, this, [this] { Feed(); });
        }
        timer_->start(kFeedIntervalMs);
        Feed();
    }

    void Stop() {
        if (timer_ != nullptr) timer_->stop();
        if (sink_) sink_->stop();
        sink_.reset();
        device_ = nullptr;
        bufferedUs = 0;
    }

    void Pause(bool paused) {
        paused_ = paused;
        if (!sink_) return;
        if (paused) {
            sink_->suspend();
        } else {
            sink_->resume();
        }
    }

    void SetVolume(float volume) {
        volume_ = volume;
        if (sink_) sink_->setVolume(volume);
    }

    // What the sink holds and has not played yet, as of the last feed.
    std::atomic<int64_t> bufferedUs{0};

private:
    void Feed() {
        if (!sink_ || paused_) return;
        const qint64 freeBytes = sink_->bytesFree();
        const qint64 bufferBytes = sink_->bufferSize();
        const size_t freeSamples = static_cast<size_t>(freeBytes) / sizeof(int16_t);
        const size_t frameSamples = static_cast<size_t>(format_.channelCount());
        samples_.resize(freeSamples);
        size_t taken = queue_.Take(samples_.data(), freeSamples / frameSamples * frameSamples);
        const qint64 filled = bufferBytes - freeBytes + static_cast<qint64>(taken * 2);
        const qint64 minimum = format_.bytesForDuration(kMinimumFillMs * 1000);
        if (filled < minimum) {
            const size_t pad = static_cast<size_t>(std::min(minimum - filled, freeBytes)) / 2;
            const size_t padded = std::min(freeSamples, taken + pad / frameSamples * frameSamples);
            std::fill(samples_.begin() + static_cast<ptrdiff_t>(taken),
                      samples_.begin() + static_cast<ptrdiff_t>(padded), int16_t{0});
            taken = padded;
        }
        if (taken > 0) device_->write(reinterpret_cast<const char*>(samples_.data()), taken * 2);
        bufferedUs = format_.durationForBytes(bufferBytes - sink_->bytesFree());
    }

    CPcmQueue& queue_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* device_ = nullptr;
    QAudioFormat format_;
    QTimer* timer_ = nullptr;
    std::vector<int16_t> samples_;
    bool paused_ = false;
    float volume_ = 0.0f;
};

void CPcmQueue::Push(std::span<const int16_t> samples) {
    std::lock_guard lock(mutex_);
    const size_t room = limit_ > samples_.size() ? limit_ - samples_.size() : 0;
    samples_.insert(samples_.end(), samples.begin(),
                    samples.begin() + static_cast<ptrdiff_t>(std::min(room, samples.size())));
}

size_t CPcmQueue::Take(int16_t* out, size_t maxSamples) {
    std::lock_guard lock(mutex_);
    const size_t taken = std::min(maxSamples, samples_.size());
    std::copy_n(samples_.begin(), taken, out);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<ptrdiff_t>(taken));
    return taken;
}

void CPcmQueue::Clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
}

size_t CPcmQueue::Size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

void CPcmQueue::SetLimit(size_t maxSamples) {
    std::lock_guard lock(mutex_);
    limit_ = maxSamples;
}

CQtAudioOutput::CQtAudioOutput(QObject* parent)
    : QObject(parent), feeder_(new CSinkFeeder(queue_)) {
    thread_.setObjectName(QStringLiteral("sound output"));
    feeder_->moveToThread(&thread_);
    thread_.start();
    // Meeting the sound server takes a while the first time; done now, the first recording's
    // first sound is not spent waiting for it.
    PostTo(feeder_, [] { QMediaDevices::defaultAudioOutput(); });
}

CQtAudioOutput::~CQtAudioOutput() {
    CSinkFeeder* feeder = feeder_;
    RunOn(feeder_, [feeder] {
        feeder->Stop();
        delete feeder;
    });
    thread_.quit();
    thread_.wait();
}

// On the stream thread. The sink is (re)made on the sound thread; samples written meanwhile wait
// in the queue.
bool CQtAudioOutput::Open(AudioFormat& format) {
    format.sampleRate = kSinkSampleRate;
    format.channels = std::clamp(format.channels, 1, 2);
    if (format == format_) return true;
    format_ = format;
    queue_.Clear();
    queue_.SetLimit(static_cast<size_t>(format.sampleRate * format.channels) * kQueueLimitSeconds);
    PostTo(feeder_, [feeder = feeder_, format] { feeder->Start(format); });
    return true;
}

void CQtAudioOutput::Write(std::span<const int16_t> samples) {
    queue_.Push(samples);
}

int64_t CQtAudioOutput::LatencyUs() const {
    const int64_t perSecond = int64_t{format_.sampleRate} * format_.channels;
    if (perSecond == 0) return 0;
    return static_cast<int64_t>(queue_.Size()) * 1'000'000 / perSecond + feeder_->bufferedUs;
}

void CQtAudioOutput::Pause(bool paused) {
    PostTo(feeder_, [feeder = feeder_, paused] { feeder->Pause(paused); });
}

void CQtAudioOutput::Flush() {
    queue_.Clear();
}

void CQtAudioOutput::SetVolume(float volume) {
    PostTo(feeder_, [feeder = feeder_, volume] { feeder->SetVolume(volume); });
}
