// The main window under a real X server: its defaults, the arrangement of its controls, the
// about box reached from the window menu, and the keys that close it.
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QValidator>

#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "gui_helpers.h"
#include "mainwindow/about_dlg.h"
#include "mainwindow/mirovan_app.h"
#include "mainwindow/mirovan_dlg.h"

namespace {

// Each test gets its own main window, built and shown in SetUp and destroyed with the fixture, so
// no window state carries from one test to the next.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<CMirovanDlg>();
        // ShowActive waits until the window manager has mapped and focused the window; asserting
        // here stops the test before any check runs against a window that never became active.
        ASSERT_TRUE(ShowActive(*dlg));
    }

    std::unique_ptr<CMirovanDlg> dlg;
};

TEST_F(MainWindowTest, StartsWithTheDefaults) {
    EXPECT_EQ(dlg->windowTitle(), "Mirovan");
    EXPECT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(Child<QLineEdit>(*dlg, "editIp")->text(), "192.168.1.28");

    QTableWidget* list = Child<QTableWidget>(*dlg, "m_listRecords");
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Index");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Record File Name");
    // Exact pixel widths: 50 for the index column and 270 for the file name column.
    EXPECT_EQ(list->columnWidth(0), 50);
    EXPECT_EQ(list->columnWidth(1), 270);
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    const QDate today = QDate::currentDate();
    EXPECT_EQ(Child<QDateEdit>(*dlg, "m_dtStartDate")->date(), today);
    EXPECT_EQ(Child<QDateEdit>(*dlg, "m_dtEndDate")->date(), today);
    EXPECT_TRUE(Child<QDateEdit>(*dlg, "m_dtStartDate")->calendarPopup());
    EXPECT_EQ(Child<QTimeEdit>(*dlg, "m_dtStartTime")->time(), QTime(0, 0, 0));
    EXPECT_EQ(Child<QTimeEdit>(*dlg, "m_dtEndTime")->time(), QTime(23, 59, 59));
    EXPECT_EQ(Child<QTimeEdit>(*dlg, "m_dtStartTime")->text(), "00:00:00");
    EXPECT_EQ(Child<QTimeEdit>(*dlg, "m_dtEndTime")->text(), "23:59:59");

    EXPECT_EQ(Child<QLabel>(*dlg, "m_staticTotal")->text(), "/  00:00:00");
    EXPECT_EQ(Child<QLabel>(*dlg, "m_staticTime")->text(), "00:00:00");

    // Before any connect, both socket handles read -1 through load(), and the play state reads 0.
    EXPECT_EQ(dlg->Core().m_sockCommand.load(), -1);
    EXPECT_EQ(dlg->Core().m_sockStream.load(), -1);
    EXPECT_EQ(dlg->Core().m_nPlayState.load(), 0);
    EXPECT_TRUE(dlg->Core().Records().empty());
}

// The two time texts are read out as the times they show, whatever the clock last wrote; what
// each one is comes as its description.
TEST_F(MainWindowTest, TimeTextsReadOutTheirValues) {
    // The texts are written through the IMirovanView interface rather than set on the labels
    // directly.
    IMirovanView& view = *dlg;
    view.SetElapsedTimeText("00:01:05");
    view.SetTotalTimeText("/  00:15:30");
    auto* elapsed = Child<QLabel>(*dlg, "m_staticTime");
    // The label may take the new text only after the call returns, so the test waits up to 2 s
    // before reading the accessible texts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return elapsed->text() == "00:01:05"; }, 2000));
    const struct {
        const char* label;
        const char* value;
        const char* purpose;
    } cases[] = {{"m_staticTime", "00:01:05", "elapsed time"},
                 {"m_staticTotal", "/  00:15:30", "total time"}};
    for (const auto& c : cases) {
        // For each label, the accessible Name must equal the text shown and the Description must
        // give the label's purpose.
        QAccessibleInterface* readOut =
            QAccessible::queryAccessibleInterface(Child<QLabel>(*dlg, c.label));
        ASSERT_NE(readOut, nullptr) << c.label;
        EXPECT_EQ(readOut->text(QAccessible::Name), c.value) << c.label;
        EXPECT_EQ(readOut->text(QAccessible::Description), c.purpose) << c.label;
    }
}

