// The relay link against the relay double: connection cycles, registration, receive dispatch,
// heartbeat, phone operations and disposal, with the intervals shortened.
#include "core/app_json_context.h"
#include "core/intervals.h"
#include "core/relay_client.h"
#include "core/scan_hand_over.h"
#include "core/session_manager.h"
#include "relay_double.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

using namespace Mirovant::Core;
using namespace Mirovant::Testing;
using namespace std::chrono_literals;

namespace {

const QString Connecting = "log Подключение к серверу…";
const QString Awaiting = "log Сервер: ожидание подтверждения…";
const QString Connected = "log Подключено к серверу";
const QString Reconnecting = "log Переподключение через 3с…";
const QString Refused = "log Регистрация отклонена: duplicate machine (повтор через 5с)";
const QString Fatal = "fatal duplicate machine";
QString Lost(const QString& why) { return "log Связь с сервером потеряна (" + why + ")"; }
const QString LostAny = "log Связь с сервером потеряна (*";  // any message

void EnsureApp()
{
    static int argc = 1;
    static char name[] = "relay_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

QByteArray Quoted(const QString& text)
{
    QByteArray out;
    AppJsonContext::AppendString(out, text);
    return out;
}

// Everything the client raised, as "log <line>", "conn true|false", "scan <text>", "fatal <reason>".
class Recorder
{
public:
    void Attach(RelayClient& client)
    {
        const auto add = [this](QString line) {
            std::lock_guard lock(_mutex);
            _lines.append(std::move(line));
            _times.push_back(Clock::now());
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                _onUiThread = true;
        };
        QObject::connect(&client, &RelayClient::Log, &client, [add](const QString& l) { add("log " + l); }, Qt::DirectConnection);
        QObject::connect(&client, &RelayClient::ConnectionChanged, &client,
                         [add](bool c) { add(c ? "conn true" : "conn false"); }, Qt::DirectConnection);
        QObject::connect(&client, &RelayClient::ScanReceived, &client, [add](const QString& t) { add("scan " + t); },
                         Qt::DirectConnection);
        QObject::connect(&client, &RelayClient::FatalError, &client, [add](const QString& r) { add("fatal " + r); },
                         Qt::DirectConnection);
    }
    QStringList Lines() const
    {
        std::lock_guard lock(_mutex);
        return _lines;
    }
    Clock::time_point TimeOf(const QString& line) const
    {
        std::lock_guard lock(_mutex);
        return _times.at(static_cast<size_t>(_lines.indexOf(line)));
    }
    qsizetype Count(const QString& line) const { return Lines().count(line); }
    QStringList Scans() const
    {
        QStringList scans;
        for (const QString& l : Lines())
            if (l.startsWith("scan "))
                scans.append(l.mid(5));
        return scans;
    }
    bool RaisedOnUiThread() const
    {
        std::lock_guard lock(_mutex);
        return _onUiThread;
    }

private:
    mutable std::mutex _mutex;
    QStringList _lines;
    std::vector<Clock::time_point> _times;
    bool _onUiThread = false;
};

// `expected` lines equal `actual` from `from` on; an expected line ending in '*' is a prefix.
::testing::AssertionResult LinesMatch(const QStringList& actual, qsizetype from, const QStringList& expected)
{
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString& want = expected[i];
        const QString got = from + i < actual.size() ? actual[from + i] : QStringLiteral("<nothing>");
        const bool ok = want.endsWith('*') ? got.startsWith(want.chopped(1)) && got != Lost("register rejected")
                                           : got == want;
        if (!ok)
            return ::testing::AssertionFailure() << "line " << (from + i) << ": expected '" << want.toStdString()
                                                 << "', got '" << got.toStdString() << "'\nall: "
                                                 << actual.join(" | ").toStdString();
    }
    return ::testing::AssertionSuccess();
}

// One relay double, one session manager in a private state folder, one client and its events.
class Rig
{
public:
    explicit Rig(int reconnectMs = 150, int refusalMs = 300, int heartbeatMs = 60000, int connectTimeoutMs = 10000)
    {
        EnsureApp();
        // The session manager keeps its state file under these folders.
        qputenv("XDG_CONFIG_HOME", _dir.path().toUtf8());
        qputenv("HOME", _dir.path().toUtf8());
        Intervals::ReconnectMs = reconnectMs;
        Intervals::DuplicateRefusalWaitMs = refusalMs;
        Intervals::HeartbeatMs = heartbeatMs;
        Intervals::RelayConnectTimeoutMs = connectTimeoutMs;
        Intervals::RelayStopWaitMs = 300;
        EXPECT_TRUE(relay.Listen());
        session = std::make_shared<SessionManager>();
    }
    ~Rig()
    {
        if (client) {
            client->DisposeAsync();
            EXPECT_TRUE(client->WaitForStopped(2000));
            EXPECT_FALSE(events.RaisedOnUiThread());
        }
    }

