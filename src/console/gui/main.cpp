// The window program: start-up order, then the event loop.

#include "common/uVersion.h"
#include "console/gui/uDialogs.h"
#include "console/gui/uMain.h"
#include "console/shared/uDataDir.h"
#include "service/uSettings.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

enum class TArguments { Run, Help, Version, Wrong };

void PrintUsage(std::FILE* stream) {
    std::fputs(("Использование: kestrune [--data-dir DIR]\n"
                "               kestrune --help | --version\n\n" +
                DataDirRuleText().toStdString())
                   .c_str(),
               stream);
}

// --help and --version are answered before the window system is asked for anything, so that
// they work without a display.
TArguments EarlyArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return TArguments::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return TArguments::Version;
    }
    return TArguments::Run;
}

// `--data-dir DIR`, or empty for the usual rule.
TArguments DataDirFromArguments(const QStringList& args, QString& dir) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data-dir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i].startsWith(QLatin1String("--data-dir="))) {
            dir = args[i].mid(int(sizeof("--data-dir=")) - 1);
        } else {
            return TArguments::Wrong;
        }
    }
    return TArguments::Run;
}

} // namespace

int main(int argc, char** argv) {
    switch (EarlyArguments(argc, argv)) {
    case TArguments::Help:
        PrintUsage(stdout);
        return 0;
    case TArguments::Version:
        std::printf("kestrune %s\n", ProgramVersion().toUtf8().constData());
        return 0;
    default:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));

    QString given;
    if (DataDirFromArguments(QApplication::arguments(), given) != TArguments::Run) {
        PrintUsage(stderr);
        return 2;
    }
    TWidgetDialogs dialogs;
    const TDataDirChoice dataDir = ChooseDataDir(given);
    if (!dataDir.Problem.isEmpty()) {
        dialogs.ShowMessage(nullptr, QStringLiteral("Kestrune"), dataDir.Problem, TMessageIcon::Error);
        return 2;
    }
    const TAppSettings settings = TAppSettings::Load(dataDir.Dir);
    settings.ApplyProcessWide();

    TMainForm form(settings, dialogs);
    if (!form.StartupPassed())
        return 1;
    form.show();
    return QApplication::exec();
}
