// Mirovan: reviews and fetches the recordings of a networked recording device.
#include <QApplication>
#include <QCommandLineParser>

#include "mainwindow/mirovan_app.h"

// A global application object, built before main runs.
CMirovanApp theApp;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mirovan"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reviews and downloads the recordings of a networked recording device."));
    parser.addHelpOption();
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Put ADDR in the IP field at start."),
                                    QStringLiteral("ADDR"));
    parser.addOption(device);
    // Handles --help here: it prints the help and ends the program, as it also does for an unknown
    // option.
    parser.process(app);
    // An absent --device gives an empty string. InitInstance runs the window until it closes, and
    // its result is ignored.
    theApp.InitInstance(parser.value(device));
    return 0;
}
