#pragma once
// A firm card answer -> one record of the column store. Pure: the request, the answer check,
// the site stage and the append stay with the job, which appends the record in one step.

#include "records/uColumnStore.h"
#include "service/uJson.h"

#include <QString>

struct TFirmCardContext {
    QString ShortFirmId;    // the branch id up to its first "_"
    QString MainRubricText; // the rubric group name, or the query text in query mode
    QString CityName;       // the current city's display name, the locality of last resort
    bool RetrievePostalCodes = false;
};

struct TFirmCard {
    // The directory's own branches: nothing is appended and the site stage does not run.
    bool PassedOver = false;
    // False when the answer held no card; the record then carries only the ID and main rubric.
    bool HasCard = false;
    // All 31 cells; Column::EmailFromSite and Column::InnFromSite stay empty until SetSiteCells.
    TRecord Record;
    // The site addresses joined with " | ", uncleaned, as the site stage takes them.
    QString SiteField;
};

TFirmCard ExtractFirmCard(const TJson& answer, const TFirmCardContext& context);
// The same from the answer's text; text that does not parse is an answer without a card.
TFirmCard ExtractFirmCard(const QString& answerText, const TFirmCardContext& context);
// The same from the answer's UTF-8 bytes, read in place.
TFirmCard ExtractFirmCard(const QByteArray& answerBody, const TFirmCardContext& context);

// Puts the site stage's two cells into the record, cleaned like the card's own text cells.
void SetSiteCells(TRecord& record, const QString& emailCell, const QString& innCell);

// Pieces of the card with rules of their own, exposed for their tests.
QString CardScheduleText(const TJson& schedule); // before cleaning: days joined with "; "
QString CardServicesText(const TJson& attributeGroups);
QString CardDateText(const QString& text); // "YYYY-MM-DD..." -> "DD.MM.YYYY"
