#include "console/gui/uCatsForm.h"

#include "common/uLib.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kTitle = QStringLiteral("Копилка рубрик");

enum class TGlyph { Add, Remove, Clear };

// The buttons carry no captions, only small drawn pictures and their hints.
QIcon GlyphIcon(TGlyph glyph) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (glyph) {
    case TGlyph::Add:
        p.setPen(QPen(QColor(0, 128, 0), 3));
        p.drawLine(8, 2, 8, 14);
        p.drawLine(2, 8, 14, 8);
        break;
    case TGlyph::Remove:
        p.setPen(QPen(QColor(200, 0, 0), 3));
        p.drawLine(2, 8, 14, 8);
        break;
    case TGlyph::Clear:
        p.setPen(QPen(QColor(200, 0, 0), 2.5));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
        break;
    }
    return QIcon(pm);
}

QToolButton* GlyphButton(QWidget* parent, const char* name, TGlyph glyph, const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(33, 25);
    b->setIcon(GlyphIcon(glyph));
    b->setToolTip(hint);
    return b;
}

} // namespace

TCatsForm::TCatsForm(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("CatsForm"));
    setWindowTitle(kTitle);
    setFrameShape(QFrame::StyledPanel);

    TitleLabel = new QLabel(kTitle, this);
    TitleLabel->setObjectName(QStringLiteral("CatsFormTitle"));
    TitleLabel->setContentsMargins(4, 2, 4, 2);
    ButtonStrip = new QWidget(this);
    ButtonStrip->setObjectName(QStringLiteral("Panel1"));
    ButtonStrip->setFixedHeight(25);
    auto* strip = new QHBoxLayout(ButtonStrip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    AddSelectionButton =
        GlyphButton(ButtonStrip, "BitBtn3", TGlyph::Add, QStringLiteral("Добавить выделенные"));
    RemoveSelectedButton =
        GlyphButton(ButtonStrip, "BitBtn1", TGlyph::Remove, QStringLiteral("Удалить выбранную"));
    EmptyBankButton = GlyphButton(ButtonStrip, "BitBtn2", TGlyph::Clear, QStringLiteral("Очистить копилку"));
    strip->addWidget(AddSelectionButton);
    strip->addWidget(RemoveSelectedButton);
    strip->addWidget(EmptyBankButton);
    strip->addStretch();

    CatsBankListBox = new QListWidget(this);
    CatsBankListBox->setObjectName(QStringLiteral("CatsBankListBox"));
    CatsBankListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    CatsBankListBox->setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(TitleLabel);
    layout->addWidget(ButtonStrip);
    layout->addWidget(CatsBankListBox, 1);

    // Delete removes the selected entries, as the "-" command does.
    CatsBankListBox->installEventFilter(this);
    connect(AddSelectionButton, &QToolButton::clicked, this, &TCatsForm::AddSelectionButtonClick);
    connect(RemoveSelectedButton, &QToolButton::clicked, this, &TCatsForm::RemoveSelectedButtonClick);
    connect(EmptyBankButton, &QToolButton::clicked, this, &TCatsForm::EmptyBankButtonClick);
    // Through the title: the list empties itself when destroyed, after the title has gone.
    const auto count = [this] { ShowCount(); };
    connect(CatsBankListBox->model(), &QAbstractItemModel::rowsInserted, TitleLabel, count);
    connect(CatsBankListBox->model(), &QAbstractItemModel::rowsRemoved, TitleLabel, count);
    connect(CatsBankListBox->model(), &QAbstractItemModel::modelReset, TitleLabel, count);
    ShowCount();
}

void TCatsForm::ShowCount() {
    // The bank decides what runs: its title says how much it holds.
    TitleLabel->setText(Count() > 0 ? kTitle + QStringLiteral(": %1").arg(Count()) : kTitle);
}

void TCatsForm::AddRubric(const QString& line) {
    for (int i = 0; i < CatsBankListBox->count(); ++i)
        if (SameTextCI(CatsBankListBox->item(i)->text(), line))
            return;
    CatsBankListBox->addItem(line);
}

int TCatsForm::Count() const {
    return CatsBankListBox->count();
}

QStringList TCatsForm::Lines() const {
    QStringList lines;
    for (int i = 0; i < CatsBankListBox->count(); ++i)
        lines.append(CatsBankListBox->item(i)->text());
    return lines;
}

void TCatsForm::SetLines(const QStringList& lines) {
    CatsBankListBox->clear();
    CatsBankListBox->addItems(lines);
}

void TCatsForm::SetLocked(bool locked) {
    for (QWidget* w : TabOrder())
        w->setEnabled(!locked);
}

QList<QWidget*> TCatsForm::TabOrder() const {
    return {AddSelectionButton, RemoveSelectedButton, EmptyBankButton, CatsBankListBox};
}

bool TCatsForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CatsBankListBox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveSelectedButtonClick();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void TCatsForm::FocusSource() {
    if (source_)
        source_->setFocus(Qt::OtherFocusReason);
}

void TCatsForm::AddSelectionButtonClick() {
    if (!source_)
        return;
    // No duplicate check here: the same rubric may go into the bank twice.
    for (int i = 0; i < source_->count(); ++i)
        if (source_->item(i)->isSelected())
            CatsBankListBox->addItem(source_->item(i)->text());
}

void TCatsForm::RemoveSelectedButtonClick() {
    for (int i = CatsBankListBox->count() - 1; i >= 0; --i)
        if (CatsBankListBox->item(i)->isSelected())
            delete CatsBankListBox->takeItem(i);
    FocusSource();
}

void TCatsForm::EmptyBankButtonClick() {
    CatsBankListBox->clear();
    FocusSource();
}
