#include "uJson.h"

#include <cstdio>
#include <sstream>

bool ParseJsonLenient(const QString& text, TJson& out) {
    std::istringstream in(text.toStdString());
    try {
        in >> out;
    } catch (const std::exception&) {
        out = TJson();
        return false;
    }
    return true;
}

QString JsonValueText(const TJson& value) {
    switch (value.type()) {
    case TJson::value_t::null:
    case TJson::value_t::discarded:
        return {};
    case TJson::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case TJson::value_t::number_integer:
        return QString::number(value.get<long long>());
    case TJson::value_t::number_unsigned:
        return QString::number(value.get<unsigned long long>());
    case TJson::value_t::number_float: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", value.get<double>());
        return QString::fromLatin1(buf);
    }
    default:
        return QString::fromStdString(value.dump());
    }
}

const TJson& JsonMember(const TJson& obj, const char* key) {
    static const TJson null;
    if (!obj.is_object())
        return null;
    const auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

QString JsonText(const TJson& obj, const char* key) { return JsonValueText(JsonMember(obj, key)); }

QString JsonText(const TJson& obj, const char* key1, const char* key2) {
    return JsonValueText(JsonMember(JsonMember(obj, key1), key2));
}
