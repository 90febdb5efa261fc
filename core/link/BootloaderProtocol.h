#pragma once
// Bytes both ends of the link agree on when a device is identified and a board is sent
// to its bootloader. Shared by the program and qmx-board-sim, which plays the board's
// firmware, its bootloader and the look-alike devices; plain C++ so either can use it.
#include <cstdint>
#include <string_view>

namespace bootproto {

// USB ids of the board; the pendant adapter and the programming fixture carry the same.
inline constexpr uint16_t kUsbVendorId = 0x0483;
inline constexpr uint16_t kUsbProductId = 0x5740;

// Unframed identity request, answered by the bootloader and by the older text firmware.
inline constexpr std::string_view kTextIdentRequest = "$I\n";
// The bootloader's whole answer.
inline constexpr std::string_view kBootloaderIdent = "QMX1BOOT\n";
// How the older text firmware's answer begins.
inline constexpr std::string_view kTextFirmwarePrefix = "!I:Quillon Dravenhex";

// Framed identity: request type, answer type and the board's answer length.
inline constexpr uint8_t kIdentType = 1;
inline constexpr int kIdentFrameLength = 8;
// Bytes 3 to 7 of the identity frame of the programming fixture and of the pendant adapter.
inline constexpr std::string_view kProgrammerName = "RADA2";
inline constexpr std::string_view kAdapterName = "JDQ-4";

// Restart into the bootloader. The older text firmware reads the line; the current
// firmware restarts only on the exact word, sent as the payload of a kJumpType frame.
inline constexpr std::string_view kJumpLine = "$$BOOTLOADER\n";
inline constexpr uint8_t kJumpType = 240;
inline constexpr std::string_view kJumpWord = "QMXBOOTJUMP";

static_assert(kJumpLine.size() == 13 && kJumpLine.back() == '\n');
static_assert(kJumpWord.size() == 11);

} // namespace bootproto
