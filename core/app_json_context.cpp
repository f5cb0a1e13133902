#include "core/app_json_context.h"

#include "core/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace Mirovant::Core {

using nlohmann::json;

namespace {

// ---- writing ----

class Writer
{
public:
    QByteArray bytes;

    void Begin() { bytes.append('{'); first_ = true; }
    void End() { bytes.append('}'); first_ = false; }

    void Name(const char* name)
    {
        if (!first_)
            bytes.append(',');
        first_ = false;
        bytes.append('"');
        bytes.append(name);
        bytes.append("\":", 2);
    }

    void Value(const NullableString& s)
    {
        if (!s)
            bytes.append("null", 4);
        else
            AppJsonContext::AppendString(bytes, *s);
    }
    void Value(bool b) { b ? bytes.append("true", 4) : bytes.append("false", 5); }

    void Value(const Nullable<HwInfo>& hw)
    {
        if (!hw) {
            bytes.append("null", 4);
            return;
        }
        Begin();
        Member("manufacturer", hw->manufacturer);
        Member("product", hw->product);
        End();
    }

    void Value(const Nullable<PhoneRef>& phone)
    {
        if (!phone) {
            bytes.append("null", 4);
            return;
        }
        Begin();
        Member("id", phone->id);
        Member("name", phone->name);
        End();
    }

    template <class T>
    void Value(const Nullable<QList<T>>& list)
    {
        if (!list) {
            bytes.append("null", 4);
            return;
        }
        bytes.append('[');
        bool first = true;
        for (const auto& item : *list) {
            if (!first)
                bytes.append(',');
            first = false;
            Value(item);
        }
        bytes.append(']');
        first_ = false;
    }

    template <class T>
    void Member(const char* name, const T& value)
    {
        Name(name);
        Value(value);
    }

private:
    bool first_ = true;
};

// ---- reading ----

[[noreturn]] void Fail(const std::string& what)
{
    throw JsonReadError(what);
}

NullableString ReadString(const json& value, const char* member)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        Fail(std::string("member '") + member + "' is not a string");
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

bool ReadBool(const json& value, const char* member)
{
    if (!value.is_boolean())
        Fail(std::string("member '") + member + "' is not true or false");
    return value.get<bool>();
}

Nullable<PhoneRef> ReadPhoneRef(const json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        Fail("phone entry is not an object");
    PhoneRef phone;
    for (const auto& [key, member] : value.items()) {
        if (key == "id")
            phone.id = ReadString(member, "id");
        else if (key == "name")
            phone.name = ReadString(member, "name");
    }
    return phone;
}

Nullable<PhoneRefList> ReadPhoneList(const json& value, const char* member)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        Fail(std::string("member '") + member + "' is not an array");
    PhoneRefList list;
    list.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& item : value)
        list.append(ReadPhoneRef(item));
    return list;
}

Nullable<StringList> ReadStringList(const json& value, const char* member)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        Fail(std::string("member '") + member + "' is not an array");
    StringList list;
    list.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& item : value)
        list.append(ReadString(item, member));
    return list;
}

// Parses and returns the top-level object, or nullptr for a top-level null.
const json* TopObject(const json& doc)
{
    if (doc.is_null())
        return nullptr;
    if (!doc.is_object())
        Fail("top-level value is not an object");
    return &doc;
}

// Length of the RFC 8259 number at the start of text, or 0 when there is none.
qsizetype NumberLength(const char* text, qsizetype size)
{
    auto digit = [&](qsizetype i) { return i < size && text[i] >= '0' && text[i] <= '9'; };
    qsizetype i = 0;
    if (i < size && text[i] == '-')
        ++i;
    if (!digit(i))
        return 0;
    if (text[i] == '0')
        ++i;
    else
        while (digit(i))
            ++i;
    if (i < size && text[i] == '.') {
        if (!digit(++i))
            return 0;
        while (digit(i))
            ++i;
    }
    if (i < size && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < size && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digit(i))
            return 0;
        while (digit(i))
            ++i;
    }
    return i;
}

