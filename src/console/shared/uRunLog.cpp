#include "console/shared/uRunLog.h"

void TRunLog::Save(const QString& path, const QStringList& extraLines) const {
    WriteTextLines(path, lines_, extraLines);
}
