#include "console/shared/uRunTexts.h"

#include "console/shared/uRunCommands.h"

#include <QFileInfo>

namespace {

const QString kSeparator = QStringLiteral(" · ");

// Before this, or with less done, a rate says nothing about the rest of the run.
constexpr qint64 kEstimateAfterMs = 10000;
constexpr double kEstimateAfterShare = 0.01;

QString Seconds(qint64 ms) {
    return QString::number((qMax<qint64>(0, ms) + 999) / 1000);
}

QString ListWord(THarvestMode mode) {
    return mode == THarvestMode::Queries ? QStringLiteral("запрос") : QStringLiteral("рубрика");
}

// The rows of a run that did not complete: what current.csv holds of it.
QString CurrentTableRowsLine(const TRunSummary& s) {
    return QStringLiteral("Строк в current.csv: %1, из них новых в этом сборе: %2")
        .arg(s.RowsInTable)
        .arg(s.NewInRun);
}

} // namespace

bool TRunStatus::operator==(const TRunStatus& o) const {
    const TLiveFigures &a = Figures, &b = o.Figures;
    return Running == o.Running && Mode == o.Mode && ElapsedMs / 1000 == o.ElapsedMs / 1000 &&
           Stage == o.Stage && Stages == o.Stages && Work == o.Work && Works == o.Works &&
           Paused == o.Paused && Seconds(FailureRetryMs) == Seconds(o.FailureRetryMs) &&
           (FailureRetryMs < 0) == (o.FailureRetryMs < 0) && a.Collected == b.Collected &&
           a.NotLoaded == b.NotLoaded && a.Requests == b.Requests && a.Page == b.Page && a.Pages == b.Pages &&
           a.NextAttempt == b.NextAttempt && a.Attempts == b.Attempts && a.City == b.City &&
           a.List == b.List && a.ListNumber == b.ListNumber && a.ListCount == b.ListCount &&
           a.Window == b.Window && a.Windows == b.Windows && (a.OutageRetryMs < 0) == (b.OutageRetryMs < 0) &&
           Seconds(a.OutageRetryMs) == Seconds(b.OutageRetryMs);
}

TRunStatus RunStatusOf(const TScraper* job, qint64 elapsedMs, int stage, int stages, int work, int works,
                       qint64 resumeTimerLeftMs) {
    TRunStatus s;
    s.Running = IsLiveJob(job);
    s.ElapsedMs = elapsedMs;
    s.Stage = stage;
    s.Stages = stages;
    s.Work = work;
    s.Works = works;
    if (!job)
        return s;
    s.Mode = job->Settings().Mode;
    s.Figures = job->LiveFigures();
    if (s.Running && job->IsPaused()) {
        // The pause after a failure is the job's own and ends by the timer.
        if (job->IsFailurePause())
            s.FailureRetryMs = qMax<qint64>(0, resumeTimerLeftMs);
        else
            s.Paused = true;
    }
    return s;
}

