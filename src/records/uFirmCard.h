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

// Why an answer that passed its check still gives no record. Every reader of cards, whichever API
// it asks, makes its record here, so such a firm is counted the same way by all of them.
enum class TCardGap {
    None,
    NotFound, // no card at all: the service's "nothing found", no items, an item that is no object
    Nameless, // a card with a blank name (no name_ex, only an id): a table has no row for it
};
// The loss's reason for lost-N.csv: "карточка не найдена", "карточка без названия".
QString CardGapReason(TCardGap gap);

struct TFirmCard {
    // The directory's own branches: nothing is appended and the site stage does not run.
    bool PassedOver = false;
    // False when the answer held no card; the record then carries only the ID and main rubric.
    bool HasCard = false;
    // Not None: the record is none a table would show, and the firm counts as lost.
    TCardGap Gap = TCardGap::None;
    // Every cell; Column::EmailFromSite and Column::InnFromSite stay empty until SetSiteCells.
    TRecord Record;
    // The site addresses joined with " | ", uncleaned, as the site stage takes them.
    QString SiteField;
    // The rubrics cell, also of a branch passed over: which lists its firm is in.
    QString RubricsCell;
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
