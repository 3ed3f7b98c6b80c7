#include "runstate/uInterruptedRun.h"

#include "common/uSafeFile.h"
#include "common/uTextFile.h"
#include "records/uTableMerge.h"
#include "records/uTableReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <functional>
#include <map>

namespace {

const QString kRun = QStringLiteral("Run");
const QString kCities = QStringLiteral("Cities");
const QString kRubrics = QStringLiteral("Rubrics");
const QString kQueries = QStringLiteral("Queries");
const QString kFirmIds = QStringLiteral("FirmIds");
const QString kMapWindows = QStringLiteral("MapWindows");

// Values are list lines and names: only a backslash and line breaks need a form of their own.
QString Escape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString Unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == u'n' ? QChar(u'\n') : next == u'r' ? QChar(u'\r') : next;
    }
    return out;
}

QString Flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The lines of one section, numbered from 1 so that their order survives hand editing.
void AppendList(QStringList& lines, const QString& section, const QStringList& values) {
    lines << QLatin1Char('[') + section + QLatin1Char(']');
    for (qsizetype i = 0; i < values.size(); ++i)
        lines << QString::number(i + 1) + QLatin1Char('=') + Escape(values[i]);
}

// Sections of name=value lines; values keep their spaces (rubric lines begin with five).
using TSections = std::map<QString, std::map<QString, QString>>;

bool ParseSections(const QStringList& lines, TSections& sections, QString& error) {
    QString section;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.trimmed().endsWith(QLatin1Char(']'))) {
                error = QStringLiteral("строка %1: нет \"]\" в заголовке раздела").arg(i + 1);
                return false;
            }
            section = line.trimmed().mid(1).chopped(1).trimmed();
            sections[section];
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || section.isEmpty()) {
            error = QStringLiteral("строка %1: ожидалось имя=значение в разделе").arg(i + 1);
            return false;
        }
        sections[section][line.left(eq).trimmed()] = Unescape(line.mid(eq + 1));
    }
    return true;
}

// The values of a numbered section in number order; a gap ends the list as hand editing left it.
bool NumberedList(const TSections& sections, const QString& section, QStringList& values, QString& error) {
    values.clear();
    const auto s = sections.find(section);
    if (s == sections.end())
        return true;
    for (int n = 1;; ++n) {
        const auto v = s->second.find(QString::number(n));
        if (v == s->second.end())
            break;
        values << v->second;
    }
    if (qsizetype(s->second.size()) != values.size()) {
        error = QStringLiteral("в разделе [%1] строки должны быть пронумерованы подряд с 1").arg(section);
        return false;
    }
    return true;
}

bool Number(const std::map<QString, QString>& run, const char* key, int minimum, int maximum, int& value,
            QString& error) {
    const auto v = run.find(QString::fromLatin1(key));
    bool ok = false;
    if (v != run.end())
        value = v->second.trimmed().toInt(&ok);
    if (!ok || value < minimum || value > maximum) {
        error = QStringLiteral("в разделе [Run] нет числа %1 от %2 до %3")
                    .arg(QLatin1String(key))
                    .arg(minimum)
                    .arg(maximum);
        return false;
    }
    return true;
}

bool Switch(const std::map<QString, QString>& run, const char* key, bool& value, QString& error) {
    int n = 0;
    if (!Number(run, key, 0, 1, n, error))
        return false;
    value = n == 1;
    return true;
}

// The lead columns and filters; a run.ini written before them has neither, and its tables have
// none of those columns.
bool ReadLeadOptions(const std::map<QString, QString>& run, HarvestSettings& s, QString& error) {
    if (run.count(QStringLiteral("ExtraColumns")) && !Switch(run, "ExtraColumns", s.ExtraColumns, error))
        return false;
    if (const auto v = run.find(QStringLiteral("OnlyWith")); v != run.end()) {
        QString why;
        if (!ParseLeadKinds(v->second, s.LeadFilter.OnlyWith, why)) {
            error = QStringLiteral("OnlyWith в разделе [Run]: ") + why;
            return false;
        }
    }
    if (const auto v = run.find(QStringLiteral("MinRating"));
        v != run.end() && !v->second.trimmed().isEmpty() &&
        !ParseMinRating(v->second, s.LeadFilter.MinRating)) {
        error = QStringLiteral("в разделе [Run] MinRating не число от 0 до 5");
        return false;
    }
    return true;
}

} // namespace

