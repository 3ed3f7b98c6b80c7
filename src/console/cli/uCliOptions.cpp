#include "console/cli/uCliOptions.h"

#include "console/shared/uDataDir.h"
#include "records/uLeadFilter.h"

namespace {

struct TCliOption {
    const char* Name;      // without the leading "--"
    const char* ValueName; // null for a switch
    const char* Help;
    // Stores the option; returns what is wrong with its value, or an empty text.
    QString (*Apply)(TCliOptions& options, const QString& value);
};

// One row per option; the usage text is made from the same rows.
const TCliOption kOptions[] = {
    {"help", nullptr, "показать эту справку",
     [](TCliOptions& o, const QString&) {
         o.Help = true;
         return QString();
     }},
    {"version", nullptr, "показать версию программы",
     [](TCliOptions& o, const QString&) {
         o.Version = true;
         return QString();
     }},
    {"data-dir", "DIR", "папка с файлами программы (без него - см. \"Папка данных\" ниже)",
     [](TCliOptions& o, const QString& v) {
         if (v.isEmpty())
             return QStringLiteral("пустое значение --data-dir");
         o.DataDir = v;
         return QString();
     }},
    {"refresh-cities", nullptr, "обновить список городов (cities.txt)",
     [](TCliOptions& o, const QString&) {
         o.RefreshCities = true;
         return QString();
     }},
    {"refresh-rubrics", nullptr, "обновить список рубрик (categories.txt)",
     [](TCliOptions& o, const QString&) {
         o.RefreshRubrics = true;
         return QString();
     }},
    {"city", "ГОРОД", "город сбора, как в cities.txt (можно несколько раз)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         if (v.isEmpty())
             return QStringLiteral("пустое значение --city");
         o.Cities << v;
         return QString();
     }},
    {"rubric", "РУБРИКА", "строка categories.txt или название рубрики/группы (можно несколько раз)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         if (v.trimmed().isEmpty())
             return QStringLiteral("пустое значение --rubric");
         o.Rubrics << v;
         return QString();
     }},
    {"all-rubrics", nullptr, "все строки categories.txt",
     [](TCliOptions& o, const QString&) {
         o.HarvestAsked = o.SelectionGiven = true;
         o.AllRubrics = true;
         return QString();
     }},
    {"query", "ЗАПРОС", "запрос или адрес вместо рубрик (можно несколько раз)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         if (v.isEmpty())
             return QStringLiteral("пустое значение --query");
         o.Queries << v;
         return QString();
     }},
    {"ids", "FILE", "загрузить организации по списку ID (файл lost-N.csv или по ID в строке) вместо городов",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         if (v.isEmpty())
             return QStringLiteral("пустое значение --ids");
         o.IdsFile = v;
         return QString();
     }},
    {"zip", nullptr, "извлекать почтовые индексы",
     [](TCliOptions& o, const QString&) {
         o.HarvestAsked = o.SelectionGiven = true;
         o.RetrieveZIP = true;
         return QString();
     }},
    {"emails", nullptr, "извлекать электронную почту с сайтов компаний",
     [](TCliOptions& o, const QString&) {
         o.HarvestAsked = o.SelectionGiven = true;
         o.RetrieveEmailFromSite = true;
         return QString();
     }},
    {"inn", nullptr, "+ извлекать ИНН с сайтов компаний (включает --emails)",
     [](TCliOptions& o, const QString&) {
         o.HarvestAsked = o.SelectionGiven = true;
         o.RetrieveINNFromSite = true;
         o.RetrieveEmailFromSite = true;
         return QString();
     }},
    {"pages", "N", "страниц сканировать на каждом сайте, 1..100 (по умолчанию 10)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         bool ok = false;
         const int n = v.toInt(&ok);
         if (!ok || n < 1 || n > 100)
             return QStringLiteral("--pages: нужно число от 1 до 100, а не \"%1\"").arg(v);
         o.PageLimit = n;
         return QString();
     }},
    {"only-with", "LIST",
     "записывать только организации со всем перечисленным: phone, mobile, email, site, messenger "
     "(через запятую; вместо [output] OnlyWith)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         QString why;
         if (!ParseLeadKinds(v, o.OnlyWith, why))
             return QStringLiteral("--only-with: ") + why;
         o.OnlyWithGiven = true;
         return QString();
     }},
    {"min-rating", "X",
     "записывать только организации с рейтингом не ниже X, 0..5 (без рейтинга - не записывать; "
     "вместо [output] MinRating)",
     [](TCliOptions& o, const QString& v) {
         o.HarvestAsked = o.SelectionGiven = true;
         if (!ParseMinRating(v, o.MinRating))
             return QStringLiteral("--min-rating: нужно число от 0 до 5, а не \"%1\"").arg(v);
         o.MinRatingGiven = true;
         return QString();
     }},
    {"open", nullptr, "открыть итоговую таблицу программой рабочего стола",
     [](TCliOptions& o, const QString&) {
         o.HarvestAsked = true;
         o.OpenTable = true;
         return QString();
     }},
    {"resume", nullptr, "продолжить прерванный сбор (выбор и настройки - из run.ini в DIR)",
     [](TCliOptions& o, const QString&) {
         o.Resume = true;
         return QString();
     }},
    {"discard-interrupted", nullptr, "начать новый сбор, хотя в DIR остался прерванный",
     [](TCliOptions& o, const QString&) {
         o.DiscardInterrupted = true;
         return QString();
     }},
    {"xlsx", nullptr, "записать рядом с таблицей книгу Excel .xlsx, даже если [output] Workbook=false",
     [](TCliOptions& o, const QString&) {
         o.Workbook = true;
         return QString();
     }},
    {"merge", "OUT.csv", "объединить таблицы, перечисленные после OUT.csv, в OUT.csv (каждая фирма один раз)",
     [](TCliOptions& o, const QString& v) {
         if (v.isEmpty() || v.startsWith(QLatin1String("--")))
             return QStringLiteral("после --merge нужно имя итоговой таблицы OUT.csv");
         o.MergeOutput = v;
         return QString();
     }},
};

