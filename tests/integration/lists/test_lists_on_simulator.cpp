#include "console/cli/uCliCommands.h"
#include "uDirSim.h"
#include "uLogText.h"
#include "uQtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Gives a marker when the file cannot be opened, so that a comparison fails with a readable text
// and an empty file is not taken for an absent one.
QByteArray FileBytes(const TAppSettings& app, const char* name) {
    QFile f(app.DataFile(QString::fromLatin1(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The simulator's region table holds regions of every kind the city list treats specially:
// no settlements, an empty array, line feeds and a number among the settlements, upper-case
// country codes (Самара, Ош) and countries outside the four (Дубай, Лимассол).
const char* const kCities = "Екатеринбург=9|Екатеринбург\r\n"
                            "Казань=19|Казань\r\n"
                            "Москва=32|Москва, Зеленоград, Троицк, Щербинка\r\n"
                            "Новосибирск=1|Новосибирск, Бердск, Кольцово, Краснообскпосёлок, 42\r\n"
                            "Санкт-Петербург=38|Санкт-Петербург, Колпино, Кронштадт, Пушкин\r\n"
                            "Киев (ua)=112|Киев (ua), Бровары, Ирпень\r\n"
                            "Харьков (ua)=110|Харьков (ua), Дергачи, Мерефа, Пивденное\r\n"
                            "Алматы (kz)=67|Алматы (kz), Талгар, Каскелен\r\n"
                            "Бишкек (kg)=113|Бишкек (kg), Кант, Токмок\r\n";

// The rubricator as the simulator answers sort=name: groups by name, each group's rubrics by name.
std::string ExpectedRubrics(const dirsim::TDirectory& dir) {
    std::vector<dirsim::TGroupInfo> groups = dir.Groups();
    // Compares bytes, and for UTF-8 that is the order of code points, not the alphabet of a
    // locale: Ё would come before А.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    std::string text;
    for (const dirsim::TGroupInfo& g : groups) {
        text += g.Name + "\r\n";
        std::vector<std::string> names;
        // A group holds indexes into the directory's rubric table, not the rubrics themselves.
        for (int r : g.Rubrics)
            names.push_back(dir.Rubrics()[size_t(r)].Name);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            text += "     " + n + "\r\n";
    }
    return text;
}

} // namespace

TEST(ListsOnSimulator, BothFilesFromAGeneratedDirectory) {
    // The fixed seed makes the generated directory repeatable.
    TDirSim sim({.Seed = 5, .Firms = 40});
    sim.Start();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // Has to come before the settings are loaded, since they are read from this directory.
    sim.WriteIni(data.path());
    const TAppSettings app = TAppSettings::Load(data.path());

    TCliOptions both;
    both.RefreshCities = both.RefreshRubrics = true;
    THeadlessLists views;
    // Puts the log into the failure message; the comparisons below would make no sense without
    // both files.
    ASSERT_EQ(RunCliCommands(both, app, views), 0) << views.Lines().join('\n').toStdString();

    EXPECT_EQ(FileBytes(app, "cities.txt"), QByteArray::fromStdString(dirsim::ToWindows1251(kCities)));
    EXPECT_EQ(FileBytes(app, "categories.txt"),
              QByteArray::fromStdString(dirsim::ToWindows1251(ExpectedRubrics(sim.Directory()))));
    EXPECT_EQ(views.CitiesListBox.Entries().size(), 9);
    EXPECT_EQ(views.CitiesListBox.Entries()[0].Value, QStringLiteral("9|Екатеринбург"));

    // A failure afterwards leaves the file and the list as they were.
    const QByteArray citiesBefore = FileBytes(app, "cities.txt");
    const QList<TListEntry> entriesBefore = views.CitiesListBox.Entries();
    // Set after the good load, so that this failure meets an existing file and a filled view.
    sim.Faults().Sequence(dirsim::TEndpoint::Home, {dirsim::TSimFault::Status(500)});
    TCliOptions cities;
    cities.RefreshCities = true;
    // Skips the lines of the first refresh; the three after them belong to the failing one.
    const qsizetype logBefore = views.Lines().size();
    EXPECT_EQ(RunCliCommands(cities, app, views), 1);
    EXPECT_EQ(Unstamped(views.Lines().mid(logBefore)),
              QStringList({"@: Начинаем загрузку списка городов", "@: Ошибка: ERROR_Internal Server Error",
                           "@: Загрузка списка городов завершена"}));
    EXPECT_EQ(FileBytes(app, "cities.txt"), citiesBefore);
    EXPECT_TRUE(views.CitiesListBox.Entries() == entriesBefore);
}

// A service that takes only the operator's own key: the rubric list is asked for with it, never
// with the home page's, and a key it refuses is reported without being shown.
TEST(ListsOnSimulator, TheRubricListIsAskedForWithTheOperatorsKey) {
    const QString key = QStringLiteral("own-key-4d2e91");
    TDirSim sim({.Seed = 5, .Firms = 40, .RequiredKey = key.toStdString()});
    sim.Start();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    sim.WriteIni(data.path());
    QSettings(QDir(data.path()).filePath("kestrune.ini"), QSettings::IniFormat)
        .setValue("service/ApiKey", key);
    TCliOptions rubrics;
    rubrics.RefreshRubrics = true;

    THeadlessLists views;
    ASSERT_EQ(RunCliCommands(rubrics, TAppSettings::Load(data.path()), views), 0)
        << views.Lines().join('\n').toStdString();
    const TAppSettings app = TAppSettings::Load(data.path());
    EXPECT_EQ(FileBytes(app, "categories.txt"),
              QByteArray::fromStdString(dirsim::ToWindows1251(ExpectedRubrics(sim.Directory()))));
    EXPECT_EQ(sim.Faults().Count(dirsim::TEndpoint::Home), 0) << "no key from the home page";

    qputenv("KESTRUNE_API_KEY", "wrong-key-77c1");
    const TAppSettings wrong = TAppSettings::Load(data.path());
    qunsetenv("KESTRUNE_API_KEY");
    const qsizetype before = views.Lines().size();
    EXPECT_EQ(RunCliCommands(rubrics, wrong, views), 1);
    const QStringList log = views.Lines().mid(before);
    EXPECT_EQ(log.filter("Access denied").size(), 1) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("wrong-key-77c1"));
}
