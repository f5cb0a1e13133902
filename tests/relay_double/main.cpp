// relay_double: a stand-in relay for end-to-end tests of the whole program.
//
//   relay_double [PORT]        listens on 127.0.0.1:PORT (default 8787)
//
// Commands, one per line on stdin (each answered by "ok" or "error <why>" on stdout):
//   mode silent                  leave later registrations unanswered (the initial mode)
//   mode registered [PHONES]     answer with "registered"; PHONES is a raw JSON value for `phones`
//                                (default []; the word "none" leaves the member out)
//   mode duplicate               refuse with {"type":"error","error":"duplicate machine"}
//   mode duplicate-close         the same refusal, then close the connection at once
//   mode error TEXT              refuse with {"type":"error","error":"TEXT"}
//   scan TEXT                    send {"type":"scan","text":"TEXT"} (TEXT is the rest of the line)
//   burst N [PREFIX]             send N scans PREFIX1 .. PREFIXN in one write (PREFIX: "code-")
//   phone ID | phone-request ID  announce a phone / a pairing request
//   phones RATE [PREFIX]         from now on announce new phones PREFIX1, PREFIX2, ... at RATE a
//                                second, in a write every 10 ms, to whichever connection is the
//                                newest open one at the time (PREFIX: "phone-"); RATE 0 stops
//   text RAW | binary RAW        send the rest of the line as one text / binary frame
//   close [CODE [REASON]]        close with a close frame (default 1000)
//   drop                         drop the TCP connection without a close frame
//   stamps on|off                after each command that sends, also print "sent HH:MM:SS.ffffff"
//                                (local wall-clock time of the write, as the program's log writes it)
//   quit                         stop (end of input does the same)
// Everything is sent to the newest open connection. Events on stdout, one per line:
//   listening PORT | connected N | frame N text|binary PAYLOAD | closed N CODE REASON | sent TIME
// where N counts connections from 0 and the payload is written as received, except that its line
// breaks are written as \n and \r (the program's own frames, being compact JSON, have none).
#include "relay_double.h"
#include "wall_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

using Mirovant::Testing::RegisterScript;
using Mirovant::Testing::RelayDouble;
using Mirovant::Testing::RelayFrame;
using Mirovant::Testing::WallClock;

