/*
 * Tests SessionStore, which keeps a token, known phones, machine id, MACs and two flags in a
 * folder's state.json. Each fixture test points a store at a folder under a fresh QTemporaryDir
 * and calls Load, LoadOrCreate, Save, SaveIdentity or SaveMacs. It then checks the file's bytes
 * against AppJsonContext::Write, the POSIX permission bits, the folder listing and, through
 * LogTail, the lines the store logs. The cases cover broken, read-only and blocked files, savers
 * running at once in threads and forked processes, and the default folder taken from
 * XDG_CONFIG_HOME or HOME.
 */
#include "core/app_json_context.h"
#include "core/session_store.h"
#include "tests/fakes/log_tail.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

// GoogleTest calls a PrintTo overload to show values in failed assertions; this one prints a
// QString as quoted UTF-8 text instead of its raw bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace Mirovant::Core;
using Mirovant::Tests::LogTail;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, because Folder() starts out with no parents. The ASSERT_TRUE only
// returns from this helper, so the calling test carries on after a failed open.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so results compare directly with 0600 or 0700. If stat fails, the failure is recorded and
// the zeroed struct yields 0.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// A token is exactly 32 lowercase hex digits, anchored at both ends. The static regex is compiled
// once and reused by every call.
bool IsToken(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{32}$"));
    return shape.match(text).hasMatch();
}

// Each test gets its own temporary directory, so files and backups never carry over from one test
// to the next.
class Store : public ::testing::Test
{
protected:
    // Every path used below lies inside _dir, so the test stops at once if the directory could not
    // be made.
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

    // A folder whose parents do not exist yet.
    QString Folder() const { return _dir.filePath(QStringLiteral("roaming/Mirovant")); }
    // The name defaults to state.json; other names such as "state.json.tmp" address siblings in
    // the same folder.
    QString File(const char* name = "state.json") const { return Folder() + u'/' + QLatin1String(name); }
    // Everything in the folder, so that a temporary left behind shows.
    QStringList Entries() const { return QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }
    // The kept copies of unreadable files, as "unreadable-…" suffixes of "state.json".
    QStringList Backups() const
    {
        // "state.json." is 11 characters, so an entry "state.json.unreadable-X" yields
        // "unreadable-X". Callers rebuild the full path as File() + '.' + name.
        QStringList names;
        for (const QString& entry : Entries())
            if (entry.startsWith(QStringLiteral("state.json.unreadable")))
                names << entry.mid(QStringLiteral("state.json.").size());
        return names;
    }

    // Removed with all its contents when the fixture is destroyed.
    QTemporaryDir _dir;
};

}  // namespace

TEST_F(Store, FirstStartCreatesFolderAndFreshRecord)
{
    const SessionStore store(Folder());
    // With no file yet, Load gives an empty optional.
    EXPECT_FALSE(store.Load());
    const CompanionState state = store.LoadOrCreate();
    EXPECT_TRUE(IsToken(*state.token)) << state.token->toStdString();
    EXPECT_TRUE(state.clearAfterExport);
    EXPECT_FALSE(state.duplicateCheckEnabled);
    EXPECT_TRUE(state.knownPhones->isEmpty());
    EXPECT_TRUE(state.macs->isEmpty());
    EXPECT_EQ(*state.machineId, QString());

    // The file holds exactly the serializer's output for the returned record, byte for byte.
    EXPECT_EQ(ReadBytes(File()), AppJsonContext::Write(state));
    EXPECT_EQ(ModeOf(File()), 0600u);
    EXPECT_FALSE(QFile::exists(File("state.json.tmp")));
    EXPECT_TRUE(Backups().isEmpty());
    // The folders made for the token are the user's alone.
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(ModeOf(_dir.filePath(QStringLiteral("roaming"))), 0700u);

    // Read back, the same record; another store makes another token.
    EXPECT_EQ(store.LoadOrCreate(), state);
    // A store on another folder makes a different token, so tokens are generated rather than
    // fixed.
    const SessionStore other(_dir.filePath(QStringLiteral("other")));
    EXPECT_NE(other.LoadOrCreate().token, state.token);
}

