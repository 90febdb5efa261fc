#pragma once
// Stub system tools (sudo, nmcli, ip, hostname, udevadm, timedatectl, curl) in a folder put
// first on PATH for the test's lifetime. Each call is logged with its arguments (and, for
// nmcli, everything it read on standard input); answers come from files the test writes:
// "<key>.out" is printed and "<key>.rc" is the exit status ("nmcli-<key>.sleep": seconds
// nmcli sleeps instead of answering; while "<key>.hold" exists the tool waits, started and
// logged, until the test removes it), where the key is the tool's
// name, optionally followed by "-" and its first argument or its last argument's file
// name (udevadm-wlan0, timedatectl-list-timezones); nmcli's keys name its commands.
// sudo drops "-n" and runs the rest, so the stub nmcli sees what the real one would.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

namespace toolstubs {

// Posts a timer before a tap; asked once the tap has returned, true means the tap turned an
// event loop of its own (the timer ran inside it).
inline std::function<bool()> postBeforeTap(QObject *context)
{
    auto ran = std::make_shared<bool>(false);
    QTimer::singleShot(0, context, [ran] { *ran = true; });
    return [ran] { return *ran; };
}

struct Call {
    QStringList argv; // program name first
    QByteArray input; // nmcli only
    QString program() const { return argv.value(0); }
    QStringList args() const { return argv.mid(1); }
};

class ToolStubs {
public:
    ToolStubs()
    {
        m_oldPath = qgetenv("PATH");
        write(QStringLiteral("sudo"), QStringLiteral(R"SH(#!/bin/sh
D=$(dirname "$0")
. "$D/log.sh"
log_call sudo "$@" > /dev/null
[ "$1" = "-n" ] && shift
exec "$@"
)SH"));
        write(QStringLiteral("nmcli"), QStringLiteral(R"SH(#!/bin/sh
D=$(dirname "$0")
. "$D/log.sh"
id=$(log_call nmcli "$@")
cat > "$D/calls/$id.stdin"
case "$*" in
  "-t -f SSID,BSSID,SECURITY,SIGNAL,CHAN device wifi list ifname "*) key=scan ;;
  "-t -f SSID,BSSID device wifi list") key=ssids ;;
  "-t -f IN-USE,BSSID,CHAN dev wifi") key=inuse ;;
  "-t -f NAME,TYPE,DEVICE connection show") key=saved ;;
  "device status") key=devstatus ;;
  *"wifi connect"*) key=connect ;;
  "connection delete"*) key=delete ;;
  "connection up"*) key=up ;;
  *) key=other ;;
esac
[ -f "$D/nmcli-$key.sleep" ] && exec sleep "$(cat "$D/nmcli-$key.sleep")"
hold "nmcli-$key"
answer "nmcli-$key"
)SH"));
        for (const char *tool : {"ip", "hostname", "udevadm", "timedatectl", "curl"}) {
            write(QString::fromLatin1(tool), QStringLiteral(R"SH(#!/bin/sh
D=$(dirname "$0")
. "$D/log.sh"
log_call %1 "$@" > /dev/null
for last in "$@"; do :; done
for key in "%1-$1" "%1-$(basename "${last:-none}")" "%1"; do
  hold "$key"
  if [ -f "$D/$key.out" ] || [ -f "$D/$key.rc" ]; then answer "$key"; fi
done
exit 0
)SH").arg(QString::fromLatin1(tool)));
        }
        // Each call: calls/<time>-<pid>.argv with the arguments separated by \037.
        QFile log(m_dir.filePath(QStringLiteral("log.sh")));
        log.open(QIODevice::WriteOnly);
        log.write(R"SH(mkdir -p "$D/calls"
log_call() {
  id="$(date +%s%N)-$$"
  { printf '%s' "$1"; shift; for a in "$@"; do printf '\037%s' "$a"; done; } > "$D/calls/$id.argv"
  echo "$id"
}
hold() {
  while [ -f "$D/$1.hold" ]; do sleep 0.02; done
}
answer() {
  [ -f "$D/$1.out" ] && cat "$D/$1.out"
  [ -f "$D/$1.rc" ] && exit "$(cat "$D/$1.rc")"
  exit 0
}
)SH");
        log.close();
        qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_oldPath);
    }
    ~ToolStubs() { qputenv("PATH", m_oldPath); }

    QString dir() const { return m_dir.path(); }

    // Writes an answer file ("<key>.out", "<key>.rc", "nmcli-<key>.sleep", "<key>.hold").
    void set(const QString &file, const QByteArray &content)
    {
        QFile f(m_dir.filePath(file));
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    void remove(const QString &file) { QFile::remove(m_dir.filePath(file)); }

    // Every call so far, in order.
    QList<Call> calls() const
    {
        QList<Call> out;
        QDir callDir(m_dir.filePath(QStringLiteral("calls")));
        const QStringList names = callDir.entryList({QStringLiteral("*.argv")}, QDir::Files, QDir::Name);
        for (const QString &name : names) {
            QFile argv(callDir.filePath(name));
            argv.open(QIODevice::ReadOnly);
            Call call;
            call.argv = QString::fromUtf8(argv.readAll()).split(QChar(0x1f));
            QFile input(callDir.filePath(QString(name).replace(QStringLiteral(".argv"), QStringLiteral(".stdin"))));
            if (input.open(QIODevice::ReadOnly))
                call.input = input.readAll();
            out << call;
        }
        return out;
    }
    // The calls of one program, each as its arguments joined by spaces.
    QStringList lines(const QString &program) const
    {
        QStringList out;
        for (const Call &call : calls())
            if (call.program() == program)
                out << call.args().join(QLatin1Char(' '));
        return out;
    }
    void clearCalls() { QDir(m_dir.filePath(QStringLiteral("calls"))).removeRecursively(); }
    // How many stub tools are running now (their command lines name the stub folder; a
    // stub's own child counts too for the moment between its fork and its exec).
    int running() const
    {
        int count = 0;
        const QByteArray dir = QFile::encodeName(m_dir.path());
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmd(proc.filePath(pid + QStringLiteral("/cmdline")));
            if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(dir))
                ++count;
        }
        return count;
    }

private:
    void write(const QString &name, const QString &script)
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(script.toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// The program on a Pi whose network tool hangs: every nmcli command sleeps `seconds` (the
// tool's time limit ends it sooner), the adapter is the board's own and the address known.
// environment() makes the program read the Pi's device-tree model.
class HungNetworkPi {
public:
    HungNetworkPi(ToolStubs &stubs, const char *seconds)
    {
        for (const char *key : {"scan", "ssids", "inuse", "saved", "devstatus", "other"})
            stubs.set(QStringLiteral("nmcli-%1.sleep").arg(QLatin1String(key)), seconds);
        stubs.set("udevadm.out", "P: /devices/platform/soc/mmc1/net/wlan0\nE: ID_BUS=sdio\n");
        stubs.set("hostname.out", "192.168.1.20\n");
        QFile f(m_model);
        m_ready = f.open(QIODevice::WriteOnly) && f.write(QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)) == 31;
    }
    bool ready() const { return m_ready; }
    QStringList environment() const { return {QStringLiteral("QMX_TEST_DEVICE_TREE_MODEL=") + m_model}; }

private:
    QTemporaryDir m_dir;
    QString m_model = m_dir.filePath(QStringLiteral("model"));
    bool m_ready = false;
};

} // namespace toolstubs
