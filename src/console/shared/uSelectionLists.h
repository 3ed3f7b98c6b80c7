#pragma once
// The selection lists' rules as functions over plain lists, so that both consoles share them
// and they can be tested without widgets: the rubric filter, remembered selections, the
// rubric search, the city hint, and the reference and selection files.
// Pure functions of their arguments (and the process-wide code page for the file helpers).

#include "common/uTextFile.h"
#include "lists/uListViews.h"

#include <QList>
#include <QString>
#include <QStringList>

// A rubric line begins with five spaces; any other line of the rubric list is a group.
bool IsRubricLine(const QString& line);

// Indices (ascending) of the rubric lines the filter keeps: every line containing `filter`
// (letter case ignored, leading spaces included) and the group line above each kept rubric.
// A group whose own text matches stays, without its non-matching rubrics. An empty filter
// keeps everything.
QList<qsizetype> RubricFilterKeep(const QStringList& lines, const QString& filter);
QStringList FilterRubricLines(const QStringList& lines, const QString& filter);

// Appends the text of every selected entry, in list order, to `memory`.
void RememberSelection(const QStringList& texts, const QList<bool>& selected, QStringList& memory);
// The selection that restoring from `memory` gives: an entry is selected exactly when its text
// is in the memory, letter case ignored.
QList<bool> RestoreSelection(const QStringList& texts, const QStringList& memory);

// The first entry after `current` (-1: none focused) containing `what`, letter case ignored;
// -1 when the text is empty or nothing further down matches (no wrap-around).
qsizetype SearchAfter(const QStringList& texts, qsizetype current, const QString& what);

// The hint of a city: its value's text after the first "|", or empty.
QString CityHint(const QString& value);

// cities.txt lines as entries: the display name before the first "=", the value after it;
// a line without "=" gives an empty name and the whole line as value.
QList<TListEntry> CityEntriesFromLines(const QStringList& lines);

// The texts of `entries`.
QStringList EntryTexts(const QList<TListEntry>& entries);

// What a start without selection files selects.
QStringList DefaultCitySelection();   // "Новосибирск"
QStringList DefaultRubricSelection(); // "     Банкетные залы"

// The three remembered selections as read at start-up; the defaults stand in for missing files.
struct TSavedSelections {
    QStringList Cities;  // display names
    QStringList Rubrics; // rubric list lines, five leading spaces kept
    QStringList Queries;
};
TSavedSelections ReadSavedSelections(const QString& dataDir);

// Writes selection1.txt to selection3.txt in the legacy code page, replacing the previous
// files (also with empty lists). The rubric file gets the bank's lines when the bank holds
// any, else the selected rubrics. Throws std::runtime_error on the first file that fails.
void WriteSavedSelections(const QString& dataDir, const QStringList& cityNames, const QStringList& bankLines,
                          const QStringList& selectedRubrics, const QStringList& queries);

// keywords.txt remembers the encoding it was read in, so that saving it keeps that encoding
// (and its byte-order mark); a list that had no file is written in the legacy code page.
struct TKeywordsFile {
    bool Existed = false;
    TTextEncoding Encoding = TTextEncoding::Legacy;
    QStringList Lines;
};
TKeywordsFile ReadKeywordsFile(const QString& path);
// Throws std::runtime_error when the file cannot be written.
void WriteKeywordsFile(const QString& path, const QStringList& lines, TTextEncoding encoding);
