#pragma once
// The same-site links of a home page worth fetching next.

#include <QString>
#include <QStringList>

void HarvestSiteLinks(const QString& base, const QString& pageText, QStringList& out);
void ExtractAnchorLinks(const QString& pageText, const QString& base, QStringList& list);
bool IsCrawlableLink(const QString& link);