// Value of the four hexadecimal digits at p, or -1 when they are not four hexadecimal digits.
int HexQuad(const char* p, qsizetype available)
{
    if (available < 4)
        return -1;
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool IsHighSurrogate(int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Position of the first byte from `i` on that ends a run of plain string content: the quote, the
// backslash or a control character; `n` when there is none. Eight bytes are looked at in one step,
// since a long code is one long string.
qsizetype NextStringSpecial(const char* p, qsizetype i, qsizetype n)
{
    constexpr quint64 Ones = 0x0101010101010101ULL;
    constexpr quint64 High = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of v is below `below` (at most 0x80).
    const auto anyBelow = [](quint64 v, quint64 below) { return (v - Ones * below) & ~v & High; };
    for (; i + 8 <= n; i += 8) {
        quint64 v;
        std::memcpy(&v, p + i, 8);
        if (anyBelow(v ^ (Ones * '"'), 1) | anyBelow(v ^ (Ones * '\\'), 1) | anyBelow(v, 0x20))
            break;
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20)
            return i;
    }
    return n;
}

// One string literal of the text, in order of appearance: its bytes when the parser was handed an
// empty string in its place, null when the parser reads it itself.
struct Literal {
    const char* data = nullptr;
    qsizetype size = 0;
};

// What the parser reads: the text with the rewrites below, and its string literals.
struct ParserInput {
    QByteArray text;
    std::vector<Literal> literals;
};

// Rewrites what the parser would refuse although the records can take it:
// - No record member is a number, so a number's value never matters, only its syntax; writing each
//   valid one as 0 keeps a number too large for a double from failing a read that skips it.
// - An escaped surrogate without its partner becomes \uFFFD, as an unpaired unit decodes
//   everywhere else, so one odd escape in any member never makes the whole text unreadable.
// A string without escapes or controls (a scanned code, nearly always) is its own value: the
// parser gets "" in its place and the builder puts the bytes back, instead of the parser copying
// them one at a time. `json` is valid UTF-8 without NUL bytes, and must outlive the result.
ParserInput PrepareForParser(QByteArrayView json)
{
    ParserInput in;
    QByteArray& out = in.text;
    const char* p = json.data();
    const qsizetype n = json.size();
    // Never longer than the input, and with the plain strings' content left out usually far shorter.
    out.reserve(std::min<qsizetype>(n, 256));
    for (qsizetype i = 0; i < n;) {
        const char c = p[i];
        if (c == '"') {
            const qsizetype start = i + 1;
            qsizetype end = NextStringSpecial(p, start, n);
            if (end < n && p[end] == '"') {
                in.literals.push_back({p + start, end - start});
                out.append("\"\"", 2);
                i = end + 1;
                continue;
            }
            in.literals.push_back({});
            out.append('"');
            // Copied in runs up to each escape; a control character is left for the parser to refuse.
            for (i = start; i < n;) {
                end = NextStringSpecial(p, i, n);
                out.append(p + i, end - i);
                i = end;
                if (i >= n)
                    break;
                if (p[i] == '"') {
                    out.append('"');
                    ++i;
                    break;
                }
                if (p[i] != '\\') {
                    out.append(p[i++]);
                    continue;
                }
                if (i + 1 < n && p[i + 1] == 'u') {
                    const int unit = HexQuad(p + i + 2, n - i - 2);
                    if (IsHighSurrogate(unit) && i + 7 < n && p[i + 6] == '\\' && p[i + 7] == 'u'
                        && IsLowSurrogate(HexQuad(p + i + 8, n - i - 8))) {
                        out.append(p + i, 12);
                        i += 12;
                    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
                        out.append("\\uFFFD", 6);
                        i += 6;
                    } else {
                        out.append(p + i, 2);  // any other escape: the parser judges it
                        i += 2;
                    }
                    continue;
                }
                const qsizetype escape = std::min<qsizetype>(2, n - i);
                out.append(p + i, escape);
                i += escape;
            }
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qsizetype end = i;
            while (end < n && (std::isdigit(static_cast<unsigned char>(p[end])) || p[end] == '-' || p[end] == '+'
                               || p[end] == '.' || p[end] == 'e' || p[end] == 'E'))
                ++end;
            if (NumberLength(p + i, end - i) == end - i)
                out.append('0');
            else
                out.append(p + i, end - i);  // malformed: the parser rejects it as it stands
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return in;
}

}  // namespace

void AppJsonContext::AppendString(QByteArray& out, QStringView text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    auto escapeUnit = [&out](char16_t u) {
        const char e[6] = {'\\', 'u', Hex[(u >> 12) & 0xF], Hex[(u >> 8) & 0xF], Hex[(u >> 4) & 0xF], Hex[u & 0xF]};
        out.append(e, 6);
    };
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case 0x08: out.append("\\b", 2); continue;
        case 0x09: out.append("\\t", 2); continue;
        case 0x0A: out.append("\\n", 2); continue;
        case 0x0C: out.append("\\f", 2); continue;
        case 0x0D: out.append("\\r", 2); continue;
        case u'\\': out.append("\\\\", 2); continue;
        case u'"': case u'&': case u'\'': case u'+': case u'<': case u'>': case u'`': case 0x7F:
            escapeUnit(u);
            continue;
        default:
            break;
        }
        if (u < 0x20) {
            escapeUnit(u);
        } else if (u < 0x7F) {
            out.append(static_cast<char>(u));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            escapeUnit(u);
            escapeUnit(text[++i].unicode());
        } else if (QChar::isSurrogate(u)) {
            escapeUnit(0xFFFD);
        } else {
            escapeUnit(u);
        }
    }
    out.append('"');
}

