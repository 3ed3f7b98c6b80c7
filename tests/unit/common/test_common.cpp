#include "common/uCaselessLines.h"
#include "common/uDataDirLock.h"
#include "common/uErrors.h"
#include "common/uLib.h"
#include "common/uSync.h"
#include "common/uTextFile.h"
#include "uQtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

TEST(CodePage, RoundTripsCyrillicAndMarksTheRest) {
    const QString text = QStringLiteral("Ёлки-палки, ООО «Ромашка» №5 € ");
    EXPECT_EQ(FromLegacy(ToLegacy(text)), text);
    EXPECT_EQ(ToLegacy(QStringLiteral("ä₽中")), QByteArray("???"));
    EXPECT_EQ(ToLegacy(QStringLiteral("Я")), QByteArray("\xDF"));
    EXPECT_EQ(FromLegacy(QByteArray("\xE0\xFF")), QStringLiteral("ая"));
}

TEST(StringList, LooksUpWholeStringsIgnoringCase) {
    TCaselessLines l;
    l.Append(QStringLiteral("Кафе"));
    l.Append(QStringLiteral("'123"));
    l.Append(QStringLiteral("КАФЕ"));
    EXPECT_EQ(l.IndexOf(QStringLiteral("кафе")), 0);
    EXPECT_TRUE(l.Contains(QStringLiteral("'123")));
    EXPECT_FALSE(l.Contains(QStringLiteral("123")));
    EXPECT_FALSE(l.Contains(QStringLiteral(" '123")));
    l.Insert(0, QStringLiteral("кафе"));
    EXPECT_EQ(l.IndexOf(QStringLiteral("КаФе")), 0);
    l.TakeFirst();
    EXPECT_EQ(l.IndexOf(QStringLiteral("КаФе")), 0);
}

TEST(StringList, NameValueLinesFindTheFirstName) {
    TCaselessLines l;
    l.Append(QStringLiteral("http://a.ru/?x!!!equals!!!1=zero"));
    l.Append(QStringLiteral("12=Кафе"));
    l.Append(QStringLiteral("12=Бары"));
    l.Append(QStringLiteral("no value line"));
    EXPECT_EQ(l.Value(QStringLiteral("12")), QStringLiteral("Кафе"));
    EXPECT_EQ(l.Value(QStringLiteral("HTTP://A.RU/?x!!!equals!!!1")), QStringLiteral("zero"));
    EXPECT_FALSE(l.HasName(QStringLiteral("no value line")));
}

TEST(StringList, ScalesToLargeListsWithoutQuadraticLookups) {
    TCaselessLines l;
    for (int i = 0; i < 100000; ++i)
        l.Append(QString::number(i));
    int found = 0;
    for (int i = 0; i < 100000; ++i)
        found += l.Contains(QString::number(i * 2)) ? 1 : 0;
    EXPECT_EQ(found, 50000);
}

TEST(TextFiles, SplitsLinesAtEveryLineEnd) {
    EXPECT_EQ(SplitTextLines(QStringLiteral("a\r\nb\rc\nd")), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitTextLines(QStringLiteral("a\r\n\r\n")), (QStringList{"a", ""}));
    EXPECT_TRUE(SplitTextLines(QString()).isEmpty());
}

TEST(TextFiles, RoundTripInEveryEncoding) {
    QTemporaryDir dir;
    const QStringList lines{QStringLiteral("Новосибирск"), QString(), QStringLiteral("     Банкетные залы")};
    struct Row {
        const char* name;
        TTextEncoding encoding;
        QByteArray prefix;
    } rows[] = {{"legacy", TTextEncoding::Legacy, ""},
                {"utf8", TTextEncoding::Utf8, "\xEF\xBB\xBF"},
                {"utf16le", TTextEncoding::Utf16LE, "\xFF\xFE"},
                {"utf16be", TTextEncoding::Utf16BE, "\xFE\xFF"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        WriteTextFile(path, lines, QStringLiteral("\r\n"), row.encoding);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith(row.prefix));
        QStringList back;
        TTextEncoding seen{};
        ASSERT_TRUE(ReadTextFile(path, back, &seen));
        EXPECT_EQ(back, lines);
        EXPECT_EQ(seen, row.encoding);
    }
    WriteTextFile(dir.filePath("empty"), {});
    EXPECT_EQ(QFileInfo(dir.filePath("empty")).size(), 0);
    QStringList none;
    EXPECT_FALSE(ReadTextFile(dir.filePath("missing"), none));
}

