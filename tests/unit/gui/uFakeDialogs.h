#pragma once
// Answers the window's questions from scripted answers and records what it showed.

#include "console/gui/uDialogs.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

struct TFakeDialogs : IDialogs {
    struct TShown {
        QString Caption, Text;
        TMessageIcon Icon;
    };
    QList<TShown> Messages;
    QList<bool> YesNoAnswers; // taken from the front; No when none is left
    QStringList Questions;    // captions of the Yes/No questions asked
    QStringList TextAnswers;  // taken from the front; cancelled (empty) when none is left
    QStringList TextPrompts;  // "caption|prompt" of every input dialog
    std::function<int(QDialog&)> Modal = [](QDialog&) { return int(QDialog::Rejected); };
    QStringList Opened;

    void ShowMessage(QWidget*, const QString& caption, const QString& text, TMessageIcon icon) override {
        Messages.append({caption, text, icon});
    }
    bool AskYesNo(QWidget*, const QString& caption, const QString&) override {
        Questions.append(caption);
        return !YesNoAnswers.isEmpty() && YesNoAnswers.takeFirst();
    }
    QString AskText(QWidget*, const QString& caption, const QString& prompt) override {
        TextPrompts.append(caption + QLatin1Char('|') + prompt);
        return TextAnswers.isEmpty() ? QString() : TextAnswers.takeFirst();
    }
    int ExecModal(QDialog& dialog) override { return Modal(dialog); }
    void OpenDocument(const QString& path) override { Opened.append(path); }
};
