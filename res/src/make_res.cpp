// Regenerates the binary pictures and clips in res/ from the SVG sources and simple
// drawings: PNG renders of the key icons, the intro animation (plays once) and the
// instruction clips. Build and run by hand (see README in this folder).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Colours shared by the drawings below: the intro uses accent, text and green on black, while the
// clips put accent and text on kBg. In the GIF each one is rounded to the nearest step of its
// colour cube.
const QColor kBg(0x15, 0x18, 0x1d);
const QColor kAccent(0x33, 0x9a, 0xf0);
const QColor kText(0xf1, 0xf3, 0xf5);
const QColor kGreen(0x2f, 0x9e, 0x44);

// Reads the SVG from `dir` and writes the PNG back into the same folder. The drawing is scaled to
// fill the whole square of `side` pixels.
void render_png(const QString &dir, const QString &svg, const QString &png, int side)
{
    QSvgRenderer renderer(dir + "/" + svg);
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the parts the SVG leaves open
    // would show garbage instead of being transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    renderer.render(&p);
    // The painter has to be done with the image before it is saved.
    p.end();
    img.save(dir + "/" + png);
}

// ---- GIF writer: fixed 6x6x6 colour cube, LZW, no loop extension (plays once) ----

struct GifWriter {
    QByteArray out;
    int width, height;

    // GIF stores its 16-bit numbers low byte first: 640 (0x0280) goes out as 80 02.
    void u16(int v) { out.append(char(v & 0xff)); out.append(char((v >> 8) & 0xff)); }

    // Rounds each channel to the nearest of six levels and joins them as base-6 digits, giving 0
    // to 215. kAccent (51, 154, 240) gives levels 1, 3 and 5, so 36 + 18 + 5 = 59, which the table
    // in header() turns back into (51, 153, 255). The two formulas must be changed together.
    static int index_of(QRgb c)
    {
        auto q = [](int v) { return (v * 5 + 127) / 255; };
        return q(qRed(c)) * 36 + q(qGreen(c)) * 6 + q(qBlue(c));
    }

    void header()
    {
        out.append("GIF89a");
        u16(width);
        u16(height);
        out.append(char(0xF7)); // global table, 8 bits, 256 entries
        out.append(char(0));
        out.append(char(0));
        for (int i = 0; i < 256; ++i) {
            int r = 0, g = 0, b = 0;
            // The cube fills 216 entries; the remaining 40 stay black and index_of() never yields
            // them, but the table must have the full 256 that the flags byte announces.
            if (i < 216) {
                r = (i / 36) * 51;
                g = ((i / 6) % 6) * 51;
                b = (i % 6) * 51;
            }
            out.append(char(r));
            out.append(char(g));
            out.append(char(b));
        }
    }

