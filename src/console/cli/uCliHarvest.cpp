#include "console/cli/uCliHarvest.h"

#include "common/uLib.h"
#include "common/uTextFile.h"
#include "console/shared/uSelectionLists.h"
#include "records/uTableReader.h"
#include "runstate/uInterruptedRun.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <memory>

namespace {

const QString kFiveSpaces = QStringLiteral("     ");

// `rubrics` picks the kind of line compared, rubric lines or the others, so a group and a rubric
// of the same name are not confused.
QList<qsizetype> LinesEqualTo(const QStringList& lines, const QString& text, bool rubrics) {
    QList<qsizetype> found;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (IsRubricLine(lines[i]) == rubrics && SameTextCI(lines[i], text))
            found << i;
    return found;
}

// Every line that the text selects (a rubric may stand under two groups).
QList<qsizetype> RubricLinesFor(const QStringList& lines, const QString& text) {
    // Text that already has the form of a rubric line is compared with rubric lines only. A bare
    // name is tried as a rubric first, with the five spaces put in front, and as a group line only
    // if no rubric matches; a rubric therefore wins over a group of the same name.
    if (IsRubricLine(text))
        return LinesEqualTo(lines, text, true);
    const QList<qsizetype> rubric = LinesEqualTo(lines, kFiveSpaces + text, true);
    return rubric.isEmpty() ? LinesEqualTo(lines, text, false) : rubric;
}

// The options of a harvest that are not its selection.
void TakeHarvestOptions(const TCliOptions& options, HarvestSettings& s) {
    s.RetrieveZIP = options.RetrieveZIP;
    s.RetrieveINNFromSite = options.RetrieveINNFromSite;
    // Asking for the INN from the site switches the e-mail on too, even when that option was not
    // given.
    s.RetrieveEmailFromSite = options.RetrieveEmailFromSite || options.RetrieveINNFromSite;
    s.PageLimit = options.PageLimit;
}

bool ReadList(const QString& dataDir, const QString& name, const QString& refresh, QStringList& lines,
              QString& error) {
    const QString path = QDir(dataDir).filePath(name);
    if (!QFileInfo::exists(path)) {
        // %2 stands twice in the message and one argument fills both, so the suggested command
        // names the folder that was searched.
        error = QStringLiteral("нет файла %1 в папке %2; обновите список: kestrune-cli %3 --data-dir %2")
                    .arg(name, QDir::toNativeSeparators(dataDir), refresh);
        return false;
    }
    if (!ReadTextFile(path, lines)) {
        error = QStringLiteral("не удалось прочитать ") + QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

} // namespace

// Works on a local copy and assigns `settings` only at the end, so a failed call leaves the
// caller's value as it was.
bool MakeHarvestSettings(const TCliOptions& options, const QStringList& cityLines,
                         const QStringList& rubricLines, HarvestSettings& settings, QString& error) {
    HarvestSettings s;
    s.Mode = options.Queries.isEmpty() ? THarvestMode::Rubrics : THarvestMode::Queries;

    const QList<TListEntry> cities = CityEntriesFromLines(cityLines);
    // Cities are flagged by index rather than appended as named. The result keeps the order of the
    // file and holds no entry twice: asking for B, A and B again from a file with A, B, C gives A,
    // B.
    QList<bool> citySelected(cities.size(), false);
    for (const QString& name : options.Cities) {
        bool found = false;
        for (qsizetype i = 0; i < cities.size(); ++i) {
            // The search goes on after a match, so every entry with that name is selected.
            if (SameTextCI(cities[i].Text, name)) {
                citySelected[i] = true;
                found = true;
            }
        }
        if (!found) {
            error = QStringLiteral("город \"%1\" не найден в cities.txt").arg(name);
            return false;
        }
    }
    for (qsizetype i = 0; i < cities.size(); ++i)
        if (citySelected[i])
            s.Cities.append({cities[i].Text, cities[i].Value});

    if (s.Mode == THarvestMode::Rubrics) {
        // With AllRubrics every flag starts as true; rubrics named besides it add nothing but must
        // still exist in the list.
        QList<bool> rubricSelected(rubricLines.size(), options.AllRubrics);
        for (const QString& text : options.Rubrics) {
            const QList<qsizetype> found = RubricLinesFor(rubricLines, text);
            if (found.isEmpty()) {
                error = QStringLiteral("рубрика \"%1\" не найдена в categories.txt").arg(text);
                return false;
            }
            for (const qsizetype i : found)
                rubricSelected[i] = true;
        }
        for (qsizetype i = 0; i < rubricLines.size(); ++i)
            if (rubricSelected[i])
                s.RubricLines << rubricLines[i];
        if (s.RubricLines.isEmpty()) {
            error = QStringLiteral("в categories.txt нет ни одной рубрики");
            return false;
        }
        // Each line is taken at most once, so equal sizes mean that all were selected, also when
        // they were named one by one.
        s.AllRubricsSelected = s.RubricLines.size() == rubricLines.size();
    } else {
        s.Queries = options.Queries;
    }

    TakeHarvestOptions(options, s);
    settings = s;
    return true;
}

bool LoadHarvestSettings(const TCliOptions& options, const QString& dataDir, HarvestSettings& settings,
                         QString& error) {
    if (!options.IdsFile.isEmpty()) {
        QStringList lines;
        const QString path = QDir::toNativeSeparators(options.IdsFile);
        if (!QFileInfo(options.IdsFile).isFile() || !ReadTextFile(options.IdsFile, lines)) {
            error = QStringLiteral("не удалось прочитать файл ID ") + path;
            return false;
        }
        HarvestSettings s;
        s.Mode = THarvestMode::FirmIds;
        // A table of ours gives the firms of its ID column: an earlier harvest loaded again, say
        // to fill the columns its version did not write.
        TTableText table;
        QString notTable;
        if (ReadTableFile(options.IdsFile, table, notTable)) {
            lines.clear();
            for (const QStringList& row : table.Rows)
                lines << row.value(0);
        }
        if (!ParseFirmIdLines(lines, s.FirmIds, error)) {
            error = path + QStringLiteral(": ") + error;
            return false;
        }
        TakeHarvestOptions(options, s);
        settings = s;
        return true;
    }
    QStringList cityLines, rubricLines;
    if (!ReadList(dataDir, QStringLiteral("cities.txt"), QStringLiteral("--refresh-cities"), cityLines,
                  error))
        return false;
    if (options.Queries.isEmpty() && !ReadList(dataDir, QStringLiteral("categories.txt"),
                                               QStringLiteral("--refresh-rubrics"), rubricLines, error))
        return false;
    return MakeHarvestSettings(options, cityLines, rubricLines, settings, error);
}

bool PrepareCliHarvest(const TCliOptions& options, const QString& dataDir, HarvestSettings& settings,
                       QString& error) {
    const QString dir = QDir::toNativeSeparators(dataDir);
    if (options.Resume) {
        if (!InterruptedRunExists(dataDir)) {
            error = QStringLiteral("в папке %1 нет прерванного сбора (файла run.ini)").arg(dir);
            return false;
        }
        TRunState state;
        if (!ReadRunState(dataDir, state, error) || !CheckResumedSelection(dataDir, state.Settings, error))
            return false;
        // Checked here as well as by the job, so that a table that does not fit is a usage error
        // named before anything starts.
        TColumnStore records;
        if (!ReadRecordsOfRun(dataDir, state, records, error))
            return false;
        settings = state.Settings;
        settings.Resume = true;
        return true;
    }
    if (!LoadHarvestSettings(options, dataDir, settings, error))
        return false;
    if (!InterruptedRunExists(dataDir))
        return true;
    if (options.DiscardInterrupted) {
        if (!RemoveRunState(dataDir)) {
            error = QStringLiteral("не удалось удалить ") + QDir::toNativeSeparators(RunStatePath(dataDir));
            return false;
        }
        return true;
    }
    // A new run would overwrite current.csv, the only copy of what the interrupted one collected.
    const TInterruptedRunSummary summary = SummariseInterruptedRun(dataDir);
    const QString cities = summary.Cities.isEmpty() ? QString()
                                                    : QStringLiteral(" (города: %1; собрано организаций: %2)")
                                                          .arg(summary.Cities)
                                                          .arg(summary.Records);
    error = QStringLiteral("в папке %1 остался прерванный сбор%2: продолжите его с --resume "
                           "или начните новый с --discard-interrupted")
                .arg(dir, cities);
    return false;
}

TRunEnd RunHarvestJob(const HarvestSettings& settings, const TAppSettings& app, THeadlessConsole& console,
                      const TTimings& timings, const std::function<void(TScraper&)>& prepare) {
    // Kept rather than self-freeing, so that its outcome can be read after its thread ended.
    auto job = std::make_unique<TScraper>(app, timings);
    job->SetFreeOnTerminate(false);
    job->SetSettings(settings);
    if (prepare)
        prepare(*job);
    QEventLoop loop;
    QObject::connect(job.get(), &QThread::finished, &loop, &QEventLoop::quit);
    console.StartJob(job.get());
    loop.exec();
    job->wait();
    return job->RunEnd();
}

int HarvestExitStatus(TRunEnd end, int stopSignal, bool budgetSpent, bool noContacts) {
    switch (end) {
    case TRunEnd::Complete:
        return noContacts ? 3 : 0;
    case TRunEnd::GaveUpSome:
        return 3;
    case TRunEnd::Stopped:
        return stopSignal > 0 ? 128 + stopSignal : budgetSpent ? 3 : 1;
    default:
        return 1;
    }
}

QString ProgressLine(const THeadlessConsole& console) {
    const TRunStatus status = console.Status();
    return status.Running ? ProgressLineText(status) : QString();
}