namespace {

void Out(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Escaped(QByteArray payload)
{
    return payload.replace('\n', "\\n").replace('\r', "\\r");
}

// Splits "word rest of line" into the word and the rest.
std::pair<QString, QString> Head(const QString& line)
{
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return {line, QString()};
    return {line.left(blank), line.mid(blank + 1)};
}

bool stamps = false;

// The "phones" stream: new announcements as the clock says they are due, whatever the pace of
// the event loop.
struct PhoneStream {
    QTimer timer;
    QElapsedTimer clock;
    qint64 rate = 0;
    QString prefix;
    qint64 due = 0;   // announcements due since the stream started
    qint64 next = 1;  // number of the next phone
};
PhoneStream* phoneStream = nullptr;

void StreamPhones(RelayDouble& relay)
{
    PhoneStream& s = *phoneStream;
    const qint64 due = s.rate * s.clock.elapsed() / 1000;
    QList<QByteArray> phones;
    for (; s.due < due; ++s.due)
        phones.append(RelayDouble::Phone(s.prefix + QString::number(s.next++)));
    if (!phones.isEmpty())
        relay.SendTexts(phones);  // dropped while no connection is open
}

QString Run(RelayDouble& relay, const QString& line)
{
    const auto [command, rest] = Head(line.trimmed());
    if (command == "stamps") {
        if (rest != "on" && rest != "off")
            return "stamps takes on or off";
        stamps = rest == "on";
        return {};
    }
    if (command == "mode") {
        const auto [mode, arg] = Head(rest);
        RegisterScript script;
        if (mode == "silent")
            relay.SetRegisterScripts({});
        else if (mode == "registered")
            script.replies = {RelayDouble::Registered(arg == "none" ? QByteArray() : arg.isEmpty() ? "[]" : arg.toUtf8())};
        else if (mode == "duplicate" || mode == "duplicate-close") {
            script.replies = {RelayDouble::Duplicate()};
            if (mode == "duplicate-close")
                script.then = RegisterScript::Then::Close;
        } else if (mode == "error")
            script.replies = {RelayDouble::Error("\"" + arg.toUtf8() + "\"")};
        else
            return "unknown mode";
        if (mode != "silent")
            relay.SetRegisterScripts({script});
        return {};
    }
    bool sent = true;
    if (command == "scan") {
        sent = relay.SendText(RelayDouble::Scan(rest));
    } else if (command == "burst") {
        const auto [count, prefix] = Head(rest);
        bool ok = false;
        const int n = count.toInt(&ok);
        if (!ok || n < 0)
            return "bad count";
        QList<QByteArray> scans;
        for (int i = 1; i <= n; ++i)
            scans.append(RelayDouble::Scan((prefix.isEmpty() ? QStringLiteral("code-") : prefix) + QString::number(i)));
        sent = relay.SendTexts(scans);
    } else if (command == "phone" || command == "phone-request") {
        sent = relay.SendText(RelayDouble::Phone(rest, command == "phone" ? "phone" : "phone-request"));
    } else if (command == "phones") {
        const auto [count, prefix] = Head(rest);
        bool ok = false;
        const qint64 rate = count.toLongLong(&ok);
        if (!ok || rate < 0)
            return "bad rate";
        phoneStream->timer.stop();
        phoneStream->rate = rate;
        phoneStream->prefix = prefix.isEmpty() ? QStringLiteral("phone-") : prefix;
        phoneStream->due = 0;
        phoneStream->clock.start();
        if (rate > 0)
            phoneStream->timer.start();
        return {};
    } else if (command == "text") {
        sent = relay.SendText(rest.toUtf8());
    } else if (command == "binary") {
        sent = relay.SendBinary(rest.toUtf8());
    } else if (command == "close") {
        const auto [code, reason] = Head(rest);
        sent = relay.Close(code.isEmpty() ? 1000 : code.toInt(), reason);
    } else if (command == "drop") {
        sent = relay.Drop();
    } else if (command == "quit") {
        QCoreApplication::quit();
    } else {
        return "unknown command";
    }
    if (sent && stamps && command != "quit")
        Out("sent " + QByteArray::fromStdString(WallClock()));
    return sent ? QString() : QStringLiteral("no open connection");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? static_cast<quint16>(QByteArray(argv[1]).toUInt()) : 8787;

    RelayDouble relay;
    QObject::connect(&relay, &RelayDouble::ClientConnected, [](int n) { Out("connected " + QByteArray::number(n)); });
    QObject::connect(&relay, &RelayDouble::FrameReceived, [](const RelayFrame& f) {
        if (f.kind == RelayFrame::Kind::Close)
            Out("closed " + QByteArray::number(f.connection) + " " + QByteArray::number(f.closeCode) + " " + Escaped(f.payload));
        else
            Out("frame " + QByteArray::number(f.connection) + (f.kind == RelayFrame::Kind::Text ? " text " : " binary ") +
                Escaped(f.payload));
    });
    if (!relay.Listen(port)) {
        Out("error cannot listen on 127.0.0.1:" + QByteArray::number(port));
        return 1;
    }
    Out("listening " + QByteArray::number(relay.Port()));

    PhoneStream stream;
    phoneStream = &stream;
    stream.timer.setInterval(10);
    QObject::connect(&stream.timer, &QTimer::timeout, &relay, [&relay] { StreamPhones(relay); });

    // Stdin is read on its own thread; each line runs on the main thread.
    QThread* reader = QThread::create([&relay] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line);
            QMetaObject::invokeMethod(&relay, [&relay, text] {
                const QString error = Run(relay, text);
                Out(error.isEmpty() ? QByteArray("ok") : "error " + error.toUtf8());
            });
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
    });
    reader->start();
    const int code = app.exec();
    // The reader may still wait for a line that never comes; the process ends regardless.
    if (!reader->wait(100)) {
        std::fflush(stdout);
        std::_Exit(code);
    }
    delete reader;
    return code;
}
