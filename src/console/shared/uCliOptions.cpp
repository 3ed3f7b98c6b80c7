/*
 * Turns the argument list into a filled TCliOptions, or into one sentence that says what is wrong.
 * A single table serves both directions: the parser finds an option's row by name and calls its
 * handler, and the usage text prints the rows in table order. Parsing ends at the first mistake,
 * and whether a command was given is checked only after the whole list has been read.
 */
#include "uCliOptions.h"

namespace {

struct TCliOption {
    const char* Name;      // without the leading "--"
    const char* ValueName; // null for a switch
    // UTF-8, decoded as such in CliUsage; Name and ValueName are read as Latin-1, so they must
    // stay plain ASCII.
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
    {"data-dir", "DIR", "папка с файлами программы (по умолчанию папка программы)",
     [](TCliOptions& o, const QString& v) {
         // Reached by "--data-dir=" as well; an empty DataDir would otherwise mean the
         // executable's directory.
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
};

const TCliOption* FindOption(const QString& name) {
    for (const TCliOption& option : kOptions)
        if (name == QLatin1String(option.Name))
            return &option;
    return nullptr;
}

} // namespace

bool ParseCliArguments(const QStringList& args, TCliOptions& options, QString& error) {
    error.clear();
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A bare "--" is refused like any stray word; it does not end the options.
        if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
            error = QStringLiteral("лишний аргумент: ") + arg;
            return false;
        }
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        // "--data-dir=x" has its "=" at 10, so 8 characters from position 2 give "data-dir"; a
        // length of -1 takes the rest of the argument.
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
                // The next argument is taken as it stands, even if it begins with dashes, and the
                // increment keeps the loop from reading it again.
                value = args[++i];
            } else {
                error = QStringLiteral("после --%1 нужно значение %2")
                            .arg(name, QLatin1String(option->ValueName));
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
    // --help needs no command, but --data-dir alone is a mistake.
    if (!options.Help && !options.HasCommand()) {
        error = QStringLiteral("не задана команда");
        return false;
    }
    return true;
}

QString CliUsage() {
    QString text = QStringLiteral("Использование: kestrune-cli КОМАНДА [--data-dir DIR]\n\n");
    for (const TCliOption& option : kOptions) {
        QString left = QStringLiteral("  --") + QLatin1String(option.Name);
        if (option.ValueName)
            left += QLatin1Char(' ') + QLatin1String(option.ValueName);
        // Pads to 26 columns: "  --data-dir DIR" is 16 characters and gets 10 spaces. A longer
        // entry is not cut, it only pushes its help text to the right.
        text +=
            left.leftJustified(26) + QLatin1Char(' ') + QString::fromUtf8(option.Help) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nКод выхода: 0 - успех, 1 - команда не удалась, 2 - ошибка в параметрах.\n");
    return text;
}
