#include "common/uTextFile.h"

#include "common/uLib.h"
#include "common/uSafeFile.h"

#include <QFile>
#include <QStringDecoder>
#include <stdexcept>

QString DecodeTextBytes(const QByteArray& bytes, TTextEncoding* encoding) {
    auto set = [&](TTextEncoding e) {
        if (encoding)
            *encoding = e;
    };
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        set(TTextEncoding::Utf8);
        // The mark is cut off before decoding, so it never becomes part of the first line.
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        set(TTextEncoding::Utf16LE);
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        set(TTextEncoding::Utf16BE);
        QStringDecoder d(QStringDecoder::Utf16BE);
        return d(bytes.mid(2));
    }
    set(TTextEncoding::Legacy);
    return FromLegacy(bytes);
}

QString DecodeUtf8TextBytes(const QByteArray& bytes, TTextEncoding* encoding) {
    TTextEncoding found = TTextEncoding::Legacy;
    const QString text = DecodeTextBytes(bytes, &found);
    if (found == TTextEncoding::Legacy) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8(bytes);
        if (!utf8.hasError()) {
            if (encoding)
                *encoding = TTextEncoding::Utf8;
            return decoded;
        }
    }
    if (encoding)
        *encoding = found;
    return text;
}

QStringList SplitTextLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // CR LF counts as one line end: in "a\r\nb" the CR at 1 ends "a", the LF is skipped
            // and the next line starts at 3. Otherwise the LF would add an empty line.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // "a\n" leaves start equal to n and gives one line; "a\n\n" gives "a" and an empty line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool ReadTextFile(const QString& path, QStringList& lines, TTextEncoding* encoding) {
    lines.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    lines = SplitTextLines(DecodeTextBytes(f.readAll(), encoding));
    return true;
}

QByteArray EncodeTextLines(const QStringList& lines, const QString& lineEnd, TTextEncoding encoding) {
    QString text;
    qsizetype total = 0;
    for (const QString& l : lines)
        total += l.size() + lineEnd.size();
    text.reserve(total);
    for (const QString& l : lines) {
        text += l;
        text += lineEnd;
    }
    switch (encoding) {
    case TTextEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TTextEncoding::Utf16LE: {
        // The encoder writes no mark by default, so it is put in front by hand.
        QStringEncoder e(QStringEncoder::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(e(text));
    }
    case TTextEncoding::Utf16BE: {
        QStringEncoder e(QStringEncoder::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(e(text));
    }
    case TTextEncoding::Legacy:
        break;
    }
    return ToLegacy(text);
}

void WriteTextFile(const QString& path, const QStringList& lines, const QString& lineEnd,
                   TTextEncoding encoding) {
    WriteFileReplacing(path, EncodeTextLines(lines, lineEnd, encoding));
}

void WriteLegacyLines(const QString& path, const std::function<bool(QByteArray&)>& nextLine,
                      const QByteArray& lineEnd) {
    constexpr qsizetype kChunk = qsizetype(64) * 1024;
    TSafeFile file(path);
    bool ok = file.Open();
    QByteArray chunk;
    chunk.reserve(kChunk + 4096);
    while (ok && nextLine(chunk)) {
        chunk += lineEnd;
        if (chunk.size() >= kChunk) {
            ok = file.write(chunk) == chunk.size();
            chunk.clear();
        }
    }
    ok = ok && file.write(chunk) == chunk.size() && file.Commit();
    if (!ok)
        throw std::runtime_error(file.ErrorText().toStdString());
}