TEST_F(Store, UnreadableFileIsReplacedAndKeptAside)
{
    // The cases are JSON null, an empty file, truncated JSON, a number as token, null for a flag,
    // an array, text that is not JSON, and a valid object followed by extra text. Each must count
    // as unreadable.
    const QByteArray cases[] = {
        "null",
        "",
        "{\"token\":\"0123456789abcdef0123456789abcdef\",\"knownPhones\":[{\"id\":\"p1\"",
        "{\"token\":5}",
        "{\"token\":\"t\",\"duplicateCheckEnabled\":null}",
        "[]",
        "\xEF\xBB\xBFnot json",
        "{\"token\":\"t\"} trailing",
    };
    for (const QByteArray& content : cases) {
        SCOPED_TRACE(content.toStdString());
        // Clearing the folder stops backups from earlier cases from breaking the one-backup count
        // below.
        ASSERT_TRUE(QDir(Folder()).removeRecursively());  // each case starts with only its own file
        WriteBytes(File(), content);
        const SessionStore store(Folder());
        const CompanionState state = store.LoadOrCreate();
        EXPECT_TRUE(IsToken(*state.token));
        EXPECT_TRUE(state.knownPhones->isEmpty());
        EXPECT_EQ(ReadBytes(File()), AppJsonContext::Write(state));
        const QStringList backups = Backups();
        // On failure, the message lists the folder's entries so that a stray temporary or a second
        // backup shows.
        ASSERT_EQ(backups.size(), 1) << Entries().join(u' ').toStdString();
        // The backup keeps the broken bytes unchanged, with owner-only permissions.
        EXPECT_EQ(ReadBytes(File() + u'.' + backups[0]), content);
        EXPECT_EQ(ModeOf(File() + u'.' + backups[0]), 0600u);
    }
}

// Every unreadable file found at a start is kept under a name of its own, and the log says where.
TEST_F(Store, EachUnreadableFileKeepsItsOwnBackup)
{
    // The three contents are written in turn, and each start must set the current one aside
    // without overwriting an earlier backup.
    const QByteArray contents[] = {"first broken", "second broken", "third broken"};
    for (const QByteArray& content : contents) {
        WriteBytes(File(), content);
        // A new LogTail is made on each pass, and each pass expects exactly one "unreadable" line.
        const LogTail log;
        SessionStore(Folder()).LoadOrCreate();
        const QStringList lines = log.LinesStartingWith(QStringLiteral("state file unreadable: "));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("state file unreadable: ") + File() + QStringLiteral("; kept as ")
                                        + File() + QStringLiteral(".unreadable-")))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; starting with a new pairing"))) << lines[0].toStdString();
    }
    QList<QByteArray> kept;
    for (const QString& name : Backups())
        kept << ReadBytes(File() + u'.' + name);
    // The order of backup names need not follow the order of writing, so the contents are sorted
    // before comparing. Getting all three back proves that no backup replaced another.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (QList<QByteArray>{"first broken", "second broken", "third broken"}));
}