TEST(Charset, FindsTheCharsetOfTheFirstContentTypeTag) {
    struct Row {
        const char* name;
        QString text;
        QString charset;
    } rows[] = {
        {"double quotes",
         "{}\r\n<!--\r\n<meta http-equiv=\"Content-Type\" content=\"application/json; charset=utf-8\" />",
         "utf-8"},
        {"no charset", "<meta http-equiv=\"Content-Type\" content=\"application/json\" />", ""},
        {"single quote", "<meta content='text/html; charset=windows-1251' http-equiv='content-type'>",
         "windows-1251"},
        {"single quote before", "<meta http-equiv='Content-Type' content='text/html; charset=koi8-r'>",
         "koi8-r"},
        {"none", "{\"a\":1}", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DetectCharset(row.text), row.charset);
    }
}

// A worker mixing notifications that wait with ones that do not: the console sees them in the
// worker's order, a waiting one only after every earlier one, and a failure of one that did not
// wait reaches the worker at its next waiting call.
TEST(NotificationQueue, KeepsTheWorkersOrderAndReportsFailuresLater) {
    QObject console;
    TNotificationQueue queue;
    std::vector<int> seen; // console's thread only
    std::vector<size_t> seenAtCalls;
    std::atomic<bool> done{false};
    bool failureRethrown = false;
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < 5000; ++i) {
            queue.Post(&console, [&seen, i] { seen.push_back(i); });
            if (i % 700 == 0)
                queue.Call(&console, [&] { seenAtCalls.push_back(seen.size()); });
        }
        queue.Post(&console, [] { throw std::runtime_error("console failed"); });
        try {
            queue.Call(&console, [] {});
        } catch (const std::runtime_error&) {
            failureRethrown = true;
        }
        done = true;
    });
    worker->start();
    QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    ASSERT_TRUE(done);
    ASSERT_EQ(seen.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
    ASSERT_EQ(seenAtCalls.size(), 8u);
    for (size_t k = 0; k < seenAtCalls.size(); ++k)
        EXPECT_EQ(seenAtCalls[k], k * 700 + 1);
    EXPECT_TRUE(failureRethrown);
}

