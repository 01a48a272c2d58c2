/*
 * Builds a row of a mute button, a volume slider and a hidden note. It loads their last values
 * from QSettings and pushes them into SoundPath before connecting any signal, so start-up writes
 * nothing back. After that, each change from the user or from the slots goes to SoundPath and is
 * saved at once. A timer, started by the first FollowSpeedLevel, polls an atomic speed level and
 * shows the note whenever SoundPath plays no sound at that speed. The icon shows silence for
 * either reason, but the accessible description reports only the button.
 */
#include "mainwindow/sound_controls.h"

#include <QAudio>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "playback/sound_path.h"

namespace {

// 200 ms means five reads a second.
constexpr int kSpeedPollMs = 200;
constexpr int kVolumeSliderWidth = 80;

// The slider moves in steps a listener hears as even; the output takes a linear factor.
float LinearVolume(int percent) {
    // The slider's percent is read on the logarithmic scale and turned into a linear factor. 0
    // gives silence and 100 gives full volume, while middle positions give a factor below their
    // percent.
    return static_cast<float>(QAudio::convertVolume(percent / 100.0, QAudio::LogarithmicVolumeScale,
                                                    QAudio::LinearVolumeScale));
}

}  // namespace

CSoundControls::CSoundControls(SoundPath& sound, QWidget* parent) : QWidget(parent), sound_(sound) {
    setObjectName(QStringLiteral("soundControls"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    muteButton_ = new QToolButton(this);
    muteButton_->setObjectName(QStringLiteral("muteButton"));
    muteButton_->setCheckable(true);
    muteButton_->setAutoRaise(true);
    muteButton_->setAccessibleName(QStringLiteral("Mute"));
    muteButton_->setToolTip(QStringLiteral("Mute (M)"));

    volumeSlider_ = new QSlider(Qt::Horizontal, this);
    volumeSlider_->setObjectName(QStringLiteral("volumeSlider"));
    volumeSlider_->setRange(0, 100);
    volumeSlider_->setFixedWidth(kVolumeSliderWidth);
    volumeSlider_->setAccessibleName(QStringLiteral("Volume"));
    volumeSlider_->setToolTip(QStringLiteral("Volume"));

    speedNote_ = new QLabel(QString::fromUtf8(kSpeedMutedText), this);
    speedNote_->setObjectName(QStringLiteral("speedMutedNote"));
    speedNote_->setAccessibleName(QStringLiteral("Sound muted at this speed"));
    speedNote_->setVisible(false);

    layout->addWidget(muteButton_);
    layout->addWidget(volumeSlider_);
    layout->addWidget(speedNote_);

    // The last run's settings, applied without writing them back.
    QSettings settings;
    // The clamp keeps a stored value outside 0 to 100 in range; a value that is not a number reads
    // as 0.
    volumeSlider_->setValue(
        std::clamp(settings.value(kVolumeKey, kDefaultVolumePercent).toInt(), 0, 100));
    muteButton_->setChecked(settings.value(kMutedKey, false).toBool());
    // SoundPath is set directly here, because the signals that would do it are connected only
    // below.
    sound_.SetVolume(LinearVolume(volumeSlider_->value()));
    sound_.SetMuted(Muted());
    ShowMuteState();
    connect(muteButton_, &QToolButton::toggled, this, &CSoundControls::ApplyMute);
    connect(volumeSlider_, &QSlider::valueChanged, this, &CSoundControls::SetVolumePercent);
}

void CSoundControls::FollowSpeedLevel(const std::atomic<int32_t>& speedLevel) {
    // The atomic is read by the timer for as long as this widget lives. A later call switches to
    // the new atomic and keeps the same timer.
    speedLevel_ = &speedLevel;
    if (speedTimer_ == nullptr) {
        speedTimer_ = new QTimer(this);
        connect(speedTimer_, &QTimer::timeout, this, [this] { ShowSpeedLevel(*speedLevel_); });
        speedTimer_->start(kSpeedPollMs);
    }
    ShowSpeedLevel(speedLevel);
}

bool CSoundControls::Muted() const {
    return muteButton_->isChecked();
}

int CSoundControls::VolumePercent() const {
    return volumeSlider_->value();
}

void CSoundControls::ToggleMute() {
    muteButton_->toggle();
}

void CSoundControls::SetVolumePercent(int percent) {
    // A call from outside moves the slider, which emits valueChanged and re-enters here with the
    // same percent. The equality check ends that second pass, although the outer call still
    // repeats the set and the write.
    if (volumeSlider_->value() != percent) volumeSlider_->setValue(percent);  // comes back here
    sound_.SetVolume(LinearVolume(percent));
    QSettings().setValue(kVolumeKey, percent);
}

void CSoundControls::ApplyMute(bool muted) {
    sound_.SetMuted(muted);
    QSettings().setValue(kMutedKey, muted);
    ShowMuteState();
}

void CSoundControls::ShowMuteState() {
    // isVisibleTo rather than isVisible, so the state reads right even while the window is hidden.
    const bool silent = Muted() || speedNote_->isVisibleTo(this);
    muteButton_->setIcon(
        style()->standardIcon(silent ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    muteButton_->setAccessibleDescription(Muted() ? QStringLiteral("sound is muted")
                                                  : QStringLiteral("sound is on"));
}

void CSoundControls::ShowSpeedLevel(int32_t level) {
    const bool speedMuted = !SoundPath::PlaysAtSpeed(level);
    // Nothing is redrawn on polls that do not change the note.
    if (speedNote_->isVisibleTo(this) == speedMuted) return;
    speedNote_->setVisible(speedMuted);
    ShowMuteState();
}
