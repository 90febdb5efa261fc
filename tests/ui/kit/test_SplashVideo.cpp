#include "core/ResourcePath.h"
#include "ui/kit/LoopingVideoWidget.h"
#include "ui/kit/SplashScreen.h"

#include <QFileInfo>
#include <QMovie>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

// FFmpeg's own allocations that the media back end keeps until exit are not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libavutil\nleak:libavformat\nleak:libavcodec\nleak:libffmpegmediaplugin\n";
}

TEST(Splash, MessagesAreDueOnTheirSchedule)
{
    SplashScreen splash(QStringLiteral("/nonexistent/Intro.gif"));
    double now = 1000.0;
    splash.clock = [&] { return now; };
    splash.setMessage("Loading settings");
    splash.setMessage("Starting link");
    splash.setMessage("Building pages");
    ASSERT_EQ(splash.messageQueue.size(), 3);
    EXPECT_DOUBLE_EQ(splash.messageQueue[0].first, 1000.0);
    EXPECT_DOUBLE_EQ(splash.messageQueue[1].first, 1001.5);
    EXPECT_DOUBLE_EQ(splash.messageQueue[2].first, 1002.25);

    EXPECT_TRUE(splash.takeDueMessage());
    EXPECT_EQ(splash.message, "Loading settings");
    EXPECT_FALSE(splash.takeDueMessage()); // at most one per repaint, and the next is not due
    now = 1001.49;
    EXPECT_FALSE(splash.takeDueMessage());
    now = 1001.5;
    EXPECT_TRUE(splash.takeDueMessage());
    EXPECT_EQ(splash.message, "Starting link");

    now = 1010.0; // the schedule has run out: a new message is due at once
    splash.setMessage("Late", 0.5);
    now = 1010.0;
    EXPECT_TRUE(splash.takeDueMessage());
    EXPECT_TRUE(splash.takeDueMessage());
    EXPECT_EQ(splash.message, "Late");
}

TEST(Splash, UnreadableAnimationCountsAsFinished)
{
    SplashScreen splash(QStringLiteral("/nonexistent/Intro.gif"));
    // On the splash's clock: a wait for the animation would run it to its limit.
    double now = 0.0;
    splash.clock = [&] { return now += 0.5; };
    EXPECT_TRUE(splash.movie_done);
    EXPECT_EQ(splash.minimumHeight(), splash.pixmap().height() + 48);
    splash.show();
    splash.setMessage("Queued");
    QWidget window;
    window.show();
    splash.finish(&window);
    EXPECT_LT(now, SplashScreen::kMaxAnimationWaitMs / 1000.0);
}

TEST(Splash, IntroPlaysOnceAndFinishWaitsForItAndTheMessages)
{
    QMovie probe(resource_path("res/Intro.gif"));
    ASSERT_TRUE(probe.isValid());
    probe.jumpToFrame(0);
    EXPECT_GT(probe.frameCount(), 1);
    EXPECT_EQ(probe.loopCount(), 0); // no loop: the animation ends

    SplashScreen splash;
    EXPECT_FALSE(splash.movie_done);
    EXPECT_EQ(splash.movie->speed(), 150);
    EXPECT_EQ(splash.pixmap().size(), probe.frameRect().size());
    splash.show();
    splash.setMessage("One");
    splash.setMessage("Two");
    QWidget window;
    window.show();
    splash.finish(&window);
    EXPECT_TRUE(splash.movie_done);
    EXPECT_TRUE(splash.messageQueue.isEmpty());
    EXPECT_EQ(splash.message, "Two");
}

// An animation that never ends and a message that is never due cost finish() its two
// limits on the splash's clock, then it returns anyway.
TEST(Splash, FinishGivesUpAtBothLimitsOnItsClock)
{
    SplashScreen splash;
    ASSERT_FALSE(splash.movie_done);
    double now = 5000.0;
    splash.clock = [&] { return now += 0.5; }; // every reading moves time on
    splash.show();
    splash.movie->setPaused(true); // stuck: no finished() will come
    splash.setMessage("First", 0.0);
    splash.setMessage("Never", 1e6);
    QWidget window;
    window.show();
    const double start = now;
    splash.finish(&window);
    // Read on that clock alone: a wait on real time would have moved it far past the limits.
    const double waited = now - start;
    EXPECT_GE(waited, (SplashScreen::kMaxAnimationWaitMs + SplashScreen::kMaxMessageWaitMs) / 1000.0);
    EXPECT_LT(waited, (SplashScreen::kMaxAnimationWaitMs + SplashScreen::kMaxMessageWaitMs) / 1000.0 + 5.0);
    EXPECT_TRUE(splash.movie_done);
    EXPECT_EQ(splash.message, "First");
    ASSERT_EQ(splash.messageQueue.size(), 1);
    EXPECT_EQ(splash.messageQueue.first().second, "Never");
}

