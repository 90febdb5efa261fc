#pragma once
#include "core/link/Firmware.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

class QPlainTextEdit;
class Clock;
class CommPort;
class HardwareEvents;
class ResizablePushButton;

// Writes the packaged firmware image into a board whose bootloader runs, checks it and
// starts the new firmware. Starts at once when built; the operator only presses Close.
//
// The sequence never blocks the GUI thread: each command arms a deadline on the page's
// clock, a reply moves the sequence on only while the page waits for that very reply,
// and a 10 ms tick notices deadlines and the pauses between the steps. So a late or
// repeated reply can neither start a second sequence nor skip a step.
class MessageFirmware : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kBlockSize = 16384;
    static constexpr int kBlockCount = 13;
    static constexpr qsizetype kImageSize = kBlockSize * kBlockCount;
    static_assert(kImageSize == Firmware::kImageSize);
    static constexpr quint32 kFlashStart = 0x0800C000;
    static constexpr int kReplyMs = 2000;
    static constexpr int kEraseMs = 30000;
    static constexpr int kBlankCheckMs = 10000;
    static constexpr int kPauseMs = 1000;
    static constexpr int kCloseMs = 1000;
    static constexpr int kTickMs = 10;

    // Where the image comes from and which clock times the waits (the system's when null).
    struct Options {
        QString imagePath;
        const Clock *clock = nullptr;
    };
    static QString defaultImagePath();

    MessageFirmware(QWidget *parent, CommPort *comm, HardwareEvents *hwEvents);
    MessageFirmware(QWidget *parent, CommPort *comm, HardwareEvents *hwEvents, const Options &options);

    CommPort *comm;
    HardwareEvents *hwEvents;
    QPlainTextEdit *log = nullptr;
    ResizablePushButton *close_button = nullptr;

    bool auto_program = true;
    // 0 waiting, 1 accepted, -1 refused.
    int address_status = 0;
    int program_status = 0;
    int verify_status = 0;

    // Appends at the end of the log, whatever was clicked, and scrolls there.
    void addLog(const QString &text);
    QString logText() const;
    static QString percentText(int block);

public slots:
    void close_handler();

    void boot_erase_complete();
    void boot_blank_ok();
    void boot_blank_failed();
    void boot_address_ok();
    void boot_address_fail();
    void boot_program_ok();
    void boot_program_fail();
    void boot_verify_ok();
    void boot_verify_fail();

signals:
    void dismiss();

private:
    enum class Phase { Erasing, BlankChecking, Pause, SettingAddress, Writing, Finished, Failed, Closing, Closed };
    enum class Stage { BlankCheck, Program, Verify, Finish };
    enum class Pass { Program, Verify };

    void send(const QByteArray &bytes);
    bool loadImage();
    void start();
    void pauseThen(Stage next);
    void runStage(Stage stage);
    void startPass(Pass pass);
    void setAddress(int block);
    void writeBlock();
    void blockDone();
    void finish();
    // Stops the sequence; `reason` goes to the application log.
    void fail(const QString &reason);
    void tick();
    QString passName() const;
    void arm(int ms);
    qint64 now() const;

    const Clock *m_clock;
    QString m_imagePath;
    QByteArray m_image;
    QTimer m_tick;
    Phase m_phase = Phase::Erasing;
    Stage m_afterPause = Stage::BlankCheck;
    Pass m_pass = Pass::Program;
    int m_block = 0;
    qint64 m_deadline = 0;
};
