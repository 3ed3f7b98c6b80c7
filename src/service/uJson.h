#pragma once
// JSON reading as the workers need it: the first JSON value of a text (what follows is
// ignored) and the text of a member by the program's reading rules.

#include <QString>
#include <nlohmann/json.hpp>

using TJson = nlohmann::ordered_json;

// Deeper answers are refused: no real answer comes near, and unbounded nesting would exhaust
// the stack of whatever walks the value afterwards.
constexpr int kMaxJsonDepth = 512;

// Parses the first JSON value of `text` (what follows it is ignored); false when it does not
// parse. Throws TFailure("JSON nesting too deep ...") when arrays and objects nest deeper
// than kMaxJsonDepth, so that the request that brought it fails like any other.
bool ParseJsonLenient(const QString& text, TJson& out);
// The same on UTF-8 bytes, read in place.
bool ParseJsonLenient(const QByteArray& utf8, TJson& out);
// A service answer's bytes as they came: read in place, unless they are not valid UTF-8; then
// as their decoded text, so that a broken sequence costs one character, not the answer.
bool ParseJsonAnswer(const QByteArray& body, TJson& out);
// Whether ParseJsonAnswer would read a value from `body`, without building it; throws as it does
// when the value nests too deep.
bool IsJsonAnswer(const QByteArray& body);

// The text of a value: a string's characters; null (or a missing value) the empty text; an
// integer in decimal; a number with a fraction with at most 15 significant digits (exponent
// form only below 1e-4 or from 1e15); anything else its compact JSON text.
QString JsonValueText(const TJson& value);
// The text of member `key` of `obj` (empty when obj is no object or has no such member).
QString JsonText(const TJson& obj, const char* key);
// The text of obj[key1][key2].
QString JsonText(const TJson& obj, const char* key1, const char* key2);
// obj[key] when obj is an object holding it, else a shared null value.
const TJson& JsonMember(const TJson& obj, const char* key);
