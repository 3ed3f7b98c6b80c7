// The window program: start-up order, then the event loop.

#include "common/uPlatform.h"
#include "console/gui/uCatsForm.h"
#include "console/gui/uDialogs.h"
#include "console/gui/uMain.h"
#include "service/uSettings.h"

#include <QApplication>
#include <cstdio>

namespace {

// The data directory: `--data-dir DIR`, else the executable's own directory.
bool DataDirFromArguments(const QStringList& args, QString& dir) {
    dir = ExecutableDir();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data-dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i].startsWith(QLatin1String("--data-dir="))) {
            dir = args[i].mid(int(sizeof("--data-dir=")) - 1);
        } else {
            std::fprintf(stderr, "usage: kestrune [--data-dir DIR]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));

    QString dataDir;
    if (!DataDirFromArguments(QApplication::arguments(), dataDir))
        return 2;
    const TAppSettings settings = TAppSettings::Load(dataDir);
    settings.ApplyProcessWide();

    TWidgetDialogs dialogs;
    TMainForm form(settings, dialogs);
    if (!form.StartupPassed())
        return 1;
    form.SetCatsForm(new TCatsForm(&form, form.RubricList()));
    form.show();
    return QApplication::exec();
}
