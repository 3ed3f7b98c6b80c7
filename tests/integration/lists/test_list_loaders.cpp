/*
 * Runs the city and rubric list loaders against a local TLS server that serves canned pages, then
 * compares the written files, the headless views, the log and the recorded requests with expected
 * texts. A test sets the server's answers through the fixture, creates loaders and passes them to
 * Run, which spins an event loop until they have freed themselves and returns the log lines of
 * that run; two tests go through RunCliCommands instead. The answers are shared between the test
 * and the server's handlers and are guarded by one mutex. A recurring pattern is a good load
 * followed by a failing one, after which the file and the view must be as before.
 */
#include "common/uLib.h"
#include "common/uSafeFile.h"
#include "console/cli/uCliCommands.h"
#include "console/cli/uHeadlessLists.h"
#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"
#include "uLogText.h"
#include "uQtPrinters.h"
#include "uTestServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Longest time Run waits for its loaders. HomeBarrier gives up after a third of it, 10 s of the
// 30, so a barrier that is never met ends as a failed expectation and not as a hung run.
const int kDeadlineMs = 30000;

// Regions of all four countries and of others, with the cases the city list treats specially:
// names differing only in case, settlements with line feeds and non-string elements, upper-case
// country codes, a letter the code page lacks.
const char* const kHomePage = R"(<html><head><script>
var ip = '127.0.0.1', isRendered = true, data = {"cityForInit":"1","initedRegions":{
 "1":{"id":1,"name":"Новосибирск","country_code":"ru","settlements":["Бердск","Обь\n"]},
 "5":{"id":5,"name":"Харьков","country_code":"ua","settlements":["Чугуев",7]},
 "2":{"id":2,"name":"абакан","country_code":"ru"},
 "3":{"id":"3","name":"Алматы","country_code":"kz","settlements":[]},
 "4":{"id":4,"name":"Бишкек","country_code":"kg","settlements":["Кант"]},
 "6":{"id":6,"name":"Киев","country_code":"ua"},
 "7":{"id":7,"name":"Минск","country_code":"by"},
 "8":{"id":8,"name":"Москва","country_code":"RU"},
 "9":{"id":1,"name":"НОВОСИБИРСК","country_code":"ru","settlements":["бердск","обь"]},
 "10":{"id":10,"name":"Қарағанды","country_code":"kz"}}}, time = 1734180000;
var config = {"webApiKey":"LISTKEY","locale":"ru_RU"};
</script></head><body></body></html>)";

// Each line is the shown name, an equals sign and the stored value: id, bar, name, settlements.
// Countries come in the order ru, ua, kz, kg, and names inside a country are sorted without regard
// to case: абакан stands before Новосибирск, although a lower-case letter has the higher code.
// Regions 7 (by) and 8 (upper-case RU) give no line, nor does entry "9", which repeats id 1 and
// its name in capitals. The line feed after Обь is gone, and the number 7 among the settlements of
// Харьков has become text.
const QStringList kCityLines = {
    "абакан=2|абакан",
    "Новосибирск=1|Новосибирск, Бердск, Обь",
    "Киев (ua)=6|Киев (ua)",
    "Харьков (ua)=5|Харьков (ua), Чугуев, 7",
    "Алматы (kz)=3|Алматы (kz)",
    "Қарағанды (kz)=10|Қарағанды (kz)",
    "Бишкек (kg)=4|Бишкек (kg), Кант",
};
// What the code page keeps of them, line ends included.
const QString kCitiesFile = "абакан=2|абакан\r\n"
                            "Новосибирск=1|Новосибирск, Бердск, Обь\r\n"
                            "Киев (ua)=6|Киев (ua)\r\n"
                            "Харьков (ua)=5|Харьков (ua), Чугуев, 7\r\n"
                            "Алматы (kz)=3|Алматы (kz)\r\n"
                            "?ара?анды (kz)=10|?ара?анды (kz)\r\n"
                            "Бишкек (kg)=4|Бишкек (kg), Кант\r\n";