// A profile path so long that the file fits under the system's path limit but its copy's name
// does not: the start goes on with a fresh record, and the log says the copy was not made.
TEST_F(Store, UnreadableFileWhoseCopyCannotBeNamed)
{
    // Each step appends '/' plus min(200, 4069 − size) characters 'd'. Once fewer than 200 remain,
    // the step adds 1 + 4069 − size, which lands on exactly 4070. Adding "/state.json" makes the
    // file's path 4081 characters, and the copy's longer name is what passes the limit.
    QString folder = _dir.path();
    while (folder.size() < 4070)
        folder += u'/' + QString(std::min<qsizetype>(200, 4069 - folder.size()), u'd');
    ASSERT_EQ(folder.size(), 4070);
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteBytes(folder + QStringLiteral("/state.json"), "broken");
    const LogTail log;
    const CompanionState state = SessionStore(folder).LoadOrCreate();
    EXPECT_TRUE(IsToken(*state.token));
    // Exactly one save failure is logged for the copy, at a path that ends in
    // "state.json.unreadable-".
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("state save failed: ") + folder + QStringLiteral("/state.json.unreadable-: ")).size(), 1);
    const QStringList unreadable = log.LinesStartingWith(QStringLiteral("state file unreadable: "));
    ASSERT_EQ(unreadable.size(), 1);
    // The copy was not made, so the unreadable line leaves out the "kept as" part.
    EXPECT_FALSE(unreadable[0].contains(QStringLiteral("kept as")));
}

// A record that parses but has an empty or null token is not used: phones and flags fall back to a
// fresh record. It is not backed up, because the JSON itself was readable.
TEST_F(Store, TokenDecidesWhetherARecordIsUsed)
{
    const SessionStore store(Folder());
    WriteBytes(File(), R"({"token":"","knownPhones":[{"id":"p1","name":"Kasse"}],"duplicateCheckEnabled":true})");
    CompanionState state = store.LoadOrCreate();
    EXPECT_TRUE(IsToken(*state.token));
    EXPECT_TRUE(state.knownPhones->isEmpty());
    EXPECT_FALSE(state.duplicateCheckEnabled);
    EXPECT_TRUE(Backups().isEmpty());  // it was readable

    WriteBytes(File(), R"({"token":null,"knownPhones":[{"id":"p1","name":"Kasse"}]})");
    EXPECT_TRUE(store.LoadOrCreate().knownPhones->isEmpty());

    // Only an empty token counts as missing; a token of spaces is kept untrimmed.
    WriteBytes(File(), R"({"token":"   "})");
    EXPECT_EQ(*store.LoadOrCreate().token, QStringLiteral("   "));
}

