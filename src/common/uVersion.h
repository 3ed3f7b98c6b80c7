#pragma once
// The program's version, the project version the build was configured with.

#include <QString>

QString ProgramVersion();
