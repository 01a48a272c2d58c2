#include "mainwindow/program_icon.h"

// Q_INIT_RESOURCE must be used outside any namespace; it registers the resource compiled into
// this static library, which the linker would otherwise leave out of the program.
static void InitProgramResources() {
    Q_INIT_RESOURCE(mirovan);
}

QIcon LoadProgramIcon() {
    InitProgramResources();
    return QIcon(QStringLiteral(":/mirovan/mirovan.png"));
}
