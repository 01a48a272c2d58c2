/*
 * Drives playback for the keys and the timeline by clicking the window's own buttons and moving
 * its slider, then reading the core's state to track which row plays and whether it is paused. Its
 * handlers on Play, Stop, Pause, the list's double click and the slider run after the window's
 * own, so they see the state the core has just set. A timeline click is turned into a row and an
 * offset. When that row is not yet playing, the seek is held on a short timer until the core
 * reports a start time. A second timer and the video area's resizes keep a speed badge in the
 * video's top right corner.
 */
#include "mainwindow/player_controls.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "mainwindow/full_screen.h"
#include "mainwindow/key_table.h"
#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/timeline_strip.h"
#include "playback/mirovan_core.h"
#include "playback/playback_rules.h"

namespace {

// The speed shows while it changes and with every frame, so a few looks a second are enough.
constexpr int kBadgeRefreshMs = 200;

// The badge is a hidden child of the video area and lets mouse events through, so clicks and
// double clicks on the picture still reach the video area.
QLabel* MakeBadge(QWidget* videoArea) {
    auto* badge = new QLabel(videoArea);
    badge->setObjectName(QStringLiteral("speedBadge"));
    badge->setAccessibleName(QStringLiteral("playback speed"));
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 160); color: white; padding: 3px 8px; "
                       "font-weight: bold; border-radius: 3px; }"));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->hide();
    return badge;
}

}  // namespace

CPlayerControls::CPlayerControls(CMirovanDlg& window, CMirovanCore& core, const Controls& controls)
    : QObject(&window), window_(window), core_(core), controls_(controls) {
    // Connected after the window's own handlers, so these run once the core has acted.
    connect(controls_.play, &QPushButton::clicked, this, &CPlayerControls::NotePlay);
    connect(controls_.stop, &QPushButton::clicked, this, &CPlayerControls::NoteStop);
    connect(controls_.pause, &QPushButton::clicked, this, &CPlayerControls::NotePause);
    // A negative row from the double click is ignored, so the playing row is noted only for a real
    // row.
    connect(controls_.list, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { row >= 0 ? NotePlay() : void(); });
    connect(controls_.slider, &QSlider::valueChanged, this, &CPlayerControls::ShowPosition);
    connect(controls_.timeline, &CTimelineStrip::MomentChosen, this,
            &CPlayerControls::OnMomentChosen);
    badge_ = MakeBadge(controls_.videoArea);
    controls_.videoArea->installEventFilter(this);  // the badge keeps to its corner
    badgeTimer_ = new QTimer(this);
    connect(badgeTimer_, &QTimer::timeout, this, &CPlayerControls::RefreshBadge);
    badgeTimer_->start(kBadgeRefreshMs);
    seekTimer_ = new QTimer(this);
    // Each tick adds this interval to seekWaitedMs_, so the 3000 ms limit is reached after 600
    // ticks.
    seekTimer_->setInterval(5);
    connect(seekTimer_, &QTimer::timeout, this, &CPlayerControls::SeekWhenStarted);
}

// ---------------------------------------------------------------------------------------------
// Actions

bool CPlayerControls::PauseOrPlay() {
    // A play state of 1 means something plays; the device's Pause then toggles pausing.
    if (core_.m_nPlayState == 1) {
        controls_.pause->click();
    } else if (static_cast<IMirovanView&>(window_).FirstSelectedRow() >= 0) {
        controls_.play->click();
    }
    return true;
}

bool CPlayerControls::SeekBy(int seconds) {
    if (core_.m_nPlayState != 1) return false;
    QSlider& slider = *controls_.slider;
    // The slider is clamped to the recording, for example 5 - 10 gives 0 rather than -5; the
    // release handler then sends the seek the user's drag would send.
    slider.setValue(std::clamp(slider.value() + seconds, slider.minimum(), slider.maximum()));
    window_.OnNMReleasedcaptureSlider();
    return true;
}

bool CPlayerControls::Slower() {
    controls_.slowPlay->click();
    return true;
}

bool CPlayerControls::Faster() {
    controls_.fastPlay->click();
    return true;
}

// The clock counts from the first frame after Play; a seek sent before it arrives would make the
// clock count from the place sought instead of the recording's start. So after a Play the seek
// waits for that frame, without holding the window.
void CPlayerControls::PlayAt(int row, int32_t offsetSeconds) {
    // A seek still waiting for an earlier Play is dropped so that it cannot land after this one.
    seekTimer_->stop();
    // When the same row already plays, no new Play is sent and only the seek below runs.
    if (core_.m_nPlayState != 1 || playingRow_ != row) {
        controls_.list->clearSelection();
        controls_.list->selectRow(row);
        controls_.play->click();
        if (core_.m_nPlayState != 1) return;  // not connected: the window said so
        // A start time of 0 means the first frame has not arrived yet, so the seek is parked until
        // the timer sees it.
        if (core_.m_nStartTime == 0) {
            pendingSeek_ = offsetSeconds;
            seekWaitedMs_ = 0;
            seekTimer_->start();
            return;
        }
    }
    Seek(offsetSeconds);
}

void CPlayerControls::SeekWhenStarted() {
    seekWaitedMs_ += seekTimer_->interval();
    // The timer keeps waiting while no start time exists and the limit is not reached; at the
    // limit it seeks anyway.
    if (core_.m_nStartTime == 0 && seekWaitedMs_ < kFirstFrameWaitMs) return;
    seekTimer_->stop();
    // If playback stopped while the seek waited, it is dropped.
    if (core_.m_nPlayState == 1) Seek(pendingSeek_);
}

void CPlayerControls::Seek(int32_t offsetSeconds) {
    controls_.slider->setValue(offsetSeconds);
    window_.OnNMReleasedcaptureSlider();
}

