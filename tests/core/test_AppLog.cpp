/*
 * Checks the shared logger against real files in temporary folders: the line format, the rewriting
 * of the file at setup, the default path, and debug output under a Qt rule that silences it. The
 * tests that log first point the one AppLog instance at their own path with setup_logging, since
 * they all share it. They read the file back without closing the log, so a line must be readable
 * as soon as it has been logged.
 */
#include "core/AppLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

TEST(AppLog, WritesFormattedLinesToFileFromDebugAndOffersEveryRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/dir/app.log");
    {
        QFile stale(path);
    }
    ASSERT_TRUE(AppLog::instance()->setup_logging(path));
    QSignalSpy spy(AppLog::instance(), &AppLog::record);

    LOG_INFO() << "Application started.";
    LOG_DEBUG() << "quiet detail";
    QThread worker;
    worker.setObjectName("HardwarePollingThread");
    // With no receiver object given, the lambda runs in the thread that emits started, which is
    // the worker itself, so the line carries the worker's name.
    QObject::connect(&worker, &QThread::started, [] { LOG_WARNING() << "Status request timeout"; });
    worker.start();
    worker.quit();
    // Waiting here fixes the order: the worker's line is in the file before the error line.
    worker.wait();
    LOG_ERROR() << "Comm error detected.";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" MainThread INFO Application started.")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" DEBUG quiet detail"));
    EXPECT_TRUE(lines[2].endsWith(" HardwarePollingThread WARNING Status request timeout")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(" ERROR Comm error detected."));
    // The stamp takes 23 characters and a space follows at index 23. Index 24 is a second space
    // before the ten letters of MainThread, so a short thread name is set off by extra blanks.
    EXPECT_EQ(lines[0].mid(24, 11), " MainThread");
    EXPECT_EQ(spy.count(), 4);
}

TEST(AppLog, StartIsRewrittenNotAppended)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    ASSERT_TRUE(AppLog::instance()->setup_logging(path));
    LOG_INFO() << "first run";
    ASSERT_TRUE(AppLog::instance()->setup_logging(path));
    LOG_INFO() << "second run";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(text.contains("first run"));
    EXPECT_TRUE(text.contains("second run"));
}

TEST(AppLog, DefaultPathIsTheKorvelQmxXDataFolder)
{
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("QMX-X"));
    const QString path = AppLog::default_log_path();
    QCoreApplication::setOrganizationName(org);
    QCoreApplication::setApplicationName(app);
    // XDG_DATA_HOME must be set for the run, or the expected path would start at the root folder.
    EXPECT_EQ(path, qEnvironmentVariable("XDG_DATA_HOME") + "/Korvel/QMX-X/app.log");
}

TEST(AppLog, DebugLinesSurviveASystemRuleThatSilencesDebug)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("app.log");
    ASSERT_TRUE(AppLog::instance()->setup_logging(path));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    LOG_DEBUG() << "still written";
    QLoggingCategory::setFilterRules(QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(" DEBUG still written"));
}