    // Appends one full-canvas picture, shown for `delayCs` hundredths of a second. `img` must be
    // at least width by height, as each pixel of that area is read.
    void frame(const QImage &img, int delayCs)
    {
        out.append(char(0x21));
        out.append(char(0xF9));
        out.append(char(4));
        out.append(char(0x04)); // dispose: leave
        u16(delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        out.append(char(0));
        const int minCode = 8;
        out.append(char(minCode));
        std::vector<uint8_t> pixels;
        pixels.reserve(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(uint8_t(index_of(img.pixel(x, y))));
        lzw(pixels, minCode);
    }

    // Packs the palette indexes into variable-width codes. With minCode 8, code 256 clears the
    // dictionary, 257 ends the data, new strings are numbered from 258 and codes start at 9 bits.
    void lzw(const std::vector<uint8_t> &data, int minCode)
    {
        const int clear = 1 << minCode, eoi = clear + 1;
        QByteArray bytes;
        uint32_t acc = 0;
        int nbits = 0, codeSize = minCode + 1, next = eoi + 1;
        // Codes are packed from the low bit up and may straddle bytes. At most 7 bits stay behind
        // after a call, so a 12-bit code always fits in the 32-bit accumulator.
        auto put = [&](int code) {
            acc |= uint32_t(code) << nbits;
            nbits += codeSize;
            while (nbits >= 8) {
                bytes.append(char(acc & 0xff));
                acc >>= 8;
                nbits -= 8;
            }
        };
        std::unordered_map<uint32_t, int> dict;
        put(clear);
        int prefix = data.empty() ? 0 : data[0];
        for (size_t i = 1; i < data.size(); ++i) {
            // A known string's code plus the next pixel identifies the longer string. Codes stay
            // below 4096, so the key needs at most 20 bits and no two strings share one.
            const uint32_t key = (uint32_t(prefix) << 8) | data[i];
            auto it = dict.find(key);
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            put(prefix);
            if (next < 4096) {
                dict[key] = next++;
                // The decoder learns each string one code later than this side, so the width grows
                // only once code 512 has been given out (next is 513), not when 511 has. Growing
                // one step earlier would garble everything after it.
                if (next > (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            } else {
                // All 4096 codes are used. The clear code still goes out at the old width; only
                // then do both sides start over with an empty dictionary and 9-bit codes.
                put(clear);
                dict.clear();
                codeSize = minCode + 1;
                next = eoi + 1;
            }
            prefix = data[i];
        }
        put(prefix);
        put(eoi);
        if (nbits > 0)
            bytes.append(char(acc & 0xff));
        // Image data travels in blocks of at most 255 bytes, each led by its length: 600 bytes
        // become 255, 255 and 90. The zero byte afterwards ends the list.
        for (int pos = 0; pos < bytes.size(); pos += 255) {
            const int n = std::min<int>(255, int(bytes.size()) - pos);
            out.append(char(n));
            out.append(bytes.mid(pos, n));
        }
        out.append(char(0));
    }
};

// Draws the intro at time `t`, from 0 to 1. The outline is uncovered from left to right and is
// complete at about t = 0.87; the letters start to fill at 0.85 and are solid at 1.
void draw_intro(QImage &img, double t)
{
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = img.width(), h = img.height();
    // A cutter tracing the outline of the name.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(h / 2);
    QPainterPath path;
    path.addText(0, 0, f, QStringLiteral("QMX-X"));
    const QRectF br = path.boundingRect();
    // The text was laid out with its baseline at the origin, so its box starts at an offset of its
    // own; taking off left and top as well centres the visible shape.
    path.translate((w - br.width()) / 2 - br.left(), (h - br.height()) / 2 - br.top());
    p.setPen(QPen(kAccent, 3));
    p.setBrush(Qt::NoBrush);
    p.setClipRect(QRectF(0, 0, w * std::min(1.0, t * 1.15), h));
    p.drawPath(path);
    if (t > 0.85) {
        QColor fill = kText;
        fill.setAlphaF(std::min(1.0, (t - 0.85) / 0.15));
        p.setBrush(fill);
        p.setPen(Qt::NoPen);
        p.drawPath(path);
    }
    // The dot sits right on the edge of the uncovered area, so with the clip still on its right
    // half would be cut away.
    p.setClipping(false);
    const double x = w * std::min(1.0, t * 1.15);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(x, h * 0.85), 8, 8);
}

// ---- clips ----

void draw_clip(QImage &img, const QString &name, double t)
{
    img.fill(kBg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const int s = img.width();
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(s / 12);
    p.setFont(f);
    p.setPen(kText);
    p.drawText(QRect(0, s / 40, s, s / 8), Qt::AlignCenter, name);
    // Table, work piece and a tool moving down and up again.
    p.fillRect(QRectF(s * 0.1, s * 0.82, s * 0.8, s * 0.05), QColor(0x4a, 0x51, 0x5c));
    p.fillRect(QRectF(s * 0.3, s * 0.7, s * 0.4, s * 0.12), QColor(0xa8, 0x6d, 0x00));
    // A smooth swing from 0 at t = 0 to 1 at t = 0.5 and back, so the last frame leads into the
    // first when the clip is repeated.
    const double phase = 0.5 - 0.5 * std::cos(2 * M_PI * t);
    // The tip moves between 0.35 and 0.68 of the side, just short of the work piece's top at 0.7.
    // At 240 pixels that is 84 to 163.2, with the work piece at 168.
    const double tip = s * (0.35 + 0.33 * phase);
    // The height is chosen so that the body ends at tip - 0.10 s, where the bit's upper edge
    // begins; the two move as one.
    p.fillRect(QRectF(s * 0.42, s * 0.18, s * 0.16, tip - s * 0.28), QColor(0xad, 0xb5, 0xbd));
    QPainterPath bit;
    bit.moveTo(s * 0.46, tip - s * 0.10);
    bit.lineTo(s * 0.54, tip - s * 0.10);
    bit.lineTo(s * 0.50, tip);
    bit.closeSubpath();
    p.fillPath(bit, kAccent);
}

// Encodes `frames` pictures from draw_clip() into an MP4 of frames / fps seconds. False when no
// output format is set up, the encoder does not open or the header is not accepted.
bool write_clip(const QString &path, const QString &title, int side, int fps, int frames)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.toLocal8Bit().constData()) < 0)
        return false;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream *stream = avformat_new_stream(fmt, nullptr);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    ctx->width = side;
    ctx->height = side;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->gop_size = fps * 2;
    // MP4 keeps the codec's setup data in the file header rather than in the stream. The encoder
    // must know this before it is opened.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (QString::fromLatin1(codec->name) == QLatin1String("libx264")) {
        av_opt_set(ctx->priv_data, "preset", "veryslow", 0);
        av_opt_set(ctx->priv_data, "crf", "30", 0);
        av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    } else {
        ctx->bit_rate = 150000;
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return false;
    // Copied only after opening, because the encoder fills in its setup data then.
    avcodec_parameters_from_context(stream->codecpar, ctx);
    stream->time_base = ctx->time_base;
    avio_open(&fmt->pb, path.toLocal8Bit().constData(), AVIO_FLAG_WRITE);
    if (avformat_write_header(fmt, nullptr) < 0)
        return false;

    // Same size in and out: only the pixel format changes. BGRA is how Format_ARGB32 lies in
    // memory on a little-endian machine.
    SwsContext *sws = sws_getContext(side, side, AV_PIX_FMT_BGRA, side, side, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    AVFrame *frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = side;
    frame->height = side;
    av_frame_get_buffer(frame, 0);
    AVPacket *pkt = av_packet_alloc();
    QImage img(side, side, QImage::Format_ARGB32);
    // One frame may yield no packet or several, so this takes whatever is ready. Times are
    // converted because writing the header may have changed the stream's time base from the 1/fps
    // asked for.
    auto drain = [&](AVFrame *f) {
        avcodec_send_frame(ctx, f);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            av_packet_rescale_ts(pkt, ctx->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            av_interleaved_write_frame(fmt, pkt);
        }
    };
    for (int i = 0; i < frames; ++i) {
        draw_clip(img, title, double(i) / frames);
        // The encoder may still hold the previous frame's buffer; this gives the frame a buffer of
        // its own before it is overwritten.
        av_frame_make_writable(frame);
        const uint8_t *src[1] = {img.constBits()};
        const int stride[1] = {int(img.bytesPerLine())};
        sws_scale(sws, src, stride, 0, side, frame->data, frame->linesize);
        frame->pts = i;
        drain(frame);
    }
    // A null frame makes the encoder hand over the pictures it still holds back. It must come
    // before the trailer, or the clip would lose its end.
    drain(nullptr);
    av_write_trailer(fmt);
    avio_closep(&fmt->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    sws_freeContext(sws);
    avcodec_free_context(&ctx);
    avformat_free_context(fmt);
    return true;
}

// Makes a title of a clip's name: a space goes before a capital that follows a small letter, and a
// hyphen becomes a space. "ToolSetWizardXY" gives "Tool Set Wizard XY", and "USB-Plug" gives "USB
// Plug" with a single space.
QString spaced(const QString &name)
{
    QString out;
    for (int i = 0; i < name.size(); ++i) {
        if (i > 0 && name[i].isUpper() && name[i - 1].isLower())
            out += QLatin1Char(' ');
        out += name[i] == QLatin1Char('-') ? QLatin1Char(' ') : name[i];
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is made, which picks its platform then; it lets
    // the tool draw text without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    const char *icons[][2] = {{"check.svg", "check.png"},       {"cancel.svg", "cancel.png"},
                              {"backspace.svg", "backspace.png"}, {"shift.svg", "shift.png"},
                              {"arrow_d.svg", "arrow_d.png"},   {"arrow_r.svg", "arrow_r.png"},
                              {"checked.svg", "checked.png"},   {"check_empty.svg", "check_empty.png"}};
    for (auto &icon : icons)
        render_png(dir, QString::fromLatin1(icon[0]), QString::fromLatin1(icon[1]), 96);

    GifWriter gif{QByteArray(), 640, 220};
    gif.header();
    QImage frame(gif.width, gif.height, QImage::Format_ARGB32);
    const int frames = 36;
    for (int i = 0; i < frames; ++i) {
        // Dividing by frames - 1 makes the last picture land exactly on t = 1, with the letters
        // solid. The clips divide by the frame count instead, since they return to their start.
        draw_intro(frame, double(i) / (frames - 1));
        // 35 pictures of 0.05 s and a last one held for 0.6 s: 2.35 s in all.
        gif.frame(frame, i == frames - 1 ? 60 : 5);
    }
    gif.out.append(char(0x3B));
    QFile out(dir + "/Intro.gif");
    out.open(QIODevice::WriteOnly);
    out.write(gif.out);
    out.close();

    const char *clips[] = {"EasyAtcFindCollet", "EasyAtcFlush", "EasyAtcIntro", "EasyAtcLocator", "EasyAtcPocket",
                           "EasyAtcRemove", "ManualToolRemove", "ProbeSetup", "ProbeTest", "ProbeX", "ProbeY",
                           "ProbeZ", "ProbeZOnly", "ProbeZOnlySetup", "ProbeZOnlyTest", "RotaryProbeSetup",
                           "RotaryProbeTest", "RotaryProbeX", "RotaryProbeY", "RotaryProbeZ", "SafeZ", "SpindleOff",
                           "SpindleOn", "ToolChange", "ToolSet", "ToolSetWizardCenter", "ToolSetWizardIntro",
                           "ToolSetWizardXY", "ToolSetWizardZ", "USB-Plug"};
    for (const char *clip : clips) {
        const QString name = QString::fromLatin1(clip);
        // A clip that fails is named on stderr and the rest are still made.
        if (!write_clip(dir + "/" + name + ".mp4", spaced(name), 240, 12, 36))
            std::fprintf(stderr, "failed: %s\n", clip);
    }
    return 0;
}
