// Site stage cost against loopback sites with a fixed latency per request: the time per firm
// divided by the ideal (its home page plus one round of parallel linked pages).
//
//   bench_sitecrawl [--firms N] [--latency MS] [--pages N]

#include "sitecrawl/uSiteStage.h"
#include "uBenchFlags.h"
#include "uTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {
const char* const kUsage = "usage: bench_sitecrawl [--firms N] [--latency MS] [--pages N]\n"
                           "  --firms N     firms whose sites are visited (default 200)\n"
                           "  --latency MS  delay of every page (default 50)\n"
                           "  --pages N     the page limit of a site (default 10)\n";
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TFlags flags(app.arguments(), {"--firms", "--latency", "--pages"});
    const int firms = flags.Number("--firms", 200);
    const int latencyMs = flags.Number("--latency", 50);
    const int limit = flags.Number("--pages", 10);
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_sitecrawl: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    const int links = 9;

    TTestServer server;
    server.On("/", [&](const TRecordedRequest&) {
        std::string page = "<html>info@firm.ru";
        for (int i = 0; i < links; ++i)
            page += "<a href=\"/p" + std::to_string(i) + "\">p</a>";
        TReply r = TReply::Text(page + "</html>");
        r.DelayMs = latencyMs;
        return r;
    });
    server.On("/p[0-9]+", [&](const TRecordedRequest& req) {
        TReply r = TReply::Text("<p>mail" + req.Path.substr(2) + "@firm.ru</p>");
        r.DelayMs = latencyMs;
        return r;
    });
    server.Start();

    THttpClient client;
    TAppSettings settings;
    settings.AllowPrivateAddresses = true; // the sites are on loopback
    TTimings timings;
    TSiteStageContext ctx;
    ctx.Client = &client;
    ctx.App = &settings;
    ctx.Timings = &timings;
    ctx.Run = std::make_shared<TSiteRunState>();
    ctx.Log = [](const QString&) {};
    ctx.StopRequested = [] { return false; };
    ctx.CheckPoint = [] {};
    ctx.Wait = [](int) {};
    ctx.PageLimit = [limit] { return limit; };

    QElapsedTimer t;
    t.start();
    int found = 0;
    for (int i = 0; i < firms; ++i) {
        QString email, inn;
        RunSiteStage(QStringLiteral("http://firm%1.localhost:%2").arg(i).arg(server.Port()), ctx, email, inn);
        found += email.count(QLatin1Char('@'));
    }
    const double perFirmMs = double(t.elapsed()) / firms;
    const double ideal = 2.0 * latencyMs;
    std::printf("site stage: %d firms, %d linked pages each, %d ms per request\n", firms, links, latencyMs);
    std::printf("  time per firm %.1f ms, ideal %.1f ms, ratio %.2f (addresses found: %d)\n", perFirmMs,
                ideal, perFirmMs / ideal, found);
    return 0;
}
