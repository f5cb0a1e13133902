/*
 * Exercises SessionManager against a fake registry and adapter list, with its state file in a
 * temporary folder: how the machine identity and MAC list settle across starts, the QR payload,
 * the phone list built from the file and from the relay, registering, removing and renaming
 * phones, the duplicate-scan history and the stored settings. A global environment creates the
 * QCoreApplication once for the whole run. The threading tests call phone methods from other
 * threads and then run posted events, so model changes land on the UI thread. Most tests check
 * both the manager's answers and the bytes in state.json, and ModelLog records the model's
 * notifications in order.
 */
#include "core/app_json_context.h"
#include "core/session_manager.h"
#include "tests/fakes/fake_platform.h"
#include "tests/fakes/host_machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Mirovant::Core;
using namespace Mirovant::Test;

namespace {

// The UI thread's application object, for the whole run.
class AppEnvironment : public ::testing::Environment
{
public:
    // argc and argv are members because QCoreApplication needs them to stay valid for its whole
    // life.
    void SetUp() override { _app = std::make_unique<QCoreApplication>(_argc, _argv); }
    void TearDown() override { _app.reset(); }

private:
    int _argc = 1;
    char _name[16] = "session_test";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QCoreApplication> _app;
};
// Registering at static initialisation makes gtest run SetUp before the first test and TearDown
// after the last.
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs what other threads posted to the UI thread.
void Pump()
{
    // Delivers events posted from other threads, such as model rows queued by the relay-thread
    // tests, on the calling thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Sorted as text, B comes before A, so the cases can tell a sorted list from the order the
// adapters came in.
const QString A = QStringLiteral("0a1b2c3d4e5f");
const QString B = QStringLiteral("00aa11bb22cc");
const QString C = QStringLiteral("0c0c0c0c0c0c");
const QString D = QStringLiteral("0d0d0d0d0d0d");

// The identity is computed from the sorted MAC list, so Hash({B, A}) equals Hash({A, B}).
QString Hash(QStringList macs)
{
    std::sort(macs.begin(), macs.end());
    return IdentityOf(macs);
}

// What the model told its views, in order.
struct ModelLog {
    QStringList events;
    explicit ModelLog(PhoneListModel* model)
    {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            events << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            events << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { events << QStringLiteral("reset"); });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                             // Labels a change by whether its roles include ShowIdRole, so each
                             // rename shows up as a name event and a showId event.
                             events << QStringLiteral("data %1 %2").arg(from.row()).arg(
                                 roles.contains(PhoneListModel::ShowIdRole) ? "showId" : "name");
                         });
    }
};

