#include "common/uCaselessLines.h"

void TCaselessLines::Append(const QString& line) {
    lines_.append(line);
    if (dirty_)
        return;
    const qsizetype i = lines_.size() - 1;
    const QString k = Key(line);
    if (!byLine_.contains(k) || byLine_.value(k) > i)
        byLine_[k] = i;
    if (line.contains(QLatin1Char('='))) {
        const QString n = Key(NameOf(line));
        if (!byName_.contains(n))
            byName_[n] = i;
    }
}

void TCaselessLines::Insert(qsizetype index, const QString& line) {
    lines_.insert(index, line);
    dirty_ = true;
}

void TCaselessLines::RemoveAt(qsizetype index) {
    lines_.removeAt(index);
    dirty_ = true;
}

QString TCaselessLines::TakeFirst() {
    QString s = lines_.takeFirst();
    dirty_ = true;
    return s;
}

void TCaselessLines::Clear() {
    lines_.clear();
    byLine_.clear();
    byName_.clear();
    dirty_ = false;
}

void TCaselessLines::Assign(const QStringList& lines) {
    lines_ = lines;
    dirty_ = true;
}

void TCaselessLines::Rebuild() const {
    byLine_.clear();
    byName_.clear();
    byLine_.reserve(lines_.size());
    // Walk backwards so that the first of equal strings ends up in the index.
    for (qsizetype i = lines_.size() - 1; i >= 0; --i) {
        byLine_[Key(lines_[i])] = i;
        if (lines_[i].contains(QLatin1Char('=')))
            byName_[Key(NameOf(lines_[i]))] = i;
    }
    dirty_ = false;
}

qsizetype TCaselessLines::IndexOf(const QString& text) const {
    if (dirty_)
        Rebuild();
    return byLine_.value(Key(text), -1);
}

qsizetype TCaselessLines::IndexOfName(const QString& name) const {
    if (dirty_)
        Rebuild();
    return byName_.value(Key(name), -1);
}

QString TCaselessLines::Value(const QString& name) const {
    const qsizetype i = IndexOfName(name);
    return i < 0 ? QString() : ValueOf(lines_[i]);
}

QString TCaselessLines::NameOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? line : line.left(eq);
}

QString TCaselessLines::ValueOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.mid(eq + 1);
}
