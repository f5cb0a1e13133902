/*
 * Keeps the machine's session: its identity, token, settings, seen codes and the list of known
 * phones, all behind one mutex and written to a SessionStore. The phone list lives in two places:
 * the stored state, changed at once on the calling thread, and a PhoneListModel that views read,
 * whose changes from outside the UI thread are posted there with Dispatch and made under the same
 * mutex. The model holds shared PhoneEntry objects, indexes each id by its first row, and turns an
 * entry's PropertyChanged into dataChanged for every row that holds it.
 */
#include "core/session_manager.h"

#include "core/dispatch.h"
#include "core/machine_id.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <optional>

namespace Mirovant::Core {

// ---- PhoneEntry ----

PhoneEntry::PhoneEntry(QString id, QString name) : _id(std::move(id)), _name(std::move(name)) {}

QString PhoneEntry::Id() const
{
    return _id;
}

QString PhoneEntry::Name() const
{
    return _name;
}

void PhoneEntry::SetName(const QString& name)
{
    // An unchanged name emits nothing; a change emits both properties, because ShowId is derived
    // from the name.
    if (name == _name)
        return;
    _name = name;
    emit PropertyChanged(QStringLiteral("Name"));
    emit PropertyChanged(QStringLiteral("ShowId"));
}

bool PhoneEntry::ShowId() const
{
    return _name != _id;
}

// ---- PhoneListModel ----

PhoneListModel::PhoneListModel(QObject* parent) : QAbstractListModel(parent) {}

int PhoneListModel::Count() const
{
    return static_cast<int>(_entries.size());
}

PhoneEntryPtr PhoneListModel::At(int row) const
{
    // Out-of-range rows, including the -1 that IndexOf gives for an unknown id, yield null, which
    // GetName and RenamePhone rely on.
    return row >= 0 && row < _entries.size() ? _entries[row] : nullptr;
}

int PhoneListModel::IndexOf(const QString& id) const
{
    return _firstRow.value(id, -1);
}

int PhoneListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

QVariant PhoneListModel::data(const QModelIndex& index, int role) const
{
    const PhoneEntryPtr entry = index.isValid() ? At(index.row()) : nullptr;
    if (!entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return entry->Name();
    case IdRole:
        return entry->Id();
    case ShowIdRole:
        return entry->ShowId();
    case EntryRole:
        return QVariant::fromValue(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> PhoneListModel::roleNames() const
{
    return {{Qt::DisplayRole, "display"}, {IdRole, "id"}, {NameRole, "name"}, {ShowIdRole, "showId"}, {EntryRole, "entry"}};
}

void PhoneListModel::Append(const PhoneEntryPtr& entry)
{
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    _entries.append(entry);
    // value(id, row) keeps an earlier row for a duplicate id, so the index always points at the
    // first row holding that id.
    _firstRow.insert(entry->Id(), _firstRow.value(entry->Id(), row));
    endInsertRows();
    Follow(entry);
}

void PhoneListModel::RemoveAt(int row)
{
    if (row < 0 || row >= Count())
        return;
    const PhoneEntryPtr entry = _entries[row];
    beginRemoveRows(QModelIndex(), row, row);
    _entries.removeAt(row);
    // Removing a row shifts every later row up by one, so the index is rebuilt from the removed
    // row on.
    IndexFrom(row);
    endRemoveRows();
    // The same entry object may sit in another row; only when none is left does the model stop
    // following it, or that row would stop getting updates.
    if (!_entries.contains(entry))
        disconnect(entry.get(), nullptr, this, nullptr);
}

void PhoneListModel::Clear()
{
    Reset({});
}

void PhoneListModel::Reset(QList<PhoneEntryPtr> entries)
{
    beginResetModel();
    const QList<PhoneEntryPtr> old = std::exchange(_entries, std::move(entries));
    _firstRow.clear();
    IndexFrom(0);
    endResetModel();
    // Entries kept by the new list are followed again below.
    for (const PhoneEntryPtr& entry : old)
        disconnect(entry.get(), nullptr, this, nullptr);
    for (const PhoneEntryPtr& entry : std::as_const(_entries))
        Follow(entry);
}

void PhoneListModel::Follow(const PhoneEntryPtr& entry)
{
    PhoneEntry* raw = entry.get();
    connect(raw, &PhoneEntry::PropertyChanged, this,
            [this, raw](const QString& propertyName) { OnEntryChanged(raw, propertyName); });
}

void PhoneListModel::IndexFrom(int row)
{
    // Rows before `row` keep their places; the ids found only later are indexed again.
    for (auto it = _firstRow.begin(); it != _firstRow.end();)
        it = it.value() >= row ? _firstRow.erase(it) : std::next(it);
    for (int i = row; i < _entries.size(); ++i)
        _firstRow.insert(_entries[i]->Id(), _firstRow.value(_entries[i]->Id(), i));
}

void PhoneListModel::OnEntryChanged(PhoneEntry* entry, const QString& propertyName)
{
    // SetName emits both names, so a rename refreshes the display, name and showId roles in turn.
    const QList<int> roles = propertyName == QLatin1String("ShowId") ? QList<int>{ShowIdRole}
                                                                      : QList<int>{Qt::DisplayRole, NameRole};
    for (int row = 0; row < _entries.size(); ++row) {
        if (_entries[row].get() == entry) {
            const QModelIndex at = index(row);
            emit dataChanged(at, at, roles);
        }
    }
}

// ---- SessionManager ----

namespace {

QStringList ToQStringList(const Nullable<StringList>& list)
{
    QStringList texts;
    // A null list gives an empty list, and a null element gives an empty string, so comparisons
    // never meet a missing value.
    if (list)
        for (const NullableString& text : *list)
            texts.append(text.value_or(QString()));
    return texts;
}

QString NameOrId(const QString& id, const NullableString& name)
{
    // A missing or empty name is shown as the id, which makes ShowId false for that entry.
    return name && !name->isEmpty() ? *name : id;
}

}  // namespace

SessionManager::SessionManager()
    : SessionManager(*Platform::CreateSystemRegistry(), *Platform::CreateSystemAdapterList(), SessionStore::Dir())
{
}

SessionManager::SessionManager(Platform::Registry& registry, Platform::AdapterList& adapters, const QString& stateFolder)
    : _store(stateFolder)
{
    qRegisterMetaType<PhoneEntryPtr>();
    // The model is filled directly under the lock here, not through Dispatch, since nothing else
    // can reach the manager yet.
    QMutexLocker lock(&_lock);
    const HwInfo hw = MachineId::Read(registry);
    _state = _store.LoadOrCreate();
    _token = _state.token.value_or(QString());
    const MachineId::Identity current = MachineId::BuildIdentity(&hw, registry, adapters);
    SettleIdentity(current.Macs, current.Id);
    _manufacturer = hw.manufacturer.value_or(QString());
    _product = hw.product.value_or(QString());

    if (_state.knownPhones) {
        QList<PhoneEntryPtr> stored;
        for (const Nullable<PhoneRef>& phone : *_state.knownPhones) {
            // Stored phones without an id are skipped, and the stored list itself is left as
            // loaded.
            if (!phone || !phone->id || phone->id->isEmpty())
                continue;
            stored.append(std::make_shared<PhoneEntry>(*phone->id, NameOrId(*phone->id, phone->name)));
        }
        _phones.Reset(std::move(stored));
    }
}

void SessionManager::SettleIdentity(const QStringList& currentMacs, const QString& currentId)
{
    const QString storedId = _state.machineId.value_or(QString());
    const QStringList storedMacs = ToQStringList(_state.macs);
    const bool anyKept = std::any_of(currentMacs.begin(), currentMacs.end(),
                                     [&](const QString& mac) { return storedMacs.contains(mac); });

    // The identity outlives the replacement of some adapters; it changes only when every
    // built-in MAC is new.
    if (!storedId.isEmpty() && (currentMacs.isEmpty() || storedMacs.isEmpty() || anyKept)) {
        _currentMachineId = storedId;
        if (!currentMacs.isEmpty())
            _store.SaveMacs(_state, currentMacs);
    } else if (!currentId.isEmpty()) {
        _currentMachineId = currentId;
        _store.SaveIdentity(_state, currentId, currentMacs);
    } else {
        _currentMachineId = storedId;
    }
}

PhoneEntryPtr SessionManager::MakeEntry(const QString& id, const QString& name)
{
    auto entry = std::make_shared<PhoneEntry>(id, name);
    // The model and the UI use it on the UI thread; only the thread that made it can move it.
    if (QCoreApplication* app = QCoreApplication::instance(); app && entry->thread() != app->thread())
        entry->moveToThread(app->thread());
    return entry;
}

PhoneListModel* SessionManager::Phones()
{
    return &_phones;
}

QString SessionManager::CurrentMachineId() const
{
    return _currentMachineId;
}

QString SessionManager::Token() const
{
    return _token;
}

QString SessionManager::Manufacturer() const
{
    return _manufacturer;
}

QString SessionManager::Product() const
{
    return _product;
}

PhoneRefList SessionManager::KnownPhones() const
{
    QMutexLocker lock(&_lock);
    PhoneRefList phones;
    for (int row = 0; row < _phones.Count(); ++row) {
        const PhoneEntryPtr entry = _phones.At(row);
        // A name equal to the id is stored as empty, the same form NameOrId turns back into the id
        // on load.
        const QString name = entry->Name() == entry->Id() ? QString() : entry->Name();
        phones.append(PhoneRef{entry->Id(), name});
    }
    return phones;
}

void SessionManager::SetServerPhones(const PhoneRefList& phones)
{
    QMutexLocker lock(&_lock);
    // The server's list replaces the local one, so earlier removals no longer block a phone from
    // being announced again.
    _removedPhoneIds.clear();
    PhoneRefList accepted;
    QList<PhoneEntryPtr> entries;
    for (const Nullable<PhoneRef>& phone : phones) {
        if (!phone || !phone->id || phone->id->isEmpty())
            continue;
        accepted.append(phone);
        entries.append(MakeEntry(*phone->id, NameOrId(*phone->id, phone->name)));
    }
    QPointer<SessionManager> self(this);
    Dispatch([self, entries] {
        if (!self)
            return;
        QMutexLocker lock(&self->_lock);
        // The model is replaced on the UI thread, while the stored list below is replaced at once,
        // so IsRemoved and RegisterPhone see the new list even before the rows change.
        self->_phones.Reset(entries);
    });
    _state.knownPhones = accepted;
    std::optional<SessionStore::PendingSave> save = _store.TakeSave(_state);
    // The save is taken from the state under the lock but written after it is released, so other
    // callers are not held up by the disk.
    lock.unlock();
    save->Commit();
}

bool SessionManager::IsRemoved(const QString& phoneId) const
{
    QMutexLocker lock(&_lock);
    return _removedPhoneIds.contains(phoneId);
}

bool SessionManager::RegisterPhone(const QString& phoneId, const QString& name)
{
    PhoneEntryPtr entry;
    std::optional<SessionStore::PendingSave> save;
    {
        QMutexLocker lock(&_lock);
        // Returns false, with nothing stored or emitted, for a removed phone or one already listed
        // or stored.
        if (_removedPhoneIds.contains(phoneId) || _phones.IndexOf(phoneId) >= 0)
            return false;
        // The stored list already holds every listed phone, and also one whose row is still on
        // its way to the UI thread: a second announcement in that gap must not store it twice.
        if (_state.knownPhones && std::any_of(_state.knownPhones->cbegin(), _state.knownPhones->cend(),
                                              [&](const Nullable<PhoneRef>& p) { return p && p->id == phoneId; }))
            return false;
        // An empty announced name stores the id as the name, so the entry shows no separate id.
        const QString shown = name.isEmpty() ? phoneId : name;
        entry = MakeEntry(phoneId, shown);
        if (!_state.knownPhones)
            _state.knownPhones = PhoneRefList();
        _state.knownPhones->append(PhoneRef{phoneId, shown});
        save = _store.TakeSave(_state);
    }
    // Written without our lock: the UI thread's share of a pairing never waits for the disk.
    save->Commit();
    QPointer<SessionManager> self(this);
    Dispatch([self, entry] {
        if (!self)
            return;
        QMutexLocker lock(&self->_lock);
        // Rechecked on the UI thread, since a Reset posted earlier may already contain this phone.
        if (self->_phones.IndexOf(entry->Id()) < 0)
            self->_phones.Append(entry);
    });
    // Emitted on the calling thread, possibly before the row has reached the model.
    emit PhoneConnected(entry);
    return true;
}

QString SessionManager::GetName(const QString& phoneId) const
{
    QMutexLocker lock(&_lock);
    const PhoneEntryPtr entry = _phones.At(_phones.IndexOf(phoneId));
    // An unknown id and a null name both fall back to the id itself.
    return entry && !entry->Name().isNull() ? entry->Name() : phoneId;
}

void SessionManager::RenamePhone(const QString& phoneId, const QString& typedName)
{
    const QString cleaned = PhoneNameStore::SanitizeName(typedName);
    {
        QMutexLocker lock(&_lock);
        if (const PhoneEntryPtr entry = _phones.At(_phones.IndexOf(phoneId)))
            entry->SetName(cleaned.isEmpty() ? phoneId : cleaned);
    }
    emit PhoneRenamed(phoneId);
}

void SessionManager::RemovePhone(const QString& phoneId)
{
    {
        QMutexLocker lock(&_lock);
        // Recorded even for an id not in the model, so a later RegisterPhone for it is refused
        // until SetServerPhones clears the set.
        _removedPhoneIds.insert(phoneId);
        _phones.RemoveAt(_phones.IndexOf(phoneId));
        if (_state.knownPhones)
            _state.knownPhones->removeIf([&](const Nullable<PhoneRef>& phone) { return phone && phone->id == phoneId; });
        // Saved while holding the lock, unlike the take-and-commit saves above.
        _store.Save(_state);
    }
    emit PhoneRemoved(phoneId);
}

bool SessionManager::ClearAfterExport() const
{
    QMutexLocker lock(&_lock);
    return _state.clearAfterExport;
}

void SessionManager::SetClearAfterExport(bool value)
{
    QMutexLocker lock(&_lock);
    _state.clearAfterExport = value;
    _store.Save(_state);
}

bool SessionManager::DuplicateCheckEnabled() const
{
    QMutexLocker lock(&_lock);
    return _state.duplicateCheckEnabled;
}

void SessionManager::SetDuplicateCheckEnabled(bool value)
{
    QMutexLocker lock(&_lock);
    // Setting the current value again neither saves nor clears anything.
    if (_state.duplicateCheckEnabled == value)
        return;
    _state.duplicateCheckEnabled = value;
    _store.Save(_state);
    if (!value)
        _seenCodes.clear();
}

bool SessionManager::IsDuplicate(const QString& code)
{
    // Blank codes are never duplicates and are not recorded.
    if (Invariant::IsNullOrWhiteSpace(code))
        return false;
    QMutexLocker lock(&_lock);
    // The first sighting records the code and returns false; any later call with the same code
    // returns true.
    return !_seenCodes.insert(code).second;
}

QString SessionManager::QrPayload() const
{
    // The fields are joined with '|', with the machine id first and the token last.
    return QStringLiteral("MIROVANT2|") + _currentMachineId + u'|' + _token;
}

void SessionManager::Dispatch(std::function<void()> action)
{
    Core::Dispatch(std::move(action));
}

// ---- PhoneNameStore ----

QString PhoneNameStore::SanitizeName(const QString& text)
{
    // Blank input gives a null string, which RenamePhone treats like an empty one.
    if (Invariant::IsNullOrWhiteSpace(text))
        return QString();
    QString cleaned = Invariant::Trim(text);
    // Removes the C0 and C1 controls and DEL everywhere in the name.
    cleaned.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u <= 0x1F || (u >= 0x7F && u <= 0x9F);
    });
    // Trimmed a second time because removing a control can leave whitespace at an end: " \x01
    // Bob\n" becomes "\x01 Bob", then " Bob", then "Bob".
    return Invariant::Trim(cleaned);
}

}  // namespace Mirovant::Core
