#pragma once
// What every benchmark program needs: a small flag reader, the peak memory of a process and a median.

#include <QStringList>
#include <algorithm>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace bench {

inline double PeakRssMiB(int who = RUSAGE_SELF) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_maxrss) / 1024.0; // KiB on Linux
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// "--name VALUE" options; every option must be known, so a mistyped one is not silently ignored.
class TFlags {
public:
    TFlags(const QStringList& args, const QStringList& known) {
        for (qsizetype i = 1; i < args.size(); ++i) {
            const QString& a = args[i];
            if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
                Help = true;
            } else if (!known.contains(a)) {
                Error = QStringLiteral("unknown option ") + a;
            } else if (a.startsWith(QLatin1String("--no-")) || a == QLatin1String("--all-rubrics") ||
                       a == QLatin1String("--classic") || a == QLatin1String("--rows-feed") ||
                       a == QLatin1String("--uniform")) {
                values_[a] = QStringLiteral("1");
            } else if (i + 1 < args.size()) {
                values_[a] = args[++i];
            } else {
                Error = a + QStringLiteral(" needs a value");
            }
        }
    }
    bool Has(const char* name) const { return values_.count(QLatin1String(name)) > 0; }
    QString Text(const char* name, const QString& fallback = {}) const {
        const auto it = values_.find(QLatin1String(name));
        return it == values_.end() ? fallback : it->second;
    }
    // A whole number >= `minimum`; a bad value is an error.
    int Number(const char* name, int fallback, int minimum = 1) {
        if (!Has(name))
            return fallback;
        bool ok = false;
        const int n = Text(name).toInt(&ok);
        if (!ok || n < minimum)
            Error = QStringLiteral("%1 needs a whole number >= %2").arg(QLatin1String(name)).arg(minimum);
        return ok ? n : fallback;
    }

    bool Help = false;
    QString Error;

private:
    std::map<QString, QString> values_;
};

} // namespace bench
