#pragma once
#include <QByteArray>
#include <array>

// What answered an identity request.
enum class IdentityKind {
    Partial,      // more bytes may still complete an answer
    NoResponse,   // nothing arrived
    TooShort,     // fewer than 8 bytes by the deadline
    Unknown,      // no answer we know
    Bootloader,   // the board's bootloader
    TextFirmware, // the board's older text firmware
    Board,        // the board's current firmware
    Programmer,   // the programming fixture
    Adapter,      // the JDQ-4 pendant adapter
};

struct BoardIdentity {
    IdentityKind kind = IdentityKind::NoResponse;
    // Hardware byte of a board's frame: 0 QMX-1, 1 QMX-2.
    int hardware = 0;
    // Bytes 4 to 6 of the answer: a board's firmware version; for the text firmware
    // whatever three bytes follow its fourth character.
    std::array<int, 3> version{0, 0, 0};
    // The board names its model only when the major version byte is 0 or 1.
    bool modelAnnounced = false;

    int model() const { return hardware + 1; }
    // The answer came from the board itself (either firmware), not from a look-alike.
    bool isFirmware() const { return kind == IdentityKind::Board || kind == IdentityKind::TextFirmware; }
};

// Classifies the bytes received since an identity request. Before the deadline an answer
// that further bytes could still complete or settle is Partial; at the deadline nothing is.
// Only a complete frame of type 1 and length 8 that ends in 0xFF and carries hardware
// byte 0 or 1 is a board; texts count only from their first byte.
BoardIdentity classifyIdentity(const QByteArray &answer, bool atDeadline);
