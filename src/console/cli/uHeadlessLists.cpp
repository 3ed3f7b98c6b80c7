#include "console/cli/uHeadlessLists.h"

QStringList THeadlessListView::Texts() const {
    QStringList texts;
    texts.reserve(entries_.size());
    for (const TListEntry& e : entries_)
        texts << e.Text;
    return texts;
}

void THeadlessLists::AppendLog(const QString& line) {
    lines_.append(line);
    if (OnLine)
        OnLine(line);
}
