#include "core/events/HardwareEvents.h"

#include "core/AppLog.h"
#include "core/Clock.h"
#include "core/ControllerModel.h"
#include "core/events/BoardMessages.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMutex>
#include <QReadWriteLock>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr char kBootPrefix = '*';

// Consecutive dropped bytes of one pass, logged as one line labelled by what started the run.
class DropLog {
public:
    enum Kind { Garbage, Corrupted };

    void add(Kind kind, QByteArrayView bytes)
    {
        if (m_bytes.isEmpty())
            m_kind = kind;
        m_bytes.append(bytes);
    }

    void flush()
    {
        if (m_bytes.isEmpty())
            return;
        const char *label = m_kind == Garbage ? "Garbage in buffer: " : "Corrupted buffer: ";
        LOG_ERROR() << label + QString::fromLatin1(m_bytes.toHex());
        m_bytes.clear();
    }

    ~DropLog() { flush(); }

private:
    Kind m_kind = Garbage;
    QByteArray m_bytes;
};

// Start of the next candidate frame after `from`, or the end of the buffer.
qsizetype nextStart(const QByteArray &buf, qsizetype from, char start)
{
    const qsizetype next = buf.indexOf(start, from);
    return next < 0 ? buf.size() : next;
}

} // namespace

HardwareEvents::HardwareEvents(QObject *parent)
    : HardwareEvents(CpuTemperatureSource{}, parent)
{
}

HardwareEvents::HardwareEvents(const CpuTemperatureSource &cpu, QObject *parent)
    : QObject(parent)
    , m_thermalPath(cpu.thermalPath)
    , m_clock(&Clock::system())
{
    registerEventMetaTypes();
    // A child, so it moves with the bus into its thread.
    m_partialTimer = new QTimer(this);
    m_partialTimer->setSingleShot(true);
    connect(m_partialTimer, &QTimer::timeout, this, &HardwareEvents::drop_stale_partial);
#ifdef Q_OS_LINUX
    if (is_raspberry_pi(cpu.modelPath)) {
        // A child, so it moves with the bus into its thread and dies with it.
        m_cpuTimer = new QTimer(this);
        m_cpuTimer->setInterval(1000);
        connect(m_cpuTimer, &QTimer::timeout, this, &HardwareEvents::update_cpu_temperature);
        m_cpuTimer->start();
    }
#else
    Q_UNUSED(cpu);
#endif
}

// Shared by the bus and the pacer in the screen's thread. Whatever the screen has not
// yet taken waits here; `posted` says a pass of the pacer is already on its way.
struct HardwareEvents::Pacing {
    QMutex mutex;
    StatusFrame pending;
    bool posted = false;
    QObject *pacer = nullptr; // lives in the screen's thread; cleared as it goes
    QTimer *timer = nullptr;  // the pacer's child
    QElapsedTimer sinceShown;
    // The bus, while it lives. The pacer emits on it from the screen's thread, so the bus
    // (which goes in its own thread) waits for an emission under way before it goes.
    QReadWriteLock busLock{QReadWriteLock::Recursive};
    HardwareEvents *bus = nullptr;
};

namespace {

// Says it is gone before it is: the bus never posts to a pacer being destroyed.
class StatusPacer : public QObject {
public:
    StatusPacer(std::weak_ptr<void> pacing, QMutex *mutex, QObject **self, QObject *owner)
        : QObject(owner), m_pacing(std::move(pacing)), m_mutex(mutex), m_self(self)
    {
        setObjectName(QStringLiteral("StatusPacer"));
    }
    ~StatusPacer() override
    {
        if (const std::shared_ptr<void> alive = m_pacing.lock()) {
            QMutexLocker lock(m_mutex);
            *m_self = nullptr;
        }
    }

private:
    std::weak_ptr<void> m_pacing;
    QMutex *m_mutex;
    QObject **m_self;
};

} // namespace

void HardwareEvents::StatusFrame::merge(const StatusFrame &newer)
{
    if (newer.position)
        position = newer.position;
    if (newer.speeds)
        speeds = newer.speeds;
    if (newer.spindle)
        spindle = newer.spindle;
    report = report || newer.report;
}

HardwareEvents::~HardwareEvents()
{
    if (m_pacing) {
        QWriteLocker lock(&m_pacing->busLock);
        m_pacing->bus = nullptr;
    }
}

