/*
 * Gives each test a started WebSocketServer and the means to check its effects on disk. SetUp()
 * stores the limits, then builds, configures and starts the server; client() adds connections to
 * its port. The file helpers prepare and inspect the fixture home and take paths relative to home,
 * such as gcode/a.nc, not to the server's base folder.
 */
#pragma once
// The remote server on a free loopback port with its own G-code folder in a fixture home,
// a bus of its own, a hand-driven clock, and in-process clients.
#include "core/Clock.h"
#include "core/events/HardwareEvents.h"
#include "core/settings/Settings.h"
#include "remote/WebSocketServer.h"
#include "tests/remote/RemoteTestClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace remotetest {

class RemoteServerBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        home = tmp.path();
        base = home + QStringLiteral("/gcode");
        ASSERT_TRUE(QDir().mkpath(base));
        Settings settings;
        // Both limits are stored before the server is built, so they hold whenever it reads them.
        settings.set_parameter(QLatin1String(WebSocketServer::kMaxClientsKey), 8);
        settings.set_parameter(QLatin1String(WebSocketServer::kMaxUploadKey), 512 * 1024 * 1024);
        server = std::make_unique<WebSocketServer>();
        server->setBaseFolder(base);
        server->setClock(&clock);
        server->setAccessPolicy(RemoteAccessPolicy({QStringLiteral("panel")}, {QHostAddress("192.168.1.20")}));
        server->connectHardware(&bus);
        // Port 0 has the system choose a free one; client() asks serverPort() for it.
        ASSERT_TRUE(server->startServer(0));
    }

    // The fixture owns the client. The pointer stays valid while the list grows, because the list
    // holds unique_ptrs.
    TestClient *client(const QString &origin = {})
    {
        clients.push_back(std::make_unique<TestClient>(origin));
        TestClient *c = clients.back().get();
        c->open(server->serverPort());
        return c;
    }

    void writeFile(const QString &rel, const QByteArray &bytes)
    {
        const QString path = home + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString &rel) const
    {
        QFile f(home + QLatin1Char('/') + rel);
        // The marker tells a missing file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool exists(const QString &rel) const { return QFileInfo::exists(home + QLatin1Char('/') + rel); }
    // Hidden upload files left anywhere in the fixture home.
    QStringList leftovers() const
    {
        QStringList out;
        QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (p.contains(QLatin1String(".upload-")))
                out << p;
        }
        return out;
    }

    QTemporaryDir tmp;
    QString home;
    QString base;
    ManualClock clock{1000};
    HardwareEvents bus;
    std::unique_ptr<WebSocketServer> server;
    // Members are destroyed in reverse order: the clients first, then the server, then the bus and
    // the clock it was given.
    std::vector<std::unique_ptr<TestClient>> clients;
};

} // namespace remotetest
