#pragma once
// Fuzz bytes as text. The first byte picks the reading: most inputs are single-byte text
// through the legacy code page, as page text arrives; the others are raw 16-bit code units,
// lone surrogates included.

#include "common/uLib.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline QString FuzzText(const uint8_t* data, size_t size) {
    if (size == 0)
        return {};
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 4 != 0)
        return FromLegacy(rest);
    QString s(rest.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(char16_t(uint8_t(rest[2 * i]) | uint8_t(rest[2 * i + 1]) << 8));
    return s;
}

// Aborts with a message: a broken property is a finding like a crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                \
            abort();                                                                                         \
        }                                                                                                    \
    } while (false)
