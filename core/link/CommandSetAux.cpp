// On-board file store, programmer fixture and pendant adapter commands.
#include "core/link/CommandPayload.h"
#include "core/link/CommandSet.h"

void CommandSet::fileCount() { sendType(144); }
void CommandSet::fileInfo() { sendType(145); }

void CommandSet::fileTarget(quint32 fileNum)
{
    _transmit(CommandPayload(146).u32(fileNum).data());
}

void CommandSet::fileStartUpload(const QString &fileName)
{
    _transmit(CommandPayload(147).text(fileName).data());
}

// Nothing here remembers an upload in progress, so the caller has to cut the file into pieces and
// keep the order fileStartUpload, filePacket for each piece, fileFinishUpload.
void CommandSet::filePacket(const QByteArray &payload)
{
    _transmit(CommandPayload(148).bytes(payload).data());
}

void CommandSet::fileFinishUpload() { sendType(149); }

void CommandSet::fileDelete(const QString &fileName)
{
    _transmit(CommandPayload(150).text(fileName).data());
}

void CommandSet::fileOpen() { sendType(151); }
void CommandSet::sdStartStreaming() { sendType(152); }

// The fixture's type numbers overlap those of the machine commands: type 7 is progProbe here and
// motorReset elsewhere, type 10 is progScopeCapture here and sysMode elsewhere. The number alone
// does not identify a command; the device on the link decides its meaning.
void CommandSet::progConnectEut(bool connect) { _transmit(CommandPayload(2).flag(connect).data()); }
void CommandSet::progBootloaderSelect(bool select) { _transmit(CommandPayload(3).flag(select).data()); }
void CommandSet::progInputControl(quint8 state) { _transmit(CommandPayload(4).u8(state).data()); }
void CommandSet::progHomeSwitchControl(quint8 state) { _transmit(CommandPayload(5).u8(state).data()); }
void CommandSet::progPowerControl(bool on) { _transmit(CommandPayload(6).flag(on).data()); }
void CommandSet::progProbe(bool on) { _transmit(CommandPayload(7).flag(on).data()); }
void CommandSet::progToolset(bool on) { _transmit(CommandPayload(8).flag(on).data()); }
void CommandSet::progScopeCapture() { sendType(10); }
void CommandSet::progStatusRequest() { sendType(241); }

void CommandSet::prog_serial(const QString &serial_num)
{
    // The fixture keeps 31 characters and a terminator; cut by characters, not bytes.
    QList<uint> chars = serial_num.toUcs4();
    // Each list entry is a whole code point, so a character that QString stores as two units
    // counts once and is not split. An ASCII serial of 40 characters leaves here as 31, or 32
    // bytes with the terminator.
    if (chars.size() > 31)
        chars.resize(31);
    QByteArray text = QString::fromUcs4(reinterpret_cast<const char32_t *>(chars.constData()), chars.size()).toUtf8();
    // Added after the cut so that it is not lost; an empty serial becomes a single zero byte.
    text.append('\0');
    _transmit(CommandPayload(241).bytes(text).data());
}

void CommandSet::progSetSpindleEnable(bool on) { _transmit(CommandPayload(243).flag(on).data()); }
void CommandSet::progSelectEncoder(quint8 encoder_index) { _transmit(CommandPayload(244).u8(encoder_index).data()); }

void CommandSet::jdq4_request_status() { sendType(2); }