    void Start(const QUrl& url = {})
    {
        client = std::make_unique<RelayClient>(session, url.isEmpty() ? relay.Url() : url);
        events.Attach(*client);
        client->StartAsync();
    }
    bool WaitLines(qsizetype n, int timeoutMs = 3000)
    {
        return WaitUntil([&] { return events.Lines().size() >= n; }, timeoutMs);
    }
    bool WaitLine(const QString& line, qsizetype count = 1, int timeoutMs = 3000)
    {
        return WaitUntil([&] { return events.Count(line) >= count; }, timeoutMs);
    }
    bool WaitFrames(int connection, qsizetype n, int timeoutMs = 3000)
    {
        return WaitUntil([&] { return relay.TextsOf(connection).size() >= n; }, timeoutMs);
    }
    void StartConnected(const QByteArray& phones = "[]")
    {
        relay.SetRegisterScripts({{{RelayDouble::Registered(phones)}}});
        Start();
        ASSERT_TRUE(WaitLine("conn true"));
    }
    QByteArray RegisterBytes(const QByteArray& knownPhones) const
    {
        return R"({"type":"register","machineId":)" + Quoted(session->CurrentMachineId()) + R"(,"token":)" +
               Quoted(session->Token()) + R"(,"hw":{"manufacturer":)" + Quoted(session->Manufacturer()) +
               R"(,"product":)" + Quoted(session->Product()) + R"(},"admin":false,"knownPhones":)" + knownPhones + "}";
    }
    // The session's phones as "id/name" (name empty where it equals the id), once posted work ran.
    QStringList Phones()
    {
        Pump(50);
        QStringList list;
        for (const auto& p : session->KnownPhones())
            list.append(p ? p->id.value_or("<null>") + "/" + p->name.value_or("<null>") : QStringLiteral("<null>"));
        return list;
    }

    QTemporaryDir _dir;
    RelayDouble relay;
    std::shared_ptr<SessionManager> session;
    std::unique_ptr<RelayClient> client;
    Recorder events;
};

// The peak resident memory of this process since the last reset, in bytes.
qint64 PeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const auto match = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// `head` once, then `body` again and again, until `total` bytes; then the end of the stream.
std::function<QByteArray()> Repeat(QByteArray head, QByteArray body, qint64 total)
{
    return [head = std::move(head), body = std::move(body), total, sent = qint64(0)]() mutable {
        const QByteArray& chunk = sent == 0 && !head.isEmpty() ? head : body;
        if (sent >= total)
            return QByteArray();
        sent += chunk.size();
        return chunk;
    };
}

QUrl DeadEndpoint()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
}

}  // namespace

TEST(RelayLink, UnreachableRelayRepeatsThreeLinesAndOneFalsePerCycle)
{
    Rig rig;
    rig.Start(DeadEndpoint());
    ASSERT_TRUE(rig.WaitLines(9));
    const QStringList lines = rig.events.Lines();
    EXPECT_TRUE(LinesMatch(lines, 0, {Connecting, LostAny, "conn false", Reconnecting,
                                      Connecting, LostAny, "conn false", Reconnecting, Connecting}));
    EXPECT_FALSE(rig.client->IsConnected());
}

TEST(RelayLink, SilentRelayKeepsWaitingWithoutPingButOperationsGoOut)
{
    Rig rig(150, 300, /*heartbeatMs=*/50);
    rig.Start();
    ASSERT_TRUE(rig.WaitLine(Awaiting));
    // The registration is still awaited, yet the socket is open: the removal is sent.
    rig.session->RemovePhone("gone");
    ASSERT_TRUE(rig.WaitFrames(0, 2));
    Pump(400);
    EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, Awaiting}));
    EXPECT_FALSE(rig.client->IsConnected());
    EXPECT_EQ(rig.relay.TextsOf(0), QList<QByteArray>({rig.RegisterBytes("[]"), R"({"type":"removePhone","phoneId":"gone"})"}));
    EXPECT_EQ(rig.relay.ConnectionCount(), 1);
}

// What the link does with each kind of answer to its registration. The lines are those after
// "Подключение к серверу…" and "Сервер: ожидание подтверждения…" of the first cycle.
struct ReplyCase {
    const char* name;
    QList<QByteArray> replies;
    RegisterScript::Then then;
    QStringList lines;
    int minGapMs;  // from the first connection to the second; -1 when there is none
};