// Lines posted with no waiting call after them still arrive, in batches while the worker keeps
// posting and again after it has been quiet.
TEST(NotificationQueue, PostsArriveWithoutAWaitingCallAfterThem) {
    QObject console;
    TNotificationQueue queue;
    std::vector<int> seen; // console's thread only
    std::atomic<size_t> seenCount{0};
    QThread* worker = QThread::create([&] {
        auto post = [&](int i) {
            queue.Post(&console, [&, i] {
                seen.push_back(i);
                seenCount = seen.size();
            });
        };
        for (int i = 0; i < 300; ++i)
            post(i);
        QDeadlineTimer quiet(30000);
        while (seenCount < 300 && !quiet.hasExpired())
            QThread::msleep(1);
        post(300);
    });
    worker->start();
    QDeadlineTimer deadline(30000);
    while (seenCount < 301 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    delete worker;
    ASSERT_EQ(seen.size(), 301u);
    for (int i = 0; i <= 300; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

// A console that goes away with a waiting notification still queued must not leave its worker
// waiting for ever: the dropped notification releases it with a failure.
TEST(Synchronize, AWorkerIsReleasedWhenItsConsoleGoesAway) {
    QThread idle; // never started: what is queued for its objects stays queued
    auto* console = new QObject;
    console->moveToThread(&idle);
    std::atomic<bool> ran{false}, released{false}, done{false};
    QThread* worker = QThread::create([&] {
        try {
            Synchronize(console, [&] { ran = true; });
        } catch (const std::runtime_error&) {
            released = true;
        }
        done = true;
    });
    worker->start();
    // Dropping what is queued is what destroying the console does to it; repeated, since the
    // worker may not have queued its call yet.
    QDeadlineTimer deadline(30000);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::removePostedEvents(console);
        QThread::msleep(1);
    }
    worker->wait();
    delete worker;
    delete console;
    EXPECT_TRUE(done);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(released);
}

TEST(FailurePolicy, EachKindCallsForItsOwnReportPauseAndSwitch) {
    struct Row {
        const char* name;
        TFailureKind kind;
        int status;
        bool shown, serverAdvice, networkAdvice, pause, proxyNow, outage, keyRefused, crash;
    };
    const Row rows[] = {
        {"broken response", TFailureKind::BrokenResponse, 0, false, false, false, false, false, false, false,
         false},
        {"no connection", TFailureKind::NoConnection, 0, true, false, true, false, false, true, false, false},
        {"500", TFailureKind::Status, 500, true, true, false, true, false, false, false, false},
        {"403 status", TFailureKind::Status, 403, true, false, false, true, true, false, false, false},
        {"404 status", TFailureKind::Status, 404, true, false, false, true, false, false, false, false},
        {"refused key", TFailureKind::KeyRefused, 0, true, false, false, true, false, false, true, false},
        {"service error", TFailureKind::ServiceError, 0, true, false, false, true, false, false, false,
         false},
        {"timed out", TFailureKind::TimedOut, 0, true, false, false, true, false, false, false, false},
        {"program fault", TFailureKind::ProgramFault, 0, true, false, false, false, false, false, false,
         true},
        {"other", TFailureKind::Other, 0, true, false, false, true, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TFailurePolicy p = FailurePolicy(row.kind, row.status);
        EXPECT_EQ(p.Shown, row.shown);
        EXPECT_EQ(p.ServerAdvice, row.serverAdvice);
        EXPECT_EQ(p.NetworkAdvice, row.networkAdvice);
        EXPECT_EQ(p.Pause, row.pause);
        EXPECT_EQ(p.ProxySwitchNow, row.proxyNow);
        EXPECT_EQ(p.Outage, row.outage);
        EXPECT_EQ(p.KeyRefused, row.keyRefused);
        EXPECT_EQ(p.CrashReport, row.crash);
    }
    // A message's words decide nothing.
    const TFailure words(QStringLiteral("Access violation at address 0"), TFailureKind::Other);
    EXPECT_FALSE(FailurePolicy(words.Kind(), 0).CrashReport);
}

// A program that starts makes the lock file first and writes its process id into it a moment
// later: one that finds the file in between is refused with the holder named, or told it starts.
TEST(DataDirLock, TheRefusalNamesTheHolderOrSaysThatItIsStarting) {
    // As a holder writes it; this process stands for the holder.
    const QByteArray holderInfo = QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                                  QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() +
                                  "\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    const struct {
        const char* name;
        bool liveLock;   // held by a lock of this process
        bool writeLater; // an empty file whose holder writes its id a moment later
        int waitMs;
        QString says;
    } rows[] = {
        {"a live holder", true, false, 50,
         QStringLiteral("(процесс %1)").arg(QCoreApplication::applicationPid())},
        {"a holder writing its id while the other looks", false, true, 60000,
         QStringLiteral("(процесс %1)").arg(QCoreApplication::applicationPid())},
        {"a holder that has not written its id yet", false, false, 50,
         QStringLiteral("(процесс ещё запускается)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(TDataDirLock::LockFileName());
        TDataDirLock live;
        std::thread holder;
        if (row.liveLock) {
            ASSERT_TRUE(live.Acquire(dir.path()));
        } else {
            QFile empty(file);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        if (row.writeLater)
            holder = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the starter's moment
                QFile f(file);
                if (f.open(QIODevice::WriteOnly))
                    f.write(holderInfo);
            });
        TDataDirLock second;
        EXPECT_FALSE(second.Acquire(dir.path(), row.waitMs));
        if (holder.joinable())
            holder.join();
        EXPECT_TRUE(second.Busy());
        EXPECT_EQ(second.RefusalText(),
                  QStringLiteral("Папка данных %1 занята другим сбором ")
                          .arg(QDir::toNativeSeparators(QDir(dir.path()).absolutePath())) +
                      row.says);
    }
}
