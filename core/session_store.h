#pragma once

#include "core/records.h"

#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace Mirovant::Core {

// Keeps the one persisted record in "state.json". Reads never fail towards the caller (an
// unusable file counts as missing); a failed save is logged and dropped, the record in memory
// going to the next save.
class SessionStore
{
public:
    // The user's store: "Mirovant" under the roaming application-data folder.
    SessionStore();
    // A store in the given folder (tests).
    explicit SessionStore(QString folder);

    static QString Dir();
    QString Folder() const { return _folder; }

    // The record in the file, or none when it is missing or unusable. Lists and strings given as
    // JSON null come back empty, and null phone entries are dropped.
    std::optional<CompanionState> Load() const;
    // The stored record when it has a token; otherwise a fresh record with a new token, saved.
    CompanionState LoadOrCreate() const;
    void Save(const CompanionState& state) const;

    // A save whose record is taken now and written by Commit. Saves are written in the order in
    // which they were taken: the caller takes it under its own lock, lets that lock go and then
    // commits, so that its lock is not held while the disk works.
    class PendingSave
    {
    public:
        void Commit();

    private:
        friend class SessionStore;
        PendingSave(const SessionStore& store, const CompanionState& state);
        const SessionStore* _store;
        std::unique_lock<QRecursiveMutex> _order;
        QByteArray _bytes;
    };
    [[nodiscard]] PendingSave TakeSave(const CompanionState& state) const;
    void SaveIdentity(CompanionState& state, const QString& machineId, const QStringList& macs) const;
    void SaveMacs(CompanionState& state, const QStringList& macs) const;

    // 32 lower-case hexadecimal digits from the system's secure random generator.
    static QString NewToken();

private:
    enum class FileState { Missing, Unusable, Usable };
    std::optional<CompanionState> LoadFile(FileState* fileState, std::optional<QByteArray>* bytes) const;
    QString PathOf(const QString& name) const;

    // Serialises every load and save of the process.
    static QRecursiveMutex s_lock;
    QString _folder;
};

}  // namespace Mirovant::Core
