#include "service/uJson.h"

#include "common/uErrors.h"

#include <cstdio>

namespace {

// The library's document builder with a count of open arrays and objects.
class TDepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<TJson> {
    using Base = nlohmann::detail::json_sax_dom_parser<TJson>;

public:
    explicit TDepthLimitedBuilder(TJson& out) : Base(out, false) {}

    bool start_object(std::size_t n) { return Enter() && Base::start_object(n); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return Enter() && Base::start_array(n); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool TooDeep() const { return tooDeep_; }

private:
    bool Enter() {
        tooDeep_ = ++depth_ > kMaxJsonDepth;
        return !tooDeep_;
    }

    int depth_ = 0;
    bool tooDeep_ = false;
};

bool ParseUtf8(const QByteArray& utf8, TJson& out) {
    out = TJson();
    TDepthLimitedBuilder builder(out);
    bool parsed = false;
    try {
        // Not strict: the first value counts, whatever follows it.
        parsed = TJson::sax_parse(utf8.constBegin(), utf8.constEnd(), &builder,
                                  nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (builder.TooDeep()) {
        out = TJson();
        throw TFailure(QStringLiteral("JSON nesting too deep (more than %1 levels)").arg(kMaxJsonDepth));
    }
    if (!parsed || builder.is_errored()) {
        out = TJson();
        return false;
    }
    return true;
}

} // namespace

bool ParseJsonLenient(const QByteArray& utf8, TJson& out) {
    return ParseUtf8(utf8, out);
}

bool ParseJsonAnswer(const QByteArray& body, TJson& out) {
    // Broken sequences read as U+FFFD, as in text decoded before parsing; the reader itself
    // would refuse the whole answer.
    if (!QByteArrayView(body).isValidUtf8())
        return ParseUtf8(QString::fromUtf8(body).toUtf8(), out);
    return ParseUtf8(body, out);
}

bool ParseJsonLenient(const QString& text, TJson& out) {
    return ParseUtf8(text.toUtf8(), out);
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

QString JsonText(const TJson& obj, const char* key) {
    return JsonValueText(JsonMember(obj, key));
}

QString JsonText(const TJson& obj, const char* key1, const char* key2) {
    return JsonValueText(JsonMember(JsonMember(obj, key1), key2));
}
