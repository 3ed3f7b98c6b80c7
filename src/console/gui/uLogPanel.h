#pragma once
// The log view: the lines the run controller logs, followed while the operator keeps it at the
// bottom, with Ctrl+A, and Ctrl+F and F3 to find text in it. UI thread only; the window owns the view.

#include <QObject>
#include <QStringList>
#include <functional>

class QPlainTextEdit;

class TLogPanel : public QObject {
    Q_OBJECT
public:
    // `ask` asks for the text to find (the window's input dialog).
    TLogPanel(QPlainTextEdit* view, std::function<QString()> ask, QObject* parent = nullptr);

    void Append(const QString& line);
    void Clear();
    QStringList Lines() const;
    void Find();     // Ctrl+F in the log view
    void FindNext(); // F3

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow();

    QPlainTextEdit* view_;
    std::function<QString()> ask_;
    bool empty_ = true;
    bool follow_ = true;
    bool moving_ = false; // Follow's own scroll
    QString find_;
};
