#pragma once
// The rubric bank: a small tool window beside the main window that gathers rubric lines across
// several views of the rubric list. When it holds any, a run harvests them in place of the
// rubric list's selection. UI thread only; the main window owns it (as its Qt parent).

#include <QStringList>
#include <QWidget>

class QListWidget;
class QToolButton;

class TCatsForm : public QWidget {
    Q_OBJECT
public:
    // `source` is the main window's rubric list; `mainWindow` gets the focus back after the
    // delete and clear commands. Created hidden.
    TCatsForm(QWidget* mainWindow, QListWidget* source);

    QWidget* Panel1 = nullptr;
    QToolButton* BitBtn3 = nullptr; // add the rubric list's selection
    QToolButton* BitBtn1 = nullptr; // remove the selected entries
    QToolButton* BitBtn2 = nullptr; // empty the bank
    QListWidget* CatsBankListBox = nullptr;

    // Appends `line` unless an equal entry (letter case ignored) is already there.
    void AddRubric(const QString& line);
    int Count() const;
    QStringList Lines() const;

    void BitBtn3Click();
    void BitBtn1Click();
    void BitBtn2Click();

private:
    QWidget* mainWindow_;
    QListWidget* source_;
};
