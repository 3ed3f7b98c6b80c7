// bench_merge: kestrune-cli --merge of large tables in a child process, its wall time and peak
// resident memory. The inputs are tables of this program written by its own writer: firms of
// harvest-like rows, each firm in several tables (as cities merged from runs that overlap), some of
// its later rows bringing site e-mails its first one lacks, in two column sets and both line ends.

#include "common/uLib.h"
#include "records/uResultTables.h"
#include "uBenchChild.h"
#include "uBenchFlags.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char* const kUsage =
    "usage: bench_merge [--firms N] [--rows R] [--tables T] [--runs K] [--no-workbook] [--against PATH]\n"
    "  kestrune-cli --merge OUT.csv IN.csv... in a child process: wall time and peak memory.\n"
    "  --firms N       distinct firms in all the inputs (default 299093)\n"
    "  --rows R        rows of all the inputs together (default 1200000)\n"
    "  --tables T      input tables the rows are spread over (default 4)\n"
    "  --runs K        merges in a row, each reported, then their median (default 1)\n"
    "  --no-workbook   the merged table without the workbook beside it\n"
    "  --against PATH  after each run, the same merge by another build of kestrune-cli; the\n"
    "                  medians of both and their ratios, measured in one run\n";

// Text of about `length` characters from `seed`, Cyrillic words as a card's cells hold them.
QString Words(quint64 seed, int length) {
    static const QStringList words = {"ремонт",   "кафе",    "доставка", "улица",  "часов",  "оплата",
                                      "картой",   "детский", "центр",    "салон",  "услуги", "Wi-Fi",
                                      "парковка", "скидки",  "обеды",    "напитки"};
    QString text;
    while (text.size() < length) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += words[qsizetype((seed >> 33) % quint64(words.size()))];
    }
    return text;
}

// Firm `firm` as its `occurrence`-th row among the inputs shows it.
TRecord FirmRecord(int firm, int occurrence) {
    const quint64 s = quint64(firm) * 2654435761ull;
    const QString n = QString::number(firm);
    TRecord r;
    r[Column::ID] = QString::number(70000001000000000ll + qint64(firm) * 7919);
    r[Column::OrgName] = QStringLiteral("ООО «") + Words(s, 14) + QStringLiteral("» ") + n;
    r[Column::FirmDescr] = Words(s + 1, 20);
    r[Column::MainCat] = Words(s + 2, 12);
    r[Column::Cats] = Words(s + 3, 60);
    r[Column::Latitude] = QStringLiteral("55.%1").arg(firm % 100000, 5, 10, QLatin1Char('0'));
    r[Column::Longitude] = QStringLiteral("37.%1").arg((firm * 7) % 100000, 5, 10, QLatin1Char('0'));
    r[Column::StreetAddress] =
        QStringLiteral("улица ") + Words(s + 4, 10) + QStringLiteral(", ") + QString::number(firm % 200 + 1);
    r[Column::AddressNote] = firm % 3 == 0 ? QStringLiteral("2 этаж") : QString();
    r[Column::AddressLocality] = QStringLiteral("Москва");
    r[Column::Telephone] = QStringLiteral("+7-9%1 | +7 (495) %2").arg(firm % 1000000000).arg(firm % 10000000);
    r[Column::FaxNumber] = firm % 5 == 0 ? QStringLiteral("+7 (495) %1").arg(firm % 1000000) : QString();
    r[Column::Url] = QStringLiteral("http://firm%1.ru").arg(firm);
    r[Column::Email] = QStringLiteral("info@firm%1.ru").arg(firm);
    // The first row lacks what a later run found on the firm's site.
    r[Column::EmailFromSite] =
        occurrence > 0 && firm % 3 == 0 ? QStringLiteral("sales@firm%1.ru").arg(firm) : QString();
    r[Column::InnFromSite] = occurrence > 0 && firm % 4 == 0 ? QStringLiteral("7707083893") : QString();
    r[Column::Paymethods] = Words(s + 5, 30);
    r[Column::Schedule] = QStringLiteral("Пн-Пт: 09:00-21:00, Сб: 10:00-18:00, ") + Words(s + 6, 60);
    r[Column::Services] = Words(s + 7, 150);
    r[Column::Filcount] = QString::number(firm % 40 + 1);
    r[Column::FirmType] = QStringLiteral("Розница");
    r[Column::ZIP] = QString::number(101000 + firm % 9000);
    r[Column::Created] = QStringLiteral("12.03.2015");
    r[Column::Updated] = QStringLiteral("01.02.2020");
    return r;
}

