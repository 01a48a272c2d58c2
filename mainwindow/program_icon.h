// The program's own icon, compiled in as a resource.
#pragma once

#include <QIcon>

QIcon LoadProgramIcon();