QByteArray AppJsonContext::Write(const RegisterMessage& m)
{
    Writer w;
    w.Begin();
    w.Member("type", m.type);
    w.Member("machineId", m.machineId);
    w.Member("token", m.token);
    w.Member("hw", m.hw);
    w.Member("admin", m.admin);
    w.Member("knownPhones", m.knownPhones);
    w.End();
    return w.bytes;
}

// "addPhone" and "renamePhone" carry the same members.
template <class PhoneNameMessage>
QByteArray WritePhoneName(const PhoneNameMessage& m)
{
    Writer w;
    w.Begin();
    w.Member("type", m.type);
    w.Member("phoneId", m.phoneId);
    w.Member("name", m.name);
    w.End();
    return w.bytes;
}

QByteArray AppJsonContext::Write(const AddPhoneMessage& m)
{
    return WritePhoneName(m);
}

QByteArray AppJsonContext::Write(const RenamePhoneMessage& m)
{
    return WritePhoneName(m);
}

QByteArray AppJsonContext::Write(const RemovePhoneMessage& m)
{
    Writer w;
    w.Begin();
    w.Member("type", m.type);
    w.Member("phoneId", m.phoneId);
    w.End();
    return w.bytes;
}

QByteArray AppJsonContext::Write(const CompanionState& s)
{
    Writer w;
    w.Begin();
    w.Member("token", s.token);
    w.Member("knownPhones", s.knownPhones);
    w.Member("machineId", s.machineId);
    w.Member("macs", s.macs);
    w.Member("clearAfterExport", s.clearAfterExport);
    w.Member("duplicateCheckEnabled", s.duplicateCheckEnabled);
    w.End();
    return w.bytes;
}

namespace {

// The library's document builder, refusing containers nested too deep. (Its callback parser would
// do the same, but looks through the whole enclosing array after every object: a stored list of
// thousands of phones would take quadratic time.)
// It also puts back the plain strings that the parser was handed as "" (PrepareForParser): every
// string literal, name or value, reaches the builder once, in the order of the text.
class DepthGuardedBuilder : public nlohmann::detail::json_sax_dom_parser<json>
{
public:
    DepthGuardedBuilder(json& doc, const std::vector<Literal>& literals)
        : json_sax_dom_parser(doc, /*allow_exceptions_=*/true), _literals(literals)
    {
    }

    bool string(string_t& value)
    {
        Restore(value);
        return json_sax_dom_parser::string(value);
    }
    bool key(string_t& name)
    {
        Restore(name);
        return json_sax_dom_parser::key(name);
    }

