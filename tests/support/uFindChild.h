#pragma once
// Finds a view of a window by its object name.

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

// The one child of `parent` of type W named `name`; throws (failing the test) when there is none or
// more than one, rather than handing a null pointer on to crash the test later.
template <class W> W* Widget(const QObject* parent, const char* name) {
    const QList<W*> found = parent->findChildren<W*>(QString::fromLatin1(name));
    if (found.size() != 1)
        throw std::logic_error(std::string(W::staticMetaObject.className()) + " \"" + name + "\" found " +
                               std::to_string(found.size()) + " times");
    return found.first();
}