QString RunStateFileName() {
    return QStringLiteral("run.ini");
}

QString RunStatePath(const QString& dataDir) {
    return QDir(dataDir).filePath(RunStateFileName());
}

bool InterruptedRunExists(const QString& dataDir) {
    return QFileInfo::exists(RunStatePath(dataDir));
}

QByteArray RunStateBytes(const TRunState& state) {
    const HarvestSettings& s = state.Settings;
    QStringList lines = {
        QStringLiteral("; Прерванный сбор: его выбор и настройки. Удаляется, когда сбор завершён."),
        QLatin1Char('[') + kRun + QLatin1Char(']'),
        QStringLiteral("StartTick=%1").arg(state.StartTick),
        QStringLiteral("RunId=") + Escape(state.RunId),
        QStringLiteral("TableOf=") + Escape(state.TableOf),
        QStringLiteral("Mode=%1").arg(int(s.Mode)),
        QStringLiteral("FromRubricBank=") + Flag(s.FromRubricBank),
        QStringLiteral("AllRubricsSelected=") + Flag(s.AllRubricsSelected),
        QStringLiteral("RetrieveZIP=") + Flag(s.RetrieveZIP),
        QStringLiteral("RetrieveEmailFromSite=") + Flag(s.RetrieveEmailFromSite),
        QStringLiteral("RetrieveINNFromSite=") + Flag(s.RetrieveINNFromSite),
        QStringLiteral("PageLimit=%1").arg(s.PageLimit),
        QStringLiteral("ExtraColumns=") + Flag(s.ExtraColumns),
    };
    if (!s.LeadFilter.OnlyWith.isEmpty())
        lines << QStringLiteral("OnlyWith=") + s.LeadFilter.OnlyWith.join(QLatin1Char(','));
    if (s.LeadFilter.HasMinRating())
        lines << QStringLiteral("MinRating=") + MinRatingText(s.LeadFilter);
    if (!state.FinalTable.isEmpty())
        lines << QStringLiteral("FinalTable=") + state.FinalTable;
    if (state.OnApi30)
        lines << QStringLiteral("CatalogApi=3.0");
    // A city as its line of cities.txt: the name, "=" and the value.
    QStringList cities;
    for (const TCityChoice& city : s.Cities)
        cities << city.Name + QLatin1Char('=') + city.Value;
    AppendList(lines, kCities, cities);
    AppendList(lines, kRubrics, s.RubricLines);
    AppendList(lines, kQueries, s.Queries);
    if (!s.FirmIds.isEmpty())
        AppendList(lines, kFirmIds, s.FirmIds);
    if (!state.MapWindows.isEmpty())
        AppendList(lines, kMapWindows, state.MapWindows);
    // UTF-8 rather than the legacy code page: a query that the code page cannot hold must come
    // back as it was typed. The byte-order mark lets every reader of ours tell.
    return EncodeTextLines(lines, QStringLiteral("\r\n"), TTextEncoding::Utf8);
}