// Covers a group with no rubrics, the same rubric twice in one group, and letters outside the code
// page next to quotation marks inside it.
const char* const kRubricator = R"({"meta":{"api_version":"2.0.0","code":200,"issue_date":"20261214"},
"result":{"items":[
 {"id":"1","name":"Досуг","rubrics":[{"id":"11","name":"Банкетные залы"},{"id":"12","name":"Кафе «Ñandú»"}]},
 {"id":"2","name":"Пустая группа","rubrics":[]},
 {"id":"3","name":"Авто","rubrics":[{"id":"31","name":"Шиномонтаж"},{"id":"31","name":"Шиномонтаж"}]}],
"total":3}})";

// Group names start at the margin and rubrics are indented by five spaces. An empty group keeps
// its heading, and a repeated rubric is kept twice, unlike a repeated city.
const QStringList kRubricLines = {"Досуг", "     Банкетные залы", "     Кафе «Ñandú»", "Пустая группа",
                                  "Авто",  "     Шиномонтаж",     "     Шиномонтаж"};
// Ñandú turns into ?and? here because the code page has neither accented letter, while the view,
// compared with kRubricLines, keeps both.
const QString kRubricsFile = "Досуг\r\n     Банкетные залы\r\n     Кафе «?and?»\r\n"
                             "Пустая группа\r\nАвто\r\n     Шиномонтаж\r\n     Шиномонтаж\r\n";

// The charset in this header matters: the same kind of answer sent without it is expected to be
// read as code page letters, see RubricAnswerDecodedByTheCharsetItNames.
const char* const kJson = "application/json; charset=utf-8";

QStringList TextsOf(const THeadlessListView& view) {
    return view.Texts();
}

// Keeps the view's order, so the result can be compared position by position with the value parts
// of kCityLines.
QStringList ValuesOf(const THeadlessListView& view) {
    QStringList values;
    for (const TListEntry& e : view.Entries())
        values << e.Value;
    return values;
}