const TCliOption* FindOption(const QString& name) {
    for (const TCliOption& option : kOptions)
        if (name == QLatin1String(option.Name))
            return &option;
    return nullptr;
}

// What is wrong with a merge and the arguments that are not options, or an empty text.
QString MergeProblem(const TCliOptions& o, const QStringList& free) {
    if (!o.MergeAsked())
        return free.isEmpty() ? QString() : QStringLiteral("лишний аргумент: ") + free.first();
    if (o.HarvestAsked || o.Resume || o.RefreshCities || o.RefreshRubrics)
        return QStringLiteral("--merge не совмещается со сбором и обновлением списков");
    if (free.isEmpty())
        return QStringLiteral("--merge: после OUT.csv перечислите объединяемые таблицы");
    return {};
}

// What is wrong with the combination of options, or an empty text.
QString HarvestProblem(const TCliOptions& o) {
    if (o.Help || o.Version)
        return {};
    if (o.DiscardInterrupted && !o.SelectionGiven && !o.Resume)
        return QStringLiteral("--discard-interrupted задаётся вместе с новым сбором (--city ...)");
    if (!o.HasCommand())
        return QStringLiteral("не задана команда");
    if (o.Resume) {
        if (o.RefreshCities || o.RefreshRubrics)
            return QStringLiteral("--resume не совмещается с --refresh-cities и --refresh-rubrics");
        if (o.DiscardInterrupted)
            return QStringLiteral("--resume и --discard-interrupted исключают друг друга");
        // The interrupted run's records only fit a run with its own selection and columns.
        if (o.SelectionGiven)
            return QStringLiteral("--resume берёт города, рубрики или запросы и настройки из run.ini: "
                                  "не указывайте их");
        return {};
    }
    if (!o.HarvestAsked)
        return {};
    // A refresh fetches lists that a harvest's city and rubric names are checked against before
    // anything is fetched, so the two are separate runs.
    if (o.RefreshCities || o.RefreshRubrics)
        return QStringLiteral("--refresh-cities и --refresh-rubrics не совмещаются со сбором: "
                              "сначала обновите списки, затем запустите сбор");
    if (!o.IdsFile.isEmpty()) {
        if (!o.Cities.isEmpty() || !o.Rubrics.isEmpty() || o.AllRubrics || !o.Queries.isEmpty())
            return QStringLiteral("--ids не совмещается с --city, --rubric, --all-rubrics и --query: "
                                  "организации из списка загружаются по своим ID");
        return {};
    }
    if (o.Cities.isEmpty())
        return QStringLiteral("не задан ни один город: укажите --city");
    if (!o.Queries.isEmpty() && (!o.Rubrics.isEmpty() || o.AllRubrics))
        return QStringLiteral("--query не совмещается с --rubric и --all-rubrics: "
                              "сбор идёт либо по рубрикам, либо по запросам");
    if (o.Queries.isEmpty() && o.Rubrics.isEmpty() && !o.AllRubrics)
        return QStringLiteral("не задано, что собирать: укажите --rubric, --all-rubrics или --query");
    return {};
}

} // namespace

