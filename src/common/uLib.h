#pragma once
// Shared text helpers: the legacy 8-bit code page and the decoding of response bodies.
// Everything here is a pure function of its arguments and the process-wide code page
// (set once at start-up, like the operating system's own setting).

#include <QByteArray>
#include <QString>

// Selects the legacy 8-bit code page by name ("Windows-1251" by default). Unknown names
// fall back to Windows-1251. Call before any worker starts.
void SetLegacyCodePage(const QString& name);

// Text -> legacy bytes; every character the code page cannot represent becomes '?'.
QByteArray ToLegacy(const QString& text);
// Legacy bytes -> text; every byte maps to one character.
QString FromLegacy(const QByteArray& bytes);
// Round trip through the code page: what a legacy-encoded file or 8-bit string would keep.
QString ThroughLegacy(const QString& text);
// Text -> legacy bytes as ToLegacy does; false when some character does not come back the same.
bool ToLegacyExact(QStringView text, QByteArray& out);
// The character of every legacy byte (256 entries), for decoding without a copy.
const char16_t* LegacyDecodeTable();

// A whole response body as text, every byte decoded through the legacy code page,
// whatever charset the response declares. An empty body gives empty text.
QString StreamToText(const QByteArray& body);

// The character set named by the first content-type tag of a text ("" when none).
QString DetectCharset(const QString& text);

// Lower-cases only the ASCII letters A to Z.
QString LowerAscii(const QString& text);

// Case-insensitive (Unicode case folding) comparisons of whole strings and substrings.
QString FoldCase(const QString& text);
bool SameTextCI(const QString& a, const QString& b);
bool ContainsCI(const QString& haystack, const QString& needle);