// GoogleTest builds a new fixture for each test, so the data directory, the recorded requests and
// the log start empty. A handler may block in HomeBarrier while another request comes in and the
// test's own thread sits in the event loop, so the answers and the barrier counts are touched
// under mutex_.
class ListLoaders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        home_ = TReply::Text(kHomePage);
        rubricator_ = TReply::Text(kRubricator, 200, kJson);
        server_.On("/", [this](const TRecordedRequest&) {
            // Must come before the lock is taken: HomeBarrier locks the same non-recursive mutex,
            // so the reverse order would deadlock. It also means that the page is picked after the
            // wait, not on arrival.
            HomeBarrier();
            std::lock_guard lock(mutex_);
            return home_;
        });
        server_.On("/2.0/catalog/rubric/list", [this](const TRecordedRequest&) {
            std::lock_guard lock(mutex_);
            // Queued answers are used up one per request; after the last one the standing answer
            // serves every further request. Two queued throttles therefore mean that the third
            // request succeeds.
            if (rubricatorFirst_.empty())
                return rubricator_;
            // A copy, since a reference to the front element would dangle after pop_front.
            const TReply reply = rubricatorFirst_.front();
            rubricatorFirst_.pop_front();
            return reply;
        });
        server_.Start();
        // The settings are filled in after the start because the addresses below contain the
        // server's port.
        app_.DataDir = data_.path();
        app_.HomeUrl = server_.BaseUrl() + "/";
        // Host and port without a scheme, unlike HomeUrl, which is a full address with a trailing
        // slash.
        app_.CatalogApiHost = QStringLiteral("localhost:%1").arg(server_.Port());
        // The server's certificate comes from the test's own authority, which the client does not
        // trust unless it is given this file.
        app_.ExtraCaFile = server_.Ca().CaCertFile;
        timings_.RequestIdleTimeoutMs = 10000;
    }

    void SetHome(const TReply& reply) {
        std::lock_guard lock(mutex_);
        home_ = reply;
    }
    void SetRubricator(const TReply& reply) {
        std::lock_guard lock(mutex_);
        rubricator_ = reply;
    }
    // Answers the next rubricator requests with these, then with the one set.
    void SetRubricatorFirst(const std::vector<TReply>& replies) {
        std::lock_guard lock(mutex_);
        rubricatorFirst_.assign(replies.begin(), replies.end());
    }
    // Holds every home page answer until `count` home page requests are in flight together.
    void HoldHomePageUntil(int count) {
        std::lock_guard lock(mutex_);
        // homeArrived_ counts from the beginning of the test, not from this call. After one
        // earlier load a count of 2 would be met by the next single request, so set the barrier
        // before the first load or add the requests already made.
        homeBarrier_ = count;
    }

    // Returns a loader that has its console but is not started. It deletes itself after its run,
    // so hand it to Run once and do not keep or delete the pointer.
    TListLoader* NewCities() {
        auto* loader = new TCitiesListLoader(app_, timings_);
        loader->SetConsole(views_.CitiesConsole());
        return loader;
    }
    TListLoader* NewCats() {
        auto* loader = new TCatsListLoader(app_, timings_);
        loader->SetConsole(views_.CatsConsole());
        return loader;
    }

    // Starts the (self-freeing) loaders and serves their notifications until all have freed
    // themselves. Returns the log lines written meanwhile, unstamped.
    QStringList Run(const QList<TListLoader*>& loaders) {
        // The view's log grows over the whole test, so the lines of this run are those after the
        // present size.
        const qsizetype before = views_.Lines().size();
        int alive = int(loaders.size());
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Connected for all loaders before any is started; a quick loader could otherwise be gone
        // before its end was being watched. With the loop as context object Qt runs the lambda in
        // the loop's thread and drops the connection when the loop is destroyed, so a loader that
        // outlives the deadline cannot touch the dead counter.
        for (TListLoader* loader : loaders)
            QObject::connect(loader, &QObject::destroyed, &loop, [&] {
                // With two loaders the counter goes 2, 1, 0, and the loop ends at the second one.
                if (--alive == 0)
                    loop.quit();
            });
        for (TListLoader* loader : loaders)
            loader->start();
        deadline.start(kDeadlineMs);
        loop.exec();
        // Tells the two ways out of the loop apart: after the deadline the counter is still above
        // zero. An ASSERT cannot stand here, as it needs a function returning void.
        EXPECT_EQ(alive, 0) << "loaders still running after the deadline";
        return Unstamped(views_.Lines().mid(before));
    }

    QByteArray FileBytes(const char* name) const {
        QFile f(app_.DataFile(QString::fromLatin1(name)));
        // The marker keeps a file that cannot be opened apart from an empty one: the empty
        // rubricator must give zero bytes, the refused connection no file at all.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir data_;
    TTestServer server_{{.Tls = true}};
    TAppSettings app_;
    TTimings timings_;
    THeadlessLists views_;
    std::atomic<bool> barrierMet_{false}; // a held home page answer saw all the requests it waited for

private:
    void HomeBarrier() {
        std::unique_lock lock(mutex_);
        // Counts this request and wakes the handlers already waiting, since it may be the one they
        // lack. The wait below releases the mutex, which is what lets the next request get in
        // here.
        ++homeArrived_;
        barrierCv_.notify_all();
        // With the default count of 0 the condition holds at once, so tests without a barrier are
        // not delayed. A stopping server also ends the wait, hence the second comparison before
        // barrierMet_ is set; after a timeout the flag keeps its value. The flag therefore says
        // something only in a test that called HoldHomePageUntil.
        if (barrierCv_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs / 3),
                                [this] { return homeArrived_ >= homeBarrier_ || server_.Stopping(); }))
            barrierMet_ = homeArrived_ >= homeBarrier_;
    }

    std::mutex mutex_;
    std::condition_variable barrierCv_;
    int homeArrived_ = 0;
    int homeBarrier_ = 0;
    TReply home_, rubricator_;
    std::deque<TReply> rubricatorFirst_;
};

// Start, success and end of a load. A failing load keeps the first and the last line and has its
// error in place of the middle one, which is how FailedLoadAfterSuccessKeepsFileAndList builds its
// expected log.
const QStringList kCitiesOk = {"@: Начинаем загрузку списка городов", "@: Список городов обновлен",
                               "@: Загрузка списка городов завершена"};
const QStringList kRubricsOk = {"@: Начинаем загрузку списка рубрик", "@: Список рубрик обновлен",
                                "@: Загрузка списка рубрик завершена"};

} // namespace