// Writes the inputs; false when a file cannot be written.
bool WriteInputs(const QString& dir, int firms, qint64 rows, int tables, QStringList& paths) {
    std::vector<int> seen(size_t(firms), 0);
    const qint64 perTable = (rows + tables - 1) / tables;
    qint64 written = 0;
    for (int t = 0; t < tables && written < rows; ++t) {
        // Two column sets and both kinds of table, as final tables and current.csv of other runs.
        const TTableOptions options = t % 2 == 0 ? TTableOptions{} : TTableOptions{true, true, true};
        const TTableKind kind = t % 4 < 2 ? TTableKind::Final : TTableKind::Current;
        const QByteArray lineEnd = kind == TTableKind::Final ? "\r\n" : "\n";
        const QString path = QDir(dir).filePath(QStringLiteral("part%1.csv").arg(t + 1));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QStringList header = TableHeader(options);
        const QList<TFormulaGuard> guards = FormulaGuards(header);
        QByteArray chunk = ToLegacy(HeaderLine(header)) + lineEnd;
        for (qint64 i = 0; i < perTable && written < rows; ++i, ++written) {
            const int firm = int(written % firms);
            TColumnStore store;
            store.AppendRecord(FirmRecord(firm, seen[size_t(firm)]++));
            chunk += ToLegacy(TableLine(TableCells(store, 0, options, kind), guards)) + lineEnd;
            if (chunk.size() > (1 << 20)) {
                if (f.write(chunk) != chunk.size())
                    return false;
                chunk.clear();
            }
        }
        if (f.write(chunk) != chunk.size())
            return false;
        paths << path;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TFlags flags(app.arguments(),
                        {"--firms", "--rows", "--tables", "--runs", "--no-workbook", "--against"});
    const int firms = flags.Number("--firms", 299093);
    const int rows = flags.Number("--rows", 1200000);
    const int tables = flags.Number("--tables", 4);
    const int runs = flags.Number("--runs", 1);
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_merge: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestrune-cli"));
    const QString against = flags.Text("--against");
    for (const QString& program : {cli, against})
        if (!program.isEmpty() && !QFile::exists(program)) {
            std::fprintf(stderr, "bench_merge: %s does not exist\n", qPrintable(program));
            return 2;
        }

    QTemporaryDir data;
    QSettings ini(QDir(data.path()).filePath(QStringLiteral("kestrune.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("output/Workbook"), !flags.Has("--no-workbook"));
    ini.sync();
    QStringList inputs;
    if (ini.status() != QSettings::NoError || !WriteInputs(data.path(), firms, rows, tables, inputs)) {
        std::fprintf(stderr, "bench_merge: the input tables could not be written\n");
        return 1;
    }
    qint64 inputBytes = 0;
    for (const QString& path : inputs)
        inputBytes += QFileInfo(path).size();
    std::printf("kestrune-cli --merge: %d rows of %d firms in %d tables, %.1f MiB%s\n", rows, firms,
                int(inputs.size()), double(inputBytes) / (1 << 20),
                flags.Has("--no-workbook") ? ", no workbook" : ", with the workbook");

    const QString out = QDir(data.path()).filePath(QStringLiteral("merged.csv"));
    const QStringList args = QStringList{"--data-dir", data.path(), "--merge", out} + inputs;
    std::vector<double> walls[2], peaks[2];
    auto merge = [&](const QString& program, int which, const char* label, int run) {
        QFile::remove(out);
        const bench::TChildRun r = bench::RunChild(program, args);
        // One line a firm under the header: the merge kept each once.
        qint64 lines = 0;
        QFile f(out);
        if (f.open(QIODevice::ReadOnly))
            while (!f.atEnd())
                lines += f.read(1 << 20).count('\n');
        std::printf("run %d%s: exit %d, wall %.2f s, CPU %.2f s, peak RSS %.1f MiB, rows written %lld\n",
                    run + 1, label, r.Status, r.WallSeconds, r.CpuSeconds, r.PeakRssMiB, lines - 1);
        std::fflush(stdout);
        walls[which].push_back(r.WallSeconds);
        peaks[which].push_back(r.PeakRssMiB);
        return r.Status == 0 && lines - 1 >= firms;
    };
    const QString ours = QDir(data.path()).filePath(QStringLiteral("merged-ours.csv"));
    for (int i = 0; i < runs; ++i) {
        if (!merge(cli, 0, "", i)) {
            std::fprintf(stderr, "bench_merge: kestrune-cli failed\n");
            return 1;
        }
        if (against.isEmpty())
            continue;
        QFile::remove(ours);
        QFile::rename(out, ours);
        if (!merge(against, 1, ", against", i)) {
            std::fprintf(stderr, "bench_merge: %s failed\n", qPrintable(against));
            return 1;
        }
        QFile a(ours), b(out);
        bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.size() == b.size();
        while (same && !a.atEnd())
            same = a.read(1 << 20) == b.read(1 << 20);
        std::printf("run %d: the two merged tables are %s\n", i + 1,
                    same ? "the same, byte for byte" : "DIFFERENT");
    }
    std::printf("median of %d: wall %.2f s, peak RSS %.1f MiB\n", runs, bench::Median(walls[0]),
                bench::Median(peaks[0]));
    if (!against.isEmpty()) {
        std::printf("against, median of %d: wall %.2f s, peak RSS %.1f MiB\n", runs, bench::Median(walls[1]),
                    bench::Median(peaks[1]));
        std::printf("this build / against: wall %.3f, peak RSS %.3f\n",
                    bench::Median(walls[0]) / bench::Median(walls[1]),
                    bench::Median(peaks[0]) / bench::Median(peaks[1]));
    }
    return 0;
}
