/*
 * Sends records of the "QMX1" category to a log file, to standard error and to the record signal,
 * and passes other categories to the handler installed before. setup_logging has to run first: it
 * opens the file and installs the handler and the category filter. After that each record is
 * formatted, written and emitted on the thread that logged it. One mutex guards the file pointer
 * and keeps lines from different threads whole.
 */
#include "core/AppLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcQmx, "QMX1", QtDebugMsg)

namespace {

thread_local QString t_threadName;
std::mutex g_fileMutex;
FILE *g_file = nullptr;
QtMessageHandler g_previous = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// The logger writes from DEBUG whatever a system-wide Qt logging configuration says
// (some distributions switch every debug category off).
void categoryFilter(QLoggingCategory *category)
{
    // The earlier filter goes first, so that its verdict on "QMX1" is overridden below and its
    // verdicts on other categories stand.
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "QMX1") == 0) {
        for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
            category->setEnabled(type, true);
    }
}

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtInfoMsg: return QStringLiteral("INFO");
    case QtWarningMsg: return QStringLiteral("WARNING");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("INFO");
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (!context.category || qstrcmp(context.category, "QMX1") != 0) {
        if (g_previous)
            g_previous(type, context, msg);
        return;
    }
    const QString level = levelName(type);
    const QString line = AppLog::format_line(level, msg);
    const QByteArray bytes = line.toUtf8() + '\n';
    {
        std::lock_guard lock(g_fileMutex);
        if (g_file) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), g_file);
            // Flushed per record, so the last lines before a crash are already out of the
            // process's buffer.
            std::fflush(g_file);
        }
        if (type != QtDebugMsg) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fflush(stderr);
        }
    }
    // Emitted after the lock is released: a directly connected slot that logs would otherwise
    // block on the same non-recursive mutex.
    emit AppLog::instance()->record(line, level, msg);
}

} // namespace

AppLog *AppLog::instance()
{
    static AppLog *log = new AppLog();
    return log;
}

QString AppLog::default_log_path()
{
    // The folder the diagnostics page reads: the application's own local data folder,
    // "Korvel"/"QMX-X" once the start-up has named the application.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/app.log");
}

bool AppLog::setup_logging(const QString &path)
{
    m_path = path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // Locked so that no other thread writes to the file while it is closed and replaced.
        std::lock_guard lock(g_fileMutex);
        if (g_file)
            std::fclose(g_file);
        g_file = std::fopen(QFile::encodeName(path).constData(), "w");
    }
    const QtMessageHandler previous = qInstallMessageHandler(handler);
    // On a second call the previous handler is this one; storing it would make records of other
    // categories recurse without end.
    if (previous != handler)
        g_previous = previous;
    // Installed once per process, since a second installation would return categoryFilter itself
    // as the previous filter, which would then call itself.
    static const bool filtered = [] {
        g_previousFilter = QLoggingCategory::installFilter(categoryFilter);
        return true;
    }();
    Q_UNUSED(filtered);
    return g_file != nullptr;
}

void AppLog::set_thread_name(const QString &name)
{
    t_threadName = name;
}

QString AppLog::current_thread_name()
{
    if (!t_threadName.isEmpty())
        return t_threadName;
    QThread *thread = QThread::currentThread();
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread == app->thread())
        return QStringLiteral("MainThread");
    if (thread && !thread->objectName().isEmpty())
        return thread->objectName();
    return QStringLiteral("Thread");
}

QString AppLog::format_line(const QString &levelName, const QString &message)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    // Pads short names on the left, so "MainThread" gets one space; longer names are kept whole.
    return QStringLiteral("%1 %2 %3 %4").arg(stamp, current_thread_name().rightJustified(11), levelName, message);
}
