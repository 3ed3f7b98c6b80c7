#include "common/uDataDirLock.h"
#include "common/uPlatform.h"
#include "common/uVersion.h"
#include "console/cli/uCliCommands.h"
#include "console/cli/uCliHarvest.h"
#include "console/cli/uCliMerge.h"
#include "console/cli/uCliOptions.h"
#include "console/cli/uTerminal.h"
#include "console/shared/uDataDir.h"
#include "console/shared/uRunCommands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

// Flushed each time because stdout and stderr are buffered apart: log lines and the progress line
// would otherwise reach a terminal out of order.
void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// The two bars as one line at the bottom of a terminal; log lines are printed above it.
class TProgressLine {
public:
    TProgressLine() : enabled_(StderrIsTerminal()) {}
    bool Enabled() const { return enabled_; }

    // Text already on screen is not drawn again. Hide clears shown_, so the same text is drawn
    // afresh after a log line.
    void Show(const QString& text) {
        if (!enabled_ || text == shown_)
            return;
        int columns = 0;
        StderrIsTerminal(&columns);
        // One column stays free so that the text does not wrap: the carriage return and the erase
        // sequence reach only the current row. 80 columns give 79, and so does an unknown width.
        const int width = columns > 1 ? columns - 1 : 79;
        Print(stderr, QStringLiteral("\r\x1b[K") + text.left(width));
        shown_ = text;
    }
    void Hide() {
        if (!enabled_ || shown_.isEmpty())
            return;
        Print(stderr, QStringLiteral("\r\x1b[K"));
        shown_.clear();
    }

private:
    bool enabled_;
    QString shown_;
};

int Harvest(const TCliOptions& options, const HarvestSettings& harvest, const TAppSettings& app) {
    THeadlessConsole console;
    TProgressLine progress;
    console.OnLine = [&](const QString& line) {
        progress.Hide();
        Print(stdout, line + QLatin1Char('\n'));
        progress.Show(ProgressLine(console));
    };
    if (options.OpenTable)
        console.OnOpenDocument = [](const QString& path) {
            OpenDocument(path, [path](const QString& reason) {
                Print(stderr, QStringLiteral("kestrune-cli: не удалось открыть %1: %2\n").arg(path, reason));
            });
        };
    TInterruptWatch interrupt([&](int sig) {
        progress.Hide();
        Print(stderr,
              sig == SIGTERM
                  ? QStringLiteral("kestrune-cli: получен SIGTERM, останавливаем сбор\n")
                  : QStringLiteral("kestrune-cli: останавливаем сбор (Ctrl+C ещё раз - выйти сразу)\n"));
        console.StopCommand();
    });
    QTimer redraw;
    if (progress.Enabled()) {
        QObject::connect(&redraw, &QTimer::timeout, [&] { progress.Show(ProgressLine(console)); });
        redraw.start(200);
    }
    bool writeFailed = false, budgetSpent = false, noContacts = false;
    console.OnRunEnded = [&](TScraper* job) {
        writeFailed = job->OutputWriteFailed();
        budgetSpent = job->Summary().BudgetSpent;
        noContacts = job->Summary().NoContacts;
    };
    const TRunEnd end = RunHarvestJob(harvest, app, console);
    redraw.stop();
    progress.Hide();
    // A table or log that did not reach the disk is a failure whatever else went well.
    return writeFailed ? 1 : HarvestExitStatus(end, interrupt.Signal(), budgetSpent, noContacts);
}

// Another live process working in `dir` refuses the command; a folder where no lock file can be
// made is left to the command's own checks of it.
bool DataDirFree(TDataDirLock& lock, const QString& dir) {
    // Only a lock held by another process refuses; failing to acquire it for another reason still
    // returns true, and the command then runs without a lock.
    if (lock.Acquire(dir) || !lock.Busy())
        return true;
    Print(stderr, QStringLiteral("kestrune-cli: ") + lock.RefusalText() + QLatin1Char('\n'));
    return false;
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
    if (options.Version) {
        Print(stdout, QStringLiteral("kestrune-cli ") + ProgramVersion() + QLatin1Char('\n'));
        return 0;
    }
    const TDataDirChoice dataDir = ChooseDataDir(options.DataDir);
    if (!dataDir.Problem.isEmpty()) {
        Print(stderr, QStringLiteral("kestrune-cli: ") + dataDir.Problem + QLatin1Char('\n'));
        return 2;
    }
    TAppSettings settings = TAppSettings::Load(dataDir.Dir);
    if (options.Workbook)
        settings.Workbook = true;
    if (options.OnlyWithGiven)
        settings.OnlyWith = options.OnlyWith;
    if (options.MinRatingGiven)
        settings.MinRating = options.MinRating;
    settings.ApplyProcessWide();

    // Held until the program ends: a second run, refresh or merge must not touch this one's files.
    TDataDirLock lock;
    if (options.MergeAsked()) {
        if (!DataDirFree(lock, QFileInfo(options.MergeOutput).absolutePath()))
            return 2;
        return RunMergeCommand(
            options, settings, [](const QString& line) { Print(stdout, line + QLatin1Char('\n')); },
            [](const QString& line) { Print(stderr, line + QLatin1Char('\n')); });
    }

    if (options.HarvestAsked || options.Resume) {
        if (const QString problem = DataDirProblem(settings.DataDir); !problem.isEmpty()) {
            Print(stderr, QStringLiteral("kestrune-cli: ") + problem + QLatin1Char('\n'));
            return 2;
        }
        // Before the interrupted run is looked at: --resume and --discard-interrupted must never
        // take a live run's state for an interrupted one.
        if (!DataDirFree(lock, settings.DataDir))
            return 2;
        HarvestSettings harvest;
        if (!PrepareCliHarvest(options, settings.DataDir, harvest, error)) {
            Print(stderr, QStringLiteral("kestrune-cli: ") + error + QLatin1Char('\n'));
            return 2;
        }
        if (!harvest.Resume)
            TakeOutputSettings(settings, harvest);
        return Harvest(options, harvest, settings);
    }

    if ((options.RefreshCities || options.RefreshRubrics) && !DataDirFree(lock, settings.DataDir))
        return 2;
    THeadlessLists views;
    views.OnLine = [](const QString& line) { Print(stdout, line + QLatin1Char('\n')); };
    return RunCliCommands(options, settings, views);
}