TEST_F(ListLoaders, CityListFromTheHomePage) {
    EXPECT_EQ(Run({NewCities()}), kCitiesOk);

    const QByteArray file = FileBytes("cities.txt");
    EXPECT_EQ(file, ToLegacy(kCitiesFile));
    // Six bytes stand before the equals sign, one for each letter of абакан; UTF-8 would need
    // twelve.
    EXPECT_TRUE(file.startsWith("\xE0\xE1\xE0\xEA\xE0\xED=2|"))
        << "code page bytes without a byte-order mark";

    QStringList names, values;
    for (const QString& line : kCityLines) {
        // Splits at the first equals sign: "Киев (ua)=6|Киев (ua)" gives the name "Киев (ua)" and
        // the value "6|Киев (ua)". The second call takes everything after that sign, even if
        // another one followed.
        names << line.section('=', 0, 0);
        values << line.section('=', 1);
    }
    EXPECT_EQ(TextsOf(views_.CitiesListBox), names); // the view keeps what the code page cannot
    EXPECT_EQ(ValuesOf(views_.CitiesListBox), values);
    EXPECT_TRUE(views_.CitiesListBox.IsEnabled());
    EXPECT_FALSE(views_.IsBusy());

    const std::vector<TRecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u); // the home page only: no key, no catalog request
    EXPECT_EQ(requests[0].Path, "/");
    // The Referer is expected with the http scheme although the server itself speaks TLS.
    EXPECT_EQ(requests[0].Header("Referer"),
              QStringLiteral("http://localhost:%1/").arg(server_.Port()).toStdString());
    EXPECT_NE(requests[0].Header("User-Agent").find("Chrome/55.0.2883.87"), std::string::npos);
    EXPECT_FALSE(requests[0].HasHeader("Cookie"));
}

TEST_F(ListLoaders, RubricListFromTheRubricatorOfRegion32) {
    EXPECT_EQ(Run({NewCats()}), kRubricsOk);

    EXPECT_EQ(FileBytes("categories.txt"), ToLegacy(kRubricsFile));
    EXPECT_EQ(TextsOf(views_.CatsListBox), kRubricLines);
    EXPECT_TRUE(views_.CatsListBox.IsEnabled());

    const std::vector<TRecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The home page has to come first, because the key for the second request is read from it.
    EXPECT_EQ(requests[0].Path, "/");
    const TRecordedRequest& list = requests[1];
    EXPECT_EQ(list.Path, "/2.0/catalog/rubric/list");
    // LISTKEY is the webApiKey of kHomePage. Region 32 does not occur in that page, so the number
    // does not depend on the regions served.
    EXPECT_EQ(list.Target, "/2.0/catalog/rubric/list?parent_id=0&region_id=32&locale=ru_RU&sort=name"
                           "&fields=items.rubrics&key=LISTKEY");
    EXPECT_EQ(list.Header("Referer"),
              QStringLiteral("http://localhost:%1/").arg(server_.Port()).toStdString());
}

TEST_F(ListLoaders, RubricListIsAskedForEvenWithoutAKey) {
    SetHome(TReply::Text("<html>no key here</html>"));
    EXPECT_EQ(Run({NewCats()}), kRubricsOk);
    const std::vector<TRecordedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Nothing may follow the equals sign. The test server does not check the key, so the load
    // still succeeds.
    EXPECT_TRUE(requests[1].Target.ends_with("&key="));
}