// The clip is square, and takes the room its page leaves: a height that followed its width
// made the pages with clips taller than the panel.
TEST(LoopingVideo, SquareInTheRoomLeftAndClipsAreLocalFiles)
{
    LoopingVideoWidget empty;
    EXPECT_EQ(empty.heightForWidth(400), 400);
    EXPECT_FALSE(empty.hasHeightForWidth());
    EXPECT_EQ(empty.sizeHint().width(), empty.sizeHint().height());
    EXPECT_EQ(empty.aspectRatioMode(), Qt::KeepAspectRatio);
    EXPECT_EQ(empty.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    EXPECT_TRUE(empty.target_video().isEmpty());
    EXPECT_TRUE(empty.mediaPlayer()->source().isEmpty());
    EXPECT_EQ(empty.mediaPlayer()->parent(), &empty);

    const QString clip = resource_path("res/ProbeZ.mp4");
    ASSERT_TRUE(QFileInfo::exists(clip));
    empty.set_video_file(clip);
    EXPECT_EQ(empty.target_video(), clip);
    EXPECT_EQ(empty.mediaPlayer()->source(), QUrl::fromLocalFile(clip));

    empty.on_media_status(QMediaPlayer::LoadedMedia);
    EXPECT_FALSE(empty.sizePolicy().hasHeightForWidth());
    EXPECT_EQ(empty.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    empty.on_media_status(QMediaPlayer::EndOfMedia); // rewinds and plays again
    // The shipped clip decodes: the player gets it buffered and playing.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto status = empty.mediaPlayer()->mediaStatus();
        return empty.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState &&
               (status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia);
    }, 5000));
    EXPECT_TRUE(empty.mediaPlayer()->hasVideo());
    // At its end the clip starts again from the beginning.
    qint64 furthest = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const qint64 pos = empty.mediaPlayer()->position();
        furthest = std::max(furthest, pos);
        return furthest > 2000 && pos < 1000 && empty.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState;
    }, 10000));
    empty.stop();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return empty.mediaPlayer()->playbackState() == QMediaPlayer::StoppedState; }, 5000));
}

// A picture left from the last clip, or from the last time the page was shown, is never
// shown again while the next clip loads.
TEST(LoopingVideo, NoOldPictureWhileTheNextClipLoads)
{
    // Clips that never load: no frame of theirs can come in between.
    LoopingVideoWidget video(QStringLiteral("/nonexistent/first.mp4"));
    const auto shown = [&] { return video.videoSink()->videoFrame().isValid(); };
    const std::function<void()> changes[] = {
        [&] { video.set_video_file(QStringLiteral("/nonexistent/second.mp4")); }, // another clip
        [&] { video.set_video_file(video.target_video()); },                     // the same clip anew
        [&] { video.stop(); },
    };
    for (const auto &change : changes) {
        video.videoSink()->setVideoFrame(QVideoFrame(QVideoFrameFormat(QSize(32, 32), QVideoFrameFormat::Format_BGRA8888)));
        ASSERT_TRUE(shown());
        change();
        EXPECT_FALSE(shown());
    }
}

// Each end of the clip starts one more run of it, which plays: the end is not reported
// again and again with the player rewound each time (a panel core spun on that).
TEST(LoopingVideo, EachEndStartsOneRunThatPlays)
{
    const QString clip = resource_path("res/ProbeZ.mp4");
    LoopingVideoWidget video(clip);
    video.resize(200, 200);
    video.show();
    int ends = 0;
    QObject::connect(video.mediaPlayer(), &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus status) {
        ends += status == QMediaPlayer::EndOfMedia;
    });
    // Well into its second run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends >= 1 && video.mediaPlayer()->position() > 1000; }, 30000))
        << ends << " ends";
    EXPECT_EQ(ends, 1);

    // Stopped at its end, it stays stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends >= 2; }, 30000));
    video.stop();
    QTest::qWait(200);
    EXPECT_EQ(video.mediaPlayer()->playbackState(), QMediaPlayer::StoppedState);
}
