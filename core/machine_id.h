#pragma once

#include "core/invariant.h"
#include "core/records.h"
#include "platform/adapters.h"
#include "platform/registry.h"

#include <QString>
#include <QStringList>

#include <unordered_map>

namespace Mirovant::Core {

// What hardware this computer is, and which computer it is: the BIOS manufacturer and product,
// and an identity derived from the MAC addresses of its built-in (PCI or ACPI) network adapters.
// No state, no logging; every failed query just yields an empty value.
class MachineId
{
public:
    struct Identity {
        QString Id;          // 32 lower-case hexadecimal digits, or empty when no built-in MAC was found
        QStringList Macs;    // the MAC texts behind Id, ascending
        QString Manufacturer;
        QString Product;
    };

    static HwInfo Read();
    static Identity BuildIdentity(const HwInfo* hw);

    // The same over the given platform backends.
    static HwInfo Read(Platform::Registry& registry);
    static Identity BuildIdentity(const HwInfo* hw, Platform::Registry& registry, Platform::AdapterList& adapters);

private:
    using MacsByGuid = std::unordered_map<QString, QString, Invariant::IgnoreCaseHash, Invariant::IgnoreCaseEqual>;

    static bool TryOpenKey(Platform::Registry& registry, const QString& subKey, Platform::RegistryKey* key);
    static NullableString ReadRegistryString(Platform::Registry& registry, const QString& subKey,
                                             const QString& valueName);
    static QStringList EnumRegistrySubKeys(Platform::Registry& registry, const QString& subKey);
    static bool LooksLikeGuid(const QString& text);
    static MacsByGuid CollectLiveMacs(Platform::AdapterList& adapters);
    static QStringList CollectBuiltInMacs(Platform::Registry& registry, Platform::AdapterList& adapters);
    static QString ReadBiosText(Platform::Registry& registry, const QString& boardValue, const QString& systemValue);
};

}  // namespace Mirovant::Core
