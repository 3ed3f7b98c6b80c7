#include "uJobHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace {
const char* kMeta = R"("meta":{"api_version":"2.0.0.test","code":200,"issue_date":"20261214"})";

std::string JsonString(const std::string& s) {
    return nlohmann::json(s).dump();
}
} // namespace

std::string TScriptedCatalog::Rubricator() const {
    std::string items;
    for (const Group& g : groups) {
        std::string rubrics;
        for (const auto& [id, name] : g.rubrics) {
            if (!rubrics.empty())
                rubrics += ",";
            rubrics += R"({"alias":"r)" + id + R"(","id":")" + id + R"(","name":)" + JsonString(name) +
                       R"(,"type":"rubric"})";
        }
        if (!items.empty())
            items += ",";
        items += R"({"alias":"g)" + g.id + R"(","id":")" + g.id + R"(","name":)" + JsonString(g.name) +
                 R"(,"rubrics":[)" + rubrics + R"(],"type":"group"})";
    }
    return "{" + std::string(kMeta) + R"(,"result":{"items":[)" + items + R"(],"total":)" +
           std::to_string(groups.size()) + "}}";
}

std::string TScriptedCatalog::FirmPage(const std::vector<std::string>& ids, int page, int pageSize,
                                       bool dym) const {
    std::string items;
    for (size_t i = size_t(page - 1) * pageSize; i < ids.size() && i < size_t(page) * pageSize; ++i) {
        if (!items.empty())
            items += ",";
        items += R"({"address_name":"Ленина, 1","id":")" + ids[i] + R"(","name":"Фирма","type":"branch"})";
    }
    const std::string total = totalOverride.empty() ? std::to_string(ids.size()) : JsonString(totalOverride);
    std::string body = "{" + std::string(kMeta) + ",";
    if (dym)
        body += R"("dym":{"api_category":"branch","type":"query"},)";
    body += R"("result":{"items":[)" + items + R"(],"total":)" + total + "}}";
    return body;
}

std::string TScriptedCatalog::Card(const std::string& branchId) {
    const std::string shortId = branchId.substr(0, branchId.find('_'));
    return "{" + std::string(kMeta) + R"(,"result":{"items":[{"address_name":"Ленина, 1","id":")" + branchId +
           R"(","name_ex":{"primary":"Фирма )" + shortId +
           R"("},"point":{"lat":55.03,"lon":82.92}}],"total":1}})";
}

TJobHarness::TJobHarness() : server_(std::make_unique<TTestServer>(TTestServerOptions{.Tls = true})) {
    app_.DataDir = data_.path();
    timings_.KeyRetryWaitMs = 20;
    timings_.FailureWaitMs = 20;
    timings_.ListRetryWaitMs = 20;
    timings_.FirmRetryWaitMs = 5;
    timings_.ResumeTimerMs = 100;
    timings_.RequestIdleTimeoutMs = 5000;
    app_.SiteFailureWindDownMs = 10;
    // The scripted catalog answers the older request plan: one card a request, pages of 20 and 23.
    app_.ClassicRequests = true;
    // Opens what a run hands it, as the window does; kestrune-cli without --open has no opener.
    console_.OnOpenDocument = [](const QString&) {};
}

TJobHarness::~TJobHarness() = default;

void TJobHarness::FailNext(const std::string& path, int count, const TReply& reply,
                           const std::string& targetContains) {
    std::lock_guard lock(failMutex_);
    failures_.push_back({path, targetContains, count, reply});
}