bool ParseRunState(const QByteArray& bytes, TRunState& state, QString& error) {
    TSections sections;
    if (!ParseSections(SplitTextLines(DecodeUtf8TextBytes(bytes)), sections, error))
        return false;
    const auto runSection = sections.find(kRun);
    if (runSection == sections.end()) {
        error = QStringLiteral("нет раздела [Run]");
        return false;
    }
    const auto& run = runSection->second;
    TRunState st;
    HarvestSettings& s = st.Settings;
    int tick = 0;
    const auto tickValue = run.find(QStringLiteral("StartTick"));
    bool tickOk = false;
    if (tickValue != run.end())
        tick = tickValue->second.trimmed().toInt(&tickOk);
    if (!tickOk) {
        error = QStringLiteral("в разделе [Run] нет числа StartTick");
        return false;
    }
    st.StartTick = tick;
    for (const auto& [key, field] :
         {std::pair{QStringLiteral("RunId"), &st.RunId}, std::pair{QStringLiteral("TableOf"), &st.TableOf}})
        if (const auto v = run.find(key); v != run.end())
            *field = v->second.trimmed();
    if (const auto finalTable = run.find(QStringLiteral("FinalTable")); finalTable != run.end()) {
        st.FinalTable = finalTable->second.trimmed();
        // A name in the data directory, never a path: a resume may write the table under it.
        int32_t tick = 0;
        if (!st.FinalTable.isEmpty() && !FinalTableTick(st.FinalTable, tick)) {
            error =
                QStringLiteral("FinalTable не имя итоговой таблицы (dataN.csv): ") + st.FinalTable.left(80);
            return false;
        }
    }
    if (const auto api = run.find(QStringLiteral("CatalogApi")); api != run.end()) {
        const QString value = api->second.trimmed();
        if (value != QLatin1String("2.0") && value != QLatin1String("3.0")) {
            error = QStringLiteral("CatalogApi не 2.0 и не 3.0: ") + value.left(20);
            return false;
        }
        st.OnApi30 = value == QLatin1String("3.0");
    }
    int mode = 0;
    if (!Number(run, "Mode", 0, 2, mode, error) || !Switch(run, "FromRubricBank", s.FromRubricBank, error) ||
        !Switch(run, "AllRubricsSelected", s.AllRubricsSelected, error) ||
        !Switch(run, "RetrieveZIP", s.RetrieveZIP, error) ||
        !Switch(run, "RetrieveEmailFromSite", s.RetrieveEmailFromSite, error) ||
        !Switch(run, "RetrieveINNFromSite", s.RetrieveINNFromSite, error) ||
        !Number(run, "PageLimit", 1, 100, s.PageLimit, error) || !ReadLeadOptions(run, s, error))
        return false;
    s.Mode = THarvestMode(mode);
    QStringList cities;
    if (!NumberedList(sections, kCities, cities, error) ||
        !NumberedList(sections, kRubrics, s.RubricLines, error) ||
        !NumberedList(sections, kQueries, s.Queries, error) ||
        !NumberedList(sections, kFirmIds, s.FirmIds, error) ||
        !NumberedList(sections, kMapWindows, st.MapWindows, error))
        return false;
    for (const QString& city : cities) {
        const qsizetype eq = city.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            error = QStringLiteral("город без \"=\" между названием и значением: ") + city;
            return false;
        }
        s.Cities.append({city.left(eq), city.mid(eq + 1)});
    }
    if (s.Mode == THarvestMode::FirmIds) {
        if (s.FirmIds.isEmpty()) {
            error = QStringLiteral("сбор по списку ID без ID");
            return false;
        }
    } else if (s.Cities.isEmpty()) {
        error = QStringLiteral("не указан ни один город");
        return false;
    }
    if (s.Mode == THarvestMode::Rubrics && s.RubricLines.isEmpty()) {
        error = QStringLiteral("сбор по рубрикам без рубрик");
        return false;
    }
    if (s.Mode == THarvestMode::Queries && s.Queries.isEmpty()) {
        error = QStringLiteral("сбор по запросам без запросов");
        return false;
    }
    state = st;
    return true;
}