void CPlayerControls::OnMomentChosen(int64_t moment, QPoint where) {
    // A hit gives the recording row under the moment and the seconds into it.
    if (const auto hit = controls_.timeline->Model().HitTest(moment)) {
        PlayAt(hit->row, hit->offsetSeconds);
        return;
    }
    // A short note at the place clicked rather than a box to close.
    const QString clock =
        QDateTime::fromSecsSinceEpoch(moment).toString(QStringLiteral("HH:mm:ss"));
    QToolTip::showText(controls_.timeline->mapToGlobal(where),
                       QString::fromUtf8(kNothingThere).arg(clock), controls_.timeline);
}

void CPlayerControls::AddKeys(CKeyTable& keys, CFullScreen& fullScreen) {
    auto text = [](const char* utf8) { return QString::fromUtf8(utf8); };
    keys.Add(Qt::Key_Space, text("Space"),
             text("Pause or resume (Play the selected recording when nothing plays)"),
             [this] { return PauseOrPlay(); });
    keys.Add(Qt::Key_Left, text("Left"), text("Back 10 seconds"),
             [this] { return SeekBy(-kSeekStepSeconds); });
    keys.Add(Qt::Key_Right, text("Right"), text("Forward 10 seconds"),
             [this] { return SeekBy(kSeekStepSeconds); });
    keys.Add(Qt::Key_BracketLeft, text("["), text("Slow Play"), [this] { return Slower(); });
    keys.Add(Qt::Key_BracketRight, text("]"), text("Fast Play"), [this] { return Faster(); });
    keys.Add(Qt::Key_F, text("F"), text("Full screen on or off (or double click on the video)"),
             [&fullScreen] { return fullScreen.Toggle(); });
    // Outside full screen Escape keeps the window's own meaning: it closes the window.
    keys.Add(Qt::Key_Escape, text("Escape"), text("Leave full screen"), [&fullScreen] {
        // Returning false when not in full screen leaves the key unhandled here.
        if (!fullScreen.Active()) return false;
        fullScreen.Leave();
        return true;
    });
    // Listed here in the order users look for them; their parts bind them.
    keys.Add(Qt::Key_S, text("S"), text("Save the picture shown as PNG (Pictures/Mirovan)"), {});
    keys.Add(Qt::Key_Plus, text("+"), text("Zoom into the picture"), {});
    keys.Add(Qt::Key_Minus, text("-"), text("Zoom out"), {});
    keys.Add(Qt::Key_0, text("0"), text("Whole picture (no zoom)"), {});
    keys.Add(Qt::Key_M, text("M"), text("Sound off or on"), {});
    keys.Add(Qt::Key_F1, text("F1"), text("This list of keys"), [&keys, this] {
        keys.ShowKeyList(&window_);
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// What the window shows beside the core.

void CPlayerControls::NotePlay() {
    // A failed Play, for example with no connection, leaves no playing row, and the timeline
    // marker is cleared.
    playingRow_ =
        core_.m_nPlayState == 1 ? static_cast<IMirovanView&>(window_).FirstSelectedRow() : -1;
    paused_ = false;
    ShowPosition();
}

void CPlayerControls::NoteStop() {
    seekTimer_->stop();
    playingRow_ = -1;
    paused_ = false;
    ShowPosition();
}

// The device's Pause is a toggle while something plays.
void CPlayerControls::NotePause() {
    // Outside playback the click changes nothing on the device, so the flag is left alone.
    if (core_.m_nPlayState == 1) paused_ = !paused_;
}

void CPlayerControls::ShowPosition() {
    std::optional<int64_t> moment;
    if (playingRow_ >= 0) {
        // The slider's seconds into the playing row become an absolute moment on the timeline;
        // with no playing row the marker is removed.
        moment = controls_.timeline->Model().MomentOf(playingRow_, controls_.slider->value());
    }
    controls_.timeline->SetPlayPosition(moment);
}

QString CPlayerControls::SpeedBadgeText() const {
    // Empty text while nothing plays, which hides the badge.
    if (core_.m_nPlayState != 1) return {};
    if (paused_) return QStringLiteral("Paused");
    return QString::fromStdString(SpeedText(core_.m_nSpeedLevel));
}

QString CPlayerControls::InfoText() const {
    QString text = controls_.elapsed->text() + QStringLiteral(" ") + controls_.total->text();
    const QString speed = SpeedBadgeText();
    if (!speed.isEmpty()) text += QStringLiteral("   ") + speed;
    // The row is checked against the list, which a new query may have refilled with fewer rows;
    // column 1 supplies the name.
    if (playingRow_ >= 0 && playingRow_ < controls_.list->rowCount()) {
        if (const QTableWidgetItem* name = controls_.list->item(playingRow_, 1)) {
            text += QStringLiteral("   ") + name->text();
        }
    }
    return text;
}

bool CPlayerControls::eventFilter(QObject* watched, QEvent* event) {
    // The base handler still runs, so the resize is not swallowed.
    if (watched == controls_.videoArea && event->type() == QEvent::Resize) RefreshBadge();
    return QObject::eventFilter(watched, event);
}

void CPlayerControls::RefreshBadge() {
    const QString text = SpeedBadgeText();
    // The badge is resized only when its text changes, not on every 200 ms tick.
    if (text != badge_->text()) {
        badge_->setText(text);
        badge_->adjustSize();
    }
    // Kept 10 px from the top and right edges; a 640 px wide area with a 60 px badge puts it at x
    // = 570.
    badge_->move(controls_.videoArea->width() - badge_->width() - 10, 10);
    badge_->setVisible(!text.isEmpty());
}