QString ClockText(qint64 ms) {
    const qint64 s = qMax<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

double RunProgress(const TRunStatus& s) {
    const TLiveFigures& f = s.Figures;
    const double share = s.Works > 0 ? double(qBound(0, s.Work, s.Works)) / s.Works : 0;
    if (f.ListCount > 0) {
        if (f.ListNumber <= 0)
            return -1;
        return (qMin(f.ListNumber, f.ListCount) - 1 + share) / f.ListCount;
    }
    if (s.Stages <= 0 || s.Stage <= 0)
        return -1;
    return (qMin(s.Stage, s.Stages) - 1 + share) / s.Stages;
}

qint64 RunEstimateMs(const TRunStatus& s) {
    if (!s.Running || s.Paused || s.FailureRetryMs >= 0 || s.Figures.OutageRetryMs >= 0 ||
        s.ElapsedMs < kEstimateAfterMs)
        return -1;
    const double done = RunProgress(s);
    if (done < kEstimateAfterShare || done >= 1)
        return -1;
    const qint64 left = qint64(double(s.ElapsedMs) * (1 - done) / done);
    // "0:00:00" with work still to do says nothing true.
    return left >= 1000 ? left : -1;
}

QString RunPlaceText(const TRunStatus& s) {
    const TLiveFigures& f = s.Figures;
    if (f.City.isEmpty())
        return {};
    QString place = f.City;
    if (!f.List.isEmpty())
        place += QStringLiteral(", %1 «%2»").arg(ListWord(s.Mode), f.List);
    if (f.Window > 0)
        place += QStringLiteral(", окно %1 из %2").arg(f.Window).arg(qMax(f.Window, f.Windows));
    return place;
}

QString RunStatusLine(const TRunStatus& s) {
    const TLiveFigures& f = s.Figures;
    QStringList parts;
    if (s.Running) {
        if (s.Paused) {
            parts << QStringLiteral("Пауза");
        } else if (s.FailureRetryMs >= 0) {
            QString retry = QStringLiteral("Повтор через %1 с").arg(Seconds(s.FailureRetryMs));
            if (f.NextAttempt > 0 && f.NextAttempt <= f.Attempts)
                retry += QStringLiteral(" (попытка %1 из %2)").arg(f.NextAttempt).arg(f.Attempts);
            parts << retry;
        } else if (f.OutageRetryMs > 0) {
            parts << QStringLiteral("Нет связи с сервисом, повтор через %1 с").arg(Seconds(f.OutageRetryMs));
        } else if (f.OutageRetryMs == 0) {
            parts << QStringLiteral("Нет связи с сервисом, повторяем");
        }
        if (const QString place = RunPlaceText(s); !place.isEmpty())
            parts << place;
    }
    parts << QStringLiteral("Собрано: %1").arg(f.Collected)
          << QStringLiteral("не загружено: %1").arg(f.NotLoaded)
          << QStringLiteral("запросов: %1").arg(f.Requests)
          << QStringLiteral("прошло ") + ClockText(s.ElapsedMs);
    if (const qint64 left = RunEstimateMs(s); left >= 0)
        parts << QStringLiteral("осталось ≈ ") + ClockText(left);
    return parts.join(kSeparator);
}

QString StageBarText(const TRunStatus& s) {
    if (s.Stage <= 0 || s.Mode == THarvestMode::FirmIds)
        return {};
    const TLiveFigures& f = s.Figures;
    // A group line counts its rubrics: the lists, not the selected lines, once they are known.
    const int number = f.ListCount > 0 ? qMin(f.ListNumber, f.ListCount) : qMin(s.Stage, s.Stages);
    const int count = f.ListCount > 0 ? f.ListCount : s.Stages;
    return QStringLiteral("%1 %2 из %3").arg(ListWord(s.Mode)).arg(number).arg(count);
}

QString WorkBarText(const TRunStatus& s) {
    if (!s.Running || s.Work <= 0)
        return {};
    if (s.Mode == THarvestMode::FirmIds)
        return QStringLiteral("организация %1 из %2").arg(qMin(s.Work, s.Works)).arg(s.Works);
    const TLiveFigures& f = s.Figures;
    if (f.Page > 0 && f.Pages > 0)
        return QStringLiteral("страница %1 из %2").arg(qMin(f.Page, f.Pages)).arg(f.Pages);
    if (f.Page > 0)
        return QStringLiteral("страница %1").arg(f.Page);
    return {};
}

QString ProgressLineText(const TRunStatus& s) {
    QStringList parts;
    for (const QString& part : {StageBarText(s), WorkBarText(s), RunStatusLine(s)})
        if (!part.isEmpty())
            parts << part;
    return parts.join(kSeparator);
}

bool RunEndIsLossy(const TRunSummary& summary, TRunEnd end) {
    return summary.Lossy() || end == TRunEnd::GaveUpSome || end == TRunEnd::NothingLoaded;
}

QStringList RunEndLines(const TRunSummary& s, TRunEnd end) {
    QStringList lines;
    const bool lossy = RunEndIsLossy(s, end);
    switch (end) {
    case TRunEnd::Stopped:
        lines << (s.BudgetSpent
                      ? QStringLiteral("Сбор остановлен: исчерпан лимит запросов. Собранное осталось в "
                                       "current.csv, сбор можно продолжить.")
                      : QStringLiteral("Сбор остановлен. Собранное осталось в current.csv, сбор можно "
                                       "продолжить."))
              << CurrentTableRowsLine(s);
        break;
    case TRunEnd::Failed:
        lines << QStringLiteral("Сбор прерван ошибкой. Собранное осталось в current.csv.");
        if (!s.Failure.isEmpty())
            lines << QStringLiteral("Причина: ") + s.Failure;
        lines << CurrentTableRowsLine(s);
        break;
    case TRunEnd::NothingLoaded:
        lines << QStringLiteral("Сбор завершён с потерями: не загружено ничего.");
        break;
    default:
        lines << (lossy ? QStringLiteral("Сбор завершён с потерями.")
                        : QStringLiteral("Сбор завершён без потерь."));
        if (!s.TablePath.isEmpty())
            lines << QStringLiteral("Строк в таблице: %1, из них новых в этом сборе: %2")
                         .arg(s.RowsInTable)
                         .arg(s.NewInRun);
        else if (s.RowsInTable == 0 && s.Filtered > 0)
            lines << QStringLiteral("Ни одна найденная организация не прошла фильтр, таблица не записана.");
        else if (s.RowsInTable == 0 && s.NoCardFirms > 0)
            lines << QStringLiteral("Ни одна карточка не дала записи, таблица не записана.");
        else if (s.RowsInTable == 0)
            lines << QStringLiteral("Ничего не найдено, таблица не записана.");
        else
            lines << QStringLiteral("Итоговая таблица не записана. ") + CurrentTableRowsLine(s);
        break;
    }
    if (lossy) {
        lines << QStringLiteral("Не загружено после повторов: страниц %1, организаций %2")
                     .arg(s.LostPages)
                     .arg(s.LostFirms);
        if (s.NoCardFirms > 0)
            lines << QStringLiteral("Нет карточки: %1 (не найдена или без названия)").arg(s.NoCardFirms);
        if (s.CappedFirms > 0)
            lines << QStringLiteral("За пределами страниц сервиса: примерно ") +
                         FirmsCountText(s.CappedFirms);
    }
    if (s.ServiceCards > 0)
        lines << ServiceCardsLine(s.ServiceCards);
    if (s.NoContacts)
        lines << NoContactsNotice();
    // No loss: counted apart from what was given up.
    if (s.Filtered >= 0)
        lines << QStringLiteral("Отсеяно фильтром: %1").arg(s.Filtered);
    if (!s.TablePath.isEmpty())
        lines << QStringLiteral("Таблица: ") + QFileInfo(s.TablePath).fileName();
    if (!s.WorkbookPath.isEmpty())
        lines << QStringLiteral("Книга: ") + QFileInfo(s.WorkbookPath).fileName();
    if (!s.LostPath.isEmpty())
        lines << QStringLiteral("Список пропущенных: ") + QFileInfo(s.LostPath).fileName();
    return lines;
}

TRunEndReport MakeRunEndReport(const TRunSummary& summary, TRunEnd end) {
    return {end, summary, RunEndLines(summary, end), RunEndIsLossy(summary, end)};
}

QString InterruptedRunText(const TInterruptedRunSummary& summary) {
    if (summary.Cities.isEmpty())
        return summary.Error;
    QString text =
        QStringLiteral("Города: %1. В current.csv: %2.").arg(summary.Cities, FirmsCountText(summary.Records));
    if (!summary.Error.isEmpty())
        text += QLatin1Char('\n') + summary.Error;
    return text;
}

QString InterruptedRunOffer(const TInterruptedRunSummary& summary) {
    return QStringLiteral("Продолжить прерванный сбор (%1, %2)?")
        .arg(summary.Cities, FirmsCountText(summary.Records));
}
