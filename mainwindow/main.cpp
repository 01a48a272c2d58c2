// Mirovan: reviews and fetches the recordings of a networked recording device.
#include <QApplication>

#include "mainwindow/mirovan_app.h"

CMirovanApp theApp;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}
