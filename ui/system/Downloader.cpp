/*
 * Downloads an update archive on its own thread into a target file, then the signature into a
 * second file beside it. run() ends with exactly one signal, success or fail. A failed archive or
 * a cancel means fail, while a missing signature is only logged. Each transfer runs in a local
 * event loop with a poll timer, through which m_cancel is noticed even when no data arrives.
 */
#include "ui/system/Downloader.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "ui/system/UpdateArchive.h"
#include "ui/system/UpdateServer.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

namespace {

QNetworkRequest plainRequest(const QUrl &url)
{
    QNetworkRequest request = UpdateServer::request(url);
    // Bytes as the server stores them: a transparently unpacked body would not match
    // its Content-Length nor its signature.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// A Content-Length of digits only; -1 otherwise.
qint64 contentLength(const QNetworkReply &reply)
{
    const QByteArray raw = reply.rawHeader("Content-Length").trimmed();
    // Eighteen digits fit in a qint64, whose maximum has nineteen, so the conversion below cannot
    // overflow.
    if (raw.isEmpty() || raw.size() > 18)
        return -1;
    for (char c : raw)
        if (c < '0' || c > '9')
            return -1;
    return raw.toLongLong();
}

} // namespace

Downloader::Downloader(QObject *parent, const QUrl &address, const QString &target, const Clock *clock)
    : QThread(parent)
    , m_address(address)
    , m_target(target)
    , m_clock(&Clock::or_system(clock))
{
    setObjectName(QStringLiteral("UpdateDownload"));
}

// The cancel flag is tested after each transfer as well, because it may be set when the last byte
// is already in.
void Downloader::run()
{
    if (!fetchArchive() || m_cancel) {
        emit fail();
        return;
    }
    fetchSignature();
    if (m_cancel) {
        emit fail();
        return;
    }
    emit success();
}

// The network objects are made here, not in the constructor, so that they belong to the thread
// that runs this method and its loop.
bool Downloader::fetchArchive()
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(plainRequest(m_address)));
    // The socket is read no further ahead than one chunk.
    reply->setReadBufferSize(kChunkBytes);
    QFile file(m_target);
    // Declared after the reply and so destroyed before it. As the context object of the
    // connections below, it takes them down before the reply goes.
    QEventLoop loop;
    bool failed = false;
    bool started = false;
    qint64 expected = -1;
    qint64 total = 0;
    qint64 periodBytes = 0;
    qint64 periodStart = m_clock->now();
    qint64 lastActivity = periodStart;
    QString why;

    // Keeps the first reason only; later calls, such as those after the loop, change nothing.
    const auto failNow = [&](const QString &reason) {
        if (failed)
            return;
        failed = true;
        why = reason;
        // Leaving the loop is enough: the reply is destroyed on return, which ends the transfer.
        loop.quit();
    };
    // The headers of the final answer: status, size, then the file.
    const auto accept = [&]() -> bool {
        // Runs both when headers arrive and before each drain, so it must do its work once: after
        // the file is open it just returns true.
        if (started || failed)
            return started;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return false;
        const int code = status.toInt();
        if (code >= 300 && code < 400)
            return false;   // a redirect being followed
        if (code < 200 || code >= 300) {
            failNow(QStringLiteral("HTTP status %1").arg(code));
            return false;
        }
        expected = contentLength(*reply);
        if (expected < 0) {
            failNow(QStringLiteral("no valid Content-Length"));
            return false;
        }
        if (expected > UpdateArchive::kMaxArchiveBytes) {
            failNow(QStringLiteral("archive of %1 bytes is over the limit").arg(expected));
            return false;
        }
        emit setTotalProgress(int(expected));
        if (!file.open(QIODevice::Append)) {
            failNow(file.errorString());
            return false;
        }
        // Set only after status, size and file have passed, so no byte is written for a refused
        // answer.
        started = true;
        return true;
    };
    const auto drain = [&] {
        if (!accept())
            return;
        while (!failed && reply->bytesAvailable() > 0) {
            if (m_cancel) {
                failNow(QStringLiteral("cancelled"));
                return;
            }
            const QByteArray chunk = reply->read(kChunkBytes);
            if (chunk.isEmpty())
                break;
            total += chunk.size();
            // Tested before the write, so a body longer than announced does not reach the file
            // beyond the expected size.
            if (total > expected) {
                failNow(QStringLiteral("more bytes than announced"));
                return;
            }
            if (file.write(chunk) != chunk.size()) {
                failNow(file.errorString());
                return;
            }
            const qint64 now = m_clock->now();
            lastActivity = now;
            periodBytes += chunk.size();
            // The average covers the time that really passed, not the nominal period: 300000 bytes
            // in 1500 ms give 200000 bytes per second.
            if (now - periodStart >= kSpeedPeriodMs) {
                emit setCurrentSpeed(double(periodBytes) * 1000.0 / double(now - periodStart));
                periodStart = now;
                periodBytes = 0;
            }
            emit setCurrentProgress(int(total));
        }
    };

    // Headers count as activity too, so the wait for the first data byte starts afresh.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        lastActivity = m_clock->now();
        accept();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_cancel)
            failNow(QStringLiteral("cancelled"));
        else if (m_clock->now() - lastActivity >= UpdateArchive::kInactivityTimeoutMs)
            failNow(QStringLiteral("no data for %1 s").arg(UpdateArchive::kInactivityTimeoutMs / 1000));
    });
    poll.start();
    // If the reply has already finished, its signal is gone and nothing would be left to end the
    // loop normally.
    if (!reply->isFinished())
        loop.exec();
    poll.stop();

    // The reply can finish with bytes still in its buffer; they have to be written before the
    // total is compared.
    if (!failed)
        drain();
    if (!failed && reply->error() != QNetworkReply::NoError)
        failNow(reply->errorString());
    if (!failed && !started)
        failNow(QStringLiteral("no answer"));
    if (!failed && total != expected)
        failNow(QStringLiteral("%1 of %2 bytes received").arg(total).arg(expected));
    // QFile buffers its writes, so an error such as a full disk may show up only here.
    if (!failed && !file.flush())
        failNow(file.errorString());
    if (failed) {
        LOG_WARNING() << QStringLiteral("Update download failed: ") + why;
        return false;
    }
    return true;
}

