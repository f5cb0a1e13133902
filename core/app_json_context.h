#pragma once

#include "core/records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace Mirovant::Core {

// A read that failed: malformed JSON, a type mismatch, nesting deeper than 64 levels, or a
// top level that is neither an object nor null.
class JsonReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The one place that turns the program's records into JSON and back.
//
// Writing is compact, members in declaration order, null members as "null", and strings escaped
// per UTF-16 unit: \b \t \n \f \r and \\ short; the quote, every other control, U+007F,
// & ' + < > ` and everything above U+007F as upper-case \uXXXX (an unpaired surrogate as \uFFFD).
//
// Reading is strict JSON over the whole length (no comments, no trailing commas, nothing but white
// space after the value, no NUL byte anywhere), exact member names, unknown members skipped, the
// later of two equal names wins. Input bytes are decoded as UTF-8 with each invalid sequence
// replaced by U+FFFD first, and an escaped surrogate without its partner reads as U+FFFD.
class AppJsonContext
{
public:
    static QByteArray Write(const RegisterMessage& message);
    static QByteArray Write(const AddPhoneMessage& message);
    static QByteArray Write(const RenamePhoneMessage& message);
    static QByteArray Write(const RemovePhoneMessage& message);
    static QByteArray Write(const CompanionState& state);

    // std::nullopt for a top-level "null"; throws JsonReadError on failure.
    static std::optional<RegisteredResponse> ReadRegisteredResponse(QByteArrayView utf8);
    static std::optional<CompanionState> ReadCompanionState(QByteArrayView utf8);
    static std::optional<ReleaseInfo> ReadReleaseInfo(QByteArrayView utf8);

    // Parses any JSON text under the same rules (depth limit, lossy UTF-8), for callers that
    // look up single members of a message. Throws JsonReadError.
    static nlohmann::json ParseDocument(QByteArrayView utf8);

    // Appends one string literal, quoted and escaped as above.
    static void AppendString(QByteArray& out, QStringView text);

    static constexpr int MaxDepth = 64;
};

}  // namespace Mirovant::Core