TEST_F(MainWindowTest, AddressFieldTakesOnlyDottedIpv4) {
    const QValidator* validator = Child<QLineEdit>(*dlg, "editIp")->validator();
    ASSERT_NE(validator, nullptr);
    struct Case {
        const char* text;
        QValidator::State state;
    } cases[] = {
        {"192.168.1.28", QValidator::Acceptable},
        {"0.0.0.0", QValidator::Acceptable},
        {"255.255.255.255", QValidator::Acceptable},
        {"10.0.", QValidator::Intermediate},
        {"256.1.1.1", QValidator::Invalid},
        {"1.2.3.4.5", QValidator::Invalid},
        {"a.b.c.d", QValidator::Invalid},
        {"01.2.3.4", QValidator::Invalid},
    };
    for (const Case& c : cases) {
        QString text = Utf8(c.text);
        // validate takes the text and the cursor position by reference, so each case copies its
        // text into a local QString and passes a zero cursor.
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos), c.state) << c.text;
    }
}

// Every control of the window is there with its text, inside the window, overlapping no other,
// in the arrangement of the design; the grab is kept next to the build for a look.
TEST_F(MainWindowTest, ControlsKeepTheirArrangement) {
    // The width must be within 10 px of the design's 1150.
    EXPECT_NEAR(dlg->width(), 1150, 10);
    // The design's height plus the timeline's own row (the strip and the space above it).
    auto* timeline = Child<QWidget>(*dlg, "timeline");
    // Example: with a 30 px timeline the expected height is 645 + 30 + 10 = 685, give or take 10
    // px.
    EXPECT_NEAR(dlg->height(), 645 + timeline->height() + 10, 10);

    auto label = [&](const char* name) { return dlg->findChild<QLabel*>(Utf8(name)); };
    ASSERT_NE(label("labelIp"), nullptr);
    // These labels end in a full-width colon, so the expected texts go through Utf8 to be compared
    // as UTF-8.
    EXPECT_EQ(label("labelIp")->text(), Utf8("IP："));
    EXPECT_EQ(label("labelStartTime")->text(), Utf8("start time："));
    EXPECT_EQ(label("labelEndTime")->text(), Utf8("end time："));

    struct Button {
        QPushButton* button;
        const char* text;
    } buttons[] = {
        {Child<QPushButton>(*dlg, "btnConnect"), "connect"},
        {Child<QPushButton>(*dlg, "btnQuery"), "Query"},
        {Child<QPushButton>(*dlg, "btnDownload"), "Download"},
        {Child<QPushButton>(*dlg, "btnPlay"), "Play"},
        {Child<QPushButton>(*dlg, "btnPause"), "Pause"},
        {Child<QPushButton>(*dlg, "btnSlowPlay"), "Slow Play"},
        {Child<QPushButton>(*dlg, "btnFastPlay"), "Fast Play"},
        {Child<QPushButton>(*dlg, "btnStop"), "Stop"},
    };
    for (const Button& b : buttons) {
        EXPECT_EQ(b.button->text(), b.text);
        // No button may be default or auto-default; otherwise Enter pressed in another control
        // would click that button instead of closing the window, which
        // EscapeAndEnterOutsideAButtonCloseTheWindow expects.
        EXPECT_FALSE(b.button->isDefault() || b.button->autoDefault()) << b.text;
        // The check compares the button's width against the advance of its text alone, without
        // padding, as the least room the text needs.
        EXPECT_GE(b.button->width(), b.button->fontMetrics().horizontalAdvance(b.button->text()))
            << b.text << " is cut off";
    }
    EXPECT_EQ(Child<QSlider>(*dlg, "m_slider")->orientation(), Qt::Horizontal);
    EXPECT_EQ(Child<QSlider>(*dlg, "m_slider")->tickPosition(), QSlider::NoTicks);

    QList<QWidget*> controls = {Child<QTableWidget>(*dlg, "m_listRecords"),
                                Child<QWidget>(*dlg, "videoArea"),
                                timeline,
                                Child<QLineEdit>(*dlg, "editIp"),
                                Child<QDateEdit>(*dlg, "m_dtStartDate"),
                                Child<QTimeEdit>(*dlg, "m_dtStartTime"),
                                Child<QDateEdit>(*dlg, "m_dtEndDate"),
                                Child<QTimeEdit>(*dlg, "m_dtEndTime"),
                                Child<QSlider>(*dlg, "m_slider"),
                                Child<QLabel>(*dlg, "m_staticTime"),
                                Child<QLabel>(*dlg, "m_staticTotal"),
                                label("labelIp"),
                                label("labelStartTime"),
                                label("labelEndTime")};
    for (const Button& b : buttons) controls.append(b.button);
    // Maps each control's origin into dialog coordinates, so that controls nested in different
    // parents are compared in one frame.
    auto rect = [&](QWidget* w) { return QRect(w->mapTo(dlg.get(), QPoint(0, 0)), w->size()); };
    // The inner loop starts at i + 1, so each pair is checked once: 14 controls plus 8 buttons
    // make 22 controls and 231 overlap checks.
    for (int i = 0; i < controls.size(); ++i) {
        QWidget* w = controls[i];
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
        // contains() requires the whole rectangle inside the dialog's own rect, so a control that
        // sticks out by even one pixel fails.
        EXPECT_TRUE(dlg->rect().contains(rect(w))) << w->objectName().toStdString();
        // Buttons are sized by the design (their text fits, checked above); everything else
        // gets at least the room it needs to show its text uncut.
        if (qobject_cast<QPushButton*>(w) == nullptr) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
        }
        for (int j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(rect(w).intersects(rect(controls[j])))
                << w->objectName().toStdString() << " overlaps "
                << controls[j]->objectName().toStdString();
        }
    }

    // Left column: address row, list, time range, list buttons. Right: video, slider, buttons.
    EXPECT_LT(rect(Child<QLineEdit>(*dlg, "editIp")).bottom(),
              rect(Child<QTableWidget>(*dlg, "m_listRecords")).top());
    // QRect::bottom() is top + height - 1, so two controls that touch pass the strict comparison,
    // and any shared row of pixels fails it.
    EXPECT_LT(rect(Child<QTableWidget>(*dlg, "m_listRecords")).bottom(),
              rect(Child<QDateEdit>(*dlg, "m_dtStartDate")).top());
    EXPECT_LT(rect(Child<QDateEdit>(*dlg, "m_dtStartDate")).bottom(),
              rect(Child<QDateEdit>(*dlg, "m_dtEndDate")).top());
    EXPECT_LT(rect(Child<QDateEdit>(*dlg, "m_dtEndDate")).bottom(),
              rect(Child<QPushButton>(*dlg, "btnQuery")).top());
    EXPECT_LT(rect(Child<QTableWidget>(*dlg, "m_listRecords")).right(),
              rect(Child<QWidget>(*dlg, "videoArea")).left());
    EXPECT_LT(rect(Child<QWidget>(*dlg, "videoArea")).bottom(), rect(timeline).top());
    EXPECT_LT(rect(timeline).bottom(), rect(Child<QSlider>(*dlg, "m_slider")).top());
    EXPECT_LT(rect(Child<QSlider>(*dlg, "m_slider")).right(),
              rect(Child<QLabel>(*dlg, "m_staticTime")).left());
    EXPECT_LT(rect(Child<QLabel>(*dlg, "m_staticTime")).right(),
              rect(Child<QLabel>(*dlg, "m_staticTotal")).left());
    EXPECT_LT(rect(Child<QSlider>(*dlg, "m_slider")).bottom(),
              rect(Child<QPushButton>(*dlg, "btnPlay")).top());
    const QPushButton* playbackOrder[] = {
        Child<QPushButton>(*dlg, "btnPlay"), Child<QPushButton>(*dlg, "btnPause"),
        Child<QPushButton>(*dlg, "btnSlowPlay"), Child<QPushButton>(*dlg, "btnFastPlay"),
        Child<QPushButton>(*dlg, "btnStop")};
    // Compares neighbouring buttons only: four comparisons put the five buttons in left-to-right
    // order.
    for (int i = 0; i + 1 < 5; ++i) {
        EXPECT_LT(playbackOrder[i]->x(), playbackOrder[i + 1]->x());
    }
    EXPECT_LT(Child<QPushButton>(*dlg, "btnQuery")->x(),
              Child<QPushButton>(*dlg, "btnDownload")->x());
    // Query and Play must sit on one row, with their tops within 2 px of each other.
    EXPECT_NEAR(rect(Child<QPushButton>(*dlg, "btnQuery")).top(),
                rect(Child<QPushButton>(*dlg, "btnPlay")).top(), 2);
    EXPECT_GE(Child<QWidget>(*dlg, "videoArea")->width(), 800);
    EXPECT_GE(Child<QWidget>(*dlg, "videoArea")->height(), 450);

    // The grab is saved, one level above MIROVAN_BIN_DIR, only when that variable is set; without
    // it nothing is written.
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        dlg->grab().save(Utf8(binDir) + "/../mainwindow.png");
    }
}