void Downloader::fetchSignature()
{
    QUrl address = m_address;
    // The suffix goes on the path alone, so a query stays intact: "/a/b.zip?x=1" becomes
    // "/a/b.zip.sig?x=1".
    address.setPath(m_address.path() + QStringLiteral(".sig"));
    QNetworkRequest request = plainRequest(address);
    request.setTransferTimeout(UpdateArchive::kInactivityTimeoutMs);
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QNetworkReply *raw = reply.get();
    QEventLoop loop;
    QObject::connect(raw, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting finishes the reply with an error, which ends the loop, and the check below then
    // skips writing the file.
    QObject::connect(raw, &QNetworkReply::downloadProgress, &loop, [raw](qint64 received, qint64) {
        if (received > UpdateArchive::kSignatureBytes)
            raw->abort();
    });
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, raw] {
        if (m_cancel)
            raw->abort();
    });
    poll.start();
    if (!reply->isFinished())
        loop.exec();
    // Without any HTTP answer the status is 0 and falls under the lower limit.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        LOG_WARNING() << QStringLiteral("Update signature not downloaded: ") + reply->errorString();
        return;
    }
    QFile signature(UpdateArchive::signaturePath(m_target));
    // Reading one byte more than a signature holds keeps an oversized body distinguishable by its
    // length, instead of cutting it to the right size.
    if (signature.open(QIODevice::WriteOnly | QIODevice::Truncate))
        signature.write(reply->read(UpdateArchive::kSignatureBytes + 1));
}
