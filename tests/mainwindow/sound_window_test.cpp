// The window's sound: its controls (mute, volume, the note at other speeds, the M key, the
// settings kept between runs), and a recording's tone played on a real sound server.
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>

#include <cstdlib>

#include "gui_helpers.h"
#include "mainwindow/mirovan_app.h"
#include "mainwindow/mirovan_dlg.h"
#include "mainwindow/sound_controls.h"
#include "playback_fixture.h"
#include "pulse_null_sink.h"
#include "sound_fixture.h"

namespace {

using testing_support::PulseCapture;
using testing_support::PulseNullSink;

void PressKey(QWidget* target, Qt::Key key) {
    QTest::keyClick(target, key);
}

// Mute and volume have names, start moderate and are kept between runs; M toggles mute except
// while a text field or a picker has the focus; a speed other than normal shows the note.
TEST(SoundControlsTest, MuteVolumeAndTheirSettings) {
    QSettings().clear();
    {
        CMirovanDlg dlg;
        ASSERT_TRUE(ShowActive(dlg));
        auto* mute = Child<QToolButton>(dlg, "muteButton");
        auto* volume = Child<QSlider>(dlg, "volumeSlider");
        EXPECT_EQ(mute->accessibleName(), "Mute");
        EXPECT_EQ(volume->accessibleName(), "Volume");
        EXPECT_EQ(volume->value(), CSoundControls::kDefaultVolumePercent);
        EXPECT_FALSE(mute->isChecked());
        EXPECT_LT(dlg.Core().Sound().Volume(), 0.5f);  // a moderate start

        auto* list = Child<QTableWidget>(dlg, "m_listRecords");
        list->setFocus();
        PressKey(list, Qt::Key_M);
        EXPECT_TRUE(mute->isChecked());
        EXPECT_TRUE(dlg.Core().Sound().Muted());
        for (const char* field : {"editIp", "m_dtStartDate"}) {
            auto* widget = Child<QWidget>(dlg, field);
            widget->setFocus();
            PressKey(widget, Qt::Key_M);
            EXPECT_TRUE(mute->isChecked()) << field;
        }

        volume->setValue(30);
        auto* note = Child<QLabel>(dlg, "speedMutedNote");
        EXPECT_FALSE(note->isVisible());
        dlg.Core().m_nSpeedLevel = 2;
        EXPECT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, 2000));
        dlg.Core().m_nSpeedLevel = 0;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !note->isVisible(); }, 2000));
    }
    CMirovanDlg again;
    EXPECT_EQ(Child<QSlider>(again, "volumeSlider")->value(), 30);
    EXPECT_TRUE(Child<QToolButton>(again, "muteButton")->isChecked());
    EXPECT_TRUE(again.Core().Sound().Muted());
}

// The window plays each recording's tone on the sound server (a null sink whose monitor is
// recorded): 440 Hz in AAC at 48 kHz, 1 kHz in G.711 µ-law at 8 kHz. M silences it.
TEST(SoundSinkTest, WindowPlaysTheRecordingsTone) {
    if (!PulseNullSink::Installed()) {
        GTEST_SKIP() << "PulseAudio (pulseaudio, parec, pactl) is not installed, so the sound "
                        "that reaches a real sound server is not checked";
    }
    testing_support::TempDir dir("sound-sink");
    PulseNullSink pulse(dir / "pulse");
    ASSERT_TRUE(pulse.Ready()) << pulse.Log();
    MessageLog log;
    SimOptions options;
    options.recordings = SoundRecordings();
    auto sim = StartSim(options, log, SoundRecordings());

    QSettings().clear();
    CMirovanDlg dlg;
    ASSERT_TRUE(ShowActive(dlg));
    Child<QLineEdit>(dlg, "editIp")->setText("127.0.0.1");
    QTest::mouseClick(Child<QPushButton>(dlg, "btnConnect"), Qt::LeftButton);
    for (const char* picker : {"m_dtStartDate", "m_dtEndDate"})
        Child<QDateEdit>(dlg, picker)->setDate(QDate(2030, 5, 6));
    QTest::mouseClick(Child<QPushButton>(dlg, "btnQuery"), Qt::LeftButton);
    auto* list = Child<QTableWidget>(dlg, "m_listRecords");
    ASSERT_EQ(list->rowCount(), 3);

    const struct {
        int row;
        double hertz;
    } cases[] = {{0, 440}, {2, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hertz);
        PulseCapture capture(pulse, 48000);
        ASSERT_TRUE(capture.WaitForSamples(1, 10000)) << pulse.Log();
        list->selectRow(c.row);
        QTest::mouseClick(Child<QPushButton>(dlg, "btnPlay"), Qt::LeftButton);
        QTest::qWait(2000);
        ASSERT_TRUE(capture.WaitForSamples(96000, 10000)) << pulse.Log();
        capture.Stop();
        const auto samples = capture.Samples();
        EXPECT_NEAR(testing_support::ToneFrequency(samples, 48000), c.hertz, c.hertz * 0.02);
    }

    list->setFocus();
    PressKey(list, Qt::Key_M);
    QTest::qWait(300);  // what the server holds plays out
    PulseCapture muted(pulse, 48000);
    ASSERT_TRUE(muted.WaitForSamples(24000, 10000)) << pulse.Log();
    muted.Stop();
    const auto samples = muted.Samples();
    EXPECT_EQ(testing_support::ToneFrequency(samples, 48000, 50), 0);
    QTest::mouseClick(Child<QPushButton>(dlg, "btnStop"), Qt::LeftButton);
}

}  // namespace

// One QApplication for the binary; the settings live in a folder of the run's own.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char config[] = "/tmp/mirovan-sound-settings-XXXXXX";
    if (mkdtemp(config) != nullptr) setenv("XDG_CONFIG_HOME", config, 1);
    QApplication app(argc, argv);
    CMirovanApp::NameTheProgram();  // as the program's main does
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(config);
    return result;
}
