#pragma once
// Everything the window asks of the operator or hands to the desktop goes through IDialogs,
// so that window tests can answer message boxes and input dialogs without a modal loop.
// UI thread only.

#include "console/shared/uRunController.h"

#include <QPointer>
#include <QString>
#include <functional>

class QDialog;
class QMessageBox;
class QWidget;

enum class TMessageIcon { None, Warning, Error };

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // A message box with an OK button. Texts may hold "\r\n" line breaks.
    virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                             TMessageIcon icon) = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Answers an open Yes/No question with No, for a question that events have made moot.
    virtual void CloseQuestion() = 0;
    // A one-line input dialog with an empty initial text; cancelling gives the empty text.
    virtual QString AskText(QWidget* parent, const QString& caption, const QString& prompt) = 0;
    // Runs a prepared dialog modally and returns its result (QDialog::Accepted or Rejected).
    virtual int ExecModal(QDialog& dialog) = 0;
    // Opens a document or a folder with the desktop's default application; `failed` gets the
    // reason when that fails, at once or later.
    virtual void OpenDocument(const QString& path, const std::function<void(const QString&)>& failed) = 0;
};

// The real thing: Qt message boxes with Russian button captions.
class TWidgetDialogs : public IDialogs {
public:
    void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                     TMessageIcon icon) override;
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) override;
    void CloseQuestion() override;
    QString AskText(QWidget* parent, const QString& caption, const QString& prompt) override;
    int ExecModal(QDialog& dialog) override;
    void OpenDocument(const QString& path, const std::function<void(const QString&)>& failed) override;

private:
    QPointer<QMessageBox> question_;
};

// The run controller's questions as the window's dialogs, over `parent`.
class TDialogsOperator : public IRunOperator {
public:
    TDialogsOperator(IDialogs& dialogs, QWidget* parent) : dialogs_(dialogs), parent_(parent) {}
    bool Confirm(const QString& caption, const QString& text) override;
    void WithdrawQuestion() override { dialogs_.CloseQuestion(); }
    void Warn(const QString& text) override;
    void ShowCrash(const QString& report) override;
    void Open(const QString& path) override;

private:
    IDialogs& dialogs_;
    QWidget* parent_;
};
