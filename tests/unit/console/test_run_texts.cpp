// What both consoles say about a run: the status line, the share done and the time left, the
// bars' texts and the end's lines.

#include "console/shared/uRunTexts.h"
#include "uQtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A run two minutes in, reading the second of four lists, half through it.
TRunStatus Going() {
    TRunStatus s;
    s.Running = true;
    s.ElapsedMs = 120000;
    s.Stage = s.Stages = 1; // a group line: one line, four lists
    s.Work = 50;
    s.Works = 100;
    s.Figures.Collected = 120;
    s.Figures.NotLoaded = 3;
    s.Figures.Requests = 45;
    s.Figures.City = "Новосибирск";
    s.Figures.List = "Кафе";
    s.Figures.ListNumber = 2;
    s.Figures.ListCount = 4;
    s.Figures.Page = 3;
    s.Figures.Pages = 10;
    return s;
}

} // namespace

TEST(RunTexts, TheShareDoneCountsTheListsAndTheTimeLeftOnlyWhenItCanBeTold) {
    EXPECT_EQ(ClockText(0), "0:00:00");
    EXPECT_EQ(ClockText((12 * 60 + 34) * 1000 + 999), "0:12:34");
    EXPECT_EQ(ClockText(((27 * 60) + 5) * 60 * 1000), "27:05:00");

    struct Row {
        const char* name;
        std::function<void(TRunStatus&)> change;
        double progress;
        qint64 left; // -1: none
    };
    const Row rows[] = {
        // 1.5 of 4 lists in 2 minutes: 200 s to go.
        {"a list of a group line", [](TRunStatus&) {}, 0.375, 200000},
        {"the list's size not known yet", [](TRunStatus& s) { s.Works = 0; }, 0.25, 360000},
        {"a work bar past its maximum counts the list whole", [](TRunStatus& s) { s.Work = 150; }, 0.5,
         120000},
        {"the last list done: nothing to reckon",
         [](TRunStatus& s) {
             s.Figures.ListNumber = 4;
             s.Work = 100;
         },
         1, -1},
        {"no list yet", [](TRunStatus& s) { s.Figures.ListNumber = 0; }, -1, -1},
        {"a list of ids goes by the bars",
         [](TRunStatus& s) {
             s.Figures.ListCount = s.Figures.ListNumber = 0;
             s.Mode = THarvestMode::FirmIds;
         },
         0.5, 120000},
        {"too early", [](TRunStatus& s) { s.ElapsedMs = 5000; }, 0.375, -1},
        {"too little done",
         [](TRunStatus& s) {
             s.Figures.ListNumber = 1;
             s.Figures.ListCount = 400;
             s.Work = 1;
         },
         0.01 / 400, -1},
        {"paused", [](TRunStatus& s) { s.Paused = true; }, 0.375, -1},
        {"waiting out a failure", [](TRunStatus& s) { s.FailureRetryMs = 3000; }, 0.375, -1},
        {"waiting out an outage", [](TRunStatus& s) { s.Figures.OutageRetryMs = 3000; }, 0.375, -1},
        {"under a second left says nothing",
         [](TRunStatus& s) {
             s.Figures.ListNumber = 4;
             s.Work = 99;
             s.ElapsedMs = 20000;
         },
         0.9975, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRunStatus s = Going();
        row.change(s);
        EXPECT_NEAR(RunProgress(s), row.progress, 1e-9);
        EXPECT_NEAR(double(RunEstimateMs(s)), double(row.left), 1.0);
    }
}

TEST(RunTexts, TheStatusLineSaysTheStateThePlaceAndTheFigures) {
    struct Row {
        const char* name;
        std::function<void(TRunStatus&)> change;
        QString line;
    };
    const QString figures = "Собрано: 120 · не загружено: 3 · запросов: 45 · прошло 0:02:00";
    const QString place = "Новосибирск, рубрика «Кафе»";
    const Row rows[] = {
        {"running", [](TRunStatus&) {}, place + " · " + figures + " · осталось ≈ 0:03:20"},
        {"a map window",
         [](TRunStatus& s) {
             s.Figures.Window = 12;
             s.Figures.Windows = 40;
         },
         place + ", окно 12 из 40 · " + figures + " · осталось ≈ 0:03:20"},
        {"a query", [](TRunStatus& s) { s.Mode = THarvestMode::Queries; },
         "Новосибирск, запрос «Кафе» · " + figures + " · осталось ≈ 0:03:20"},
        {"paused", [](TRunStatus& s) { s.Paused = true; }, "Пауза · " + place + " · " + figures},
        {"the failure pause counts down its retry",
         [](TRunStatus& s) {
             s.FailureRetryMs = 4200;
             s.Figures.NextAttempt = 2;
             s.Figures.Attempts = 3;
         },
         "Повтор через 5 с (попытка 2 из 3) · " + place + " · " + figures},
        {"an outage counts down the next try", [](TRunStatus& s) { s.Figures.OutageRetryMs = 17000; },
         "Нет связи с сервисом, повтор через 17 с · " + place + " · " + figures},
        {"an outage's try under way", [](TRunStatus& s) { s.Figures.OutageRetryMs = 0; },
         "Нет связи с сервисом, повторяем · " + place + " · " + figures},
        {"ended: the last figures alone", [](TRunStatus& s) { s.Running = false; }, figures},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRunStatus s = Going();
        row.change(s);
        EXPECT_EQ(RunStatusLine(s), row.line);
    }

    const TRunStatus s = Going();
    EXPECT_EQ(StageBarText(s), "рубрика 2 из 4") << "the lists, not the one group line";
    EXPECT_EQ(WorkBarText(s), "страница 3 из 10");
    EXPECT_EQ(ProgressLineText(s), "рубрика 2 из 4 · страница 3 из 10 · " + RunStatusLine(s));
    TRunStatus ids = s;
    ids.Mode = THarvestMode::FirmIds;
    EXPECT_EQ(StageBarText(ids), "");
    EXPECT_EQ(WorkBarText(ids), "организация 50 из 100");
}

TEST(RunTexts, TheEndLinesStateWhatTheTablesHold) {
    TRunSummary s;
    s.TablePath = "/d/data1.csv";
    s.WorkbookPath = "/d/data1.xlsx";
    s.RowsInTable = 10;
    s.NewInRun = 7;
    s.ServiceCards = 2;
    EXPECT_EQ(RunEndLines(s, TRunEnd::Complete),
              (QStringList{"Сбор завершён без потерь.", "Строк в таблице: 10, из них новых в этом сборе: 7",
                           "пропущены служебные карточки справочника: 2", "Таблица: data1.csv",
                           "Книга: data1.xlsx"}));
    EXPECT_FALSE(RunEndIsLossy(s, TRunEnd::Complete));
    EXPECT_TRUE(RunEndIsLossy(s, TRunEnd::GaveUpSome));
    // A key without contacts is said after the figures, and is no loss.
    TRunSummary noContacts = s;
    noContacts.ServiceCards = 0;
    noContacts.NoContacts = true;
    EXPECT_EQ(RunEndLines(noContacts, TRunEnd::Complete),
              (QStringList{"Сбор завершён без потерь.", "Строк в таблице: 10, из них новых в этом сборе: 7",
                           "Ключ не даёт контакты организаций: телефоны, почта и сайты останутся пустыми",
                           "Таблица: data1.csv", "Книга: data1.xlsx"}));
    EXPECT_FALSE(RunEndIsLossy(noContacts, TRunEnd::Complete));

    s.ServiceCards = 0;
    s.LostFirms = 2;
    s.NoCardFirms = 3;
    s.CappedFirms = 41;
    s.LostPath = "/d/lost-1.csv";
    EXPECT_EQ(RunEndLines(s, TRunEnd::GaveUpSome),
              (QStringList{"Сбор завершён с потерями.", "Строк в таблице: 10, из них новых в этом сборе: 7",
                           "Не загружено после повторов: страниц 0, организаций 2",
                           "Нет карточки: 3 (не найдена или без названия)",
                           "За пределами страниц сервиса: примерно 41 организация", "Таблица: data1.csv",
                           "Книга: data1.xlsx", "Список пропущенных: lost-1.csv"}));

    // A run that did not complete states the rows current.csv holds, not what the store held.
    TRunSummary stopped;
    stopped.RowsInTable = 292;
    stopped.NewInRun = 250;
    EXPECT_EQ(RunEndLines(stopped, TRunEnd::Stopped),
              (QStringList{"Сбор остановлен. Собранное осталось в current.csv, сбор можно продолжить.",
                           "Строк в current.csv: 292, из них новых в этом сборе: 250"}));
    stopped.Failure = "SSL certificate problem";
    EXPECT_EQ(RunEndLines(stopped, TRunEnd::Failed),
              (QStringList{"Сбор прерван ошибкой. Собранное осталось в current.csv.",
                           "Причина: SSL certificate problem",
                           "Строк в current.csv: 292, из них новых в этом сборе: 250"}));
    EXPECT_EQ(RunEndLines(TRunSummary{}, TRunEnd::Complete),
              (QStringList{"Сбор завершён без потерь.", "Ничего не найдено, таблица не записана."}));
    // A run with a filter says what it dropped, a run without one says nothing of it.
    TRunSummary filtered;
    filtered.Filtered = 4;
    EXPECT_EQ(RunEndLines(filtered, TRunEnd::Complete),
              (QStringList{"Сбор завершён без потерь.",
                           "Ни одна найденная организация не прошла фильтр, таблица не записана.",
                           "Отсеяно фильтром: 4"}));
    filtered.RowsInTable = 10;
    filtered.TablePath = "/d/data1.csv";
    EXPECT_EQ(RunEndLines(filtered, TRunEnd::Complete),
              (QStringList{"Сбор завершён без потерь.", "Строк в таблице: 10, из них новых в этом сборе: 0",
                           "Отсеяно фильтром: 4", "Таблица: data1.csv"}));
    EXPECT_FALSE(RunEndIsLossy(filtered, TRunEnd::Complete));
    // Every firm listed and none with a record: something was found, and lost.
    TRunSummary noCard;
    noCard.NoCardFirms = 132;
    EXPECT_TRUE(RunEndIsLossy(noCard, TRunEnd::Complete));
    EXPECT_EQ(
        RunEndLines(noCard, TRunEnd::GaveUpSome),
        (QStringList{"Сбор завершён с потерями.", "Ни одна карточка не дала записи, таблица не записана.",
                     "Не загружено после повторов: страниц 0, организаций 0",
                     "Нет карточки: 132 (не найдена или без названия)"}));
}

TEST(RunTexts, TheInterruptedRunIsNamedWithItsFirms) {
    TInterruptedRunSummary s{"Омск, Томск", 692, {}};
    EXPECT_EQ(InterruptedRunText(s), "Города: Омск, Томск. В current.csv: 692 организации.");
    EXPECT_EQ(InterruptedRunOffer(s), "Продолжить прерванный сбор (Омск, Томск, 692 организации)?");
    s.Records = 1;
    EXPECT_EQ(InterruptedRunOffer(s), "Продолжить прерванный сбор (Омск, Томск, 1 организация)?");
    EXPECT_EQ(InterruptedRunText({{}, 0, "run.ini повреждён"}), "run.ini повреждён");
}
