// The window-wide keys: one table of key, text, description and action that any part of the
// window adds to. A key acts in the windows the table serves, never while the focus is in a
// field the user types into (the address field, a date or time picker, a drop-down list), and
// not for the keys a focused control keeps for itself (the timeline's arrows, say).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

class CKeyTable : public QObject {
    Q_OBJECT

public:
    // Returns whether the key did something; a key that did nothing goes on to the control.
    using Action = std::function<bool()>;
    struct Entry {
        int key;              // Qt::Key
        QString keyText;      // as the list of keys shows it: "Space", "F1"; empty: not listed
        QString description;  // what it does
        Action action;        // may be empty: listed, not yet bound
    };

    explicit CKeyTable(QObject* parent = nullptr);
    ~CKeyTable() override;

    // Adds a key, or replaces the entry of a key already in the table (keeping its place).
    void Add(int key, const QString& keyText, const QString& description, Action action);
    // Gives a listed key its action; a key not in the table acts without being listed (a second
    // key for the same thing).
    void Bind(int key, Action action);
    const std::vector<Entry>& Entries() const { return entries_; }
    // A window whose keys the table serves (the main window, the full-screen video).
    void Serve(QWidget* window);
    // Keys that `control` handles itself while it has the focus.
    void LeaveToControl(QWidget* control, std::vector<int> keys);

    // The small window listing every key (F1); made once, shown again.
    void ShowKeyList(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Serves(QObject* receiver) const;
    bool KeptByFocus(QObject* receiver, int key) const;

    std::vector<Entry> entries_;
    std::vector<QPointer<QWidget>> windows_;
    struct KeptKeys {
        QPointer<QWidget> control;
        std::vector<int> keys;
    };
    std::vector<KeptKeys> kept_;
    QPointer<QWidget> keyList_;
};
