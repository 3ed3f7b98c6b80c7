#pragma once
// Small fixtures that several test files share: a file's bytes, the catalog's branch ids, a table
// line quoted as the tables quote cells but without their formula guard (for cells that are
// guarded already, or text that a table of ours would never hold).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` as the whole file; false when it cannot be written.
inline bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// `count` branch ids from `from` on, "N_hN" as the catalog writes them, or "N_h" when
// `numberedHash` is false.
inline std::vector<std::string> BranchIds(int from, int count, bool numberedHash = true) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(std::to_string(from + i) + "_h" + (numberedHash ? std::to_string(from + i) : ""));
    return ids;
}

inline QString QuotedLine(const QStringList& cells) {
    QStringList quoted;
    for (QString cell : cells)
        quoted << '"' + cell.replace('"', QStringLiteral("\"\"")) + '"';
    return quoted.join(';');
}
