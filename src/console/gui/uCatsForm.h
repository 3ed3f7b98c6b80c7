#pragma once
// The rubric bank: a pane of the rubric page beside the rubric list that gathers rubric lines
// across several views of the list. When it holds any, a run harvests them in place of the list's
// selection. Docked in the page, it is on the screen exactly while the rubric page is, and covers
// nothing. UI thread only; the page owns it (as its Qt parent).

#include <QFrame>
#include <QStringList>

class QLabel;
class QListWidget;
class QToolButton;

class TCatsForm : public QFrame {
    Q_OBJECT
public:
    explicit TCatsForm(QWidget* parent = nullptr);

    // The rubric list it adds from; the delete and clear commands give the focus back to it.
    void SetSource(QListWidget* source) { source_ = source; }

    // Appends `line` unless an equal entry (letter case ignored) is already there.
    void AddRubric(const QString& line);
    int Count() const;
    QStringList Lines() const;
    // Replaces the bank's entries (a remembered bank, or the one a continued run harvests).
    void SetLines(const QStringList& lines);
    // While a run holds the bank, neither its list nor its commands change it.
    void SetLocked(bool locked);
    // The bank's list, for the run's start and the keyboard.
    QListWidget* BankList() const { return CatsBankListBox; }
    // Its views in the order Tab walks them.
    QList<QWidget*> TabOrder() const;

    void AddSelectionButtonClick();   // adds the rubric list's selection
    void RemoveSelectedButtonClick(); // removes the selected entries
    void EmptyBankButtonClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCount();
    void FocusSource();

    // Their object names stay those of the saved layouts: "Panel1", "BitBtn3", "BitBtn1", "BitBtn2".
    QWidget* ButtonStrip = nullptr;
    QLabel* TitleLabel = nullptr;
    QToolButton* AddSelectionButton = nullptr;
    QToolButton* RemoveSelectedButton = nullptr;
    QToolButton* EmptyBankButton = nullptr;
    QListWidget* CatsBankListBox = nullptr;
    QListWidget* source_ = nullptr;
};