bool CheckResumedSelection(const QString& dataDir, const HarvestSettings& settings, QString& error) {
    // Lines of a list file, or none when there is no such file (nothing to check against then).
    auto listLines = [&](const char* name, QStringList& lines) {
        return ReadTextFile(QDir(dataDir).filePath(QString::fromLatin1(name)), lines);
    };
    auto refuse = [&](const QString& what, const QString& text, const char* list) {
        error = QStringLiteral("прерванный сбор не продолжить: %1 \"%2\" из run.ini нет в %3")
                    .arg(what, text, QLatin1String(list));
        return false;
    };
    QStringList lines;
    if (!settings.Cities.isEmpty() && listLines("cities.txt", lines)) {
        QStringList names;
        for (const QString& line : lines)
            names << line.section(QLatin1Char('='), 0, 0);
        for (const TCityChoice& city : settings.Cities)
            if (!names.contains(city.Name, Qt::CaseInsensitive))
                return refuse(QStringLiteral("города"), city.Name, "cities.txt");
    }
    // Every rubric of a city's rubricator is taken for "all", whatever lines the list had then.
    const bool linesMatter = !settings.AllRubricsSelected || settings.FromRubricBank;
    if (settings.Mode == THarvestMode::Rubrics && linesMatter && listLines("categories.txt", lines))
        for (const QString& rubric : settings.RubricLines)
            if (!lines.contains(rubric, Qt::CaseInsensitive))
                return refuse(QStringLiteral("рубрики"), rubric, "categories.txt");
    return true;
}

QString MapSplitKey(const QString& cityValue, const QString& listKey) {
    return cityValue + QLatin1Char('|') + listKey;
}

QString MapSplitEntry(const TCatalogRequest& list, const QString& splitState) {
    return RequestText(list) + QLatin1Char('\t') + splitState;
}

bool ParseMapSplitEntry(const QString& entry, std::optional<TCatalogRequest>& list, QString& splitState,
                        QString& problem) {
    list.reset();
    const qsizetype tab = entry.indexOf(QLatin1Char('\t'));
    if (tab < 0) {
        splitState = entry;
        return true;
    }
    list = ParseRequestText(entry.left(tab), &problem);
    if (!list)
        return false;
    if ((list->Kind != TRequestKind::RubricList && list->Kind != TRequestKind::FirmSearch) ||
        list->Page != 1 || list->Area.Kind != TAreaKind::None || list->PageSize < 1) {
        problem = QStringLiteral("запрос не первой страницы списка");
        return false;
    }
    splitState = entry.mid(tab + 1);
    return true;
}

QString MapSplitState(const TRunState& state, const QString& key) {
    const QString prefix = key + QLatin1Char('\t');
    for (const QString& entry : state.MapWindows)
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    return {};
}

void SetMapSplitState(TRunState& state, const QString& key, const QString& splitState) {
    const QString prefix = key + QLatin1Char('\t');
    for (QString& entry : state.MapWindows)
        if (entry.startsWith(prefix)) {
            entry = prefix + splitState;
            return;
        }
    state.MapWindows << prefix + splitState;
}

bool ReadRunState(const QString& dataDir, TRunState& state, QString& error) {
    const QString path = RunStatePath(dataDir);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("не удалось прочитать %1: %2")
                    .arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    if (!ParseRunState(f.readAll(), state, error)) {
        error = QStringLiteral("файл %1 повреждён: %2").arg(QDir::toNativeSeparators(path), error);
        return false;
    }
    return true;
}

void WriteRunState(const QString& dataDir, const TRunState& state) {
    WriteFileReplacing(RunStatePath(dataDir), RunStateBytes(state));
}

bool RemoveRunState(const QString& dataDir) {
    // What a filter dropped belongs to the run: without run.ini nothing reads it.
    QFile::remove(QDir(dataDir).filePath(FilteredFirmsFileName()));
    const QString path = RunStatePath(dataDir);
    return QFile::remove(path) || !QFileInfo::exists(path);
}

QString FilteredFirmsFileName() {
    return QStringLiteral("filtered.txt");
}

