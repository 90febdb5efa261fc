#include "core/link/IpcChannel.h"
#include "core/link/ItemStream.h"
#include "support/BoardSimFixture.h"

#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
struct Pair {
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    int fd[2];
};

// Reads from `s` until `n` items arrived or 10 s passed.
std::vector<IpcItem> readItems(ItemStream &s, size_t n)
{
    std::vector<IpcItem> items;
    QElapsedTimer t;
    t.start();
    // Megabytes through a socket take their time on a loaded machine under a sanitizer.
    while (items.size() < n && t.elapsed() < boardsim::kPatienceMs) {
        pollfd pfd{s.fd(), POLLIN, 0};
        ::poll(&pfd, 1, 50);
        const auto io = s.readAvailable();
        IpcItem item;
        while (s.takeItem(item))
            items.push_back(std::move(item));
        if (io == ItemStream::Io::Closed)
            break;
    }
    return items;
}
} // namespace

TEST(ItemStream, ItemsSplitByteByByteArriveWhole)
{
    Pair p;
    ItemStream reader(p.fd[0]);
    const QByteArray wire = ipc::encode(ipc::Tx, QByteArray::fromHex("0105000bff")) + ipc::encode(ipc::Cmd, "close")
        + ipc::encode(ipc::Rx, QByteArray());
    for (char c : wire) {
        ASSERT_EQ(::write(p.fd[1], &c, 1), 1);
        reader.readAvailable();
    }
    std::vector<IpcItem> items;
    IpcItem item;
    while (reader.takeItem(item))
        items.push_back(item);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].queue, ipc::Tx);
    EXPECT_EQ(items[0].bytes.toHex(), "0105000bff");
    EXPECT_EQ(items[1].bytes, "close");
    EXPECT_TRUE(items[2].bytes.isEmpty());
    ::close(p.fd[1]);
}

TEST(ItemStream, ImpossibleLengthClosesTheStream)
{
    Pair p;
    ItemStream reader(p.fd[0]);
    const QByteArray bad = QByteArray(1, char(ipc::Tx)) + QByteArray::fromHex("ffffffff");
    ASSERT_EQ(::write(p.fd[1], bad.constData(), size_t(bad.size())), bad.size());
    EXPECT_EQ(reader.readAvailable(), ItemStream::Io::Closed);
    ::close(p.fd[1]);
}

TEST(IpcChannel, ItemsLargeAndSmallFromManyThreadsArriveWholeAndInOrderPerThread)
{
    Pair p;
    ItemStream far(p.fd[1]);
    std::atomic<int> closed{0};
    IpcChannel channel(p.fd[0], [](IpcItem &&) {}, [&] { ++closed; });
    // Bigger than any socket buffer: send() must still return at once.
    QByteArray big(1024 * 1024, 'x');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31);
    // Small items, written straight onto the socket when nothing waits, go between the
    // big ones that must wait for the I/O thread: none may overtake or split another.
    constexpr int kPerThread = 40;
    const auto bigOne = [](int i) { return i % 8 == 3; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                channel.send(ipc::Tx, QByteArray::number(t) + ':' + QByteArray::number(i).rightJustified(2, '0') + ':'
                                 + (bigOne(i) ? big : QByteArray("small")));
        });
    // Read while they send, so the socket takes bytes while the I/O thread still holds some.
    const auto items = readItems(far, 4 * kPerThread);
    for (auto &th : threads)
        th.join();
    ASSERT_EQ(items.size(), size_t(4 * kPerThread));
    int next[4] = {0, 0, 0, 0};
    for (const auto &item : items) {
        const int t = item.bytes.at(0) - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 4);
        const int i = item.bytes.mid(2, 2).toInt();
        EXPECT_EQ(i, next[t]++);
        EXPECT_TRUE(item.bytes.mid(5) == (bigOne(i) ? big : QByteArray("small"))) << t << ':' << i;
    }
    far.close();
    QElapsedTimer timer;
    timer.start();
    while (!closed && timer.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(closed, 1); // the peer going away is noticed once
}
