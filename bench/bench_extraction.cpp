// The home-page text pipeline (de-obfuscation, e-mail scan, INN scan over the stripped markup,
// link harvesting) in MB/s, on generated ordinary pages of three sizes and on pages built to be
// hard for it, at 100 KB and 1 MB. Ends with time(1 MB) / (10 x time(100 KB)) for every kind of
// page: near 1 when the cost is linear.

#include "sitecrawl/uExtraction.h"
#include "sitecrawl/uSiteLinks.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <map>
#include <string>

namespace {

const QString kBase = QStringLiteral("http://firm.ru/");

// One screenful of an ordinary firm's home page; `i` varies addresses and links.
QString TypicalBlock(int i) {
    const QString n = QString::number(i);
    return QStringLiteral(
               "<div class=\"item\"><!-- item %1 --><h2>Услуги и цены %1</h2>\n"
               "<p>Компания работает с 2005 года. Звоните: +7 (383) 555-%1, пишите на sales%1@firm.ru "
               "или info[at]firm[dot]ru. ИНН 7707083893, КПП 770701001.</p>\n"
               "<ul><li><a href=\"/catalog/item%1.html\">Каталог</a></li><li><a "
               "href='price%1.php?a=1&amp;b=2'>"
               "Прайс</a></li><li><a href=\"http://partner.ru/%1\">Партнёр</a></li>"
               "<li><a href=\"/news/%1\">Новости</a></li><li><a href=\"#top\">Наверх</a></li></ul>\n"
               "<script type=\"text/javascript\">var counter%1 = new Image(); counter%1.src = "
               "'/c.gif?'+%1;</script>\n"
               "<p style=\"color:#333\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
               "eiusmod "
               "tempor incididunt ut labore et dolore magna aliqua. Доставка по городу "
               "бесплатно.</p></div>\n")
        .arg(n);
}

QString Fill(qsizetype size, const std::function<QString(int)>& block) {
    QString page = QStringLiteral("<html><head><title>Фирма</title></head><body>\n");
    for (int i = 0; page.size() < size; ++i)
        page += block(i);
    page.truncate(size);
    return page;
}

QString TypicalPage(qsizetype size) {
    return Fill(size, TypicalBlock);
}

constexpr qsizetype kMB = 1000000;

// Pages of `size` characters that a "delete the first one and search again" loop, a search per
// anchor or a regular expression tried from every position would make quadratic.
const std::map<std::string, std::function<QString(qsizetype)>>& PathologicalPages() {
    static const std::map<std::string, std::function<QString(qsizetype)>> pages = {
        {"10000_scripts",
         [](qsizetype size) {
             return Fill(size, [](int i) {
                 return QStringLiteral("<script>var v%1=1;</script>x ").arg(i).leftJustified(100, u' ');
             });
         }},
        {"unclosed_script_openers",
         [](qsizetype size) {
             return Fill(size, [](int) { return QStringLiteral("<script src=a.js> text "); });
         }},
        {"closers_before_openers",
         [](qsizetype size) {
             return "</script></object>-->" +
                    Fill(size - 20, [](int) { return QStringLiteral("<script><object><!-- "); });
         }},
        {"10000_comments",
         [](qsizetype size) {
             return Fill(
                 size, [](int i) { return QStringLiteral("<!-- c%1 -->").arg(i).leftJustified(100, u'.'); });
         }},
        {"100000_tags",
         [](qsizetype size) { return Fill(size, [](int) { return QStringLiteral("<b>x</b>"); }); }},
        {"10000_anchors",
         [](qsizetype size) {
             return Fill(size, [](int i) {
                 return QStringLiteral("<a href=\"/page%1.html\">p</a>").arg(i).leftJustified(100, u' ');
             });
         }},
        {"unclosed_anchors_one_href",
         [](qsizetype size) {
             return Fill(size - 40, [](int) { return QStringLiteral("<a "); }) + "<a href=\"/x\">x</a>";
         }},
        {"letter_run",
         [](qsizetype size) {
             return Fill(size, [](int) { return QStringLiteral("abcdefghij0123456789"); });
         }},
        {"dotted_words",
         [](qsizetype size) { return Fill(size, [](int) { return QStringLiteral("ab.cd.ef.gh "); }); }},
        {"distinct_emails",
         [](qsizetype size) {
             return Fill(size, [](int i) { return QStringLiteral("user%1@host%2.ru ").arg(i).arg(i % 97); });
         }},
        {"digit_runs",
         [](qsizetype size) {
             return Fill(size, [](int i) { return QString::number(7707083893ll + i) + " "; });
         }},
        {"char_references",
         [](qsizetype size) {
             return Fill(size, [](int) { return QStringLiteral("a&#64;b&#x2E;c&#1057; "); });
         }},
    };
    return pages;
}

size_t RunPipeline(const QString& page) {
    const QString text = DeobfuscateEmails(page);
    const QString emails = ScanEmails(text, TScanVariant::HomePage, QStringLiteral("counter@stats.example"));
    const QString inns = ScanInn(text, TScanVariant::HomePage);
    QStringList links;
    HarvestSiteLinks(kBase, page, links);
    return size_t(emails.size() + inns.size() + links.size());
}

void Measure(benchmark::State& state, const QString& page) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RunPipeline(page));
    state.SetBytesProcessed(int64_t(state.iterations()) * page.size());
}

// Keeps each run's processor time per iteration (steadier than wall time on a shared machine)
// so that main can print the scaling ratio.
class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            Seconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Seconds;
};

} // namespace

int main(int argc, char** argv) {
    // Fixed allocator limits: with glibc's adaptive ones, whether a run gives the heap's top back
    // between iterations (and faults it in again) is chance, and it swung the 1 MB figures by half.
    // The passes are measured here, not that; --adaptive-malloc measures with glibc's defaults.
    bool adaptive = false;
    for (int i = 1; i < argc; ++i)
        adaptive = adaptive || std::string(argv[i]) == "--adaptive-malloc";
    if (!adaptive) {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    const QString small = TypicalPage(10000);
    const QString medium = TypicalPage(100000);
    const QString large = TypicalPage(kMB);
    benchmark::RegisterBenchmark("typical/10KB", Measure, small);
    benchmark::RegisterBenchmark("typical/100KB", Measure, medium);
    benchmark::RegisterBenchmark("typical/1MB", Measure, large);
    std::map<std::string, QString> built;
    for (const auto& [name, make] : PathologicalPages()) {
        built["pathological/100KB/" + name] = make(100000);
        built["pathological/1MB/" + name] = make(kMB);
    }
    for (const auto& [name, page] : built)
        benchmark::RegisterBenchmark(name.c_str(), Measure, page);

    benchmark::Initialize(&argc, argv);
    TRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto scaling = [&](const std::string& kind, const std::string& prefix) {
        const auto m = reporter.Seconds.find(prefix + "100KB" + kind);
        const auto l = reporter.Seconds.find(prefix + "1MB" + kind);
        if (m != reporter.Seconds.end() && l != reporter.Seconds.end())
            std::printf("scaling %-28s time(1MB) / (10 x time(100KB)) = %.2f\n",
                        (kind.empty() ? std::string("typical") : kind.substr(1)).c_str(),
                        l->second / (10 * m->second));
    };
    scaling("", "typical/");
    for (const auto& [name, make] : PathologicalPages())
        scaling("/" + name, "pathological/");
    benchmark::Shutdown();
    return 0;
}
