#pragma once
// Compact JSON written straight into strings. Answers are made thousands of times a second, and a
// document tree per answer cost ten times more than the text itself. An object collects its members
// as rendered text and sorts them by name when it is closed, as the service writes most objects.

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dirsim::json {

inline std::string Quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t run = 0; // start of the stretch that needs no escape
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, sizeof esc);
        }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
    return out;
}

// Shortest text that reads back as the same double; a whole number keeps ".0".
inline std::string Number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eE") == std::string::npos && s.find_first_of("ni") == std::string::npos)
        s += ".0";
    return s;
}

class TArr {
public:
    TArr& Add(std::string rendered) {
        Items.push_back(std::move(rendered));
        return *this;
    }
    TArr& Str(std::string_view s) { return Add(Quote(s)); }
    bool Empty() const { return Items.empty(); }
    std::string Done() const {
        size_t size = 2;
        for (const auto& item : Items)
            size += item.size() + 1;
        std::string out;
        out.reserve(size);
        out += '[';
        for (size_t i = 0; i < Items.size(); ++i) {
            if (i)
                out += ',';
            out += Items[i];
        }
        return out + "]";
    }

private:
    std::vector<std::string> Items;
};

class TObj {
public:
    // keep: when given, only these members are written (what a request's "fields" asked for)
    explicit TObj(const std::set<std::string>* keep = nullptr) : Keep(keep) {}

    bool Wants(std::string_view key) const { return !Keep || Keep->count(std::string(key)); }
    TObj& Raw(std::string_view key, std::string rendered) {
        if (Wants(key))
            Members.emplace_back(std::string(key), std::move(rendered));
        return *this;
    }
    TObj& Str(std::string_view key, std::string_view v) { return Wants(key) ? Raw(key, Quote(v)) : *this; }
    TObj& Int(std::string_view key, long long v) { return Raw(key, std::to_string(v)); }
    TObj& Num(std::string_view key, double v) { return Raw(key, Number(v)); }
    TObj& Bool(std::string_view key, bool v) { return Raw(key, v ? "true" : "false"); }
    TObj& Null(std::string_view key) { return Raw(key, "null"); }

    // sorted: by member name (byte order); false keeps the order of adding
    std::string Done(bool sorted = true) {
        if (sorted)
            std::stable_sort(Members.begin(), Members.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        size_t size = 2;
        for (const auto& [k, v] : Members)
            size += k.size() + v.size() + 4;
        std::string out;
        out.reserve(size);
        out += '{';
        for (size_t i = 0; i < Members.size(); ++i) {
            if (i)
                out += ',';
            out += Quote(Members[i].first);
            out += ':';
            out += Members[i].second;
        }
        return out + "}";
    }

private:
    const std::set<std::string>* Keep;
    std::vector<std::pair<std::string, std::string>> Members;
};

} // namespace dirsim::json