void TJobHarness::Start() {
    TScriptedCatalog& cat = catalog_;
    auto failing = [this](const TRecordedRequest& r, TReply& out) {
        std::lock_guard lock(failMutex_);
        for (TFailRule& rule : failures_) {
            if (rule.Count <= 0 || rule.Path != r.Path || r.Target.find(rule.Match) == std::string::npos)
                continue;
            --rule.Count;
            out = rule.Reply;
            return true;
        }
        return false;
    };
    auto route = [this, failing](const std::string& path, std::function<TReply(const TRecordedRequest&)> h) {
        server_->On(path, [failing, h](const TRecordedRequest& r) {
            TReply fault;
            if (failing(r, fault))
                return fault;
            return h(r);
        });
    };
    route("/", [](const TRecordedRequest&) {
        return TReply::Text(R"(<html><script>var init = {"webApiKey":"TESTKEY","x":1};</script></html>)");
    });
    route("/2.0/catalog/rubric/list", [&cat](const TRecordedRequest&) {
        return TReply::Text(cat.Rubricator(), 200, "application/json; charset=utf-8");
    });
    route("/2.0/catalog/branch/list", [&cat](const TRecordedRequest& r) {
        const int page = std::stoi(r.Param("page").empty() ? "1" : r.Param("page"));
        if (!r.Param("building_id").empty()) {
            auto it = cat.buildingFirms.find(r.Param("building_id"));
            return TReply::Text(cat.FirmPage(
                it == cat.buildingFirms.end() ? std::vector<std::string>{} : it->second, page, 23, false));
        }
        auto it = cat.rubricFirms.find(r.Param("rubric_id"));
        return TReply::Text(cat.FirmPage(
            it == cat.rubricFirms.end() ? std::vector<std::string>{} : it->second, page, 20, false));
    });
    route("/2.0/catalog/branch/search", [&cat](const TRecordedRequest& r) {
        const int page = std::stoi(r.Param("page"));
        auto it = cat.queryFirms.find(r.Param("q"));
        if (it == cat.queryFirms.end())
            return TReply::Text("{" + std::string(kMeta) + R"(,"result":{"items":[],"total":0}})");
        return TReply::Text(cat.FirmPage(it->second, page, 23, true));
    });
    route("/2.0/geo/search", [&cat](const TRecordedRequest& r) {
        auto it = cat.addressBuildings.find(r.Param("q"));
        if (it == cat.addressBuildings.end())
            return TReply::Text("{" + std::string(kMeta) + R"(,"result":{"items":[],"total":0}})");
        return TReply::Text("{" + std::string(kMeta) +
                            R"(,"result":{"items":[{"address_name":"Ленина, 10","id":")" + it->second +
                            R"(","type":"building"}],"total":1}})");
    });
    route("/2.0/catalog/branch/get", [&cat](const TRecordedRequest& r) {
        if (cat.beforeCard)
            cat.beforeCard(r.Param("id"));
        TReply reply = TReply::Text(TScriptedCatalog::Card(r.Param("id")));
        reply.DelayMs = cat.cardDelayMs;
        return reply;
    });
    server_->Start();
    app_.HomeUrl = server_->BaseUrl() + "/";
    app_.CatalogApiHost = QStringLiteral("localhost:%1").arg(server_->Port());
    app_.ExtraCaFile = server_->Ca().CaCertFile;
    app_.AllowPrivateAddresses = true; // the test sites are on loopback
    // The scripted catalog has the 2.0 methods alone: its "gone" pages are failures, not a move.
    app_.CatalogApi = QStringLiteral("2.0");
}

HarvestSettings TJobHarness::Rubrics(const QStringList& lines, const QStringList& cities) {
    HarvestSettings s;
    s.Mode = THarvestMode::Rubrics;
    s.RubricLines = lines;
    for (const QString& c : cities)
        s.Cities.append({c.section('=', 0, 0), c.section('=', 1)});
    return s;
}

HarvestSettings TJobHarness::Queries(const QStringList& queries, const QStringList& cities) {
    HarvestSettings s = Rubrics({}, cities);
    s.Mode = THarvestMode::Queries;
    s.Queries = queries;
    return s;
}

TCardGate::TCardGate(TScriptedCatalog& catalog, int n) : catalog_(catalog), n_(n) {
    catalog_.beforeCard = [this](const std::string&) {
        if (++cards_ != n_)
            return;
        std::unique_lock lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    };
}

TCardGate::~TCardGate() {
    Open();
    catalog_.beforeCard = {};
}

bool TCardGate::WaitReached() {
    return WaitUntil([this] { return cards_ >= n_; });
}

void TCardGate::Open() {
    {
        std::lock_guard lock(m_);
        open_ = true;
    }
    cv_.notify_all();
}

bool TJobHarness::Run(const HarvestSettings& settings, const std::function<void(TScraper*)>& onStarted,
                      int timeoutMs) {
    bool ended = false;
    console_.OnRunEnded = [this, &ended](TScraper* job) {
        store_ = job->Records();
        runEnd_ = job->RunEnd();
        summary_ = job->Summary();
        ended = true;
    };
    auto* job = new TScraper(app_, timings_);
    job->SetSettings(settings);
    if (Prepare)
        Prepare(job);
    console_.StartJob(job);
    if (onStarted)
        onStarted(job);
    const bool ok = WaitUntil([&] { return ended; }, timeoutMs);
    console_.OnRunEnded = {};
    return ok;
}

std::vector<TRecordedRequest> TJobHarness::RequestsTo(const std::string& path) const {
    std::vector<TRecordedRequest> out;
    for (const TRecordedRequest& r : server_->Requests())
        if (r.Path == path)
            out.push_back(r);
    return out;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}
