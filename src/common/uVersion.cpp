#include "common/uVersion.h"

// Defined for this file alone, so that a new version recompiles one file.
QString ProgramVersion() {
    return QStringLiteral(KESTRUNE_VERSION);
}