TEST_F(ListLoaders, FailedLoadAfterSuccessKeepsFileAndList) {
    // The two replies are those of the failing load, error is the log line expected in the middle,
    // and cities picks the loader, file and view to check.
    struct Row {
        const char* name;
        bool cities;
        TReply home, rubricator;
        QString error;
    };
    // Two rows fail by HTTP status, two by content under status 200. The second page does hold a
    // region, but one in a country that the list leaves out, so nothing remains. The last answer
    // has no item list, and its own error message is appended to the log line.
    const Row rows[] = {
        {"home page answers 500", true, TReply::Text("oops", 500), TReply::Text(kRubricator, 200, kJson),
         "@: Ошибка: ERROR_Internal Server Error"},
        {"home page without regions", true,
         TReply::Text(
             R"(, data = {"initedRegions":{"7":{"id":7,"name":"Минск","country_code":"by"}}}, time = 1)"),
         TReply::Text(kRubricator, 200, kJson),
         "@: Ошибка: ERROR_в данных главной страницы 2гис нет ни одного региона"},
        {"rubric list answers 500", false, TReply::Text(kHomePage), TReply::Text("oops", 500),
         "@: Ошибка: ERROR_Internal Server Error"},
        {"rubric list without items", false, TReply::Text(kHomePage),
         TReply::Text(R"({"meta":{"api_version":"2.0","code":403,"error":{"message":"Key is invalid"}}})",
                      200, kJson),
         "@: Ошибка: ERROR_в ответе нет списка рубрик (result.items): Key is invalid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row first restores the good answers, which the row before has replaced, and loads
        // once, so that there is a file and a list to lose.
        SetHome(TReply::Text(kHomePage));
        SetRubricator(TReply::Text(kRubricator, 200, kJson));
        const char* file = row.cities ? "cities.txt" : "categories.txt";
        const THeadlessListView& view = row.cities ? views_.CitiesListBox : views_.CatsListBox;
        ASSERT_EQ(Run({row.cities ? NewCities() : NewCats()}), row.cities ? kCitiesOk : kRubricsOk);
        const QByteArray fileBefore = FileBytes(file);
        const QList<TListEntry> entriesBefore = view.Entries();

        SetHome(row.home);
        SetRubricator(row.rubricator);
        const QStringList log = Run({row.cities ? NewCities() : NewCats()});
        const QStringList& ok = row.cities ? kCitiesOk : kRubricsOk;
        EXPECT_EQ(log, QStringList({ok.first(), row.error, ok.last()}));
        EXPECT_EQ(FileBytes(file), fileBefore);
        EXPECT_TRUE(view.Entries() == entriesBefore);
        // The view must be usable again after a failure too, not just after a success.
        EXPECT_TRUE(view.IsEnabled());
    }
}

TEST_F(ListLoaders, RefusedConnectionIsFollowedByTheNetworkAdvice) {
    // Started and stopped only to obtain a port on which nothing listens any more.
    TTestServer gone({.Tls = true});
    gone.Start();
    const int port = gone.Port();
    gone.Stop();
    app_.HomeUrl = QStringLiteral("https://localhost:%1/").arg(port);
    app_.HelpUrl1 = QStringLiteral("https://help.example/1");
    app_.HelpUrl2 = QStringLiteral("https://help.example/2");

    const QStringList kAdvice = {
        "Программа не может выйти в интернет для сбора данных с сайта 2гис. Разрешите программе выходить в "
        "интернет в настройках Вашего антивируса.",
        "Иллюстрированные пошаговые процедуры настройки доступа в интернет на примере антивируса "
        "Касперского:",
        "https://help.example/1", "https://help.example/2", ""};
    // Both loaders begin with the home page, so changing HomeUrl is enough to make either one
    // fail.
    for (bool cities : {true, false}) {
        SCOPED_TRACE(cities ? "cities" : "rubrics");
        const QStringList log = Run({cities ? NewCities() : NewCats()});
        // One start line, one error, five lines of advice and one end line make 8; the advice thus
        // takes indexes 2 to 6 and the end line index 7.
        ASSERT_EQ(log.size(), 8);
        EXPECT_TRUE(log[1].startsWith("@: Ошибка: ERROR_")) << log[1].toStdString();
        // 10061 is the Winsock number for a refused connection.
        EXPECT_TRUE(log[1].contains("#10061")) << log[1].toStdString();
        EXPECT_EQ(log.mid(2, 5), kAdvice);
        EXPECT_TRUE(log[7].startsWith("@: Загрузка списка")) << log[7].toStdString();
    }
    EXPECT_EQ(FileBytes("cities.txt"), "<missing>");
    EXPECT_EQ(FileBytes("categories.txt"), "<missing>");
}

TEST_F(ListLoaders, AThrottledLoaderWaitsAFewTimesThenReportsTheThrottle) {
    // Shortens a waited second to 2 ms, so waits of 4 s and 60 s take about 8 ms and 120 ms, while
    // the log still names the full seconds.
    timings_.ThrottleSecondMs = 2;
    TReply asked = TReply::Text("slow down", 429);
    asked.Headers.emplace_back("Retry-After", "4");
    const TReply bare = TReply::Text("slow down", 429);

    // The first throttle names its delay; the second names none and is expected to be waited out
    // for 60 s. The third request gets the standing answer and the load succeeds.
    SetRubricatorFirst({asked, bare});
    EXPECT_EQ(Run({NewCats()}),
              QStringList({"@: Начинаем загрузку списка рубрик", "@: Сервис просит подождать 4 с",
                           "@: Сервис просит подождать 60 с", "@: Список рубрик обновлен",
                           "@: Загрузка списка рубрик завершена"}));
    EXPECT_EQ(TextsOf(views_.CatsListBox), kRubricLines);

    // A load that gives up has made one request more than it has waited, so the queue must hold
    // more than kThrottleWaits answers. If that constant is raised to 5 or above, lengthen this
    // list, or the sixth request will get the good answer and no error will be logged.
    SetRubricatorFirst({bare, bare, bare, bare, bare});
    const QStringList log = Run({NewCats()});
    EXPECT_EQ(log.filter("Сервис просит подождать").size(), TListLoader::kThrottleWaits);
    EXPECT_TRUE(log.contains("@: Ошибка: ERROR_Too Many Requests")) << log.join('\n').toStdString();
}

TEST_F(ListLoaders, RubricAnswerDecodedByTheCharsetItNames) {
    const QByteArray group = QStringLiteral("Досуг").toUtf8();
    struct Row {
        const char* name;
        std::string body;
        std::string contentType;
    };
    // In the first row the header names no charset. In the second the header does name UTF-8, but
    // the words content-type inside the body are expected to have the same effect as no charset.
    const Row rows[] = {
        {"Content-Type without charset",
         R"({"result":{"items":[{"name":")" + group.toStdString() + R"(","rubrics":[]}]}})",
         "application/json"},
        {"body itself contains content-type",
         R"({"result":{"items":[{"name":")" + group.toStdString() +
             R"(","rubrics":[{"name":"content-type"}]}]}})",
         kJson},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetRubricator(TReply::Text(row.body, 200, row.contentType));
        EXPECT_EQ(Run({NewCats()}), kRubricsOk);
        // The UTF-8 bytes read as code page letters: the file gets those very bytes back.
        ASSERT_FALSE(views_.CatsListBox.Entries().isEmpty());
        // Досуг is five letters but ten bytes in UTF-8, so the entry holds ten code page letters.
        EXPECT_EQ(views_.CatsListBox.Entries()[0].Text, StreamToText(group));
        // Compares just the beginning, because the second row has a rubric line after the group.
        EXPECT_TRUE(FileBytes("categories.txt").startsWith(group + "\r\n"));
    }
}