TEST_F(Store, ReadingIsLenient)
{
    const SessionStore store(Folder());
    // Each case gives the expected phones, MACs and machine id; every case's token is "t".
    struct Case {
        const char* what;
        QByteArray content;
        PhoneRefList phones;
        StringList macs;
        QString machineId;
    };
    // The "nulls become empty" case shows an asymmetry: a null phone entry is dropped, while its
    // null id and name become empty strings. A null MAC is kept, as an empty string.
    const Case cases[] = {
        {"unknown members, other order",
         R"({"zzz":{"a":[1,{"b":null}]},"macs":["aa"],"knownPhones":[{"name":"N","id":"p1","x":1}],"token":"t"})",
         {PhoneRef{QStringLiteral("p1"), QStringLiteral("N")}}, {QStringLiteral("aa")}, QString()},
        {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t\",\"machineId\":\"m\"}", {}, {}, QStringLiteral("m")},
        {"invalid UTF-8 inside a name", "{\"token\":\"t\",\"knownPhones\":[{\"id\":\"p\",\"name\":\"a\xFF" "b\"}]}",
         {PhoneRef{QStringLiteral("p"), QStringLiteral("a\uFFFDb")}}, {}, QString()},
        {"nulls become empty",
         R"({"token":"t","knownPhones":[null,{"id":null,"name":null}],"machineId":null,"macs":[null,"x"]})",
         {PhoneRef{QString(), QString()}}, {QString(), QStringLiteral("x")}, QString()},
        {"null lists", R"({"token":"t","knownPhones":null,"macs":null})", {}, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(File(), c.content);
        const std::optional<CompanionState> state = store.Load();
        ASSERT_TRUE(state);
        EXPECT_EQ(*state->token, QStringLiteral("t"));
        EXPECT_EQ(state->knownPhones, c.phones);
        EXPECT_EQ(state->macs, c.macs);
        EXPECT_EQ(state->machineId, c.machineId);
        // Even where the file held null, every phone pointer and its id and name are present, and
        // every MAC has a value.
        for (const auto& phone : *state->knownPhones)
            EXPECT_TRUE(phone && phone->id && phone->name);
        for (const auto& mac : *state->macs)
            EXPECT_TRUE(mac.has_value());
    }

    // The next save writes only the known members, in their order, and no mark.
    WriteBytes(File(), "\xEF\xBB\xBF{\"zzz\":1,\"duplicateCheckEnabled\":true,\"token\":\"t\",\"macs\":[\"aa\"]}");
    // The exact bytes fix the member order as token, knownPhones, machineId, macs,
    // clearAfterExport, duplicateCheckEnabled. "zzz" is dropped, and the missing members get
    // defaults (machineId "", clearAfterExport true).
    store.Save(store.LoadOrCreate());
    EXPECT_EQ(ReadBytes(File()), QByteArray(R"({"token":"t","knownPhones":[],"machineId":"","macs":["aa"],)"
                                             R"("clearAfterExport":true,"duplicateCheckEnabled":true})"));
}

TEST_F(Store, SavesReplaceTheWholeFile)
{
    const SessionStore store(Folder());
    CompanionState state = store.LoadOrCreate();
    // A leftover temporary from some earlier save has no effect on loading.
    WriteBytes(File("state.json.tmp"), "stale temporary, never read");
    EXPECT_EQ(store.LoadOrCreate().token, state.token);

    // Making the file readable by others shows that Save sets the mode back to 0600.
    ASSERT_EQ(::chmod(QFile::encodeName(File()).constData(), 0644), 0);
    state.clearAfterExport = false;
    store.Save(state);
    EXPECT_EQ(ModeOf(File()), 0600u);  // also over a file that others could read
    EXPECT_EQ(ReadBytes(File()), AppJsonContext::Write(state));
    state.knownPhones->append(PhoneRef{QStringLiteral("p1"), QStringLiteral("Kasse")});
    store.Save(state);
    EXPECT_EQ(ReadBytes(File()), AppJsonContext::Write(state));
    // A full round trip: Load returns a record equal to the one saved.
    EXPECT_EQ(store.Load(), state);
    // Each save has a temporary of its own: the stale one is neither used nor read, and none is added.
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("state.json"), QStringLiteral("state.json.tmp")}));
    // The stale temporary's content is unchanged, so the saves wrote through some other temporary.
    EXPECT_EQ(ReadBytes(File("state.json.tmp")), QByteArray("stale temporary, never read"));
    EXPECT_EQ(ModeOf(File()), 0600u);

    // SaveIdentity stores both the machine id and the MACs.
    store.SaveIdentity(state, QStringLiteral("id1"), {QStringLiteral("aa"), QStringLiteral("bb")});
    EXPECT_EQ(store.Load()->machineId, QStringLiteral("id1"));
    EXPECT_EQ(store.Load()->macs, (StringList{QStringLiteral("aa"), QStringLiteral("bb")}));
    // SaveMacs replaces only the MACs: the machine id saved before is kept, and the caller's state
    // gets the new MACs as well.
    store.SaveMacs(state, {QStringLiteral("cc")});
    EXPECT_EQ(store.Load()->macs, StringList{QStringLiteral("cc")});
    EXPECT_EQ(store.Load()->machineId, QStringLiteral("id1"));
    EXPECT_EQ(state.macs, StringList{QStringLiteral("cc")});
}