TEST(RelayLink, RegistrationReplies)
{
    const QList<ReplyCase> cases = {
        {"error without error", {R"({"type":"error"})"}, RegisterScript::Then::Stay,
         {"log Сервер отказал: ?", Lost("register rejected"), "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"error null", {RelayDouble::Error("null")}, RegisterScript::Then::Stay,
         {"log Сервер отказал: ", Lost("register rejected"), "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"refusal in other letter case", {RelayDouble::Error(R"("Duplicate Machine")")}, RegisterScript::Then::Stay,
         {"log Сервер отказал: Duplicate Machine", Lost("register rejected"), "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"a refusal of 60,000 characters is logged cut", {RelayDouble::Error(Quoted(QString(60000, u'x')))},
         RegisterScript::Then::Stay,
         {"log Сервер отказал: " + QString(1000, u'x') + "… [cut, 60000 characters in all]", Lost("register rejected"),
          "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"closed before confirming", {}, RegisterScript::Then::Close,
         {Lost("register rejected"), "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"dropped before confirming", {}, RegisterScript::Then::Drop,
         {LostAny, "conn false", Reconnecting, Connecting, Awaiting}, 150},
        {"duplicate machine; frames in the wait are not dispatched",
         {RelayDouble::Duplicate(), RelayDouble::Scan("late"), RelayDouble::Phone("late-phone")},
         RegisterScript::Then::Stay, {Refused, Fatal, "conn false", Connecting, Awaiting}, 300},
        {"duplicate machine and closed at once", {RelayDouble::Duplicate()}, RegisterScript::Then::Close,
         {Refused, Fatal, "conn false", Connecting, Awaiting}, 300},
        {"unreadable and other messages before registered",
         {"not json", "{}", "[1]", "null", R"({"type":5})", R"({"type":null})", R"({"type":"error","error":5})",
          R"({"type":"error","error":"duplicate machine")", RelayDouble::Scan("early"), RelayDouble::Phone("early-phone"),
          R"({"type":"pong"})", RelayDouble::Registered()},
         RegisterScript::Then::Stay, {Connected, "conn true"}, -1},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.relay.SetRegisterScripts({{c.replies, c.then}, {{}, RegisterScript::Then::Stay}});
        rig.Start();
        ASSERT_TRUE(rig.WaitLines(2 + c.lines.size()));
        Pump(100);
        const QStringList lines = rig.events.Lines();
        EXPECT_TRUE(LinesMatch(lines, 0, QStringList{Connecting, Awaiting} + c.lines));
        EXPECT_EQ(lines.size(), 2 + c.lines.size()) << lines.join(" | ").toStdString();
        EXPECT_TRUE(rig.events.Scans().isEmpty());
        EXPECT_FALSE(rig.Phones().join(',').contains("early-phone"));
        EXPECT_FALSE(rig.Phones().join(',').contains("late-phone"));
        if (c.minGapMs >= 0) {
            ASSERT_GE(rig.relay.ConnectionCount(), 2);
            EXPECT_GE(rig.relay.AcceptTimes()[1] - rig.relay.AcceptTimes()[0], std::chrono::milliseconds(c.minGapMs));
        } else {
            EXPECT_TRUE(rig.client->IsConnected());
            EXPECT_EQ(rig.relay.ConnectionCount(), 1);
        }
    }
}

TEST(RelayLink, BinaryRegisteredConfirmsLikeText)
{
    Rig rig;
    rig.Start();
    ASSERT_TRUE(rig.WaitLine(Awaiting));
    rig.relay.SendBinary(RelayDouble::Registered(R"([{"id":"b1","name":"Bee"}])"));
    ASSERT_TRUE(rig.WaitLine("conn true"));
    EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, Awaiting, Connected, "conn true"}));
    EXPECT_EQ(rig.Phones(), QStringList({"b1/Bee"}));
}

TEST(RelayLink, TwoRefusalsThenSuccessThenDropReconnectsAfterTheUsualPause)
{
    // The reconnection pause is a minute: refusals followed by it would never reach the
    // registration within the wait below. Each refusal wait lies between the relay's refusal
    // (after it accepted the connection) and the next connection it accepts.
    Rig rig(/*reconnectMs=*/60000, /*refusalMs=*/300);
    const RegisterScript refuse{{RelayDouble::Duplicate()}};
    rig.relay.SetRegisterScripts({refuse, refuse, {{RelayDouble::Registered()}}});
    rig.Start();
    ASSERT_TRUE(rig.WaitLine("conn true", 1, 20000));
    const QStringList refusedCycle = {Connecting, Awaiting, Refused, Fatal, "conn false"};
    EXPECT_TRUE(LinesMatch(rig.events.Lines(), 0, refusedCycle + refusedCycle + QStringList{Connecting, Awaiting, Connected, "conn true"}));
    const auto times = rig.relay.AcceptTimes();
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(times[i] - times[i - 1], 300ms);
    rig.relay.Drop();
    ASSERT_TRUE(rig.WaitLine(Reconnecting));
    EXPECT_TRUE(LinesMatch(rig.events.Lines(), 14, {"conn false", Reconnecting}));
    EXPECT_EQ(rig.events.Count(Fatal), 2);
}

TEST(RelayLink, RegisteredPhoneListReplacesOursOnlyWhenItIsAList)
{
    struct PhonesCase {
        QByteArray phones;  // null: no `phones` member
        QStringList expected;
    };
    const QStringList kept = {"a/Alpha"};
    const QList<PhonesCase> cases = {
        {QByteArray(), kept},
        {"null", kept},
        {"5", kept},
        {"[1]", kept},
        {R"([{"id":5}])", kept},
        {"[]", {}},
        {R"([{"id":"b","name":""},null,{"id":""},{"id":"c","name":"Склад"},{"id":"d","name":null}])",
         {"b/", "c/Склад", "d/"}},
    };
    for (const PhonesCase& c : cases) {
        SCOPED_TRACE(c.phones.isNull() ? "no phones" : c.phones.constData());
        Rig rig;
        rig.relay.SetRegisterScripts({{{RelayDouble::Registered(R"([{"id":"a","name":"Alpha"}])")}},
                                      {{RelayDouble::Registered(c.phones)}}});
        rig.Start();
        ASSERT_TRUE(rig.WaitLine("conn true"));
        EXPECT_EQ(rig.Phones(), kept);
        rig.relay.Drop();
        ASSERT_TRUE(rig.WaitLine("conn true", 2));
        EXPECT_EQ(rig.Phones(), c.expected);
        // Each cycle registers with the phones known at that moment.
        EXPECT_EQ(rig.relay.TextsOf(0).value(0), rig.RegisterBytes("[]"));
        EXPECT_EQ(rig.relay.TextsOf(1).value(0), rig.RegisterBytes(R"([{"id":"a","name":"Alpha"}])"));
    }
}

TEST(RelayLink, ReceivedMessagesAreDispatchedOneByOne)
{
    Rig rig;
    rig.StartConnected(R"([{"id":"a","name":""}])");
    const QByteArray pad(70000 - RelayDouble::Scan("").size(), 'x');
    const QByteArray big = RelayDouble::Scan(QString::fromLatin1(pad));
    const QByteArray exact = RelayDouble::Scan(QString(65536 - RelayDouble::Scan("").size(), 'p'));
    ASSERT_EQ(big.size(), 70000);
    ASSERT_EQ(exact.size(), 65536);

    rig.relay.SendText(RelayDouble::Scan("abc"));
    rig.relay.SendText(R"({"type":"scan","text":null})");
    rig.relay.SendText(R"({"type":"scan","text":""})");
    for (const char* ignored : {R"({"type":"scan"})", R"({"type":"scan","text":5})", R"({"type":null,"text":"x"})",
                                R"({"text":"x"})", R"({"type":"SCAN","text":"x"})", "not json", "[1]", "null", "",
                                R"({"type":"pong"})", R"({"type":"error","error":"duplicate machine"})",
                                R"({"type":"registered","phones":[]})", R"({"type":"scan","text":"x"} trailing)"})
        rig.relay.SendText(ignored);
    rig.relay.SendBinary(RelayDouble::Scan("bin"));
    rig.relay.SendText(big);     // two pieces, neither parses
    rig.relay.SendBinary(big);
    rig.relay.SendText(exact);   // exactly one piece
    rig.relay.SendFragmented(RelayDouble::Scan("fragments"), 10);  // each frame by itself
    rig.relay.SendText(RelayDouble::Scan("Код №1 😀 \"q\""));
    rig.relay.SendText(RelayDouble::Scan("end"));
    ASSERT_TRUE(WaitUntil([&] { return rig.events.Scans().contains("end"); }, 3000));

    const QStringList scans = rig.events.Scans();
    ASSERT_EQ(scans.size(), 7) << scans.join(" | ").left(300).toStdString();
    EXPECT_EQ(scans[0], "abc");
    EXPECT_EQ(scans[1], "");
    EXPECT_EQ(scans[2], "");
    EXPECT_EQ(scans[3], "bin");
    EXPECT_EQ(scans[4], QString(exact.size() - RelayDouble::Scan("").size(), 'p'));
    EXPECT_EQ(scans[5], "Код №1 😀 \"q\"");
    EXPECT_EQ(scans[6], "end");
    // The link stayed up and the second "registered" changed nothing.
    EXPECT_TRUE(rig.client->IsConnected());
    EXPECT_EQ(rig.events.Count("conn true"), 1);
    EXPECT_EQ(rig.events.Count("conn false"), 0);
    EXPECT_EQ(rig.relay.ConnectionCount(), 1);
    EXPECT_EQ(rig.Phones(), QStringList({"a/"}));
}

TEST(RelayLink, ABurstOfScansReachesTheUiThreadWholeAndInOrder)
{
    // Declared first, so it outlives the link that pushes into it.
    QStringList handled;
    bool elsewhere = false;
    ScanHandOver handOver([&](const QString& scan) {
        handled.append(scan);
        elsewhere = elsewhere || QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    Rig rig;
    rig.StartConnected();
    QObject::connect(rig.client.get(), &RelayClient::ScanReceived, rig.client.get(),
                     [&handOver](const QString& scan) { handOver.Push(scan); }, Qt::DirectConnection);

    // 10,000 scans in one write, every thousandth a long one.
    QStringList sent;
    QList<QByteArray> frames;
    for (int i = 0; i < 10000; ++i) {
        sent.append(QString::number(i) + QStringLiteral(" Код") + QString(i % 1000 == 0 ? 10000 : 0, u'x'));
        frames.append(RelayDouble::Scan(sent.back()));
    }
    ASSERT_TRUE(rig.relay.SendTexts(frames));
    ASSERT_TRUE(WaitUntil([&] { return handled.size() >= sent.size(); }, 60000)) << handled.size();
    EXPECT_TRUE(handled == sent) << "first difference at "
                                 << std::mismatch(handled.begin(), handled.end(), sent.begin()).first - handled.begin();
    EXPECT_FALSE(elsewhere);
}

TEST(RelayLink, PhoneAnnouncementsAndOperationsGoOutByteForByte)
{
    Rig rig;
    rig.StartConnected(R"([{"id":"a","name":"Alpha"}])");
    ASSERT_EQ(rig.Phones(), QStringList({"a/Alpha"}));

    rig.session->RenamePhone("a", "  Склад\t");
    rig.session->RemovePhone("r1");
    ASSERT_TRUE(rig.WaitFrames(0, 3));
    rig.relay.SendText(RelayDouble::Phone("p1"));
    rig.relay.SendText(R"({"type":"phone","phoneId":null})");
    rig.relay.SendText(R"({"type":"phone"})");
    rig.relay.SendText(R"({"type":"phone","phoneId":7})");
    rig.relay.SendText(RelayDouble::Phone("R1", "phone-request"));  // removed, in other letter case
    rig.relay.SendText(RelayDouble::Phone("a", "phone-request"));   // listed already
    rig.relay.SendText(RelayDouble::Phone("n1", "phone-request"));  // new
    rig.relay.SendText(R"({"type":"phone-request","phoneId":null})");
    ASSERT_TRUE(rig.WaitFrames(0, 6));
    Pump(100);

    EXPECT_EQ(rig.relay.TextsOf(0), QList<QByteArray>({
                                        rig.RegisterBytes("[]"),
                                        R"({"type":"renamePhone","phoneId":"a","name":"\u0421\u043A\u043B\u0430\u0434"})",
                                        R"({"type":"removePhone","phoneId":"r1"})",
                                        R"({"type":"addPhone","phoneId":"a","name":"\u0421\u043A\u043B\u0430\u0434"})",
                                        R"({"type":"addPhone","phoneId":"n1","name":"n1"})",
                                        R"({"type":"addPhone","phoneId":"phone-unknown","name":"phone-unknown"})",
                                    }));
    EXPECT_EQ(rig.Phones(), QStringList({"a/Склад", "p1/", "phone-unknown/", "n1/"}));
}

TEST(RelayLink, OperationsWithoutAConnectionAreDropped)
{
    Rig rig(/*reconnectMs=*/300);
    rig.relay.SetRegisterScripts({{{RelayDouble::Registered()}}});
    rig.client = std::make_unique<RelayClient>(rig.session, rig.relay.Url());
    rig.events.Attach(*rig.client);
    rig.session->RenamePhone("x", "y");  // not started yet
    rig.session->RemovePhone("z");
    rig.client->StartAsync();
    ASSERT_TRUE(rig.WaitLine("conn true"));
    rig.relay.Drop();
    ASSERT_TRUE(rig.WaitLine(Reconnecting));
    rig.session->RenamePhone("x", "y");  // between cycles
    rig.session->RemovePhone("z");
    ASSERT_TRUE(rig.WaitLine("conn true", 2));
    Pump(100);
    EXPECT_EQ(rig.relay.TextsOf(0), QList<QByteArray>({rig.RegisterBytes("[]")}));
    EXPECT_EQ(rig.relay.TextsOf(1), QList<QByteArray>({rig.RegisterBytes("[]")}));
}

// The heartbeat starts once the confirmation has been raised and restarts after each ping, so
// ping k leaves no earlier than k intervals after the confirmation; its arrival at the relay is
// later still, by however long the machine takes to deliver it. Only those cumulative lower
// bounds are exact: the gap between two arrivals also carries the delivery delays of both.
TEST(RelayLink, PingsFollowTheConfirmationAtTheHeartbeatInterval)
{
    constexpr auto Interval = 100ms;
    constexpr int Pings = 6;
    Rig rig(150, 300, /*heartbeatMs=*/100);
    rig.StartConnected();
    const auto confirmed = rig.events.TimeOf("conn true");
    // Far more time than six intervals: pings that stop, or that keep the program's own 30 s, never get there.
    ASSERT_TRUE(rig.WaitFrames(0, 1 + Pings, 20000));
    QList<Clock::time_point> pings;
    for (const RelayFrame& f : rig.relay.Frames()) {
        ASSERT_EQ(f.kind, RelayFrame::Kind::Text);
        if (f.payload.startsWith(R"({"type":"register")"))
            continue;
        EXPECT_EQ(f.payload, QByteArray(R"({"type":"ping"})"));  // the exact 15 bytes
        pings.append(f.at);
    }
    ASSERT_GE(pings.size(), Pings);
    for (qsizetype k = 1; k <= pings.size(); ++k)
        EXPECT_GE(pings[k - 1] - confirmed, k * Interval) << "ping " << k;
    // One per interval on average: a busy machine delays each ping a little, a heartbeat that
    // ignores its interval sends at another pace altogether.
    EXPECT_LT(pings.back() - confirmed, pings.size() * 3 * Interval);
    EXPECT_TRUE(rig.client->IsConnected());
}

TEST(RelayLink, InvalidUtf8TextFrameMakesTheLibraryCloseAndTheLinkReconnects)
{
    Rig rig;
    rig.StartConnected();
    rig.relay.SendText("{\"type\":\"scan\",\"text\":\"\xff\"}");
    ASSERT_TRUE(rig.WaitLine("conn true", 2));
    EXPECT_TRUE(LinesMatch(rig.events.Lines(), 4, {"conn false", Reconnecting, Connecting, Awaiting, Connected, "conn true"}));
    EXPECT_TRUE(rig.events.Scans().isEmpty());
}

// A relay that misbehaves costs a bounded amount of memory, gets a "lost" line with the reason,
// and the link reconnects after the usual pause, whatever stage the attack hit.
struct HostileCase {
    const char* name;
    QList<RegisterScript> scripts;
    int silentHandshakes;
    QString waitFor;  // the attack starts once this line has been raised
    std::function<void(RelayDouble&)> attack;
    QString reason;  // in "Связь с сервером потеряна (…)"
};

TEST(RelayLink, HostileRelaysAreDroppedWithBoundedMemoryAndReconnected)
{
    constexpr qint64 MiB = 1 << 20;
    constexpr qint64 Attack = 64 * MiB;   // what each attack would send, unless dropped first
    constexpr qint64 Allowed = 24 * MiB;  // what the whole process may grow meanwhile
    const RegisterScript registered{{RelayDouble::Registered()}};
    const RegisterScript silent{{}};
    const QByteArray piece(64 * 1024, 'x');
    QByteArray pings;  // answered by the client's library with pongs of about the same size
    for (int i = 0; i < 512; ++i)
        pings += RelayDouble::Frame(0x89, QByteArray(125, 'p'));

    const QList<HostileCase> cases = {
        {"oversized frame", {registered}, 0, "conn true",
         [&](RelayDouble& r) { r.Stream(Repeat(RelayDouble::FrameHeader(0x81, Attack), piece, Attack)); },
         "message too big"},
        {"oversized frame while the registration is awaited", {silent, registered}, 0, Awaiting,
         [&](RelayDouble& r) { r.Stream(Repeat(RelayDouble::FrameHeader(0x82, Attack), piece, Attack)); },
         "message too big"},
        {"giant message in small fragments", {registered}, 0, "conn true",
         [&](RelayDouble& r) { r.Stream(Repeat(RelayDouble::Frame(0x01, piece), RelayDouble::Frame(0x00, piece), Attack)); },
         "message too big"},
        {"relay that stops reading under a ping flood", {registered}, 0, "conn true",
         [&](RelayDouble& r) {
             r.StopReading();
             r.Stream(Repeat({}, pings, Attack));
         },
         "too much unsent data"},
        {"silent handshake", {registered}, 1, Connecting, [](RelayDouble&) {}, "handshake timed out"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(150, 300, 60000, /*connectTimeoutMs=*/1000);
        rig.relay.SetRegisterScripts(c.scripts);
        rig.relay.SetSilentHandshakes(c.silentHandshakes);
        rig.Start();
        ASSERT_TRUE(rig.WaitLine(c.waitFor));
        const qsizetype before = rig.events.Lines().size();
        ResetPeakMemory();
        const qint64 baseline = PeakMemory();
        ASSERT_GT(baseline, 0);
        c.attack(rig.relay);

        ASSERT_TRUE(rig.WaitLine("conn true", rig.events.Count("conn true") + 1, 15000))
            << rig.events.Lines().join(" | ").toStdString();
        EXPECT_LT(PeakMemory() - baseline, Allowed);
        if (rig.relay.StreamedBytes() > 0) {
            EXPECT_LT(rig.relay.StreamedBytes(), Attack);  // the link dropped the relay before the end
        }
        EXPECT_TRUE(LinesMatch(rig.events.Lines(), before,
                               {Lost(c.reason), "conn false", Reconnecting, Connecting, Awaiting, Connected, "conn true"}));
        EXPECT_EQ(rig.relay.ConnectionCount() + rig.relay.SilentConnectionCount(), 2);
        EXPECT_TRUE(rig.events.Scans().isEmpty());
    }
}

TEST(RelayLink, MessagesUpToTheBoundKeepTheConnection)
{
    Rig rig;
    rig.StartConnected();
    const QByteArray mib(1 << 20, 'x');
    rig.relay.SendText(mib);                   // one frame of exactly the bound
    rig.relay.SendFragmented(mib, 64 * 1024);  // one message of exactly the bound
    rig.relay.SendText(RelayDouble::Scan("after"));
    ASSERT_TRUE(WaitUntil([&] { return !rig.events.Scans().isEmpty(); }, 5000));
    EXPECT_EQ(rig.events.Scans(), QStringList({"after"}));
    EXPECT_EQ(rig.events.Count("conn false"), 0);
    EXPECT_EQ(rig.relay.ConnectionCount(), 1);
}

// At exit the client gives up on a link thread that does not stop in time. The session manager
// the link works with must stay valid until that thread has really ended.
TEST(RelayLink, ALinkStuckAtExitKeepsItsSessionManagerAlive)
{
    Rig rig;
    rig.StartConnected();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stuck{false};
    std::atomic<bool> destroyed{false};
    QObject::connect(rig.session.get(), &SessionManager::PhoneConnected, rig.session.get(), [&, released] {
        stuck = true;
        released.wait_for(10s);
    }, Qt::DirectConnection);
    QObject::connect(rig.session.get(), &QObject::destroyed, [&] { destroyed = true; });
    rig.relay.SendText(RelayDouble::Phone("p1"));
    ASSERT_TRUE(WaitUntil([&] { return stuck.load(); }, 3000));

    // What the window does at exit: the client goes (giving up on the thread), then the session manager.
    rig.client.reset();
    rig.session.reset();
    Pump(100);
    EXPECT_FALSE(destroyed);

    release.set_value();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }, 3000));
}

TEST(RelayLink, DisposalWhileConnectedSendsByeAndStartsNothingMore)
{
    Rig rig;
    rig.StartConnected();
    rig.client->StartAsync();  // a second start does nothing
    rig.client->DisposeAsync();
    ASSERT_TRUE(rig.client->WaitForStopped(2000));
    ASSERT_TRUE(WaitUntil([&] { return !rig.relay.HasOpenConnection(); }, 2000));
    rig.client->StartAsync();  // nor does a start after disposal
    Pump(400);
    const QList<RelayFrame> frames = rig.relay.Frames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().kind, RelayFrame::Kind::Close);
    EXPECT_EQ(frames.last().closeCode, 1000);
    EXPECT_EQ(frames.last().payload, QByteArray("bye"));
    EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, Awaiting, Connected, "conn true", "conn false"}));
    EXPECT_FALSE(rig.client->IsConnected());
    EXPECT_EQ(rig.relay.ConnectionCount(), 1);
}

