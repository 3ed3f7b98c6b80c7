#pragma once
// Reading the catalog's answers: pure functions of an answer's text. The textual scans are the
// older path and stay first, since what they find is what runs have always found; each falls
// back to the parsed answer where the service's member order defeats it.

#include <QString>
#include <QStringList>

#include <optional>

// Attempts before a page (list, search, building, rubricator) or the key is given up, and a firm.
constexpr int kPageAttempts = 20;
constexpr int kFirmAttempts = 3;

// The total text after `marker` (case-insensitive), up to the next "," or, for a total that
// closes its object (the service writes "total" after "items"), the next "}".
bool FindTotal(const QString& text, const QString& marker, QString& totalText);
// The total of a list answer: the textual marker expects "total" first in its object; when it is
// missing the parsed answer's result.total is taken instead.
bool FindListTotal(const QString& text, const QString& marker, QString& totalText);
// A total's number; 1 when the text is no number. A number above kMaxListTotal throws the broken
// response: no list is that long, and pages or map windows made of it would never end.
int TotalNumber(const QString& totalText);
// A list answer's result.total as its number, 0 when it gives none; held to the same bound.
int AnswerTotal(const QByteArray& answer);

// Every value between `marker` and the next quote, in text order.
QStringList QuotedValues(const QString& text, const QString& marker);

// The whole JSON object around position `pos` of `text` ("{" .. matching "}"), or "".
QString EnclosingJsonObject(const QString& text, qsizetype pos);
// The position of the rubricator group whose own "name" member is exactly `name`, or -1. A plain
// search would also land inside a longer name or on a rubric's name.
qsizetype FindGroupName(const QString& rubricator, const QString& name);

// True when a list answer holds at least one item (3.0 answers nothing found with its error form).
bool HasListItems(const QString& answer);
// True when the service took a query for a firm search: its answer's "dym" says "api_category":"branch". A
// query it did not take is a street address.
bool TakenAsFirmSearch(const QString& searchAnswer);
// A firm search answer's "context_rubrics" names up to the first "]", backslashes dropped; none
// when the answer has no such part naming anything.
std::optional<QStringList> ContextRubricNames(const QString& searchAnswer);
// The ids of a list or search page's firms: result.items, else results.firm.results.
QStringList PageFirmIds(const QString& answer);
// The firm ids of a building page: ids with "_" (branches), as the text lists them, or from the
// parsed items when the text scan finds none.
QStringList BuildingPageFirmIds(const QString& answer);

// An address search answer: whether it has an item list at all, and its first item's id.
struct TAddressAnswer {
    bool HasItems = false;
    bool Found = false;
    QString BuildingId;
};
// `buildingFirst`: the first item that is a building rather than the first item (3.0's geocoder
// answers streets and divisions too); the first item when none says it is one.
TAddressAnswer ReadAddressAnswer(const QString& answer, bool buildingFirst = false);

// A firm's short id: the branch id up to its first "_" (a hash may follow it).
QString ShortFirmId(const QString& branchId);
