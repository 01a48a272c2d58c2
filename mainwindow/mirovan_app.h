// The application object: runs the main window modally; the program ends when it closes.
#pragma once

#include <QCoreApplication>
#include <QString>

class CMirovanApp {
public:
    // The names QSettings files the program's settings under: every part of the window keeps
    // them in ~/.config/Mirovan/Mirovan.conf (the registry key Mirovan\Mirovan on Windows).
    static constexpr const char* kOrganisation = "Mirovan";
    static constexpr const char* kApplication = "Mirovan";

    // Gives the application its organisation and name, once at start, before any setting is
    // read; every QSettings of the program is then default-constructed. Inline, so that the
    // tests of other windows name themselves the same way without linking the main window.
    static void NameTheProgram() {
        QCoreApplication::setOrganizationName(QString::fromUtf8(kOrganisation));
        QCoreApplication::setApplicationName(QString::fromUtf8(kApplication));
    }

    // Builds the main window (its IP field showing deviceIp when one is given), runs it until it
    // closes and returns false so that the program ends instead of running a message loop of
    // its own.
    bool InitInstance(const QString& deviceIp = {});
};