// Every new phone is a save of the state file. Disposed with thousands of announcements received
// and not yet handled, the link stores at most the one in hand, closes with "bye" and ends.
TEST(RelayLink, DisposalStopsABacklogOfAnnouncementsAfterTheOneInHand)
{
    constexpr int Backlog = 3000;
    Rig rig;
    rig.StartConnected();
    // A first phone holds the link while the backlog arrives, so that the link then reads it in
    // one go; the tenth phone of the backlog holds it again until the disposal has been asked for.
    // Each new phone is announced on the link's thread once it has been stored.
    std::promise<void> gate, release;
    std::shared_future<void> gateOpen = gate.get_future().share(), released = release.get_future().share();
    std::atomic<int> connected{0};
    QObject::connect(rig.session.get(), &SessionManager::PhoneConnected, rig.session.get(), [&, gateOpen, released] {
        const int n = ++connected;
        if (n == 1)
            gateOpen.wait_for(10s);
        else if (n == 11)
            released.wait_for(10s);
    }, Qt::DirectConnection);
    ASSERT_TRUE(rig.relay.SendText(RelayDouble::Phone(QStringLiteral("first"))));
    ASSERT_TRUE(WaitUntil([&] { return connected.load() == 1; }, 5000));
    QList<QByteArray> phones;
    for (int i = 0; i < Backlog; ++i)
        phones.append(RelayDouble::Phone(QStringLiteral("backlog-%1").arg(i)));
    ASSERT_TRUE(rig.relay.SendTexts(phones));
    Pump(200);  // the backlog reaches the link's socket
    gate.set_value();
    ASSERT_TRUE(WaitUntil([&] { return connected.load() == 11; }, 10000));

    rig.client->DisposeAsync();
    release.set_value();
    ASSERT_TRUE(rig.client->WaitForStopped(10000));
    EXPECT_EQ(connected.load(), 11);  // none after the one in hand
    ASSERT_TRUE(WaitUntil([&] { return !rig.relay.HasOpenConnection(); }, 2000));
    const QList<RelayFrame> frames = rig.relay.Frames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.last().kind, RelayFrame::Kind::Close);
    EXPECT_EQ(frames.last().closeCode, 1000);
    EXPECT_EQ(frames.last().payload, QByteArray("bye"));
}

