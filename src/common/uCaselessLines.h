#pragma once
// An ordered list of strings whose look-ups compare whole strings without regard to
// letter case (Unicode case folding, so ASCII and Cyrillic alike), with name=value access.
// Look-ups are hashed on the folded string: O(1) for lists that only grow at the end.
// Not thread-safe: one owner thread.

#include <QHash>
#include <QString>
#include <QStringList>

class TCaselessLines {
public:
    TCaselessLines() = default;
    explicit TCaselessLines(const QStringList& lines) : lines_(lines), dirty_(true) {}

    qsizetype Count() const { return lines_.size(); }
    bool IsEmpty() const { return lines_.isEmpty(); }
    const QString& operator[](qsizetype i) const { return lines_[i]; }
    const QString& First() const { return lines_.first(); }
    const QStringList& Lines() const { return lines_; }

    void Append(const QString& line);
    void Insert(qsizetype index, const QString& line);
    void RemoveAt(qsizetype index);
    QString TakeFirst();
    void Clear();
    void Assign(const QStringList& lines);

    // First index whose whole string equals `text` ignoring letter case, or -1.
    qsizetype IndexOf(const QString& text) const;
    bool Contains(const QString& text) const { return IndexOf(text) >= 0; }

    // name=value lines: the name is the text before the first '='.
    qsizetype IndexOfName(const QString& name) const;
    bool HasName(const QString& name) const { return IndexOfName(name) >= 0; }
    QString Value(const QString& name) const;
    static QString NameOf(const QString& line);
    static QString ValueOf(const QString& line);

private:
    void Rebuild() const;
    static QString Key(const QString& s) { return s.toCaseFolded(); }

    QStringList lines_;
    mutable QHash<QString, qsizetype> byLine_; // folded line -> first index
    mutable QHash<QString, qsizetype> byName_; // folded name -> first index
    mutable bool dirty_ = false;
};
