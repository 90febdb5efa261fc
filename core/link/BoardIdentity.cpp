#include "core/link/BoardIdentity.h"

#include "core/link/BootloaderProtocol.h"

namespace {
QByteArray bytesOf(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool isProperPrefixOf(const QByteArray &part, std::string_view whole)
{
    return part.size() < qsizetype(whole.size()) && bytesOf(whole).startsWith(part);
}

std::array<int, 3> versionBytes(const QByteArray &a)
{
    return {quint8(a[4]), quint8(a[5]), quint8(a[6])};
}

BoardIdentity classifyAnswer(const QByteArray &a, bool atDeadline)
{
    using bootproto::kIdentFrameLength;
    BoardIdentity id;
    const auto settle = [&](IdentityKind kind) {
        id.kind = kind;
        return id;
    };
    // Too little or a text still arriving: wait for more, or give up at the deadline.
    const auto undecided = [&] {
        if (!atDeadline)
            return settle(IdentityKind::Partial);
        if (a.isEmpty())
            return settle(IdentityKind::NoResponse);
        return settle(a.size() < kIdentFrameLength ? IdentityKind::TooShort : IdentityKind::Unknown);
    };

    if (a.isEmpty())
        return undecided();
    if (a == bytesOf(bootproto::kBootloaderIdent))
        return settle(IdentityKind::Bootloader);
    if (a.startsWith(bytesOf(bootproto::kTextFirmwarePrefix))) {
        // The text ends with its line; at the deadline what came is taken as it is.
        if (!a.contains('\n') && !atDeadline)
            return settle(IdentityKind::Partial);
        id.version = versionBytes(a);
        return settle(IdentityKind::TextFirmware);
    }
    if (a.size() < kIdentFrameLength || isProperPrefixOf(a, bootproto::kBootloaderIdent)
        || isProperPrefixOf(a, bootproto::kTextFirmwarePrefix))
        return undecided();

    if (quint8(a[0]) == 0x01 && quint8(a[2]) == bootproto::kIdentType) {
        const QByteArray name = a.mid(3, 5);
        const bool programmer = name == bytesOf(bootproto::kProgrammerName);
        if (programmer || name == bytesOf(bootproto::kAdapterName)) {
            if (a.size() < quint8(a[1]) && !atDeadline)
                return settle(IdentityKind::Partial);
            return settle(programmer ? IdentityKind::Programmer : IdentityKind::Adapter);
        }
        const int hardware = quint8(a[3]);
        if (quint8(a[1]) == kIdentFrameLength && quint8(a[kIdentFrameLength - 1]) == 0xFF
            && (hardware == 0 || hardware == 1)) {
            id.hardware = hardware;
            id.version = versionBytes(a);
            id.modelAnnounced = id.version[0] == 0 || id.version[0] == 1;
            return settle(IdentityKind::Board);
        }
    }
    return settle(IdentityKind::Unknown);
}
} // namespace

BoardIdentity classifyIdentity(const QByteArray &answer, bool atDeadline)
{
    // A board that runs (a turning spindle's speed every 100 ms, status reports) may send
    // reports before its answer: whole frames of any other type than the identity's are
    // no answer, whatever their number, and are passed over.
    qsizetype at = 0;
    while (answer.size() - at >= 3 && quint8(answer[at]) == 0x01 && quint8(answer[at + 2]) != bootproto::kIdentType) {
        const int length = quint8(answer[at + 1]);
        if (length < 4)
            break;
        if (answer.size() - at < length) {
            // A report still arriving: its end decides.
            if (!atDeadline) {
                BoardIdentity id;
                id.kind = IdentityKind::Partial;
                return id;
            }
            break;
        }
        if (quint8(answer[at + length - 1]) != 0xFF)
            break;
        at += length;
    }
    return classifyAnswer(at == 0 ? answer : answer.mid(at), atDeadline);
}
