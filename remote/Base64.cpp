/*
 * Decodes base64 in two stages: the length, padding and characters are checked here first, then
 * OpenSSL's block decoder converts whole groups of four. The checks come first because that
 * decoder tolerates white space around the text, which must be refused here.
 */
#include "remote/Base64.h"

#include <array>
#include <openssl/evp.h>

namespace {

constexpr std::array<bool, 256> alphabet()
{
    std::array<bool, 256> in{};
    for (int c = 'A'; c <= 'Z'; ++c)
        in[size_t(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        in[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        in[size_t(c)] = true;
    in[size_t('+')] = true;
    in[size_t('/')] = true;
    return in;
}

constexpr std::array<bool, 256> kAlphabet = alphabet();

} // namespace

std::optional<QByteArray> Base64::decode(const QByteArray &text)
{
    qsizetype size = text.size();
    qsizetype padding = 0;
    // At most two "=" come off, so a third stays in the text and fails the alphabet check below.
    while (size > 0 && padding < 2 && text[size - 1] == '=') {
        --size;
        ++padding;
    }
    // What is left must be the alphabet alone, and the padding (if any) must complete the
    // last group of four.
    if (size % 4 == 1 || (padding && (size + padding) % 4 != 0))
        return std::nullopt;
    const auto *s = reinterpret_cast<const unsigned char *>(text.constData());
    for (qsizetype i = 0; i < size; ++i) {
        if (!kAlphabet[s[i]])
            return std::nullopt;
    }
    if (size == 0)
        return QByteArray();
    const qsizetype tail = size % 4;
    QByteArray padded;
    const unsigned char *in = s;
    qsizetype inSize = size + padding;
    // The block decoder takes only whole groups, so unpadded "QQ" is decoded from a copy reading
    // "QQ==".
    if (tail && !padding) {
        padded = text;
        padded.append(4 - tail, '=');
        in = reinterpret_cast<const unsigned char *>(padded.constData());
        inSize = padded.size();
    }
    // The decoder takes and returns int lengths, so the size is bounded before the cast.
    if (inSize > (qsizetype(1) << 30))
        return std::nullopt;
    QByteArray bytes(inSize / 4 * 3, Qt::Uninitialized);
    // "QQ==" gives n = 3 with a tail of 2, so two bytes are cut and one remains.
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()), in, int(inSize));
    if (n < 0)
        return std::nullopt;
    // The decoder counts the padding as bytes of zero.
    bytes.truncate(qsizetype(n) - (tail ? 4 - tail : 0));
    return bytes;
}
