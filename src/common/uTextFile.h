#pragma once
// Text files: reading with byte-order-mark detection, writing in a chosen encoding.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

enum class TTextEncoding { Legacy, Utf8, Utf16LE, Utf16BE };

// Decodes file bytes: a BOM selects UTF-8 or UTF-16 (LE/BE), otherwise the legacy code page.
QString DecodeTextBytes(const QByteArray& bytes, TTextEncoding* encoding = nullptr);
// As DecodeTextBytes, except that text without a BOM that is valid UTF-8 is read as UTF-8: for a
// file of ours written in UTF-8 that an editor saved again without its BOM.
QString DecodeUtf8TextBytes(const QByteArray& bytes, TTextEncoding* encoding = nullptr);
// Lines end at CR, LF or CR LF; a line end after the last line adds no empty line.
QStringList SplitTextLines(const QString& text);

// Reads a whole text file into lines. Returns false (and leaves `lines` empty) when the
// file does not exist or cannot be read.
bool ReadTextFile(const QString& path, QStringList& lines, TTextEncoding* encoding = nullptr);

// Encodes lines, every one (the last included) followed by `lineEnd`; a BOM is written for
// the UTF encodings only. An empty list gives zero bytes.
QByteArray EncodeTextLines(const QStringList& lines, const QString& lineEnd, TTextEncoding encoding);

// Writes the file through a temporary file renamed over it (WriteFileReplacing), so a failure
// leaves the previous file. Throws std::runtime_error with the path and the system's reason.
void WriteTextFile(const QString& path, const QStringList& lines,
                   const QString& lineEnd = QStringLiteral("\r\n"),
                   TTextEncoding encoding = TTextEncoding::Legacy);

// Writes lines in the legacy code page as WriteTextFile does, without holding the whole text:
// `nextLine` appends the next line's bytes to its argument and returns false when there are no
// more. Throws as WriteTextFile.
void WriteLegacyLines(const QString& path, const std::function<bool(QByteArray&)>& nextLine,
                      const QByteArray& lineEnd = QByteArrayLiteral("\r\n"));
