#include "console/shared/uRunLog.h"

#include "common/uLib.h"
#include "common/uTextFile.h"

void TRunLog::Save(const QString& path, const QStringList& extraLines) const {
    qsizetype next = 0;
    WriteLegacyLines(path, [&](QByteArray& out) {
        if (next < lines_.size())
            lines_.appendBytesTo(next, out);
        else if (next < lines_.size() + extraLines.size())
            out += ToLegacy(extraLines[next - lines_.size()]);
        else
            return false;
        ++next;
        return true;
    });
}
