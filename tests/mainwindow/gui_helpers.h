// Helpers of the widget tests: controls by object name, and modal windows handled once shown.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

inline QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// How long the helpers wait for a window to show, become active or close. Only a window that never
// comes waits this long; a loaded machine with its window manager may well need seconds.
constexpr int kWindowWaitMs = 30000;

// Waits until a shown top-level window is exposed and active. With a window manager the window
// becomes active only once the manager has mapped and focused it, some time after show(); until
// then focus, keys sent to the focus widget and tooltips do not behave as in an active window.
inline bool WaitUntilActive(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowExposed(&window, kWindowWaitMs) &&
           QTest::qWaitForWindowActive(&window, kWindowWaitMs);
}

// Shows a top-level window and waits until it is exposed and active.
inline bool ShowActive(QWidget& window) {
    window.show();
    return WaitUntilActive(window);
}

// A control of the window by its object name.
template <typename T>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(Utf8(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A click on the window's button of that object name.
inline void ClickButton(QWidget& window, const char* name) {
    QTest::mouseClick(Child<QPushButton>(window, name), Qt::LeftButton);
}

// A window-wide key, pressed while the window's record list has the focus.
inline void PressWindowKey(QWidget& window, Qt::Key key) {
    auto* list = Child<QTableWidget>(window, "m_listRecords");
    list->setFocus();
    QTest::keyClick(list, key);
}

// Runs `check` on the widget that becomes active once the event loop of a modal dialog or a
// pop-up menu is running. If it never appears, every window is closed so no test hangs.
inline void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> check) {
    QTimer::singleShot(0, [find, check] {
        QWidget* widget = nullptr;
        QTest::qWaitFor(
            [&] {
                widget = find();
                return widget != nullptr;
            },
            kWindowWaitMs);
        if (widget == nullptr) {
            ADD_FAILURE() << "the expected window did not appear";
            QApplication::closeAllWindows();
            return;
        }
        check(widget);
    });
}

// Closes the next message box with OK once it shows, keeping its caption and text.
inline void CloseNextMessageBox(QStringList& shown) {
    WhenShown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
              [&shown](QWidget* widget) {
                  auto* box = static_cast<QMessageBox*>(widget);
                  shown << box->windowTitle() + ": " + box->text();
                  box->button(QMessageBox::Ok)->click();
              });
}

// The tooltip a list shows when the pointer rests on the cell at `rect` (empty when none shows).
// Tooltips show in the active window only.
inline QString ToolTipAt(QAbstractItemView& list, const QRect& rect) {
    list.window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(list.window(), kWindowWaitMs));
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
    QHelpEvent help(QEvent::ToolTip, rect.center(), list.viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(list.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}