// Checks the open about box and closes it with "确定"; keeps a picture of it next to the build.
void CheckAboutBoxAndCloseIt(QWidget* about, bool& checked) {
    EXPECT_TRUE(about->isModal());
    auto* version = about->findChild<QLabel*>("labelVersion");
    auto* ok = about->findChild<QPushButton*>("buttonOk");
    // When a part is missing, rejecting the dialog ends its modal loop, so the test does not hang;
    // checked stays false, and the caller's EXPECT reports the failure.
    if (version == nullptr || ok == nullptr) {
        ADD_FAILURE() << "the about box lacks its version text or its button";
        static_cast<QDialog*>(about)->reject();  // never leave a modal box open
        return;
    }
    EXPECT_TRUE(version->text().contains("Mirovan"));
    EXPECT_EQ(ok->text(), Utf8("确定"));
    if (const char* binDir = std::getenv("MIROVAN_BIN_DIR")) {
        about->grab().save(Utf8(binDir) + "/../aboutbox.png");
    }
    // The click must both hide the box and leave its result as Accepted.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
    EXPECT_EQ(static_cast<QDialog*>(about)->result(), QDialog::Accepted);
    // checked is set only once every step above has run.
    checked = true;
}

// A right click in the window opens the window menu; its about item, after a separator, runs the
// about box modally, and "确定" closes it and gives the main window back.
TEST_F(MainWindowTest, AboutBoxOpensFromTheWindowMenuAndClosesWithOk) {
    // These flags record that each nested callback ran; the checks after sendEvent read them.
    bool menuChecked = false;
    bool aboutChecked = false;
    auto activeMenu = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    auto activeAbout = [] { return qobject_cast<CAboutDlg*>(QApplication::activeModalWidget()); };
    // Both waits are queued before the right click, and their timers fire only inside the event
    // loops that the menu and then the about box run. The checks after sendEvent therefore depend
    // on the menu and the about box having run and closed by the time it returns.
    WhenShown(activeMenu, [&](QWidget* widget) {
        auto* menu = static_cast<QMenu*>(widget);
        const QList<QAction*> actions = menu->actions();
        // A failing ASSERT leaves only this callback, so menuChecked stays false and the EXPECT
        // after sendEvent reports it.
        ASSERT_EQ(actions.size(), 2);
        EXPECT_TRUE(actions[0]->isSeparator());
        EXPECT_EQ(actions[1]->text(), Utf8("关于 Mirovan(&A)..."));
        menuChecked = true;
        // The about box's wait is queued before Return, because triggering the item opens the
        // box's modal loop, and the timer fires inside that loop.
        WhenShown(activeAbout,
                  [&](QWidget* about) { CheckAboutBoxAndCloseIt(about, aboutChecked); });
        // Makes the about item current and presses Return on it, as a keyboard user would choose
        // it.
        menu->setActiveAction(actions[1]);
        QTest::keyClick(menu, Qt::Key_Return);
    });

    QWidget* target = Child<QWidget>(*dlg, "videoArea");
    const QPoint pos(20, 20);
    // The right click lands at (20, 20) in the video area; its global position is derived from
    // that point.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &rightClick);

    EXPECT_TRUE(menuChecked);
    EXPECT_TRUE(aboutChecked);
    // The main window is shown without modality here, so no modal widget should remain once the
    // about box has closed.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dlg->isVisible());
}