class Session : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        UseMacs({A, B});
    }

    // Fresh fakes each time, so a later call replaces the adapters instead of adding to them; the
    // BIOS values feed Manufacturer and Product.
    void UseMacs(const QStringList& macs)
    {
        registry = FakeRegistry();
        adapters = FakeAdapterList();
        std::vector<std::string> list;
        for (const QString& mac : macs)
            list.push_back(mac.toStdString());
        AddBuiltInAdapters(registry, adapters, list);
        registry.SetString(BiosKey, u"BaseBoardManufacturer", u"Default string");
        registry.SetString(BiosKey, u"SystemManufacturer", u"Acme");
        registry.SetString(BiosKey, u"BaseBoardProduct", u"Board 7");
    }

    std::unique_ptr<SessionManager> Make() { return std::make_unique<SessionManager>(registry, adapters, Folder()); }

    QString Folder() const { return _dir.filePath(QStringLiteral("Mirovant")); }
    QString StatePath() const { return Folder() + QStringLiteral("/state.json"); }
    QByteArray StateBytes() const
    {
        QFile file(StatePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // EXPECT instead of ASSERT because this returns a value; an unreadable file yields a default
    // state and the test goes on.
    CompanionState Stored() const
    {
        const auto state = AppJsonContext::ReadCompanionState(StateBytes());
        EXPECT_TRUE(state);
        return state.value_or(CompanionState());
    }
    void WriteState(const QByteArray& json) const
    {
        QDir().mkpath(Folder());
        QFile file(StatePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    // Rows as "id=name", in model order.
    static QStringList Names(PhoneListModel* model)
    {
        QStringList names;
        for (int row = 0; row < model->Count(); ++row)
            names << model->At(row)->Id() + u'=' + model->At(row)->Name();
        return names;
    }

    QTemporaryDir _dir;
    FakeRegistry registry;
    FakeAdapterList adapters;
};

// 32 characters, the same length as a generated token.
const QByteArray Token = "0123456789abcdef0123456789abcdef";

// Example: StateWith("m", {A}) gives
// {"token":"<Token>","machineId":"m","macs":["0a1b2c3d4e5f"],"extra":1}.
QByteArray StateWith(const QString& machineId, const QStringList& macs)
{
    QByteArray json = "{\"token\":\"" + Token + "\",\"machineId\":\"" + machineId.toUtf8() + "\",\"macs\":[";
    for (int i = 0; i < macs.size(); ++i)
        json += (i ? ",\"" : "\"") + macs[i].toUtf8() + "\"";
    return json + "],\"extra\":1}";  // "extra" shows whether the file was written again
}

}  // namespace

// The cases show the rule: a stored identity survives while at least one current MAC was stored,
// or when no MACs were stored; it becomes the hash of the current MACs when every MAC is new or no
// identity was stored; with no adapter at all the file stays as it was.
TEST_F(Session, IdentitySettledAcrossStarts)
{
    const QString stored = QStringLiteral("ffffffffffffffffffffffffffffffff");
    struct Case {
        const char* what;
        std::optional<QByteArray> file;  // none: first start
        QStringList current;
        QString expectedId;
        std::optional<QStringList> expectedMacs;  // none: the file is not written
    };
    const Case cases[] = {
        {"first start", std::nullopt, {B, A}, Hash({A, B}), QStringList{B, A}},
        {"one MAC kept", StateWith(stored, {A, B}), {B, C}, stored, QStringList{B, C}},
        {"same MACs, saved again", StateWith(stored, {A}), {A}, stored, QStringList{A}},
        {"every MAC new", StateWith(stored, {A, B}), {C, D}, Hash({C, D}), QStringList{C, D}},
        {"no adapter now", StateWith(stored, {A, B}), {}, stored, std::nullopt},
        {"no MACs stored", StateWith(stored, {}), {C}, stored, QStringList{C}},
        {"no identity stored", StateWith(QString(), {A}), {A}, Hash({A}), QStringList{A}},
        {"never any adapter", StateWith(QString(), {}), {}, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from its own file, or from none for the first start.
        QFile::remove(StatePath());
        if (c.file)
            WriteState(*c.file);
        UseMacs(c.current);
        const auto manager = Make();
        EXPECT_EQ(manager->CurrentMachineId(), c.expectedId);
        const QByteArray bytes = StateBytes();
        // No expected MACs means the manager must not touch the file, so the bytes are compared
        // with what was written.
        if (!c.expectedMacs) {
            EXPECT_EQ(bytes, *c.file);
            continue;
        }
        // Any rewrite drops the extra field, so its absence proves the file was saved again, even
        // when nothing changed, as in the same-MACs case.
        EXPECT_FALSE(bytes.contains("extra"));
        const CompanionState state = Stored();
        EXPECT_EQ(state.machineId, c.expectedId);
        QStringList macs;
        for (const auto& mac : *state.macs)
            macs << *mac;
        // Stored MACs come out sorted, so the expectation is sorted before comparing.
        QStringList sorted = *c.expectedMacs;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(macs, sorted);
        // With a file present its token must be kept; on a first start the token is generated and
        // not compared.
        if (c.file) {
            EXPECT_EQ(manager->Token(), QString::fromLatin1(Token));
        }
    }
}

TEST_F(Session, PayloadAndHardware)
{
    const auto manager = Make();
    EXPECT_EQ(manager->Manufacturer(), QStringLiteral("Acme"));
    EXPECT_EQ(manager->Product(), QStringLiteral("Board 7"));
    // The payload is the prefix, the identity and the token, separated by bars.
    EXPECT_EQ(manager->QrPayload(), QStringLiteral("MIROVANT2|") + Hash({A, B}) + u'|' + manager->Token());
    // 75 characters: 10 for "MIROVANT2|", one more bar and 64 for the identity and the token
    // together.
    EXPECT_EQ(manager->QrPayload().size(), 75);

    QFile::remove(StatePath());
    UseMacs({});
    const auto bare = Make();
    // Without adapters the identity is empty, leaving two bars side by side.
    EXPECT_EQ(bare->QrPayload(), QStringLiteral("MIROVANT2||") + bare->Token());
}

TEST_F(Session, StoredPhonesFillTheList)
{
    WriteState("{\"token\":\"" + Token + R"(","knownPhones":[{"id":"p1","name":""},{"id":"","name":"x"},null,)"
               R"({"id":"p2","name":"Kasse"},{"id":"p3","name":null},{"id":"p1","name":"dup"}]})");
    const auto manager = Make();
    PhoneListModel* phones = manager->Phones();
    // The entry with an empty id and the null entry are skipped, an empty or null name shows the
    // id instead, and the repeated p1 stays as a row of its own.
    EXPECT_EQ(Names(phones), (QStringList{"p1=p1", "p2=Kasse", "p3=p3", "p1=dup"}));
    // ShowId is false where the displayed name is just the id.
    EXPECT_FALSE(phones->At(0)->ShowId());
    EXPECT_TRUE(phones->At(1)->ShowId());
    EXPECT_EQ(phones->data(phones->index(1), PhoneListModel::IdRole), QStringLiteral("p2"));
    EXPECT_EQ(phones->data(phones->index(1), Qt::DisplayRole), QStringLiteral("Kasse"));
    EXPECT_EQ(phones->data(phones->index(1), PhoneListModel::ShowIdRole), true);
    EXPECT_EQ(manager->GetName(QStringLiteral("p2")), QStringLiteral("Kasse"));
    EXPECT_EQ(manager->GetName(QStringLiteral("P2")), QStringLiteral("P2"));  // ids are case-sensitive here
    // The known list keeps the four valid entries in file order, p1 without a name rather than
    // with its id.
    const PhoneRefList known = manager->KnownPhones();
    ASSERT_EQ(known.size(), 4);
    EXPECT_EQ(known[0], (PhoneRef{QStringLiteral("p1"), QString()}));
    EXPECT_EQ(known[1], (PhoneRef{QStringLiteral("p2"), QStringLiteral("Kasse")}));
}

TEST_F(Session, RegisterRemoveAndServerList)
{
    const auto manager = Make();
    PhoneListModel* phones = manager->Phones();
    ModelLog log(phones);
    QStringList removed;
    QObject::connect(manager.get(), &SessionManager::PhoneRemoved, [&](const QString& id) { removed << id; });

    // A new id returns true, adds a row and stores the id as the name, while KnownPhones reports
    // no name.
    EXPECT_TRUE(manager->RegisterPhone(QStringLiteral("Phone-1"), QString()));
    EXPECT_EQ(Names(phones), QStringList{"Phone-1=Phone-1"});
    EXPECT_EQ(Stored().knownPhones, (PhoneRefList{PhoneRef{QStringLiteral("Phone-1"), QStringLiteral("Phone-1")}}));
    EXPECT_EQ(manager->KnownPhones(), (PhoneRefList{PhoneRef{QStringLiteral("Phone-1"), QString()}}));

    const QByteArray before = StateBytes();
    // A known id is refused and nothing is rewritten, even with a different name.
    EXPECT_FALSE(manager->RegisterPhone(QStringLiteral("Phone-1"), QStringLiteral("Other")));
    EXPECT_EQ(StateBytes(), before);

    manager->RemovePhone(QStringLiteral("Phone-1"));
    EXPECT_EQ(removed, QStringList{"Phone-1"});
    EXPECT_EQ(phones->Count(), 0);
    EXPECT_TRUE(Stored().knownPhones->isEmpty());
    // Removals match without regard to case, so a removed id cannot come back in another spelling.
    EXPECT_TRUE(manager->IsRemoved(QStringLiteral("PHONE-1")));
    EXPECT_FALSE(manager->RegisterPhone(QStringLiteral("phone-1"), QString()));

    // Removing an unknown id still records, saves and reports it.
    QFile::remove(StatePath());
    manager->RemovePhone(QStringLiteral("ghost"));
    EXPECT_TRUE(QFile::exists(StatePath()));
    EXPECT_TRUE(manager->IsRemoved(QStringLiteral("ghost")));
    EXPECT_EQ(removed, (QStringList{"Phone-1", "ghost"}));

    // The relay's list replaces both lists and forgets the removals.
    PhoneRefList list{std::nullopt, PhoneRef{QString(), QStringLiteral("no id")}, PhoneRef{std::nullopt, QStringLiteral("x")},
                      PhoneRef{QStringLiteral("a"), QString()}, PhoneRef{QStringLiteral("b"), QStringLiteral("Kasse")},
                      PhoneRef{QStringLiteral("c"), std::nullopt}};
    // Only entries with a non-empty id become rows, in their given order; a missing name shows the
    // id.
    manager->SetServerPhones(list);
    EXPECT_EQ(Names(phones), (QStringList{"a=a", "b=Kasse", "c=c"}));
    EXPECT_FALSE(manager->IsRemoved(QStringLiteral("Phone-1")));
    const CompanionState stored = Stored();
    ASSERT_EQ(stored.knownPhones->size(), 3);
    EXPECT_EQ((*stored.knownPhones)[0], (PhoneRef{QStringLiteral("a"), QString()}));    // names as received
    EXPECT_EQ((*stored.knownPhones)[2], (PhoneRef{QStringLiteral("c"), std::nullopt}));
    // Since the list forgot the removals, Phone-1 registers again and lands after the three list
    // rows, at row 3.
    EXPECT_TRUE(manager->RegisterPhone(QStringLiteral("Phone-1"), QString()));
    EXPECT_FALSE(manager->RegisterPhone(QStringLiteral("b"), QString()));  // the list brought it

    // An empty list clears every row and the stored phones.
    manager->SetServerPhones({});
    EXPECT_EQ(phones->Count(), 0);
    EXPECT_TRUE(Stored().knownPhones->isEmpty());

    // The relay's list arrives as one reset to the new rows, not a reset and an insert per phone.
    EXPECT_EQ(log.events, (QStringList{"insert 0-0", "remove 0-0", "reset", "insert 3-3", "reset"}));
}

TEST_F(Session, RemoveTakesTheFirstRowAndEveryStoredEntry)
{
    WriteState("{\"token\":\"" + Token + R"(","knownPhones":[{"id":"p","name":"one"},{"id":"q","name":""},{"id":"p","name":"two"}]})");
    const auto manager = Make();
    // Removal deletes only the first row with the id, but every stored entry with it.
    manager->RemovePhone(QStringLiteral("p"));
    EXPECT_EQ(Names(manager->Phones()), (QStringList{"q=q", "p=two"}));
    EXPECT_EQ(Stored().knownPhones, (PhoneRefList{PhoneRef{QStringLiteral("q"), QString()}}));
}

TEST_F(Session, RenameCleansTheNameAndIsNotStored)
{
    const auto manager = Make();
    manager->RegisterPhone(QStringLiteral("p1"), QString());
    PhoneListModel* phones = manager->Phones();
    ModelLog log(phones);
    QStringList renamed;
    QObject::connect(manager.get(), &SessionManager::PhoneRenamed, [&](const QString& id) { renamed << id; });
    const QByteArray stored = StateBytes();

    // Surrounding blanks are trimmed; the name now differs from the id, so ShowId turns on.
    manager->RenamePhone(QStringLiteral("p1"), QStringLiteral(" \t Kasse 1\t "));
    EXPECT_EQ(phones->At(0)->Name(), QStringLiteral("Kasse 1"));
    EXPECT_TRUE(phones->At(0)->ShowId());
    EXPECT_EQ(manager->GetName(QStringLiteral("p1")), QStringLiteral("Kasse 1"));
    EXPECT_EQ(manager->KnownPhones()[0]->name, QStringLiteral("Kasse 1"));
    manager->RenamePhone(QStringLiteral("p1"), QStringLiteral("Kasse 1"));  // unchanged: no notification
    // The line feed is a control character and is removed, joining the words.
    manager->RenamePhone(QStringLiteral("p1"), QStringLiteral("Lager\nNord"));
    EXPECT_EQ(phones->At(0)->Name(), QStringLiteral("LagerNord"));
    // Blanks and control characters only: nothing is left, so the row shows its id again and
    // ShowId goes off.
    manager->RenamePhone(QStringLiteral("p1"), QString::fromUtf16(u"  \u0001\t \u0085 "));
    EXPECT_EQ(phones->At(0)->Name(), QStringLiteral("p1"));
    EXPECT_FALSE(phones->At(0)->ShowId());
    // An unknown id changes no row but is still reported.
    manager->RenamePhone(QStringLiteral("nobody"), QStringLiteral("x"));

    // PhoneRenamed fires on every call, the unchanged name and the unknown id included, while the
    // model signals only the three real changes, each as a name change then a showId change.
    EXPECT_EQ(renamed, (QStringList{"p1", "p1", "p1", "p1", "nobody"}));
    EXPECT_EQ(log.events, (QStringList{"data 0 name", "data 0 showId", "data 0 name", "data 0 showId", "data 0 name",
                                       "data 0 showId"}));
    // Renames stay in memory: the state file keeps its bytes.
    EXPECT_EQ(StateBytes(), stored);
}

TEST(PhoneNameStore, SanitizeName)
{
    // The cases show the steps: trim white space, drop C0 and C1 control characters and DEL
    // anywhere, then trim again; inner blanks and other characters such as the zero-width space
    // stay.
    const std::pair<QString, QString> cases[] = {
        {QString(), QString()},
        {QStringLiteral(""), QString()},
        {QStringLiteral(" \t\r\n "), QString()},
        {QStringLiteral("  Kasse  1 "), QStringLiteral("Kasse  1")},
        {QStringLiteral("a\tb\u0000c\u007Fd\u0080e\u009Ff"), QStringLiteral("abcdef")},
        {QStringLiteral("\u00A0Name\u00A0"), QStringLiteral("Name")},             // no-break space is white space
        {QStringLiteral("\u0001 Name \u0002"), QStringLiteral("Name")},           // trimmed again after the drop
        {QStringLiteral("Na\u00A0me\u200B"), QStringLiteral("Na\u00A0me\u200B")}, // inner blank, zero width: kept
        {QStringLiteral("\u0422\u0435\u0441\u0442 MiXeD"), QStringLiteral("\u0422\u0435\u0441\u0442 MiXeD")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PhoneNameStore::SanitizeName(in), out) << in.toStdString();
}

TEST_F(Session, DuplicateHistoryAndSettings)
{
    const auto manager = Make();
    // The first sight of a code is new and recorded; the same code in other case then counts as
    // seen.
    EXPECT_FALSE(manager->IsDuplicate(QStringLiteral("ABC-1")));
    EXPECT_TRUE(manager->IsDuplicate(QStringLiteral("abc-1")));
    // Leading blanks are not trimmed, so " ABC-1" is a different code from "ABC-1", though case
    // still does not matter.
    EXPECT_FALSE(manager->IsDuplicate(QStringLiteral(" ABC-1")));
    EXPECT_TRUE(manager->IsDuplicate(QStringLiteral(" abc-1")));
    // Blank codes never count as duplicates, even the second time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(manager->IsDuplicate(QString()));
        EXPECT_FALSE(manager->IsDuplicate(QStringLiteral("  \t")));
    }

    // The check is off by default, yet the history above was still kept.
    EXPECT_FALSE(manager->DuplicateCheckEnabled());
    QFile::remove(StatePath());
    manager->SetDuplicateCheckEnabled(false);  // its current value: nothing happens
    EXPECT_FALSE(QFile::exists(StatePath()));
    EXPECT_TRUE(manager->IsDuplicate(QStringLiteral("ABC-1")));
    manager->SetDuplicateCheckEnabled(true);
    EXPECT_TRUE(Stored().duplicateCheckEnabled);
    EXPECT_TRUE(manager->IsDuplicate(QStringLiteral("ABC-1")));  // switching on keeps the history
    // Switching off clears the history, so switching on again starts empty.
    manager->SetDuplicateCheckEnabled(false);
    manager->SetDuplicateCheckEnabled(true);
    EXPECT_FALSE(manager->IsDuplicate(QStringLiteral("ABC-1")));  // off and on: every code is new

    // Clearing after export is on by default.
    EXPECT_TRUE(manager->ClearAfterExport());
    QFile::remove(StatePath());
    manager->SetClearAfterExport(true);  // saved even when unchanged
    EXPECT_TRUE(Stored().clearAfterExport);
    manager->SetClearAfterExport(false);
    EXPECT_FALSE(manager->ClearAfterExport());
    EXPECT_FALSE(Stored().clearAfterExport);
}

// Each event comes after the lock is released: another thread can take it from the handler.
TEST_F(Session, EventsAfterTheLockIsReleased)
{
    // Each handler asks for the lock from another thread; if the manager still held it, the wait
    // would run out after two seconds.
    const auto manager = Make();
    // The futures outlive the handlers, so a held lock fails the check instead of hanging it.
    std::vector<std::future<bool>> others;
    auto lockFree = [&] {
        others.push_back(std::async(std::launch::async, [&] { return manager->IsRemoved(QStringLiteral("x")); }));
        return others.back().wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
    int checked = 0;
    QObject::connect(manager.get(), &SessionManager::PhoneConnected, [&](const PhoneEntryPtr&) { checked += lockFree(); });
    QObject::connect(manager.get(), &SessionManager::PhoneRemoved, [&](const QString&) { checked += lockFree(); });
    QObject::connect(manager.get(), &SessionManager::PhoneRenamed, [&](const QString&) { checked += lockFree(); });
    manager->RegisterPhone(QStringLiteral("p1"), QString());
    manager->RenamePhone(QStringLiteral("p1"), QStringLiteral("n"));
    manager->RemovePhone(QStringLiteral("p1"));
    // One successful check for each of register, rename and remove.
    EXPECT_EQ(checked, 3);
}

TEST_F(Session, PhoneConnectedFromTheRelayThread)
{
    const auto manager = Make();
    PhoneListModel* phones = manager->Phones();
    QThread* modelThread = nullptr;
    QObject::connect(phones, &QAbstractItemModel::rowsInserted, [&] { modelThread = QThread::currentThread(); });
    QThread* eventThread = nullptr;
    PhoneEntryPtr direct;
    bool lockWasFree = false;
    std::future<qsizetype> other;
    // A direct connection runs on the registering thread inside RegisterPhone, so it sees that
    // thread and whether the lock is free there.
    QObject::connect(manager.get(), &SessionManager::PhoneConnected, manager.get(), [&](const PhoneEntryPtr& entry) {
        eventThread = QThread::currentThread();
        direct = entry;
        other = std::async(std::launch::async, [&] { return manager->KnownPhones().size(); });
        lockWasFree = other.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }, Qt::DirectConnection);
    PhoneEntryPtr queued;
    QObject receiver;  // on the UI thread: the entry crosses threads as a queued argument
    QObject::connect(manager.get(), &SessionManager::PhoneConnected, &receiver,
                     [&](const PhoneEntryPtr& entry) { queued = entry; }, Qt::QueuedConnection);

    bool added = false;
    // RegisterPhone is called from a second QThread.
    std::unique_ptr<QThread> relay(QThread::create([&] { added = manager->RegisterPhone(QStringLiteral("r1"), QString()); }));
    relay->start();
    ASSERT_TRUE(relay->wait(10000));
    EXPECT_TRUE(added);
    EXPECT_EQ(eventThread, relay.get());
    EXPECT_TRUE(lockWasFree);
    ASSERT_TRUE(direct);
    // The entry belongs to the UI thread even though it was made on the other thread.
    EXPECT_EQ(direct->thread(), QCoreApplication::instance()->thread());
    // The state file is written at once on the calling thread, while the row waits in the UI
    // thread's queue.
    EXPECT_EQ(Stored().knownPhones, (PhoneRefList{PhoneRef{QStringLiteral("r1"), QStringLiteral("r1")}}));
    EXPECT_EQ(phones->Count(), 0);  // posted to the UI thread, not yet run

    // Running posted events inserts the row on the UI thread, holding the same entry both handlers
    // received.
    Pump();
    ASSERT_EQ(phones->Count(), 1);
    EXPECT_EQ(phones->At(0), direct);
    EXPECT_EQ(queued, direct);
    EXPECT_EQ(modelThread, QCoreApplication::instance()->thread());

    // A server list from the relay thread reaches the model on the UI thread as well.
    std::unique_ptr<QThread> list(QThread::create([&] {
        manager->SetServerPhones({PhoneRef{QStringLiteral("s1"), QStringLiteral("S")}});
    }));
    list->start();
    ASSERT_TRUE(list->wait(10000));
    Pump();
    EXPECT_EQ(Names(phones), QStringList{"s1=S"});
    EXPECT_EQ(phones->At(0)->thread(), QCoreApplication::instance()->thread());
}

// Announcements that arrive before the UI thread has caught up with the list: a phone whose row
// is still posted, or one the relay's list has just brought, is not stored or announced twice.
TEST_F(Session, AnnouncementsBeforeTheListCatchesUp)
{
    // All calls run back to back on one thread, before any posted row or list reaches the model.
    const auto manager = Make();
    int connected = 0;
    QObject::connect(manager.get(), &SessionManager::PhoneConnected, manager.get(),
                     [&](const PhoneEntryPtr&) { ++connected; }, Qt::DirectConnection);
    std::unique_ptr<QThread> relay(QThread::create([&] {
        EXPECT_TRUE(manager->RegisterPhone(QStringLiteral("p1"), QString()));
        EXPECT_FALSE(manager->RegisterPhone(QStringLiteral("p1"), QString()));  // row not yet on the UI thread
        manager->SetServerPhones({PhoneRef{QStringLiteral("s1"), QString()}});
        EXPECT_FALSE(manager->RegisterPhone(QStringLiteral("s1"), QString()));  // list not yet applied
        EXPECT_TRUE(manager->RegisterPhone(QStringLiteral("p1"), QString()));   // the list dropped it
    }));
    relay->start();
    ASSERT_TRUE(relay->wait(10000));
    Pump();
    // Only the first p1 and its registration after the list are announced.
    EXPECT_EQ(connected, 2);
    // The list's row comes first, then p1 from the later registration; s1 is stored with its name
    // as received.
    EXPECT_EQ(Names(manager->Phones()), (QStringList{"s1=s1", "p1=p1"}));
    EXPECT_EQ(Stored().knownPhones, (PhoneRefList{PhoneRef{QStringLiteral("s1"), QString()},
                                                  PhoneRef{QStringLiteral("p1"), QStringLiteral("p1")}}));
}

// The program's own constructor: the user's roaming folder and this machine's adapters.
TEST(SessionDefault, CreatesTheStateFileOfThisMachine)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME and XDG_CONFIG_HOME point into a temporary folder so the state file lands under
    // config/Mirovant; both are restored afterwards.
    const QByteArray oldHome = qgetenv("HOME"), oldXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());

    // The real machine's built-in adapters give the expected MAC list.
    const QStringList expectedMacs = HostBuiltInMacs();
    {
        SessionManager manager;
        QFile file(home.path() + QStringLiteral("/config/Mirovant/state.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto state = AppJsonContext::ReadCompanionState(file.readAll());
        ASSERT_TRUE(state);
        // A generated token is 32 lowercase hex digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(*state->token).hasMatch());
        EXPECT_EQ(*state->token, manager.Token());
        EXPECT_EQ(*state->machineId, IdentityOf(expectedMacs));
        EXPECT_EQ(manager.CurrentMachineId(), IdentityOf(expectedMacs));
        QStringList macs;
        for (const auto& mac : *state->macs)
            macs << *mac;
        EXPECT_EQ(macs, expectedMacs);
        // Without DMI data the hardware names are empty.
        if (!QFileInfo::exists(QStringLiteral("/sys/class/dmi/id"))) {
            EXPECT_EQ(manager.Manufacturer(), QString());
            EXPECT_EQ(manager.Product(), QString());
        }
        // A machine with PCI devices is expected to have at least one built-in adapter.
        if (QFileInfo::exists(QStringLiteral("/sys/bus/pci/devices"))) {
            EXPECT_FALSE(expectedMacs.isEmpty()) << "a PCI network card should count as built in";
        }
    }
    // Restores each variable, unsetting those that were absent before.
    oldHome.isNull() ? qunsetenv("HOME") : qputenv("HOME", oldHome);
    oldXdg.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldXdg);
}