void HardwareEvents::paceStatusFor(QObject *owner)
{
    auto pacing = std::make_shared<Pacing>();
    pacing->bus = this;
    auto *pacer = new StatusPacer(pacing, &pacing->mutex, &pacing->pacer, owner);
    pacing->pacer = pacer;
    pacing->timer = new QTimer(pacer);
    pacing->timer->setSingleShot(true);
    pacing->sinceShown.start();
    // Runs in the screen's thread: shows the newest values, once per frame at most.
    QObject::connect(pacing->timer, &QTimer::timeout, pacer, [weak = std::weak_ptr<Pacing>(pacing)] {
        const std::shared_ptr<Pacing> p = weak.lock();
        if (!p)
            return;
        StatusFrame frame;
        {
            QMutexLocker lock(&p->mutex);
            frame = std::exchange(p->pending, StatusFrame{});
            p->posted = false;
        }
        p->sinceShown.restart();
        QReadLocker lock(&p->busLock);
        if (p->bus)
            p->bus->emitFrame(frame);
    });
    m_pacing = std::move(pacing);
}

void HardwareEvents::connectNotify(const QMetaMethod &signal)
{
    if (signal == QMetaMethod::fromSignal(&HardwareEvents::mach_state)
        || signal == QMetaMethod::fromSignal(&HardwareEvents::system_mode)
        || signal == QMetaMethod::fromSignal(&HardwareEvents::spindle_onoff)
        || signal == QMetaMethod::fromSignal(&HardwareEvents::mach_pos)
        || signal == QMetaMethod::fromSignal(&HardwareEvents::current_speeds))
        m_announceAll = true;
}

void HardwareEvents::offerFrame(StatusFrame frame)
{
    if (!m_pacing) {
        emitFrame(frame);
        return;
    }
    QMutexLocker lock(&m_pacing->mutex);
    m_pacing->pending.merge(frame);
    if (m_pacing->posted || !m_pacing->pacer)
        return;
    m_pacing->posted = true;
    // The timer is started in its own thread; a frame already due runs at its next turn.
    // Posted under the lock, so the pacer cannot go in between.
    QMetaObject::invokeMethod(m_pacing->pacer, [weak = std::weak_ptr<Pacing>(m_pacing)] {
        const std::shared_ptr<Pacing> p = weak.lock();
        if (!p || p->timer->isActive())
            return;
        p->timer->start(int(std::max<qint64>(0, kFrameMs - p->sinceShown.elapsed())));
    }, Qt::QueuedConnection);
}

void HardwareEvents::flushFrame()
{
    if (!m_pacing)
        return;
    StatusFrame frame;
    {
        QMutexLocker lock(&m_pacing->mutex);
        frame = std::exchange(m_pacing->pending, StatusFrame{});
    }
    // Emitted from here, queued ahead of the transition that follows.
    emitFrame(frame);
}

void HardwareEvents::emitFrame(const StatusFrame &frame)
{
    if (frame.position)
        emit mach_pos(*frame.position);
    if (frame.speeds)
        emit current_speeds(*frame.speeds);
    if (frame.spindle)
        emit spindle_onoff(*frame.spindle);
    if (frame.report)
        emit status_frame();
}

bool HardwareEvents::is_machine_homed() const
{
    const quint8 homed = current_home_state.load();
    const quint8 needed = rotaryEnabled.load() ? 0x0F : 0x07;
    return (homed & needed) == needed;
}

void HardwareEvents::clearHomedAxes(quint8 axisMask)
{
    if (axisMask)
        current_home_state.fetch_and(static_cast<quint8>(~axisMask));
}

void HardwareEvents::setClock(const Clock *clock)
{
    m_clock = &Clock::or_system(clock);
}

void HardwareEvents::receiveData(const QByteArray &data)
{
    if (m_resetPending.exchange(false))
        rxBuffer.clear();
    rxBuffer.append(data);
    m_lastByteMs = m_clock->now();
    rxBuffer = processMessage(rxBuffer);
    armPartialTimer();
}

void HardwareEvents::armPartialTimer()
{
    // Bootloader replies are two bytes that always come together; only frames wait.
    if (rxBuffer.isEmpty() || bootloader_mode.load())
        m_partialTimer->stop();
    else
        m_partialTimer->start(kPartialFrameMs);
}

