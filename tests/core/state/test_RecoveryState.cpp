/*
 * Checks how the job recovery record survives a restart. Saves go in turn to two settings stores,
 * A and B, and a newly built RecoveryState takes up the store with the later last_time. Because
 * the stores are files that outlive a test, each case clears them first, and most drive the time
 * by hand so that the winner is known.
 */
#include "core/state/RecoveryState.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

QString storeFile(const char *id)
{
    return QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + id).fileName();
}

void clearStores()
{
    QFile::remove(storeFile("A"));
    QFile::remove(storeFile("B"));
}

// fn() captures this, so a later change of now shows in the next save. The Clock must stay in
// place and outlive the RecoveryState using it, hence its declaration first.
struct Clock {
    double now = 1000.0;
    RecoveryState::WallClock fn() { return [this] { return now; }; }
};

} // namespace

TEST(RecoveryState, FirstRunGivesFreshRecordWithAActive)
{
    clearStores();
    RecoveryState r;
    const RecoveryInfo info = r.get_state();
    EXPECT_EQ(info.last_time, 0);
    EXPECT_EQ(info.last_state, "Ready");
    EXPECT_EQ(info.last_line, 0);
    EXPECT_TRUE(info.last_file.isEmpty());
    EXPECT_EQ(r.active_recov, &r.recov_a);
}

TEST(RecoveryState, SavesAlternateAndTheNewerStoreWinsAtStartUp)
{
    clearStores();
    Clock clock;
    {
        RecoveryState r(nullptr, clock.fn());
        r.set_file_name("/g/job.nc");
        r.set_state("Ready");
        r.set_line_number(12);
        r.save_state(); // A at 1000
        r.save_state(); // B at 1000
        // Two saves bring the turn back to A, so the next one writes A and leaves B at 1000.
        EXPECT_EQ(r.active_recov, &r.recov_a);
        clock.now = 1005;
        r.set_line_number(40);
        r.save_state(); // A at 1005
    }
    {
        RecoveryState r(nullptr, clock.fn());
        EXPECT_EQ(r.active_recov, &r.recov_a);
        EXPECT_EQ(r.get_state().last_line, 40);
        EXPECT_EQ(r.get_state().last_file, "/g/job.nc");
        clock.now = 1010;
        r.set_line_number(41);
        r.save_state(); // A at 1010
        r.save_state(); // B at 1010
        clock.now = 1020;
        r.set_line_number(77);
        r.save_state(); // A at 1020
        r.set_line_number(78);
        clock.now = 1030;
        r.save_state(); // B at 1030
    }
    RecoveryState r(nullptr, clock.fn());
    EXPECT_EQ(r.active_recov, &r.recov_b);
    EXPECT_EQ(r.get_state().last_line, 78);
    EXPECT_DOUBLE_EQ(r.get_state().last_time, 1030);
}

TEST(RecoveryState, DamagedStoreReadsFreshWhileTheOtherKeepsItsRecord)
{
    clearStores();
    Clock clock;
    {
        RecoveryState r(nullptr, clock.fn());
        r.set_file_name("/g/a.nc");
        r.set_line_number(5);
        r.save_state();
        clock.now = 2000;
        r.save_state(); // B is newer
    }
    {
        QSettings b(QStringLiteral("Korvel"), QStringLiteral("QMX-RecoveryB"));
        // A plain string where a map belongs, so B has no usable time and reads as 0; A wins with
        // 1000 although B was saved later.
        b.setValue("recovery_info", QStringLiteral("garbage"));
    }
    RecoveryState r(nullptr, clock.fn());
    EXPECT_EQ(r.active_recov, &r.recov_a);
    EXPECT_EQ(r.get_state().last_file, "/g/a.nc");
    EXPECT_EQ(r.get_state().last_line, 5);
    EXPECT_EQ(r.recov_b.recovery.last_time, 0);
}

TEST(RecoveryState, SavesReachTheDiskInOrderWithTheValuesOfTheirTime)
{
    clearStores();
    Clock clock;
    RecoveryState r(nullptr, clock.fn());
    r.set_file_name("/g/job.nc");
    // Faster than the disk: the writer falls behind while the record keeps changing.
    for (int line = 1; line <= 200; ++line) {
        clock.now = 1000 + line;
        r.set_line_number(line);
        r.save_state();
    }
    // Changed while writes may still be queued: if a save didn't hold its own copy of the values,
    // 999 could reach the disk.
    r.set_line_number(999); // not saved
    r.wait_written();
    auto stored = [](const char *id) {
        return QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-Recovery") + id)
            .value(QStringLiteral("recovery_info"))
            .toMap();
    };
    // Odd lines go to A and even ones to B, so the last pair is 199 at 1199 and 200 at 1200.
    EXPECT_EQ(stored("A").value(QStringLiteral("last_line")).toInt(), 199);
    EXPECT_EQ(stored("A").value(QStringLiteral("last_time")).toDouble(), 1199);
    EXPECT_EQ(stored("B").value(QStringLiteral("last_line")).toInt(), 200);
    EXPECT_EQ(stored("B").value(QStringLiteral("last_time")).toDouble(), 1200);
    EXPECT_EQ(stored("B").value(QStringLiteral("last_file")).toString(), QStringLiteral("/g/job.nc"));
}
