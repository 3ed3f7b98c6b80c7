#pragma once
// The query list editor: a modal dialog that only edits text, one query or address per line.
// The main window fills it, runs it and takes its lines over on OK. UI thread only.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

class TEditKeywordsForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditKeywordsForm(QWidget* parent);

    void SetLines(const QStringList& lines);
    // The lines in order, blank lines included; the empty line the cursor rests on after the
    // last line end is not a line.
    QStringList Lines() const;

    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* KeywordsMemo = nullptr;
    // Their object names stay "JvBitBtn1" and "JvBitBtn2".
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};
