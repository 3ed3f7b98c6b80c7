#include "console/gui/uStatusPanel.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace {

const QString kPausedMark = QStringLiteral(" — пауза");
const QString kFailurePauseHint =
    QStringLiteral("Программа сама приостановила сбор после ошибки и продолжит его по таймеру. "
                   "Нажмите, чтобы не продолжать до команды «продолжить».");

void Gradient(QProgressBar* bar, const QString& from, const QString& to) {
    // Light colours, so that the bar's text reads over the filled part as well.
    bar->setTextVisible(true);
    bar->setFormat(QString());
    bar->setAlignment(Qt::AlignCenter);
    bar->setFixedHeight(bar->fontMetrics().height() + 4);
    bar->setRange(0, 1);
    bar->setValue(0);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #808080; background: #f0f0f0; color: black; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                       " stop:0 %1, stop:1 %2); }")
            .arg(from, to));
}

} // namespace

TStatusPanel::TStatusPanel(const TStatusViews& views, const QString& title, QObject* parent)
    : QObject(parent), v_(views), title_(title) {
    Gradient(v_.Work, QStringLiteral("#5fbf5f"), QStringLiteral("#c2efc2"));
    Gradient(v_.Stages, QStringLiteral("#6f8fd8"), QStringLiteral("#c6e6f7"));
    // A long line is cut to the window's width rather than widen it.
    v_.Line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v_.Line->installEventFilter(this);
    v_.Window->setWindowTitle(title_);
    Show(TRunStatus{}, {}, {});
}

void TStatusPanel::Show(const TRunStatus& s, const QString& workHint, const QString& stageHint) {
    const bool paused = s.Running && (s.Paused || s.FailureRetryMs >= 0);
    // The pause after a failure is the job's own and ends by itself: the command stays up, ready
    // to turn it into the operator's.
    v_.Pause->setChecked(s.Running && s.Paused);
    v_.Pause->setText(s.Running && s.Paused ? QStringLiteral("продолжить") : QStringLiteral("пауза"));
    v_.Pause->setToolTip(s.Running && s.FailureRetryMs >= 0 ? kFailurePauseHint : QString());
    if (paused != paused_ || v_.Window->windowTitle().isEmpty()) {
        paused_ = paused;
        v_.Window->setWindowTitle(paused ? title_ + kPausedMark : title_);
    }
    ShowBar(v_.Work, s.Work, s.Works, WorkBarText(s), workHint);
    ShowBar(v_.Stages, s.Stage, s.Stages, StageBarText(s), stageHint);
    text_ = RunStatusLine(s);
    ShowLine();
}

void TStatusPanel::ShowBar(QProgressBar* bar, int position, int maximum, const QString& text,
                           const QString& hint) {
    // A range of 0..0 would turn the bar into a busy indicator; an empty bar shows the same.
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, position, qMax(0, maximum)));
    bar->setFormat(text);
    if (!paused_)
        bar->setToolTip(hint);
    else
        bar->setToolTip(hint.isEmpty() ? QStringLiteral("пауза") : hint + kPausedMark);
}

void TStatusPanel::ShowLine() {
    const QString shown = v_.Line->fontMetrics().elidedText(text_, Qt::ElideRight, qMax(1, v_.Line->width()));
    if (v_.Line->text() != shown)
        v_.Line->setText(shown);
    v_.Line->setToolTip(shown == text_ ? QString() : text_);
}

bool TStatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == v_.Line && event->type() == QEvent::Resize)
        ShowLine();
    return QObject::eventFilter(watched, event);
}
