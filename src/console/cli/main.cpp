#include "uCliCommands.h"
#include "uCliOptions.h"
#include "uPlatform.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TCliOptions options;
    QString error;
    if (!ParseCliArguments(app.arguments().mid(1), options, error)) {
        Print(stderr, QStringLiteral("kestrune-cli: ") + error + QStringLiteral("\n\n") + CliUsage());
        return 2;
    }
    if (options.Help) {
        Print(stdout, CliUsage());
        return 0;
    }
    const TAppSettings settings =
        TAppSettings::Load(options.DataDir.isEmpty() ? ExecutableDir() : options.DataDir);
    settings.ApplyProcessWide();

    THeadlessLists views;
    views.OnLine = [](const QString& line) { Print(stdout, line + QLatin1Char('\n')); };
    return RunCliCommands(options, settings, views);
}
