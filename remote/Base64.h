#pragma once
#include <QByteArray>
#include <optional>

// Strict base64 as clients send it (the standard alphabet, "=" padding only at the end,
// no white space; unpadded text is taken as if padded): none for anything else. A fast
// decoder, as upload pieces and tool pictures are decoded on the remote server's thread.
namespace Base64 {
std::optional<QByteArray> decode(const QByteArray &text);
}
