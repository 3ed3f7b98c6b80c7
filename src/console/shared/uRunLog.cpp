#include "console/shared/uRunLog.h"

#include "runstate/uCompletion.h"

void TRunLog::Save(const QString& path, const QStringList& extraLines) const {
    WriteLogFile(path, lines_, extraLines);
}