TEST(RelayLink, DisposalEndsEveryStageOfTheCycle)
{
    {
        SCOPED_TRACE("while the WebSocket handshake is pending");
        Rig rig;
        QTcpServer mute;  // accepts and never answers the upgrade request
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
        rig.Start(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(mute.serverPort())));
        ASSERT_TRUE(WaitUntil([&] { return mute.hasPendingConnections(); }, 2000));
        rig.client->DisposeAsync();
        ASSERT_TRUE(rig.client->WaitForStopped(2000));
        EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, "conn false"}));
    }
    {
        SCOPED_TRACE("while the registration is awaited");
        Rig rig;
        rig.Start();
        ASSERT_TRUE(rig.WaitLine(Awaiting));
        rig.client->DisposeAsync();
        ASSERT_TRUE(rig.client->WaitForStopped(2000));
        ASSERT_TRUE(WaitUntil([&] { return !rig.relay.Frames().isEmpty() && rig.relay.Frames().last().kind == RelayFrame::Kind::Close; }, 2000));
        EXPECT_EQ(rig.relay.Frames().last().payload, QByteArray("bye"));
        EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, Awaiting, "conn false"}));
    }
    {
        SCOPED_TRACE("during the refusal wait");
        Rig rig(150, /*refusalMs=*/5000);
        rig.relay.SetRegisterScripts({{{RelayDouble::Duplicate()}}});
        rig.Start();
        ASSERT_TRUE(rig.WaitLine(Fatal));
        rig.client->DisposeAsync();
        ASSERT_TRUE(rig.client->WaitForStopped(1000));
        EXPECT_EQ(rig.events.Lines(), QStringList({Connecting, Awaiting, Refused, Fatal, "conn false"}));
        EXPECT_EQ(rig.relay.ConnectionCount(), 1);
    }
    {
        SCOPED_TRACE("while waiting to reconnect");
        Rig rig(/*reconnectMs=*/5000);
        rig.Start(DeadEndpoint());
        ASSERT_TRUE(rig.WaitLine(Reconnecting));
        rig.client->DisposeAsync();
        ASSERT_TRUE(rig.client->WaitForStopped(1000));
        EXPECT_TRUE(LinesMatch(rig.events.Lines(), 0, {Connecting, LostAny, "conn false", Reconnecting}));
        EXPECT_EQ(rig.events.Lines().size(), 4);
    }
}

