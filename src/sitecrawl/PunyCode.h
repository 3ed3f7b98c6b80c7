#pragma once
// Host normalisation: the readable and the fetchable forms of a site address, and Punycode
// (RFC 3492) over 16-bit code units.

#include <QString>
#include <QVector>

enum class TPunycodeStatus { Success, BadInput, BigOutput, Overflow };

// Decodes the encoded part of one label (without "xn--"). With `maxOutput` >= 0, producing
// more code points than that is BigOutput.
TPunycodeStatus PunycodeDecode(const QString& input, QVector<uint>& output, qsizetype maxOutput = -1);
QString PunycodeHostToUnicode(const QString& text);
QString PunycodeEncodeLabel(const QString& label);
QString UnwrapSiteUrl(const QString& address);
QString PrepareFetchUrl(const QString& address);
