#include "service/uJson.h"

#include "common/uErrors.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace {

// Builds the document as the library's own builder does (a repeated key keeps its first place and
// its last value), but gathers each object's members in a list of its own and moves them into the
// object at its end. The library's objects keep their keys const, so an object that grows member
// by member copies every member, nested values and all, at each reallocation.
class TDocumentBuilder {
public:
    explicit TDocumentBuilder(TJson& out) : out_(out) {}

    bool null() { return Put(TJson(nullptr)); }
    bool boolean(bool v) { return Put(TJson(v)); }
    bool number_integer(TJson::number_integer_t v) { return Put(TJson(v)); }
    bool number_unsigned(TJson::number_unsigned_t v) { return Put(TJson(v)); }
    bool number_float(TJson::number_float_t v, const TJson::string_t&) { return Put(TJson(v)); }
    bool string(TJson::string_t& v) { return Put(TJson(std::move(v))); }
    bool binary(TJson::binary_t& v) { return Put(TJson(std::move(v))); }

    bool start_object(std::size_t) { return Enter(true); }
    bool key(TJson::string_t& k) {
        frames_[depth_ - 1].Key = std::move(k);
        return true;
    }
    bool end_object() {
        TFrame& f = frames_[--depth_];
        TJson object(TJson::value_t::object);
        auto& members = object.get_ref<TJson::object_t&>();
        members.reserve(f.Members.size());
        // Few members: a look along the list; many: an index, so that a hostile object stays linear.
        std::unordered_map<std::string_view, size_t> index;
        const bool indexed = f.Members.size() > 16;
        for (auto& [k, v] : f.Members) {
            if (indexed) {
                if (const auto at = index.find(k); at != index.end()) {
                    (members.begin() + std::ptrdiff_t(at->second))->second = std::move(v);
                    continue;
                }
            } else if (const auto it = members.find(k); it != members.end()) {
                it->second = std::move(v);
                continue;
            }
            members.emplace_back(std::move(k), std::move(v));
            if (indexed) // the object's own key: its list was sized at once and never moves
                index.emplace(members.back().first, members.size() - 1);
        }
        f.Members.clear();
        return Put(std::move(object));
    }
    bool start_array(std::size_t) { return Enter(false); }
    bool end_array() {
        TFrame& f = frames_[--depth_];
        TJson array(std::move(f.Items));
        f.Items.clear();
        return Put(std::move(array));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        errored_ = true;
        return false;
    }
    bool Errored() const { return errored_; }
    bool TooDeep() const { return tooDeep_; }

private:
    struct TFrame {
        bool Object = false;
        std::string Key;
        std::vector<std::pair<std::string, TJson>> Members;
        std::vector<TJson> Items;
    };

    bool Enter(bool object) {
        if (depth_ >= kMaxJsonDepth) {
            tooDeep_ = true;
            return false;
        }
        // Frames stay for the next value at their depth, with the room their lists grew to.
        if (depth_ == frames_.size())
            frames_.emplace_back();
        frames_[depth_++].Object = object;
        return true;
    }
    bool Put(TJson&& v) {
        if (depth_ == 0) {
            out_ = std::move(v);
            return true;
        }
        TFrame& f = frames_[depth_ - 1];
        if (f.Object)
            f.Members.emplace_back(std::move(f.Key), std::move(v));
        else
            f.Items.push_back(std::move(v));
        return true;
    }

    TJson& out_;
    std::vector<TFrame> frames_;
    size_t depth_ = 0;
    bool errored_ = false;
    bool tooDeep_ = false;
};

bool ParseUtf8(const QByteArray& utf8, TJson& out) {
    out = TJson();
    TDocumentBuilder builder(out);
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
    if (!parsed || builder.Errored()) {
        out = TJson();
        return false;
    }
    return true;
}

// Accepts every value and keeps nothing: only the reader's own verdict counts, and the nesting
// limit, so that a deep answer fails as it would when read.
class TJsonValidator {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(TJson::number_integer_t) { return true; }
    bool number_unsigned(TJson::number_unsigned_t) { return true; }
    bool number_float(TJson::number_float_t, const TJson::string_t&) { return true; }
    bool string(TJson::string_t&) { return true; }
    bool binary(TJson::binary_t&) { return true; }
    bool start_object(std::size_t) { return Enter(); }
    bool key(TJson::string_t&) { return true; }
    bool end_object() { return Leave(); }
    bool start_array(std::size_t) { return Enter(); }
    bool end_array() { return Leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool TooDeep() const { return tooDeep_; }

private:
    bool Enter() {
        tooDeep_ = ++depth_ > kMaxJsonDepth;
        return !tooDeep_;
    }
    bool Leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool tooDeep_ = false;
};

bool IsJsonUtf8(const QByteArray& utf8) {
    TJsonValidator validator;
    bool valid = false;
    try {
        valid = TJson::sax_parse(utf8.constBegin(), utf8.constEnd(), &validator,
                                 nlohmann::detail::input_format_t::json, false);
    } catch (const std::exception&) {
        valid = false;
    }
    if (validator.TooDeep())
        throw TFailure(QStringLiteral("JSON nesting too deep (more than %1 levels)").arg(kMaxJsonDepth));
    return valid;
}

} // namespace

bool IsJsonAnswer(const QByteArray& body) {
    if (!QByteArrayView(body).isValidUtf8())
        return IsJsonUtf8(QString::fromUtf8(body).toUtf8());
    return IsJsonUtf8(body);
}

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