TEST_F(Store, ReadOnlyFileIsNeverReplaced)
{
    const SessionStore store(Folder());
    // chmod 0400 below makes the file read-only for the owner as well, while the folder stays as
    // the store made it.
    CompanionState state = store.LoadOrCreate();
    const QByteArray before = ReadBytes(File());
    ASSERT_EQ(::chmod(QFile::encodeName(File()).constData(), 0400), 0);
    const LogTail log;
    state.duplicateCheckEnabled = true;
    // Both Save and SaveMacs must leave the file's bytes, its mode and the folder listing
    // untouched. Each logs "the file is read-only", hence two identical lines.
    store.Save(state);
    store.SaveMacs(state, {QStringLiteral("aa")});
    EXPECT_EQ(ReadBytes(File()), before);
    EXPECT_EQ(ModeOf(File()), 0400u);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("state.json")});
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("state save failed: ")),
              QStringList(2, QStringLiteral("state save failed: ") + File() + QStringLiteral(": the file is read-only")));
}

TEST_F(Store, FailedSavesAreLoggedAndLeaveNothingBehind)
{
    const QString failed = QStringLiteral("state save failed: ");
    {
        SCOPED_TRACE("a folder where the file goes, for a while");
        const SessionStore store(Folder());
        CompanionState state = store.LoadOrCreate();
        // A directory with a child in place of state.json makes the save fail.
        ASSERT_TRUE(QFile::remove(File()));
        ASSERT_TRUE(QDir().mkpath(File("state.json/inside")));
        const LogTail log;
        state.clearAfterExport = false;
        store.Save(state);
        // Only the blocking directory remains, so the failed save left no temporary.
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("state.json")});
        const QStringList lines = log.LinesStartingWith(failed);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(failed + File() + QStringLiteral(": "))) << lines[0].toStdString();
        // The text after "<path>: " must be non-empty, so the log gives a reason and not just the
        // path.
        EXPECT_GT(lines[0].size(), failed.size() + File().size() + 2);  // and why
        ASSERT_TRUE(QDir(File()).removeRecursively());
        store.Save(state);  // the record in memory is written by the next save that can
        EXPECT_EQ(ReadBytes(File()), AppJsonContext::Write(state));
    }
    {
        SCOPED_TRACE("a folder where the file goes, from the start");
        const QString folder = _dir.filePath(QStringLiteral("blocked"));
        // Here the directory exists before the first start. LoadOrCreate must return a fresh
        // token, log the file as unreadable and the save as failed, and leave the directory alone.
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/state.json/inside")));
        const LogTail log;
        const SessionStore store(folder);
        const CompanionState state = store.LoadOrCreate();  // unreadable, and cannot be replaced
        EXPECT_TRUE(IsToken(*state.token));
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/state.json")).isDir());
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("state.json")});
        EXPECT_EQ(log.LinesStartingWith(failed + folder + QStringLiteral("/state.json: ")).size(), 1);
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("state file unreadable: ") + folder + QStringLiteral("/state.json; starting")).size(), 1);
    }
    {
        SCOPED_TRACE("a file where the folder goes");
        const QString folder = _dir.filePath(QStringLiteral("plain-file"));
        // A plain file where the folder should be means the store cannot make its folder. The
        // record still comes back with a token, the file is left as it was, and one failure naming
        // the folder is logged.
        WriteBytes(folder, "x");
        const LogTail log;
        const SessionStore store(folder);
        EXPECT_TRUE(IsToken(*store.LoadOrCreate().token));
        EXPECT_EQ(ReadBytes(folder), QByteArray("x"));
        EXPECT_EQ(log.LinesStartingWith(failed + folder + QStringLiteral(": ")).size(), 1);
    }
}

