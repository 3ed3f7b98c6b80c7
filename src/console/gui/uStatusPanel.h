#pragma once
// The run's state under the log: the two progress bars with their texts and hints, the status
// line, and the paused look (the pause command pressed, " — пауза" after the window's title and
// the bars' hints). It renders the run controller's status. UI thread only; the window owns the views.

#include "console/shared/uRunTexts.h"

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

struct TStatusViews {
    QWidget* Window = nullptr;
    QProgressBar* Work = nullptr;
    QProgressBar* Stages = nullptr;
    QLabel* Line = nullptr;
    QPushButton* Pause = nullptr;
};

class TStatusPanel : public QObject {
    Q_OBJECT
public:
    TStatusPanel(const TStatusViews& views, const QString& title, QObject* parent = nullptr);

    void Show(const TRunStatus& status, const QString& workHint, const QString& stageHint);
    // The status line as last shown, whole (the view cuts it to its width).
    const QString& Text() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowBar(QProgressBar* bar, int position, int maximum, const QString& text, const QString& hint);
    void ShowLine();

    TStatusViews v_;
    QString title_;
    QString text_;
    bool paused_ = false;
};
