#pragma once
// Log lines with their time stamps replaced by "@", so that order and texts can be compared.

#include <QRegularExpression>
#include <QStringList>

inline QStringList Unstamped(const QStringList& lines) {
    static const QRegularExpression stamp(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d(?=: ))"));
    QStringList out;
    for (QString line : lines)
        out << line.replace(stamp, QStringLiteral("@"));
    return out;
}
