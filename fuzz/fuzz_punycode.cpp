// PunycodeDecode, PunycodeHostToUnicode, and the encoder's promise that decoders restore
// what it encodes.
#include "sitecrawl/PunyCode.h"
#include "uFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = FuzzText(data, size);
    QVector<uint> points;
    if (PunycodeDecode(text, points) == TPunycodeStatus::Success) {
        QVector<uint> again;
        FUZZ_CHECK(PunycodeDecode(text, again, points.size()) == TPunycodeStatus::Success && again == points);
        if (!points.isEmpty())
            FUZZ_CHECK(PunycodeDecode(text, again, points.size() - 1) == TPunycodeStatus::BigOutput);
    }
    PunycodeHostToUnicode(text);

    const QString encoded = PunycodeEncodeLabel(text);
    bool above = false;
    for (const QChar c : text)
        above = above || c.unicode() > 0x402;
    if (!above) {
        FUZZ_CHECK(encoded == text);
        return 0;
    }
    FUZZ_CHECK(encoded.startsWith(QLatin1String("xn--")));
    FUZZ_CHECK(PunycodeDecode(encoded.mid(4), points) == TPunycodeStatus::Success);
    FUZZ_CHECK(points.size() == text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        FUZZ_CHECK(points[i] == text[i].unicode());
    return 0;
}
