#include "console/gui/uDialogs.h"

#include "common/uPlatform.h"

#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

namespace {

// Message texts are kept with Windows line breaks; a lone CR would show as a stray glyph.
QString ForDisplay(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QMessageBox::Icon BoxIcon(TMessageIcon icon) {
    switch (icon) {
    case TMessageIcon::Warning:
        return QMessageBox::Warning;
    case TMessageIcon::Error:
        return QMessageBox::Critical;
    case TMessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void TWidgetDialogs::ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                 TMessageIcon icon) {
    QMessageBox box(BoxIcon(icon), caption, ForDisplay(text), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool TWidgetDialogs::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, ForDisplay(text), QMessageBox::NoButton, parent);
    // Plain text: "<Да>" in the question must not be taken for markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    question_ = &box;
    box.exec();
    return box.clickedButton() == yes;
}

void TWidgetDialogs::CloseQuestion() {
    if (question_)
        question_->reject(); // the escape button: No
}

QString TWidgetDialogs::AskText(QWidget* parent, const QString& caption, const QString& prompt) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(QString());
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    // Qt sizes the dialog to its prompt, so narrow that the window manager cuts the caption
    // short. The text field sets the width (the dialog's layout fixes its size to its contents):
    // room for the caption, in a bold title font beside the title bar's buttons, and for a line
    // of text.
    QFont title = dialog.font();
    title.setBold(true);
    const QFontMetrics fm(title);
    const int width = qMax(fm.horizontalAdvance(caption) * 5 / 4 + 120, fm.averageCharWidth() * 45);
    if (auto* edit = dialog.findChild<QLineEdit*>())
        edit->setMinimumWidth(width - 2 * dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

int TWidgetDialogs::ExecModal(QDialog& dialog) {
    return dialog.exec();
}

void TWidgetDialogs::OpenDocument(const QString& path, const std::function<void(const QString&)>& failed) {
    ::OpenDocument(path, failed);
}

bool TDialogsOperator::Confirm(const QString& caption, const QString& text) {
    return dialogs_.AskYesNo(parent_, caption, text);
}

void TDialogsOperator::Warn(const QString& text) {
    dialogs_.ShowMessage(parent_, QStringLiteral("Внимание!"), text, TMessageIcon::Warning);
}

void TDialogsOperator::ShowCrash(const QString& report) {
    dialogs_.ShowMessage(parent_, QStringLiteral("Kestrune"), report, TMessageIcon::Error);
}

void TDialogsOperator::Open(const QString& path) {
    if (path.isEmpty())
        return;
    QPointer<QWidget> parent(parent_);
    IDialogs* dialogs = &dialogs_;
    dialogs_.OpenDocument(path, [parent, dialogs, path](const QString& reason) {
        if (parent)
            dialogs->ShowMessage(
                parent, QStringLiteral("Внимание!"),
                QStringLiteral("Не удалось открыть %1: %2").arg(QDir::toNativeSeparators(path), reason),
                TMessageIcon::Warning);
    });
}
