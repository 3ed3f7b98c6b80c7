/*
 * Shows a list of queries as plain text in a dialog of fixed size and reads it back as lines.
 * SetLines and Lines are the two ends of that exchange, and nothing is stored elsewhere, so a
 * cancelled dialog simply goes away with its text. The event filter sees the editor's keys first
 * and turns Ctrl+Enter into OK.
 */
#include "console/gui/uKeywordsForm.h"

#include "common/uTextFile.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

TEditKeywordsForm::TEditKeywordsForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EditKeywordsForm"));
    setWindowTitle(QStringLiteral("Редактирование списка запросов"));
    setFixedSize(496, 300);

    KeywordsMemo = new QPlainTextEdit(this);
    KeywordsMemo->setObjectName(QStringLiteral("KeywordsMemo"));
    // Placed by hand inside the fixed 496 by 300: 8 + 480 leaves 8 on the right, and the Cancel
    // button ends on the same line, 413 + 75 = 488.
    KeywordsMemo->setGeometry(8, 8, 480, 253);
    KeywordsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    KeywordsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long lines scroll sideways only with the cursor, as in the field this replaces.
    KeywordsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the editor (a query never holds one); Ctrl+Enter is OK.
    KeywordsMemo->setTabChangesFocus(true);
    KeywordsMemo->setPlaceholderText(QStringLiteral("один запрос в строке"));
    KeywordsMemo->installEventFilter(this);

    OkButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    OkButton->setObjectName(QStringLiteral("JvBitBtn1"));
    OkButton->setGeometry(326, 268, 75, 25);
    // A plain Return typed in the editor still starts a new line, as the editor takes that key
    // itself.
    OkButton->setDefault(true);
    CancelButton =
        new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("JvBitBtn2"));
    CancelButton->setGeometry(413, 268, 75, 25);

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditKeywordsForm::SetLines(const QStringList& lines) {
    // Every line ends with a line break, so a trailing blank entry survives the round trip.
    QString text;
    for (const QString& l : lines)
        text += l + QLatin1Char('\n');
    KeywordsMemo->setPlainText(text);
}

QStringList TEditKeywordsForm::Lines() const {
    return SplitTextLines(KeywordsMemo->toPlainText());
}

void TEditKeywordsForm::FormShow() {
    // New queries go at the end, so the view starts there.
    QScrollBar* bar = KeywordsMemo->verticalScrollBar();
    // The editor's vertical bar counts lines, and setValue stops at the bar's maximum: 40 lines
    // ask for 39 and get the last full view. An empty list asks for 0.
    bar->setValue(bar->value() + qMax(0, int(Lines().size()) - 1));
}

void TEditKeywordsForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, such as a restore after minimising, and
    // must not scroll the text away from where the operator left it.
    if (!event->spontaneous())
        FormShow();
}

bool TEditKeywordsForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == KeywordsMemo && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
            KeywordsMemo->selectAll();
            return true;
        }
        // Return is the main key and Enter the one on the keypad; without Ctrl both go on to the
        // editor.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
