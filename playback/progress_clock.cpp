// The progress clock thread: ten times a second it turns the frame times into the elapsed
// seconds shown by the slider and the elapsed-time text.
#include <chrono>

#include "playback/mirovan_core.h"
#include "playback/playback_rules.h"

namespace {
constexpr auto kClockPeriod = std::chrono::milliseconds(100);
}

void CMirovanCore::ProgressClockStep() {
    if (m_nPlayState != 1) {
        m_nLastShown = 0;
        return;
    }
    const auto elapsed = ElapsedToShow(m_nStartTime, m_nCurTime, m_nTotalSeconds, m_nLastShown);
    if (!elapsed) return;
    view_.SetSliderPosition(static_cast<int32_t>(*elapsed));
    view_.SetElapsedTimeText(ElapsedTimeText(*elapsed));
    m_nLastShown = *elapsed;
}

void CMirovanCore::ProgressClockLoop() {
    while (!m_bQuit) {
        ProgressClockStep();
        std::this_thread::sleep_for(kClockPeriod);
    }
}
