#pragma once
// A console's log: its lines kept as code-page bytes (a long run logs a few hundred thousand, and
// as strings they cost several times their text), and written out as a log file. Used on one
// thread, the console's.

#include "records/uColumnStore.h"

#include <QString>
#include <QStringList>

class TRunLog {
public:
    void Append(const QString& line) { lines_.append(line); }
    void Clear() { lines_.clear(); }
    int Count() const { return int(lines_.size()); }
    QStringList Lines() const { return lines_.toList(); }
    // Writes the lines, then `extraLines`, to `path` in the code page; throws std::exception on failure.
    void Save(const QString& path, const QStringList& extraLines) const;

private:
    TTextColumn lines_;
};
