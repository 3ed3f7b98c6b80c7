// Site stage cost against loopback sites with a fixed latency per request: the wall time of all
// firms divided by one firm after another at the ideal (its home page plus one round of parallel
// linked pages): firms x 2 x latency. With several firms at once it falls below 1.
//
//   bench_sitecrawl [--firms N] [--latency MS] [--pages N] [--firms-at-once N] [--scheme https]

#include "sitecrawl/uSitePipeline.h"
#include "sitecrawl/uSiteStage.h"
#include "uBenchFlags.h"
#include "uTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {
const char* const kUsage =
    "usage: bench_sitecrawl [--firms N] [--latency MS] [--pages N] [--firms-at-once N] [--scheme https]\n"
    "  --firms N          firms whose sites are visited (default 200)\n"
    "  --latency MS       delay of every page (default 50)\n"
    "  --pages N          the page limit of a site (default 10)\n"
    "  --firms-at-once N  firms whose sites load at once through the site pipeline (default 8);\n"
    "                     0: the site stage called for one firm after another on this thread\n"
    "  --scheme https     sites over TLS (certificates unchecked, as by default; an extra CA file set)\n";
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::TFlags flags(app.arguments(), {"--firms", "--latency", "--pages", "--firms-at-once", "--scheme"});
    const int firms = flags.Number("--firms", 200);
    const int latencyMs = flags.Number("--latency", 50);
    const int limit = flags.Number("--pages", 10);
    const int atOnce = flags.Number("--firms-at-once", 8, 0);
    const bool https = flags.Text("--scheme") == QLatin1String("https");
    if (flags.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!flags.Error.isEmpty()) {
        std::fprintf(stderr, "bench_sitecrawl: %s\n%s", qPrintable(flags.Error), kUsage);
        return 2;
    }
    const int links = 9;

    TTestServerOptions serverOptions;
    serverOptions.Tls = https;
    serverOptions.Threads = std::max(64, 2 * (links + 1) * atOnce); // each open connection holds one
    TTestServer server(serverOptions);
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
    if (https) // as a harvest against the simulator sets it; site certificates go unchecked by default
        settings.ExtraCaFile = server.Ca().CaCertFile;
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

    const QString scheme = https ? QStringLiteral("https") : QStringLiteral("http");
    auto siteOf = [&](int i) {
        return QStringLiteral("%1://firm%2.localhost:%3").arg(scheme).arg(i).arg(server.Port());
    };
    QElapsedTimer t;
    t.start();
    int found = 0;
    int peak = 1;
    if (atOnce == 0) {
        for (int i = 0; i < firms; ++i) {
            QString email, inn;
            RunSiteStage(siteOf(i), ctx, email, inn);
            found += email.count(QLatin1Char('@'));
        }
    } else {
        TSitePipelineContext pc;
        pc.App = &settings;
        pc.Timings = &timings;
        pc.Run = ctx.Run;
        pc.FirmsAtOnce = atOnce;
        pc.Log = [](const QString&) {};
        pc.StopRequested = [] { return false; };
        pc.Paused = [] { return false; };
        pc.CheckPoint = [] {};
        pc.Wait = [](int) {};
        pc.PageLimit = [limit] { return limit; };
        TSitePipeline pipeline(pc);
        for (int i = 0; i < firms; ++i) {
            pipeline.WaitForRoom();
            pipeline.Submit(siteOf(i), {},
                            [&found](const TSiteFindings& f) { found += f.Emails.count(QLatin1Char('@')); });
        }
        pipeline.Drain();
        peak = pipeline.PeakRunning();
    }
    const double wallMs = double(t.elapsed());
    const double ideal = 2.0 * latencyMs * firms;
    std::printf("site stage: %d firms, %d linked pages each, %d ms per request, %s, %d firms at once%s\n",
                firms, links, latencyMs, https ? "https" : "http", atOnce,
                atOnce == 0 ? " (stage called directly)" : "");
    std::printf("  wall %.0f ms, time per firm %.1f ms, firms x 2 x latency %.0f ms, ratio %.3f "
                "(addresses found: %d, peak stages at once: %d)\n",
                wallMs, wallMs / firms, ideal, wallMs / ideal, found, peak);
    return found == firms * (links + 1) ? 0 : 1;
}
