#include "core/session_store.h"

#include "core/app_json_context.h"
#include "core/log_writer.h"
#include "platform/folders.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace Mirovant::Core {
namespace {

const QString FileName = QStringLiteral("state.json");
const QString UnreadableSuffix = QStringLiteral(".unreadable-");

fs::path ToPath(const QString& text)
{
#ifdef Q_OS_WIN
    return fs::path(text.toStdWString());
#else
    return fs::path(QFile::encodeName(text).toStdString());
#endif
}

QString FromPath(const fs::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

bool FlushToDisk(QFileDevice& file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void LogSaveFailure(const QString& path, const QString& why)
{
    LogWriter::Log(QStringLiteral("state save failed: ") + path + QStringLiteral(": ") + why);
}

// Writes the bytes to a temporary file of this save's own beside the target, readable by the
// user only and on the disk, then renames it over the target: the old or the new file is always
// whole, also while another copy of the program saves the same file. A save that fails leaves
// no temporary behind and says why in the log. A target whose owner may not write is left alone.
bool WriteReplacing(const QString& target, const QByteArray& bytes)
{
    std::error_code ec;
    const fs::file_status status = fs::status(ToPath(target), ec);
    if (fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
        LogSaveFailure(target, QStringLiteral("the file is read-only"));
        return false;
    }
    QSaveFile file(target);
    constexpr auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // An unfinished QSaveFile removes its temporary when it goes.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(userOnly) || file.write(bytes) != bytes.size()
        || !FlushToDisk(file) || !file.commit()) {
        LogSaveFailure(target, file.errorString());
        return false;
    }
    return true;
}

// Creates the folder and any missing parents, each readable by the user only: the folder holds
// the pairing token. A folder that is already there keeps its permissions.
bool CreateUserFolder(const fs::path& folder, std::error_code& ec)
{
    fs::path path;
    for (const fs::path& part : folder) {
        path /= part;
        if (fs::is_directory(path, ec))
            continue;
        if (!fs::create_directory(path, ec)) {
            if (ec)
                return false;
            continue;  // made by someone else meanwhile
        }
        fs::permissions(path, fs::perms::owner_all, ec);
        if (ec)
            return false;
    }
    ec.clear();
    return true;
}

// A name beside the file that no earlier backup has taken: the time of the start, and a count
// when two starts share a second. None when the folder cannot say (a name it cannot hold).
std::optional<QString> FreeBackupPath(const QString& file)
{
    const QString stamped = file + UnreadableSuffix + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = stamped;
    for (int n = 2; n < 1000; ++n) {
        std::error_code ec;
        const bool taken = fs::exists(ToPath(path), ec);
        if (ec)
            return std::nullopt;
        if (!taken)
            return path;
        path = stamped + u'-' + QString::number(n);
    }
    return std::nullopt;
}

void Normalise(CompanionState& state)
{
    if (!state.token)
        state.token = QString();
    if (!state.machineId)
        state.machineId = QString();
    if (!state.knownPhones)
        state.knownPhones = PhoneRefList();
    state.knownPhones->removeIf([](const Nullable<PhoneRef>& phone) { return !phone.has_value(); });
    for (Nullable<PhoneRef>& phone : *state.knownPhones) {
        if (!phone->id)
            phone->id = QString();
        if (!phone->name)
            phone->name = QString();
    }
    if (!state.macs)
        state.macs = StringList();
    for (NullableString& mac : *state.macs)
        if (!mac)
            mac = QString();
}

StringList ToStringList(const QStringList& texts)
{
    StringList list;
    list.reserve(texts.size());
    for (const QString& text : texts)
        list.append(text);
    return list;
}

}  // namespace

QRecursiveMutex SessionStore::s_lock;

SessionStore::SessionStore() : _folder(Dir()) {}

SessionStore::SessionStore(QString folder) : _folder(std::move(folder)) {}

QString SessionStore::Dir()
{
    return FromPath(Platform::RoamingAppDataFolder() / "Mirovant");
}

QString SessionStore::PathOf(const QString& name) const
{
    return FromPath(ToPath(_folder) / ToPath(name));
}

std::optional<CompanionState> SessionStore::LoadFile(FileState* fileState, std::optional<QByteArray>* bytes) const
{
    *fileState = FileState::Missing;
    const QString path = PathOf(FileName);
    std::error_code ec;
    if (!fs::exists(ToPath(path), ec))
        return std::nullopt;
    *fileState = FileState::Unusable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    *bytes = content;
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    std::optional<CompanionState> state;
    try {
        state = AppJsonContext::ReadCompanionState(content);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!state)
        return std::nullopt;
    Normalise(*state);
    *fileState = FileState::Usable;
    return state;
}

std::optional<CompanionState> SessionStore::Load() const
{
    QMutexLocker lock(&s_lock);
    FileState fileState;
    std::optional<QByteArray> bytes;
    return LoadFile(&fileState, &bytes);
}

CompanionState SessionStore::LoadOrCreate() const
{
    QMutexLocker lock(&s_lock);
    FileState fileState;
    std::optional<QByteArray> bytes;
    std::optional<CompanionState> loaded = LoadFile(&fileState, &bytes);
    if (loaded && !loaded->token->isEmpty())
        return *loaded;

    // Keep what could not be read beside the fresh file rather than lose it, each such file
    // under a name of its own.
    if (fileState == FileState::Unusable) {
        QString kept;
        if (bytes) {
            const std::optional<QString> backup = FreeBackupPath(PathOf(FileName));
            if (!backup)
                LogSaveFailure(PathOf(FileName) + UnreadableSuffix, QStringLiteral("no free name for the copy"));
            else if (WriteReplacing(*backup, *bytes))
                kept = QStringLiteral("; kept as ") + *backup;
        }
        LogWriter::Log(QStringLiteral("state file unreadable: ") + PathOf(FileName) + kept
                       + QStringLiteral("; starting with a new pairing"));
    }
    CompanionState fresh;
    fresh.token = NewToken();
    Save(fresh);
    return fresh;
}

void SessionStore::Save(const CompanionState& state) const
{
    TakeSave(state).Commit();
}

SessionStore::PendingSave SessionStore::TakeSave(const CompanionState& state) const
{
    return PendingSave(*this, state);
}

SessionStore::PendingSave::PendingSave(const SessionStore& store, const CompanionState& state)
    : _store(&store), _order(s_lock), _bytes(AppJsonContext::Write(state))
{
}

void SessionStore::PendingSave::Commit()
{
    if (!_order.owns_lock())
        return;
    std::error_code ec;
    if (!CreateUserFolder(ToPath(_store->_folder), ec))
        LogSaveFailure(_store->_folder, QString::fromStdString(ec.message()));
    else
        WriteReplacing(_store->PathOf(FileName), _bytes);
    _order.unlock();
}

void SessionStore::SaveIdentity(CompanionState& state, const QString& machineId, const QStringList& macs) const
{
    {
        QMutexLocker lock(&s_lock);
        state.machineId = machineId;
        state.macs = ToStringList(macs);
    }
    Save(state);
}

void SessionStore::SaveMacs(CompanionState& state, const QStringList& macs) const
{
    {
        QMutexLocker lock(&s_lock);
        state.macs = ToStringList(macs);
    }
    Save(state);
}

QString SessionStore::NewToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(sizeof words, Qt::Uninitialized);
    std::memcpy(bytes.data(), words, sizeof words);
    return QString::fromLatin1(bytes.toHex());
}

}  // namespace Mirovant::Core
