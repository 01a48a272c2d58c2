// The application object: runs the main window modally; the program ends when it closes.
#pragma once

#include <QString>

class CMirovanApp {
public:
    // Builds the main window (its IP field showing deviceIp when one is given), runs it until it
    // closes and returns false so that the program ends instead of running a message loop of
    // its own.
    bool InitInstance(const QString& deviceIp = {});
};
