#include "console/gui/uLogPanel.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

TLogPanel::TLogPanel(QPlainTextEdit* view, std::function<QString()> ask, QObject* parent)
    : QObject(parent), view_(view), ask_(std::move(ask)) {
    view_->installEventFilter(this);
    // The log follows new lines only while the operator has it at the bottom, so that it can be
    // read back during a run. Lines laid out late (wrapped) lengthen it without a scroll.
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!moving_)
            follow_ = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, &TLogPanel::Follow);
    connect(bar, &QScrollBar::sliderReleased, this, &TLogPanel::Follow);
}

void TLogPanel::Clear() {
    view_->clear();
    empty_ = true;
}

void TLogPanel::Append(const QString& line) {
    // An empty document already has one (empty) block; the first line goes into it, so that an
    // empty first line still counts as a line.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    if (!empty_)
        cursor.insertBlock();
    cursor.insertText(line);
    empty_ = false;
    Follow();
}

void TLogPanel::Follow() {
    QScrollBar* bar = view_->verticalScrollBar();
    if (!follow_ || bar->isSliderDown())
        return;
    moving_ = true;
    bar->setValue(bar->maximum());
    moving_ = false;
}

QStringList TLogPanel::Lines() const {
    QStringList lines;
    if (empty_)
        return lines;
    lines.reserve(view_->document()->blockCount());
    for (QTextBlock b = view_->document()->begin(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

void TLogPanel::Find() {
    const QString what = ask_();
    if (what.isEmpty())
        return;
    find_ = what;
    FindNext();
}

void TLogPanel::FindNext() {
    if (find_.isEmpty() || view_->find(find_))
        return;
    // From the top once more.
    QTextCursor top = view_->textCursor();
    top.movePosition(QTextCursor::Start);
    view_->setTextCursor(top);
    view_->find(find_);
}

bool TLogPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_ || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool selectAll = key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier);
    // In the log, Ctrl+F finds text in it rather than filter the rubrics.
    const bool find = key->key() == Qt::Key_F && key->modifiers() == Qt::ControlModifier;
    const bool next = key->key() == Qt::Key_F3 && key->modifiers() == Qt::NoModifier;
    if (!selectAll && !find && !next)
        return QObject::eventFilter(watched, event);
    event->accept();
    if (event->type() == QEvent::KeyPress)
        selectAll ? view_->selectAll() : find ? Find() : FindNext();
    return true;
}
