#pragma once

#include <QList>
#include <QString>

#include <optional>

// The JSON records the program exchanges with the relay, keeps in its state file and reads from
// the update manifest. A member that "holds no value" (JSON null) is an empty optional, which stays
// distinct from an empty string or list. AppJsonContext is the one place that writes and reads them.
namespace Mirovant::Core {

template <class T>
using Nullable = std::optional<T>;
using NullableString = Nullable<QString>;

struct HwInfo {
    NullableString manufacturer = QString();
    NullableString product = QString();
    bool operator==(const HwInfo&) const = default;
};

struct PhoneRef {
    NullableString id = QString();
    NullableString name = QString();
    bool operator==(const PhoneRef&) const = default;
};

using PhoneRefList = QList<Nullable<PhoneRef>>;
using StringList = QList<NullableString>;

struct RegisterMessage {
    NullableString type = QStringLiteral("register");
    NullableString machineId = QString();
    NullableString token = QString();
    Nullable<HwInfo> hw;
    bool admin = false;
    Nullable<PhoneRefList> knownPhones;
};

struct AddPhoneMessage {
    NullableString type = QStringLiteral("addPhone");
    NullableString phoneId = QString();
    NullableString name = QString();
};

struct RenamePhoneMessage {
    NullableString type = QStringLiteral("renamePhone");
    NullableString phoneId = QString();
    NullableString name = QString();
};

struct RemovePhoneMessage {
    NullableString type = QStringLiteral("removePhone");
    NullableString phoneId = QString();
};

struct RegisteredResponse {
    NullableString type = QStringLiteral("registered");
    NullableString machineId = QString();
    Nullable<PhoneRefList> phones;  // absent when the reply carries no list
};

struct CompanionState {
    NullableString token = QString();
    Nullable<PhoneRefList> knownPhones = PhoneRefList();
    NullableString machineId = QString();
    Nullable<StringList> macs = StringList();
    bool clearAfterExport = true;
    bool duplicateCheckEnabled = false;
    bool operator==(const CompanionState&) const = default;
};

struct ReleaseInfo {
    NullableString version = QString();
    NullableString url = QString();
    NullableString md5 = QString();
    NullableString notes = QString();
    bool operator==(const ReleaseInfo&) const = default;
};

}  // namespace Mirovant::Core