void HardwareEvents::drop_stale_partial()
{
    if (m_resetPending.exchange(false))
        rxBuffer.clear();
    if (rxBuffer.isEmpty() || bootloader_mode.load())
        return;
    const qint64 quiet = m_clock->now() - m_lastByteMs;
    if (quiet < kPartialFrameMs) {
        m_partialTimer->start(int(kPartialFrameMs - quiet));
        return;
    }
    // The frame will not be completed: it goes from its first byte, and whatever came
    // after that byte is read again from the next start byte on.
    {
        DropLog drops;
        const qsizetype next = nextStart(rxBuffer, 1, char(MSG_START));
        drops.add(DropLog::Corrupted, QByteArrayView(rxBuffer).first(next));
        rxBuffer.remove(0, next);
    }
    rxBuffer = processMessage(rxBuffer);
    armPartialTimer();
}

void HardwareEvents::reset_buffer()
{
    m_resetPending = true;
}

void HardwareEvents::link_lost()
{
    rxBuffer.clear();
    m_resetPending = false;
    m_partialTimer->stop();
    emit state_report(MachState::NONE);
    flushFrame();
    // What the next board reports is news, whatever this one said last.
    m_lastMode.reset();
    m_lastSpindle.reset();
    if (m_lastState != MachState::NONE) {
        m_lastState = MachState::NONE;
        emit mach_state(MachState::NONE);
    }
}

void HardwareEvents::set_hardware_type(int newMode)
{
    hardwareMode = newMode;
}

void HardwareEvents::set_bootloader_mode()
{
    std::printf("Bootloader mode set\n");
    std::fflush(stdout);
    bootloader_mode = true;
}

void HardwareEvents::update_cpu_temperature()
{
    emit cpu_temperature(get_cpu_temp(m_thermalPath));
}

void HardwareEvents::file_upload_relay()
{
    emit file_uploaded();
}

QByteArray HardwareEvents::processMessage(const QByteArray &rxData)
{
    DropLog drops;
    const qsizetype size = rxData.size();
    qsizetype pos = 0;
    while (pos < size) {
        const qsizetype rest = size - pos;
        if (bootloader_mode.load()) {
            if (rxData[pos] != kBootPrefix) {
                // Not a reply: leftovers of the framed link. Searching them for an
                // asterisk could invent a reply, so the rest of the chunk goes.
                LOG_DEBUG() << "Bootloader mode: dropped " + QString::fromLatin1(rxData.mid(pos).toHex());
                pos = size;
                break;
            }
            if (rest < 2)
                break;
            emitBootReply(rxData[pos + 1]);
            pos += 2;
            continue;
        }

        if (static_cast<quint8>(rxData[pos]) != MSG_START) {
            const qsizetype next = nextStart(rxData, pos + 1, char(MSG_START));
            drops.add(DropLog::Garbage, QByteArrayView(rxData).sliced(pos, next - pos));
            pos = next;
            continue;
        }
        if (rest < 2)
            break;
        const int bytes_expected = static_cast<quint8>(rxData[pos + 1]);
        if (bytes_expected >= 4 && rest < 3)
            break;
        // A length the frame's type can never have is judged at once: waiting for that
        // many bytes would swallow the frames behind it.
        if (bytes_expected >= 4 && lengthPossible(static_cast<quint8>(rxData[pos + 2]), bytes_expected)) {
            if (rest < bytes_expected)
                break;
            if (static_cast<quint8>(rxData[pos + bytes_expected - 1]) == MSG_TERMINATOR) {
                drops.flush();
                const QByteArrayView frame = QByteArrayView(rxData).sliced(pos, bytes_expected);
                dispatch(static_cast<quint8>(frame[2]), frame.sliced(3, bytes_expected - 4));
                pos += bytes_expected;
                continue;
            }
        }
        // A length that cannot hold a frame, or no terminator where the length says:
        // resynchronise on the next start byte so the frames behind are kept.
        const qsizetype next = nextStart(rxData, pos + 1, char(MSG_START));
        drops.add(DropLog::Corrupted, QByteArrayView(rxData).sliced(pos, next - pos));
        pos = next;
    }
    return rxData.mid(pos);
}

void HardwareEvents::emitBootReply(char reply)
{
    switch (reply) {
    case 'E': emit boot_erase_complete(); break;
    case 'b': emit boot_blank_failed(); break;
    case 'B': emit boot_blank_ok(); break;
    case 'A': emit boot_address_ok(); break;
    case 'a': emit boot_address_fail(); break;
    case 'V': emit boot_verify_ok(); break;
    case 'v': emit boot_verify_fail(); break;
    case 'P': emit boot_program_ok(); break;
    case 'p': emit boot_program_fail(); break;
    default:
        LOG_WARNING() << QStringLiteral("Unknown bootloader reply: %1")
                             .arg(QString::fromLatin1(QByteArray(1, reply).toHex()));
        break;
    }
}

