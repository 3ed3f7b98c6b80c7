#pragma once
// The rubric list loader: the two-level rubricator of region 32 from the catalog API, written to
// categories.txt and shown in the rubric list. A group line is the group's name; each of its
// rubrics follows as five spaces and the rubric's name. Threads and ownership: uListLoader.h.

#include "lists/uListLoader.h"

#include <QByteArray>
#include <QStringList>

// A rubricator body as text. Decoded through the legacy code page unless the charset that the
// body names - or, when the body names no content type at all, the Content-Type header -
// is UTF-8; the header is appended to the text as a markup comment so that one detection
// serves both.
QString DecodeRubricBody(const QByteArray& body, const QString& contentType);

// The rubric list lines of a rubricator answer. Throws TFailure when the text does not parse,
// result.items is no array or an item has no rubrics array.
QStringList RubricLinesFromText(const QString& text);

class TCatsListLoader : public TListLoader {
    Q_OBJECT
public:
    explicit TCatsListLoader(const TAppSettings& app, const TTimings& timings = {});

    QStringList CatsList; // the new rubric list

protected:
    void Load() override;
    const QStringList& NewLines() const override { return CatsList; }
    QList<TListEntry> NewEntries() const override;
};