    bool start_object(std::size_t length)
    {
        Enter();
        return json_sax_dom_parser::start_object(length);
    }
    bool end_object()
    {
        --_depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t length)
    {
        Enter();
        return json_sax_dom_parser::start_array(length);
    }
    bool end_array()
    {
        --_depth;
        return json_sax_dom_parser::end_array();
    }

private:
    // Each container start sees the number of containers around it.
    void Enter()
    {
        if (_depth >= AppJsonContext::MaxDepth)
            Fail("nesting deeper than 64 levels");
        ++_depth;
    }

    void Restore(string_t& value)
    {
        if (_next >= _literals.size())
            Fail("string literals out of step");
        const Literal& literal = _literals[_next++];
        if (literal.data)
            value.assign(literal.data, static_cast<size_t>(literal.size));
    }

    const std::vector<Literal>& _literals;
    size_t _next = 0;
    int _depth = 0;
};

}  // namespace

json AppJsonContext::ParseDocument(QByteArrayView utf8)
{
    // Invalid sequences become U+FFFD first, so the parser always gets well-formed UTF-8; valid
    // text, nearly all of it, is read where it lies.
    QByteArray repaired;
    if (!Utf8::IsValid(utf8)) {
        repaired = Utf8::Encode(Utf8::Decode(utf8));
        utf8 = repaired;
    }
    if (utf8.startsWith("\xEF\xBB\xBF"))
        Fail("byte-order mark before the value");
    // The parser ends the text at a NUL byte and would accept whatever follows it; no JSON text
    // holds one, so the whole length is read and a NUL anywhere fails.
    if (utf8.contains('\0'))
        Fail("NUL byte in the text");
    const ParserInput in = PrepareForParser(utf8);

    try {
        json doc;
        DepthGuardedBuilder builder(doc, in.literals);
        json::sax_parse(in.text.constData(), in.text.constData() + in.text.size(), &builder,
                        nlohmann::detail::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
        return doc;
    } catch (const json::exception& e) {
        Fail(e.what());
    }
}

std::optional<RegisteredResponse> AppJsonContext::ReadRegisteredResponse(QByteArrayView utf8)
{
    const json doc = ParseDocument(utf8);
    const json* object = TopObject(doc);
    if (!object)
        return std::nullopt;
    RegisteredResponse r;
    for (const auto& [key, value] : object->items()) {
        if (key == "type")
            r.type = ReadString(value, "type");
        else if (key == "machineId")
            r.machineId = ReadString(value, "machineId");
        else if (key == "phones")
            r.phones = ReadPhoneList(value, "phones");
    }
    return r;
}

std::optional<CompanionState> AppJsonContext::ReadCompanionState(QByteArrayView utf8)
{
    const json doc = ParseDocument(utf8);
    const json* object = TopObject(doc);
    if (!object)
        return std::nullopt;
    CompanionState s;
    for (const auto& [key, value] : object->items()) {
        if (key == "token")
            s.token = ReadString(value, "token");
        else if (key == "knownPhones")
            s.knownPhones = ReadPhoneList(value, "knownPhones");
        else if (key == "machineId")
            s.machineId = ReadString(value, "machineId");
        else if (key == "macs")
            s.macs = ReadStringList(value, "macs");
        else if (key == "clearAfterExport")
            s.clearAfterExport = ReadBool(value, "clearAfterExport");
        else if (key == "duplicateCheckEnabled")
            s.duplicateCheckEnabled = ReadBool(value, "duplicateCheckEnabled");
    }
    return s;
}

std::optional<ReleaseInfo> AppJsonContext::ReadReleaseInfo(QByteArrayView utf8)
{
    const json doc = ParseDocument(utf8);
    const json* object = TopObject(doc);
    if (!object)
        return std::nullopt;
    ReleaseInfo r;
    for (const auto& [key, value] : object->items()) {
        if (key == "version")
            r.version = ReadString(value, "version");
        else if (key == "url")
            r.url = ReadString(value, "url");
        else if (key == "md5")
            r.md5 = ReadString(value, "md5");
        else if (key == "notes")
            r.notes = ReadString(value, "notes");
    }
    return r;
}

}  // namespace Mirovant::Core
