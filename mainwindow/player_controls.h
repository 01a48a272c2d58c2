// What the keys, the timeline and the full-screen overlay do with playback, over the window's own
// controls: they press the same buttons and release the same slider a user would, so each
// playback behaviour keeps one implementation in the core. This class adds only what the window
// shows beside them: which row plays, whether it is paused, the speed over the video.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

#include <cstdint>

class CFullScreen;
class CKeyTable;
class CMirovanCore;
class CMirovanDlg;
class CTimelineStrip;
class QLabel;
class QPushButton;
class QSlider;
class QTableWidget;
class QTimer;
class QWidget;

class CPlayerControls : public QObject {
    Q_OBJECT

public:
    // The main window's controls these actions go through.
    struct Controls {
        QTableWidget* list;
        QSlider* slider;
        QLabel* elapsed;
        QLabel* total;
        QPushButton* play;
        QPushButton* pause;
        QPushButton* slowPlay;
        QPushButton* fastPlay;
        QPushButton* stop;
        QWidget* videoArea;
        CTimelineStrip* timeline;
    };
    static constexpr int kSeekStepSeconds = 10;
    // After a Play, the seek waits for the recording's first frame (which the clock counts
    // from) at most this long.
    static constexpr int kFirstFrameWaitMs = 3000;
    static constexpr const char* kNothingThere = "No recording at %1";

    CPlayerControls(CMirovanDlg& window, CMirovanCore& core, const Controls& controls);

    // Pause or resume what plays; Play when nothing plays and a row is selected.
    bool PauseOrPlay();
    // Seeks by `seconds` from the slider's position, within the recording.
    bool SeekBy(int seconds);
    bool Slower();
    bool Faster();
    // Plays `row` from `offsetSeconds`: Play of that row then the slider's seek, or only the
    // seek when that row plays already.
    void PlayAt(int row, int32_t offsetSeconds);

    // The window-wide playback keys. Keys whose actions other parts of the window bind (the
    // picture's zoom and snapshot, the sound) are listed here so the list of keys is whole.
    void AddKeys(CKeyTable& keys, CFullScreen& fullScreen);

    // The speed over the video: "Paused", "2×", "½×", or nothing at normal speed.
    QString SpeedBadgeText() const;
    // The full-screen overlay's line: position, speed and recording name.
    QString InfoText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnMomentChosen(int64_t moment, QPoint where);
    void NotePlay();
    void NoteStop();
    void NotePause();
    void ShowPosition();
    void RefreshBadge();
    void SeekWhenStarted();
    void Seek(int32_t offsetSeconds);

    CMirovanDlg& window_;
    CMirovanCore& core_;
    Controls controls_;
    QLabel* badge_ = nullptr;
    QTimer* badgeTimer_ = nullptr;
    QTimer* seekTimer_ = nullptr;  // a seek waiting for the first frame
    int32_t pendingSeek_ = 0;
    int seekWaitedMs_ = 0;
    int playingRow_ = -1;
    bool paused_ = false;
};