TEST_F(ListLoaders, EmptyRubricatorGivesAZeroByteFileAndAnEmptyList) {
    // A good load first, so that the empty answer must visibly clear both the file and the view.
    // An empty item list counts as success; an answer without the list is an error, as the failure
    // rows show.
    ASSERT_EQ(Run({NewCats()}), kRubricsOk);
    SetRubricator(TReply::Text(R"({"meta":{"api_version":"2.0","code":200},"result":{"items":[],"total":0}})",
                               200, kJson));
    EXPECT_EQ(Run({NewCats()}), kRubricsOk);
    EXPECT_EQ(FileBytes("categories.txt"), QByteArray(""));
    EXPECT_TRUE(views_.CatsListBox.Entries().isEmpty());
}

TEST_F(ListLoaders, UnwritableFileFailsTheLoadAndKeepsTheList) {
    ASSERT_EQ(Run({NewCities()}), kCitiesOk);
    const QList<TListEntry> before = views_.CitiesListBox.Entries();
    ASSERT_TRUE(QFile::remove(app_.DataFile("cities.txt")));
    ASSERT_TRUE(QDir(app_.DataDir).mkdir("cities.txt")); // a directory in the file's place

    // A different city, so that a view refreshed in spite of the failed write would not equal the
    // saved entries.
    SetHome(TReply::Text(R"(, data = {"1":{"id":1,"name":"Омск","country_code":"ru"}}, time = 1)"));
    const QStringList log = Run({NewCities()});
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[1].startsWith("@: Ошибка: ERROR_")) << log[1].toStdString();
    // The error names the file, which shows that the page was read and the load got as far as
    // writing.
    EXPECT_TRUE(log[1].contains("cities.txt")) << log[1].toStdString();
    EXPECT_TRUE(views_.CitiesListBox.Entries() == before);
}