TEST(RelayDoubleProgram, IsScriptedThroughItsInputAndReportsFrames)
{
    Rig rig;
    QProcess relay;
    QByteArray out;
    relay.start(QStringLiteral(RELAY_DOUBLE_PROGRAM), {"0"});
    const auto saw = [&](const QByteArray& text, int timeoutMs = 3000) {
        return WaitUntil([&] {
            out += relay.readAllStandardOutput();
            return out.contains(text);
        }, timeoutMs);
    };
    ASSERT_TRUE(saw("listening ")) << out.toStdString();
    const qsizetype at = out.indexOf("listening ") + 10;
    const int port = out.mid(at, out.indexOf('\n', at) - at).toInt();
    relay.write("mode registered [{\"id\":\"z\",\"name\":\"Zed\"}]\n");
    ASSERT_TRUE(saw("ok\n"));

    rig.Start(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    ASSERT_TRUE(rig.WaitLine("conn true"));
    EXPECT_EQ(rig.Phones(), QStringList({"z/Zed"}));
    EXPECT_TRUE(saw("frame 0 text " + rig.RegisterBytes("[]") + "\n"));

    relay.write("scan hello world\nburst 3 c\nphone-request q\n");
    ASSERT_TRUE(saw(R"(frame 0 text {"type":"addPhone","phoneId":"q","name":"q"})"));
    EXPECT_EQ(rig.events.Scans(), QStringList({"hello world", "c1", "c2", "c3"}));

    relay.write("mode duplicate-close\ndrop\n");
    ASSERT_TRUE(rig.WaitLine(Fatal));
    EXPECT_TRUE(saw("connected 1\n"));

    relay.write("quit\n");
    ASSERT_TRUE(relay.waitForFinished(3000));
    EXPECT_EQ(relay.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(relay.exitCode(), 0);
}
