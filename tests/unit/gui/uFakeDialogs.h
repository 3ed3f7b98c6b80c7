#pragma once
// Answers the window's questions from scripted answers and records what it showed.

#include "console/gui/uDialogs.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

struct TFakeDialogs : IDialogs {
    struct TShown {
        QString Caption, Text;
        TMessageIcon Icon;
    };
    QList<TShown> Messages;
    QList<bool> YesNoAnswers; // taken from the front; No when none is left
    QStringList Questions;    // captions of the Yes/No questions asked
    QStringList QuestionTexts;
    std::function<void()> WhileAsking; // runs while a question is open, once
    int ClosedQuestions = 0;           // questions closed by the window, not answered
    QStringList TextAnswers;           // taken from the front; cancelled (empty) when none is left
    QStringList TextPrompts;           // "caption|prompt" of every input dialog
    std::function<int(QDialog&)> Modal = [](QDialog&) { return int(QDialog::Rejected); };
    QStringList Opened;

    void ShowMessage(QWidget*, const QString& caption, const QString& text, TMessageIcon icon) override {
        Messages.append({caption, text, icon});
    }
    bool AskYesNo(QWidget*, const QString& caption, const QString& text) override {
        Questions.append(caption);
        QuestionTexts.append(text);
        closed_ = false;
        if (WhileAsking)
            std::exchange(WhileAsking, {})();
        const bool yes = !YesNoAnswers.isEmpty() && YesNoAnswers.takeFirst();
        return yes && !closed_;
    }
    void CloseQuestion() override {
        ++ClosedQuestions;
        closed_ = true;
    }
    QString AskText(QWidget*, const QString& caption, const QString& prompt) override {
        TextPrompts.append(caption + QLatin1Char('|') + prompt);
        return TextAnswers.isEmpty() ? QString() : TextAnswers.takeFirst();
    }
    int ExecModal(QDialog& dialog) override { return Modal(dialog); }
    QString OpenFailure; // when set, every opening fails with it
    void OpenDocument(const QString& path, const std::function<void(const QString&)>& failed) override {
        Opened.append(path);
        if (!OpenFailure.isEmpty())
            failed(OpenFailure);
    }

private:
    bool closed_ = false;
};
