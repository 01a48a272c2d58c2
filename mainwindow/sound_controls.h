// The sound controls beside the time texts: a mute button, a volume slider and a note that shows
// when the playing speed mutes the sound. The volume and the mute state are kept in QSettings.
// M toggles mute anywhere in the window except while a text field or a picker has the focus.
#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>

class QLabel;
class QSlider;
class QTimer;
class QToolButton;
class SoundPath;

class CSoundControls : public QWidget {
    Q_OBJECT

public:
    // Settings keys and the starting volume (percent of the slider) of a first run.
    static constexpr const char* kVolumeKey = "sound/volume";
    static constexpr const char* kMutedKey = "sound/muted";
    static constexpr int kDefaultVolumePercent = 50;
    static constexpr const char* kSpeedMutedText = "muted at this speed";

    CSoundControls(SoundPath& sound, QWidget* parent);

    // Shows the note while `speedLevel` (read a few times a second) mutes the sound.
    void FollowSpeedLevel(const std::atomic<int32_t>& speedLevel);

    bool Muted() const;
    int VolumePercent() const;

public slots:
    void ToggleMute();
    void SetVolumePercent(int percent);

private:
    void ApplyMute(bool muted);
    void ShowMuteState();
    void ShowSpeedLevel(int32_t level);

    SoundPath& sound_;
    QToolButton* muteButton_ = nullptr;
    QSlider* volumeSlider_ = nullptr;
    QLabel* speedNote_ = nullptr;
    QTimer* speedTimer_ = nullptr;
    const std::atomic<int32_t>* speedLevel_ = nullptr;
};