QStringList ReadFilteredFirms(const QString& dataDir, const QString& runId) {
    QFile file(QDir(dataDir).filePath(FilteredFirmsFileName()));
    if (runId.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // An append cut short by a kill leaves part of an id: only whole lines count.
    bytes.truncate(bytes.lastIndexOf('\n') + 1);
    QStringList lines = QString::fromLatin1(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || lines.takeFirst() != QStringLiteral("RunId=") + runId)
        return {};
    return lines;
}

void SaveFilteredFirms(const QString& dataDir, const QString& runId, const QStringList& ids, bool fresh) {
    QByteArray bytes;
    if (fresh)
        bytes += "RunId=" + runId.toLatin1() + '\n';
    for (const QString& id : ids)
        bytes += id.toLatin1() + '\n';
    const QString path = QDir(dataDir).filePath(FilteredFirmsFileName());
    if (fresh) {
        WriteFileReplacing(path, bytes);
        return;
    }
    // One write: a kill leaves the lines before it whole.
    TSafeFile file(path, TSafeFile::TMode::Append);
    if (!file.Open() || file.write(bytes) != bytes.size() || !file.Commit())
        throw std::runtime_error(file.ErrorText().toStdString());
}

namespace {

// run.ini of the run `runId` read, changed by `change` and written back.
void ChangeRunState(const QString& dataDir, const QString& runId,
                    const std::function<void(TRunState&)>& change) {
    TRunState state;
    QString error;
    if (!ReadRunState(dataDir, state, error))
        throw std::runtime_error(error.toStdString());
    if (state.RunId != runId)
        throw std::runtime_error("в run.ini другой сбор");
    change(state);
    WriteRunState(dataDir, state);
}

} // namespace

void NoteFinalTable(const QString& dataDir, const QString& runId, const QString& fileName) {
    ChangeRunState(dataDir, runId, [&](TRunState& state) { state.FinalTable = fileName; });
}

void NoteApi30(const QString& dataDir, const QString& runId) {
    ChangeRunState(dataDir, runId, [](TRunState& state) { state.OnApi30 = true; });
}

bool IsFinalTableOfRun(const QString& dataDir, const QString& fileName, const TTableOptions& options,
                       const TColumnStore& records, TTableMerge& table, QString& why) {
    const QString path = QDir(dataDir).filePath(fileName);
    if (!QFileInfo(path).isFile()) {
        why = QStringLiteral("файла нет");
        return false;
    }
    // Kept as a merge keeps rows, the code page's bytes: a long run's table is large.
    TTableText header;
    bool begun = false;
    if (!ReadTableFileRows(
            path, header,
            [&](const TTableText& read, const QStringList& row) {
                if (!begun) {
                    table.BeginTable(read);
                    begun = true;
                }
                table.AddRow(row);
            },
            why))
        return false;
    if (header.Kind != TTableKind::Final || header.FileHeader != TableHeader(options)) {
        why = QStringLiteral("таблица других колонок");
        return false;
    }
    if (!begun)
        table.BeginTable(header);
    const TTextColumn& runIds = records[Column::ID];
    for (qsizetype i = 0; i < runIds.size(); ++i) {
        if (!IsBlankName(records[Column::OrgName].value(i)) && !table.Holds(QLatin1Char('\'') + runIds[i])) {
            why = QStringLiteral("в ней нет организации %1 из current.csv").arg(runIds[i]);
            return false;
        }
    }
    return true;
}

QStringList RemoveLeftoverTemporaryFiles(const QString& dataDir) {
    // TSafeFile's temporary names: the target, then ".PID-N.tmp".
    static const QRegularExpression leftover(QStringLiteral(
        "^(data-?\\d+\\.(csv|xlsx)|current\\.csv|run\\.ini|filtered\\.txt)\\.\\d+-\\d+\\.tmp$"));
    QStringList removed;
    const QDir dir(dataDir);
    for (const QString& name : dir.entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden))
        if (leftover.match(name).hasMatch() && QFile::remove(dir.filePath(name)))
            removed << name;
    return removed;
}