const HardwareEvents::DecoderEntry *HardwareEvents::findDecoder(quint8 type)
{
    using H = HardwareEvents;
    static const DecoderEntry table[] = {
        {160, "XML", 0, &H::jsonMessage, true},
        {161, "STATUS_CODE", 1, &H::statusCode},
        {162, "ERROR_CODE", 5, &H::errorCode},
        {164, "HOMING_STATUS", 13, &H::homingMessage},
        {165, "DIAG_WATERMARKS", 60, &H::watermarkMessage},
        {166, "ERROR_BUFFER", 0, &H::errorBuffer, true},
        {176, "STATUS_LITE", 27, &H::statusLiteMessage},
        {177, "OVERRIDES_LITE", 2, &H::overrideMessage},
        {178, "WCS_OFFSETS_LITE", 16, &H::wcsOffsetMessage},
        {179, "DISTANCE_MODE_LITE", 1, &H::distanceModeMessage},
        {180, "PROBE_LITE", 1, &H::probeStateMessage},
        {181, "TOOLSET_LITE", 1, &H::toolsetStateMessage},
        {182, "VOLTAGE_LITE", 8, &H::voltageMessage},
        {183, "PACKET_LOSS_LITE", 1, &H::packetLossMessage},
        {184, "INPUTS_LITE", 1, &H::inputsMessage},
        {185, "TEMPERATURES_LITE", 5, &H::temperaturesMessage},
        {186, "OUTPUTS_LITE", 1, &H::outputsMessage},
        {187, "UNITS_LITE", 1, &H::unitsMessage},
        {188, "HOMED_LITE", 4, &H::homedMessage},
        {190, "MOTOR_ERRORS_LITE", 1, &H::motorErrorsMessage},
        {191, "HOME_SWITCHES", 1, &H::homeSwitchesMessage},
        {192, "TOOL_SELECT", 4, &H::toolSelectMessage},
        {194, "CURRENT_WCS", 1, &H::currentWcsMessage},
        {208, "TOOL_DIAMETER", 4, &H::toolDiameterMessage},
        {209, "TOOL_OFFSET", 4, &H::toolOffsetMessage},
        {210, "SPINDLE_STATE", 1, &H::spindleStateMessage},
        {211, "SPINDLE_CURRENT", 4, &H::spindleCurrentMessage},
        {212, "SPINDLE_TARGET", 2, &H::spindleTargetMessage},
        {213, "STREAM_BUFFER", 2, &H::streamBufferMessage},
        {214, "MOTOR_BUFFER", 2, &H::motorBufferMessage},
        {215, "CURRENT_LINE", 4, &H::currentLineMessage},
        {216, "MPOS_LITE", 16, &H::mposMessage},
        {217, "TOOLSET_RESULT", 4, &H::toolsetResultMessage},
        {218, "SPINDLE_OFFSET", 4, &H::spindleOffsetMessage},
        {219, "DWELL_TIMER", 4, &H::dwellTimerMessage},
        {220, "PAUSE_STARTED", 0, &H::pauseStartedMessage},
        {241, "PROG_STATUS", 7, &H::progStatusMessage},
        {242, "PROG_SCOPE", 1, &H::progScopeMessage, true},
    };
    for (const DecoderEntry &entry : table) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

bool HardwareEvents::lengthPossible(quint8 type, int length)
{
    // Only a length above the layout is judged here: a frame shorter than its layout is
    // complete soon enough and is dropped whole once it is.
    const DecoderEntry *entry = findDecoder(type);
    return !entry || entry->variable || length <= entry->payloadSize + 4;
}

namespace {
constexpr quint8 kIdentityType = 1;
} // namespace

void HardwareEvents::dispatch(quint8 type, QByteArrayView payload)
{
    if (type == kIdentityType) {
        emit board_identity();
        return;
    }
    const DecoderEntry *entry = findDecoder(type);
    if (!entry)
        return; // jog speed index and unknown types carry nothing for the bus
    if (payload.size() < entry->payloadSize) {
        LOG_WARNING() << QStringLiteral("Short %1 message dropped: %2 payload bytes, %3 expected")
                             .arg(QLatin1String(entry->name))
                             .arg(payload.size())
                             .arg(entry->payloadSize);
        return;
    }
    (this->*entry->decode)(payload);
}