// Escape anywhere, and Enter while the focus is not on a push button, close the window; Enter on
// a push button clicks that button instead.
TEST_F(MainWindowTest, EscapeAndEnterOutsideAButtonCloseTheWindow) {
    // Each case names the control that takes the focus, the key pressed, and whether the window
    // should close.
    struct Case {
        const char* what;
        std::function<QWidget*(CMirovanDlg&)> focus;
        Qt::Key key;
        bool closes;
    } cases[] = {
        {"Escape in the list",
         [](CMirovanDlg& d) { return Child<QTableWidget>(d, "m_listRecords"); }, Qt::Key_Escape,
         true},
        {"Escape on Play", [](CMirovanDlg& d) { return Child<QPushButton>(d, "btnPlay"); },
         Qt::Key_Escape, true},
        {"Enter in the list",
         [](CMirovanDlg& d) { return Child<QTableWidget>(d, "m_listRecords"); }, Qt::Key_Return,
         true},
        {"Enter in the address", [](CMirovanDlg& d) { return Child<QLineEdit>(d, "editIp"); },
         Qt::Key_Return, true},
        {"Enter in a date picker",
         [](CMirovanDlg& d) { return Child<QDateEdit>(d, "m_dtStartDate"); }, Qt::Key_Enter, true},
        {"Enter in a time picker",
         [](CMirovanDlg& d) { return Child<QTimeEdit>(d, "m_dtEndTime"); }, Qt::Key_Return, true},
        {"Enter on the slider", [](CMirovanDlg& d) { return Child<QSlider>(d, "m_slider"); },
         Qt::Key_Return, true},
        {"Enter on Play", [](CMirovanDlg& d) { return Child<QPushButton>(d, "btnPlay"); },
         Qt::Key_Return, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh window on the stack, destroyed at the end of its iteration, so a
        // window closed by one case is never reused.
        CMirovanDlg window;
        ASSERT_TRUE(ShowActive(window));
        QWidget* target = c.focus(window);
        target->setFocus();
        QSignalSpy playClicks(Child<QPushButton>(window, "btnPlay"), &QPushButton::clicked);
        // The key goes to the widget that actually holds the focus after setFocus, or to the
        // target itself when no widget has the focus.
        QWidget* receiver = window.focusWidget() ? window.focusWidget() : target;
        QStringList messages;
        // The box is handled before the key is pressed, so it is closed from inside its own modal
        // loop and keyClick can return.
        if (!c.closes) CloseNextMessageBox(messages);  // Play says the device is not connected
        QTest::keyClick(receiver, c.key);
        // One message box is expected for Enter on Play, and none for a key that closes the
        // window.
        EXPECT_EQ(messages.size(), c.closes ? 0 : 1);
        EXPECT_EQ(window.isVisible(), !c.closes);
        if (c.closes) {
            // A closing key must leave the result Rejected, as QDialog::reject gives.
            EXPECT_EQ(window.result(), QDialog::Rejected);
        }
        EXPECT_EQ(playClicks.count(), c.closes ? 0 : 1);
    }
}

// The application object runs the main window modally and returns false once it is closed.
TEST(MirovanAppTest, RunsTheMainWindowUntilItIsClosed) {
    bool sawWindow = false;
    // The wait is queued before InitInstance, which blocks while it runs the window modally; the
    // timer fires inside that loop, checks the window, and closes it with Escape.
    WhenShown([] { return qobject_cast<CMirovanDlg*>(QApplication::activeModalWidget()); },
              [&](QWidget* window) {
                  sawWindow = true;
                  EXPECT_EQ(window->windowTitle(), "Mirovan");
                  EXPECT_FALSE(QApplication::windowIcon().isNull());
                  QTest::keyClick(window, Qt::Key_Escape);
              });
    CMirovanApp app;
    // sawWindow is checked after InitInstance returns, which proves that the window was shown and
    // closed during the call.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(sawWindow);
}

}  // namespace