TTableOptions TableOptionsOf(const HarvestSettings& s) {
    TTableOptions o;
    o.EmailFromSites = s.RetrieveEmailFromSite;
    o.InnFromSites = s.RetrieveINNFromSite;
    o.PostalCodes = s.RetrieveZIP;
    o.ExtraColumns = s.ExtraColumns;
    return o;
}

QString RunCitiesText(const HarvestSettings& settings) {
    if (settings.Mode == THarvestMode::FirmIds && settings.Cities.isEmpty())
        return QStringLiteral("список ID");
    QStringList names;
    for (const TCityChoice& city : settings.Cities)
        names << city.Name;
    return names.join(QStringLiteral(", "));
}

bool ReadInterruptedRecords(const QString& dataDir, const TTableOptions& options, TColumnStore& store,
                            QString& error, TInterruptedTableExtent* extent) {
    store.Clear();
    if (extent)
        *extent = {};
    const QString path = QDir(dataDir).filePath(QStringLiteral("current.csv"));
    if (!QFileInfo::exists(path))
        return true; // stopped before its first save
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        error = QStringLiteral("прерванный сбор не продолжить, %1 не читается: не удалось открыть: %2")
                    .arg(shown, file.errorString());
        return false;
    }
    // Saves append whole rows in one write; a process killed inside that write may still leave
    // part of a row.
    const qsizetype whole = WholeLinesLength(bytes);
    const qint64 torn = whole > 0 ? bytes.size() - whole : 0;
    if (torn > 0)
        bytes.truncate(whole);
    TTableText table;
    QString why;
    if (!ReadTableBytes(bytes, table, why)) {
        error = QStringLiteral("прерванный сбор не продолжить, %1 не читается: %2").arg(shown, why);
        return false;
    }
    // An earlier version may have written fewer columns; the optional ones must be the run's.
    const QStringList header = TableHeader(options);
    if (table.Header != header) {
        error =
            QStringLiteral("прерванный сбор не продолжить: в %1 %2 колонок, а с настройками из run.ini их %3 "
                           "(таблица записана другим сбором)")
                .arg(shown)
                .arg(table.FileHeader.size())
                .arg(header.size());
        return false;
    }
    for (const QStringList& row : table.Rows)
        store.AppendRecord(RecordFromTableCells(row, options, table.Kind));
    // Rows of LF lines go on only after LF lines of today's columns: another table is written anew.
    if (extent && table.Kind == TTableKind::Current)
        *extent = {table.WrittenAsNow() ? bytes.size() : 0, torn};
    return true;
}

TInterruptedRunSummary SummariseInterruptedRun(const QString& dataDir) {
    TInterruptedRunSummary summary;
    TRunState state;
    if (!ReadRunState(dataDir, state, summary.Error))
        return summary;
    summary.Cities = RunCitiesText(state.Settings);
    TColumnStore records;
    ReadRecordsOfRun(dataDir, state, records, summary.Error);
    summary.Records = records.RecordCount();
    return summary;
}

QString NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool ReadRecordsOfRun(const QString& dataDir, const TRunState& state, TColumnStore& store, QString& error,
                      TInterruptedTableExtent* extent) {
    if (state.RunId.isEmpty()) {
        error = QStringLiteral("run.ini записан прежней версией программы: нельзя понять, какие строки "
                               "current.csv относятся к этому сбору. Начните сбор заново "
                               "(kestrune-cli --discard-interrupted, в окне: «СТАРТ» и отказ от "
                               "прерванного сбора)");
        return false;
    }
    if (!state.OwnsTable()) {
        // Stopped before its first save: what current.csv holds is an earlier run's.
        store.Clear();
        if (extent)
            *extent = {};
        return true;
    }
    return ReadInterruptedRecords(dataDir, TableOptionsOf(state.Settings), store, error, extent);
}
