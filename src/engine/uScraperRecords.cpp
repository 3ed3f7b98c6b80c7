#include "uScraper.h"

#include "uCatalog.h"
#include "uErrors.h"
#include "uLib.h"
#include "uSync.h"
#include "uTime.h"

// Firm cards, result tables and the outcome report of the job.

void TScraper::LoadFirmCard(const QString& branchId, const QString& shortId, const QString& mainRubric,
                            const QString& cityName) {
    Q_UNUSED(cityName);
    Log(QStringLiteral("Загружаем организацию: ") + shortId);
    const TCatalogAddresses addr{app_.CatalogApiHost};
    GetCatalog(addr.FirmCard(branchId, ApiKey), true, false);
    LoadedIdList.Append(shortId);
    TRecord record;
    record[colID] = shortId;
    record[colMainCat] = mainRubric;
    Data.AppendRecord(record);
}

void TScraper::SaveCurrentTable() {}

void TScraper::SaveFinalTable() {}

void TScraper::ShowResult() {
    if (result.contains(QLatin1String("ERROR"))) {
        const bool broken = result.contains(QLatin1String("broken response"));
        if (!broken)
            console_->AppendLog(StampedLine(QStringLiteral(": Ошибка: ") + result));
        if (result.contains(QLatin1String("Internal Server Error"))) {
            console_->AppendLog(QStringLiteral("На сайте произошла внутренняя ошибка, возможно проводятся работы."));
            console_->AppendLog(QStringLiteral("Вы можете поставить сбор на паузу и продолжить через 15-30 минут."));
            console_->AppendLog(QStringLiteral("В противном случае программа самостоятельно поставит себя на паузу на "
                                               "несколько секунд и затем продолжит попытки сбора."));
            console_->AppendLog(QString());
        }
        if (IsNetworkFailure(result)) {
            for (const QString& line : NetworkAdviceLines(app_))
                console_->AppendLog(line);
            return;
        }
        if (!broken) {
            console_->AppendLog(StampedLine(QStringLiteral(": Включаем паузу на 5 секунд")));
            StartResumeTimer();
            Pause();
        }
        return;
    }
    console_->AppendLog(StampedLine(QStringLiteral(": Сбор данных завершен")));
    if (Data.RecordCount() == 0) {
        console_->AppendLog(StampedLine(
            settings_.Mode == 0
                ? QStringLiteral(": Для заданного города и заданной рубрики в справочнике организаций ничего не найдено")
                : QStringLiteral(": Для заданного города и заданного запроса в справочнике организаций ничего не найдено")));
        return;
    }
    EndTime = QDateTime::currentDateTime();
    SaveFinalTable();
}
