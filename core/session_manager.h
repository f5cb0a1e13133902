#pragma once

#include "core/invariant.h"
#include "core/records.h"
#include "core/session_store.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <functional>
#include <memory>

namespace Mirovant::Platform {
class AdapterList;
class Registry;
}  // namespace Mirovant::Platform

namespace Mirovant::Core {

// One paired phone as the device list shows it.
class PhoneEntry : public QObject
{
    Q_OBJECT
public:
    PhoneEntry(QString id, QString name);  // no notification

    QString Id() const;
    QString Name() const;
    // Ordinal compare; when different, stores and emits PropertyChanged("Name") then ("ShowId").
    void SetName(const QString& name);
    bool ShowId() const;  // Name != Id (ordinal)

signals:
    void PropertyChanged(const QString& propertyName);

private:
    const QString _id;
    QString _name;
};
using PhoneEntryPtr = std::shared_ptr<PhoneEntry>;

// The paired phones in display order; reports inserts, removals, resets and name changes.
class PhoneListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,    // also Qt::DisplayRole
        ShowIdRole,
        EntryRole,   // the PhoneEntryPtr itself
    };

    explicit PhoneListModel(QObject* parent = nullptr);

    int Count() const;
    PhoneEntryPtr At(int row) const;
    // The first row whose entry has this id (ordinal), or -1.
    int IndexOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Mutators for the session manager: UI thread, under its lock.
    void Append(const PhoneEntryPtr& entry);       // one insert
    void RemoveAt(int row);                        // one removal
    void Clear();                                  // one reset
    void Reset(QList<PhoneEntryPtr> entries);      // one reset, to these entries

private:
    void Follow(const PhoneEntryPtr& entry);
    void IndexFrom(int row);
    void OnEntryChanged(PhoneEntry* entry, const QString& propertyName);

    QList<PhoneEntryPtr> _entries;
    // The first row of each id: a relay can announce thousands of phones, each looked up by id.
    QHash<QString, int> _firstRow;
};

class SessionManager : public QObject
{
    Q_OBJECT
public:
    SessionManager();  // the program's: real platform backends and the user's state folder
    // Tests: the given backends (used only while constructing) and state folder.
    SessionManager(Platform::Registry& registry, Platform::AdapterList& adapters, const QString& stateFolder);

    PhoneListModel* Phones();  // UI thread
    QString CurrentMachineId() const;
    QString Token() const;
    QString Manufacturer() const;
    QString Product() const;

    // Called by the relay link on its own thread.
    PhoneRefList KnownPhones() const;
    void SetServerPhones(const PhoneRefList& phones);
    bool IsRemoved(const QString& phoneId) const;
    bool RegisterPhone(const QString& phoneId, const QString& name);
    QString GetName(const QString& phoneId) const;

    // Called by the main window on the UI thread.
    void RenamePhone(const QString& phoneId, const QString& typedName);
    void RemovePhone(const QString& phoneId);
    bool ClearAfterExport() const;
    void SetClearAfterExport(bool value);
    bool DuplicateCheckEnabled() const;
    void SetDuplicateCheckEnabled(bool value);
    bool IsDuplicate(const QString& code);
    QString QrPayload() const;

    static void Dispatch(std::function<void()> action);  // forwards to Core::Dispatch

signals:
    // Emitted on the thread of the operation, after the lock is released. Subscribers connect
    // with Qt::DirectConnection and hand work to their own thread themselves.
    void PhoneConnected(Mirovant::Core::PhoneEntryPtr entry);
    void PhoneRemoved(const QString& phoneId);
    void PhoneRenamed(const QString& phoneId);

private:
    void SettleIdentity(const QStringList& currentMacs, const QString& currentId);
    // A new entry, handed to the UI thread when made on another.
    static PhoneEntryPtr MakeEntry(const QString& id, const QString& name);

    // Guards _phones, _removedPhoneIds, _seenCodes and _state; taken before the store's lock.
    mutable QRecursiveMutex _lock;
    PhoneListModel _phones;
    Invariant::IgnoreCaseSet _removedPhoneIds;
    Invariant::IgnoreCaseSet _seenCodes;
    const SessionStore _store;
    CompanionState _state;
    QString _currentMachineId;
    QString _token;
    QString _manufacturer;
    QString _product;
};

class PhoneNameStore
{
public:
    static QString SanitizeName(const QString& text);
};

}  // namespace Mirovant::Core

Q_DECLARE_METATYPE(Mirovant::Core::PhoneEntryPtr)
