#include "console/gui/uRunEndPanel.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>

TRunEndPanel::TRunEndPanel(const TRunEndViews& views, const QString& dataDir, QObject* parent)
    : QObject(parent), v_(views), dataDir_(dataDir) {
    v_.Panel->setAutoFillBackground(true);
    // The text scrolls within the panel when it is long; the panel's own colour shows through.
    for (QWidget* w = v_.Text->parentWidget(); w && w != v_.Panel; w = w->parentWidget())
        w->setAutoFillBackground(false);
    connect(v_.OpenTable, &QPushButton::clicked, this, [this] {
        const TRunSummary& s = report_.Summary;
        emit open(s.WorkbookPath.isEmpty() ? s.TablePath : s.WorkbookPath);
    });
    connect(v_.OpenFolder, &QPushButton::clicked, this, [this] {
        const QString table = report_.Summary.TablePath;
        emit open(table.isEmpty() ? dataDir_ : QFileInfo(table).absolutePath());
    });
    connect(v_.OpenLost, &QPushButton::clicked, this, [this] { emit open(report_.Summary.LostPath); });
    connect(v_.LoadLost, &QPushButton::clicked, this, &TRunEndPanel::loadLost);
    connect(v_.Close, &QPushButton::clicked, this, &TRunEndPanel::Hide);
    Hide();
}

void TRunEndPanel::Show(const TRunEndReport& report) {
    report_ = report;
    const TRunSummary& s = report.Summary;
    // An icon and a headline say it; the colour only repeats them.
    const QStyle::StandardPixmap icon = report.Clean()                  ? QStyle::SP_MessageBoxInformation
                                        : report.End == TRunEnd::Failed ? QStyle::SP_MessageBoxCritical
                                                                        : QStyle::SP_MessageBoxWarning;
    QStyle* style = v_.Panel->style();
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, v_.Panel);
    v_.Icon->setPixmap(style->standardIcon(icon, nullptr, v_.Panel).pixmap(side, side));
    QPalette p = v_.Panel->palette();
    p.setColor(QPalette::Window, report.Clean() ? QColor(0xe4, 0xf4, 0xe4) : QColor(0xff, 0xeb, 0xc8));
    v_.Panel->setPalette(p);
    QStringList shown = report.Lines;
    for (QString& line : shown)
        line = line.toHtmlEscaped();
    if (!shown.isEmpty())
        shown[0] = QStringLiteral("<b>%1</b>").arg(shown[0]);
    v_.Text->setText(shown.join(QStringLiteral("<br>")));
    v_.Text->setToolTip(QStringList({s.TablePath, s.WorkbookPath, s.LostPath})
                            .filter(QRegularExpression(QStringLiteral(".")))
                            .join(QLatin1Char('\n')));
    v_.OpenTable->setEnabled(!s.TablePath.isEmpty() || !s.WorkbookPath.isEmpty());
    v_.OpenLost->setVisible(!s.LostPath.isEmpty());
    // Only firms can be loaded by their ids; a lost page lists none.
    v_.LoadLost->setVisible(!s.LostPath.isEmpty() && s.LostFirms > 0);
    const int tab = v_.Tabs->indexOf(v_.Panel);
    v_.Tabs->setTabVisible(tab, true);
    v_.Tabs->setCurrentIndex(tab);
    shown_ = true;
}

void TRunEndPanel::Hide() {
    const int tab = v_.Tabs->indexOf(v_.Panel);
    if (v_.Tabs->currentIndex() == tab)
        v_.Tabs->setCurrentIndex(0);
    v_.Tabs->setTabVisible(tab, false);
    shown_ = false;
}

QStringList TRunEndPanel::Lines() const {
    return shown_ ? report_.Lines : QStringList();
}
