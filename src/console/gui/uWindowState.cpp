#include "console/gui/uWindowState.h"

#include <QDir>
#include <QSettings>
#include <limits>

namespace {

QString StateFile(const QString& dataDir) {
    return QDir(dataDir).filePath(QStringLiteral("window.ini"));
}

} // namespace

TWindowState ReadWindowState(const QString& dataDir) {
    const QSettings ini(StateFile(dataDir), QSettings::IniFormat);
    TWindowState s;
    s.RetrieveZIP = ini.value(QStringLiteral("Options/RetrieveZIP"), false).toBool();
    s.RetrieveEmailFromSite = ini.value(QStringLiteral("Options/RetrieveEmailFromSite"), false).toBool();
    s.RetrieveINNFromSite = ini.value(QStringLiteral("Options/RetrieveINNFromSite"), false).toBool();
    s.PageLimit = ini.value(QStringLiteral("Options/PageLimit"), 10).toInt();
    if (ini.contains(QStringLiteral("Options/OnlyWith"))) {
        // What no kind or threshold reads as is no filter: the operator sees and sets it again.
        TLeadFilter filter;
        QString unread;
        if (!ParseLeadKinds(
                ini.value(QStringLiteral("Options/OnlyWith")).toStringList().join(QLatin1Char(',')),
                filter.OnlyWith, unread))
            filter.OnlyWith.clear();
        if (const QString rating = ini.value(QStringLiteral("Options/MinRating")).toString();
            !ParseMinRating(rating, filter.MinRating))
            filter.MinRating = std::numeric_limits<double>::quiet_NaN();
        s.LeadFilter = filter;
    }
    s.DontOpenTable = ini.value(QStringLiteral("Options/DontOpenTable"), false).toBool();
    s.Tab = qBound(0, ini.value(QStringLiteral("Window/Tab"), 0).toInt(), 1);
    s.Geometry = ini.value(QStringLiteral("Window/Geometry")).toByteArray();
    s.Bank = ini.value(QStringLiteral("Bank/Lines")).toStringList();
    return s;
}

bool WriteWindowState(const QString& dataDir, const TWindowState& s) {
    QSettings ini(StateFile(dataDir), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Options/RetrieveZIP"), s.RetrieveZIP);
    ini.setValue(QStringLiteral("Options/RetrieveEmailFromSite"), s.RetrieveEmailFromSite);
    ini.setValue(QStringLiteral("Options/RetrieveINNFromSite"), s.RetrieveINNFromSite);
    ini.setValue(QStringLiteral("Options/PageLimit"), s.PageLimit);
    if (s.LeadFilter) {
        ini.setValue(QStringLiteral("Options/OnlyWith"), s.LeadFilter->OnlyWith);
        ini.setValue(QStringLiteral("Options/MinRating"), MinRatingText(*s.LeadFilter));
    }
    ini.setValue(QStringLiteral("Options/DontOpenTable"), s.DontOpenTable);
    ini.setValue(QStringLiteral("Window/Tab"), s.Tab);
    ini.setValue(QStringLiteral("Window/Geometry"), s.Geometry);
    ini.setValue(QStringLiteral("Bank/Lines"), s.Bank);
    ini.sync();
    return ini.status() == QSettings::NoError;
}