bool ParseCliArguments(const QStringList& args, TCliOptions& options, QString& error) {
    error.clear();
    QStringList free; // arguments that are not options: only a merge takes them
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
            free << arg;
            continue;
        }
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const TCliOption* option = FindOption(name);
        if (!option) {
            error = QStringLiteral("неизвестный параметр: --") + name;
            return false;
        }
        QString value;
        if (option->ValueName) {
            if (eq >= 0) {
                value = arg.mid(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = QStringLiteral("после --%1 нужно значение %2")
                            .arg(name, QString::fromUtf8(option->ValueName));
                return false;
            }
        } else if (eq >= 0) {
            error = QStringLiteral("параметр --%1 не принимает значения").arg(name);
            return false;
        }
        error = option->Apply(options, value);
        if (!error.isEmpty())
            return false;
    }
    error = MergeProblem(options, free);
    if (error.isEmpty() && options.MergeAsked() && !options.Help && !options.Version)
        options.MergeInputs = free;
    if (error.isEmpty())
        error = HarvestProblem(options);
    return error.isEmpty();
}

QString CliUsage() {
    QString text = QStringLiteral(
        "Использование:\n"
        "  kestrune-cli --city ГОРОД (--rubric РУБРИКА... | --all-rubrics | --query ЗАПРОС...)\n"
        "              [--zip] [--emails] [--inn] [--pages N] [--only-with LIST] [--min-rating X]\n"
        "              [--open] [--data-dir DIR]\n"
        "  kestrune-cli --ids FILE [--zip] [--emails] [--inn] [--pages N] [--only-with LIST]\n"
        "              [--min-rating X] [--open] [--data-dir DIR]\n"
        "  kestrune-cli --resume [--open] [--data-dir DIR]\n"
        "  kestrune-cli --refresh-cities [--refresh-rubrics] [--data-dir DIR]\n"
        "  kestrune-cli --merge OUT.csv IN.csv... [--xlsx] [--data-dir DIR]\n\n");
    for (const TCliOption& option : kOptions) {
        QString left = QStringLiteral("  --") + QLatin1String(option.Name);
        if (option.ValueName)
            left += QLatin1Char(' ') + QString::fromUtf8(option.ValueName);
        text +=
            left.leftJustified(26) + QLatin1Char(' ') + QString::fromUtf8(option.Help) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + DataDirRuleText();
    text += QStringLiteral(
        "\nСбор пишет лог в стандартный вывод, таблицы current.csv и dataN.csv и лог log-N.txt - в папку\n"
        "DIR. Ctrl+C останавливает сбор (лог записывается), второй Ctrl+C завершает программу сразу.\n"
        "Остановленный, упавший или прерванный сбор оставляет run.ini и current.csv: --resume продолжает\n"
        "его, не загружая повторно собранные организации; новый сбор тогда требует --discard-interrupted.\n"
        "\nКод выхода: 0 - успех (сбор завершён, даже если ничего не найдено), 3 - сбор завершён, но часть\n"
        "страниц или организаций не загрузилась (таблица записана, что потеряно - в логе), 1 - команда не\n"
        "удалась, 2 - ошибка в параметрах или списках, остался прерванный сбор или в папке DIR уже\n"
        "работает другой запуск программы, 130 - сбор остановлен\n"
        "по Ctrl+C, 143 - сбор остановлен сигналом SIGTERM. --merge: 0 - таблица записана, 2 - один из\n"
        "файлов не таблица этой программы, 1 - таблицу или её книгу Excel не удалось записать.\n");
    return text;
}