// Two copies of the program sharing one profile, each saving its own record over and over while
// a third reads the file: every read is one whole record, and no temporary stays behind.
TEST_F(Store, TwoProcessesSavingTheSameFileNeverCorruptIt)
{
    const SessionStore store(Folder());
    const CompanionState base = store.LoadOrCreate();
    constexpr int Copies = 2, Saves = 1000;
    // Records of different lengths, so that one ending in the tail of the other shows.
    const auto recordOf = [&base](int copy) {
        CompanionState mine = base;
        for (int i = 0; i <= copy * 6; ++i)
            mine.knownPhones->append(PhoneRef{QString::number(i), QString(40 + copy * 150, QChar(u'a' + copy))});
        return mine;
    };
    const LogTail log;

    std::vector<pid_t> children;
    for (int copy = 0; copy < Copies; ++copy) {
        // Each child gets a copy of the parent, store included, saves its own record 1000 times
        // and leaves with _exit. This skips gtest's teardown and atexit handlers, and stops the
        // child from running the rest of the test.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const CompanionState mine = recordOf(copy);
            for (int i = 0; i < Saves; ++i)
                store.Save(mine);
            ::_exit(0);
        }
        children.push_back(pid);
    }

    int reads = 0, invalid = 0, exited = 0;
    std::vector<int> statuses(Copies, -1);
    const auto deadline = std::chrono::steady_clock::now() + 100s;
    // The parent keeps reading while polling the children with WNOHANG. Any read that fails, or
    // matches neither base nor one of the two records, counts as invalid; the loop ends when both
    // have exited or after 100 s.
    while (exited < Copies && std::chrono::steady_clock::now() < deadline) {
        const std::optional<CompanionState> read = store.Load();
        ++reads;
        if (!read || !(*read == base || *read == recordOf(0) || *read == recordOf(1)))
            ++invalid;
        for (int copy = 0; copy < Copies; ++copy) {
            int status = 0;
            if (statuses[copy] == -1 && ::waitpid(children[copy], &status, WNOHANG) == children[copy]) {
                statuses[copy] = status;
                ++exited;
            }
        }
    }
    // Children still running at the deadline are killed and reaped, so none outlive the test.
    for (int copy = 0; copy < Copies; ++copy) {
        if (statuses[copy] == -1) {
            ::kill(children[copy], SIGKILL);
            ::waitpid(children[copy], nullptr, 0);
        }
    }
    ASSERT_EQ(exited, Copies) << "the saving processes did not end in time";
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(invalid, 0) << "of " << reads << " reads";
    // Over 100 reads ensures that reading actually overlapped the saves.
    EXPECT_GT(reads, 100);
    const std::optional<CompanionState> last = store.Load();
    EXPECT_TRUE(last && (*last == recordOf(0) || *last == recordOf(1)));
    // No temporary from either process remains.
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("state.json")});
    EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("state save failed: ")).isEmpty());
}

TEST_F(Store, ConcurrentSavesLeaveOneWholeRecord)
{
    const SessionStore store(Folder());
    const CompanionState base = store.LoadOrCreate();
    std::vector<std::thread> threads;
    // Four threads share the one const store, each saving a one-phone record 25 times. An
    // interleaved write would leave a file that fails to load or that holds more or fewer phones
    // than one.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            CompanionState mine = base;
            for (int i = 0; i < 25; ++i) {
                mine.knownPhones = PhoneRefList{PhoneRef{QString::number(t), QString(200, QChar(u'a' + t))}};
                store.Save(mine);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::optional<CompanionState> last = store.Load();
    ASSERT_TRUE(last);
    ASSERT_EQ(last->knownPhones->size(), 1);
}

TEST(StoreFolder, RoamingFolderFromTheEnvironment)
{
    // The old values are kept so they can be restored. isNull tells an unset variable from one set
    // to empty, and restoring must keep that difference.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-config");
    // The static Dir() and the folder of a default-constructed store agree.
    EXPECT_EQ(SessionStore::Dir(), QStringLiteral("/tmp/xdg-config/Mirovant"));
    EXPECT_EQ(SessionStore().Folder(), QStringLiteral("/tmp/xdg-config/Mirovant"));
    // Without XDG_CONFIG_HOME, the folder falls back to HOME/.config.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(SessionStore::Dir(), QStringLiteral("/home/someone/.config/Mirovant"));
    oldXdg.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldXdg);
    qputenv("HOME", oldHome);
}