TEST_F(ListLoaders, FullDiskKeepsTheOldListAndFailsTheRefresh) {
    TCliOptions cities;
    cities.RefreshCities = true;
    ASSERT_EQ(RunCliCommands(cities, app_, views_), 0);
    const QByteArray before = FileBytes("cities.txt");
    SetHome(TReply::Text(R"(, data = {"1":{"id":1,"name":"Омск","country_code":"ru"}}, time = 1)"));
    // One plan makes a write fail, the other a sync; both must end in the same way.
    for (const TWriteFaultPlan& plan : {TWriteFaultPlan{.FailWrite = 1}, TWriteFaultPlan{.FailSync = 1}}) {
        // Lives for one pass of the loop, so the faults of one plan do not reach the next.
        TScopedWriteFaults faults(plan);
        const qsizetype from = views_.Lines().size();
        EXPECT_EQ(RunCliCommands(cities, app_, views_), 1);
        const QStringList log = Unstamped(views_.Lines().mid(from));
        ASSERT_EQ(log.size(), 3);
        EXPECT_TRUE(log[1].startsWith("@: Ошибка: ERROR_Cannot write file")) << log[1].toStdString();
        EXPECT_TRUE(log[1].contains("cities.txt") && log[1].endsWith("No space left on device"))
            << log[1].toStdString();
        EXPECT_EQ(FileBytes("cities.txt"), before);
        // The pattern would also match a leftover with a longer name, such as a partly written
        // copy beside the file.
        EXPECT_EQ(QDir(app_.DataDir).entryList({"cities.txt*"}, QDir::Files), QStringList{"cities.txt"});
        // Still the seven old entries; the page now served would have given one.
        EXPECT_EQ(views_.CitiesListBox.Entries().size(), kCityLines.size());
    }
}

TEST_F(ListLoaders, TwoLoadersAtOnce) {
    HoldHomePageUntil(2); // neither gets its home page before both have asked for it
    const QStringList log = Run({NewCities(), NewCats()});
    EXPECT_TRUE(barrierMet_) << "the two home page requests were never in flight together";

    ASSERT_EQ(log.size(), 6);
    // Neither loader can get past its home page request before the other has made its own, so the
    // two start lines come before anything else, in either order.
    EXPECT_EQ(QStringList(log.mid(0, 2)).filter("Начинаем загрузку").size(), 2);
    for (const QStringList& expected : {kCitiesOk, kRubricsOk}) {
        // From there on the two logs may interleave in any way, so the order is checked within
        // each loader alone.
        const qsizetype start = log.indexOf(expected[0]), done = log.indexOf(expected[1]),
                        end = log.indexOf(expected[2]);
        EXPECT_TRUE(start >= 0 && start < done && done < end) << log.join(" / ").toStdString();
    }
    EXPECT_EQ(FileBytes("cities.txt"), ToLegacy(kCitiesFile));
    EXPECT_EQ(FileBytes("categories.txt"), ToLegacy(kRubricsFile));
    EXPECT_EQ(views_.CitiesListBox.Entries().size(), kCityLines.size());
    EXPECT_EQ(TextsOf(views_.CatsListBox), kRubricLines);
    EXPECT_TRUE(views_.CitiesListBox.IsEnabled());
    EXPECT_TRUE(views_.CatsListBox.IsEnabled());
}

TEST_F(ListLoaders, CommandLineRefreshesReportTheirOutcome) {
    TCliOptions both;
    both.RefreshCities = both.RefreshRubrics = true;
    EXPECT_EQ(RunCliCommands(both, app_, views_), 0);
    // The command line runs the lists one after the other, cities first, so here the whole log has
    // a fixed order, unlike with two loaders at once.
    EXPECT_EQ(Unstamped(views_.Lines()), kCitiesOk + kRubricsOk);
    EXPECT_EQ(FileBytes("categories.txt"), ToLegacy(kRubricsFile));

    SetRubricator(TReply::Text("oops", 500));
    EXPECT_EQ(RunCliCommands(both, app_, views_), 1); // the cities still load; the rubrics fail
    TCliOptions cities;
    cities.RefreshCities = true;
    // The rubricator still answers 500, yet the result is 0: a list that was not asked for has no
    // effect on the exit code.
    EXPECT_EQ(RunCliCommands(cities, app_, views_), 0);
}
