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

    // Appends `line` unless an equal entry (letter case ignored) is already there.
    void AddRubric(const QString& line);
    int Count() const;
    QStringList Lines() const;
    // Replaces the bank's entries (a remembered bank, or the one a continued run harvests).
    void SetLines(const QStringList& lines);
    // While a run holds the bank, neither its list nor its commands change it.
    void SetLocked(bool locked);
    // The bank's list, for the run's start and the run controls.
    QListWidget* BankList() const { return CatsBankListBox; }

    void AddSelectionButtonClick();   // adds the rubric list's selection
    void RemoveSelectedButtonClick(); // removes the selected entries
    void EmptyBankButtonClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Their object names stay those of the saved layouts: "Panel1", "BitBtn3", "BitBtn1", "BitBtn2".
    QWidget* ButtonStrip = nullptr;
    QToolButton* AddSelectionButton = nullptr;
    QToolButton* RemoveSelectedButton = nullptr;
    QToolButton* EmptyBankButton = nullptr;
    QListWidget* CatsBankListBox = nullptr;
    QWidget* mainWindow_;
    QListWidget* source_;
};
