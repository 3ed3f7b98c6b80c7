#pragma once
// E-mail and INN extraction from fetched page text, and the cleaning of record cells.
// Pure functions over values; page text is untrusted input: they must never crash or hang.

#include <QByteArray>
#include <QString>
#include <functional>

enum class TScanVariant { HomePage, LinkedPage };

// Returns true when the scan must stop (checked between two matches where the variant says so).
using TStopCheck = std::function<bool()>;

// Thrown by a scan that noticed a stop request: its findings are not delivered. A failure of the
// regular-expression engine other than a limit throws std::runtime_error; a limit only ends the scan.
struct TScanStopped {};

QString DeobfuscateEmails(const QString& text);
// Comma-joined e-mail addresses of an already de-obfuscated text, in order of first appearance.
// `excludedEmail` is the configured address never reported.
QString ScanEmails(const QString& deobfuscated, TScanVariant variant, const QString& excludedEmail,
                   const TStopCheck& stop = {});
// Comma-joined valid INN numbers of an already de-obfuscated text.
QString ScanInn(const QString& deobfuscated, TScanVariant variant, const TStopCheck& stop = {});
bool IsValidInn(const QString& candidate);
QString StripMarkup(const QString& lowerCasedText);
// The same over legacy bytes.
QByteArray StripMarkupBytes(QByteArray lowerCasedText);
QString CleanCellText(const QString& text);
