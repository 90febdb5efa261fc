/*
 * Builds the dialog at once with a placeholder, then fills it when the address lookup answers. The
 * lookup hands its list to showAddresses, which draws the first code and fills the combo box; from
 * then on a change of selection rebuilds the URL and redraws. Both paths end in updateQrCode,
 * which renders through qrImage. Blurring is paired between showEvent and done by one flag.
 */
#include "ui/system/RemoteDialog.h"

#include "ui/kit/Blur.h"
#include "ui/kit/ModalFlags.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/system/SystemCommand.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <qrencode.h>

namespace {

QString addressUrl(const QString &address)
{
    return QStringLiteral("http://%1:%2").arg(address.isEmpty() ? QStringLiteral("null") : address).arg(RemoteDialog::kWebPort);
}

ResizableLabel *centredLabel(const QString &text, const QString &name, QWidget *parent, int margin = 0)
{
    auto *label = new ResizableLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setMaxFontSize(RemoteDialog::kMaxFontSize);
    // As contents margins, so the fitted font leaves the room free.
    if (margin)
        label->setContentsMargins(margin, margin, margin, margin);
    return label;
}

} // namespace

RemoteDialog::RemoteDialog(QWidget *parent)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    make_kit_modal(this);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no primary screen the size is worked out for 1024x600, which gives 614x600.
    setFixedSize(dialogSize(screen ? screen->availableGeometry().size() : QSize(1024, 600)));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(centredLabel(QStringLiteral("Scan QR to connect to remote interface."), QStringLiteral("MdiTitle"), this), 1);

    qr_label = new QLabel(this);
    qr_label->setAlignment(Qt::AlignCenter);
    qr_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The picture keeps its own size; a label too small for it must not grow the dialog.
    qr_label->setMinimumSize(1, 1);
    layout->addWidget(qr_label, 8);

    layout->addWidget(centredLabel(QStringLiteral("Select IP address for QR code:"), QStringLiteral("MdiLabel"), this, 10), 1);

    auto *row = new QHBoxLayout;
    row->addWidget(centredLabel(QStringLiteral("IP Address:"), QStringLiteral("MdiLabel"), this, 10), 2);
    ip_combo = new ResizableComboBox(this);
    ip_combo->setObjectName(QStringLiteral("Settings"));
    ip_combo->setMaxFontSize(kMaxFontSize);
    ip_combo->setMinimumHeight(80);
    row->addWidget(ip_combo, 4);
    layout->addLayout(row, 1);

    auto *close = new ResizablePushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("JogButton"));
    close->setMaxFontSize(kMaxFontSize);
    close->setMinimumHeight(60);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 1);

    // Until the address is known the code's place says so, and there is nothing to pick.
    m_lookingUp = true;
    // This state must be set before the lookup starts: outside Linux the answer arrives inside the
    // call below, and showAddresses has to have the last word.
    qr_label->setText(QStringLiteral("Looking up the address..."));
    ip_combo->setEnabled(false);
    get_ip_address([this](const QStringList &addresses) { showAddresses(addresses); });
}

RemoteDialog::~RemoteDialog()
{
    // Closed before the address came: its tool ends here, without reaching the dialog.
    SystemCommand::stop(m_lookup);
}

void RemoteDialog::showAddresses(const QStringList &addresses)
{
    m_lookingUp = false;
    m_addresses = addresses;
    // value(0) is an empty string for an empty list, where indexing would be out of range.
    updateQrCode(addressUrl(m_addresses.value(0)));
    ip_combo->addItems(m_addresses);
    ip_combo->setEnabled(true);
    // Connected once filled, so filling it draws no second code.
    connect(ip_combo, &QComboBox::currentTextChanged, this, &RemoteDialog::selectIpAddress);
}

// For 1920x1080 the width 1152 is cut to 1080 and the height stays 648; for 1024x600 the height
// 360 is raised to 600, the full height of that area.
QSize RemoteDialog::dialogSize(const QSize &available)
{
    const int width = std::min(int(available.width() * 0.6), 1080);
    const int height = std::clamp(int(available.height() * 0.6), 600, 720);
    return {width, height};
}

// The parameter `done` hides the dialog's own done(int) here, so calling it delivers the addresses
// and does not close the dialog.
void RemoteDialog::get_ip_address(std::function<void(const QStringList &)> done)
{
#ifdef Q_OS_LINUX
    // A repeated call drops the lookup still under way, so m_lookup tracks one tool at a time.
    SystemCommand::stop(m_lookup);
    m_lookup = SystemCommand::start(this, QStringLiteral("hostname"), {QStringLiteral("-I")},
                                    [this, done](const SystemCommandResult &host) {
                                        m_lookup.clear();
                                        const QStringList words = host.text().split(
                                            QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
                                        // mid(0, 1) keeps the first word and gives an empty list
                                        // when nothing was printed.
                                        done(words.mid(0, 1));
                                    });
#else
    QStringList addresses;
    const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
    for (const QHostAddress &a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            addresses << a.toString();
    }
    std::printf("%s\n", qPrintable(addresses.join(QStringLiteral(", "))));
    std::fflush(stdout);
    // Called before this function returns, unlike the Linux branch.
    done(addresses);
#endif
}

QImage RemoteDialog::qrImage(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library choose the smallest symbol that fits; a null result covers empty
    // text as well as text that is too long.
    QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return {};
    const int modules = code->width;
    // The quiet zone counts on both sides: 21 modules give (21 + 8) * 8 = 232 pixels.
    const int side = (modules + 2 * kQuietModules) * kModulePixels;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of a module's byte tells black from white; the others describe
            // its role in the symbol.
            if (!(code->data[y * modules + x] & 1))
                continue;
            const int px = (x + kQuietModules) * kModulePixels;
            const int py = (y + kQuietModules) * kModulePixels;
            for (int dy = 0; dy < kModulePixels; ++dy) {
                // Format_RGB32 stores each pixel in 32 bits, so a scan line can be written as QRgb
                // values.
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(py + dy));
                std::fill(line + px, line + px + kModulePixels, qRgb(0, 0, 0));
            }
        }
    }
    // The symbol belongs to the caller and is released once its modules are painted.
    QRcode_free(code);
    return image;
}

void RemoteDialog::selectIpAddress()
{
    updateQrCode(addressUrl(ip_combo->currentText()));
}

void RemoteDialog::updateQrCode(const QString &text)
{
    m_qrText = text;
    // Setting the pixmap also replaces the placeholder text in the label.
    qr_label->setPixmap(QPixmap::fromImage(qrImage(text)));
}

void RemoteDialog::showEvent(QShowEvent *event)
{
    // A dialog can be shown more than once before it is closed; the flag keeps the blur to a
    // single call.
    if (!m_blurred) {
        _enableBlur();
        m_blurred = true;
    }
    QDialog::showEvent(event);
}

// Accepting and rejecting both pass through here, so the blur is lifted however the operator
// closes the dialog, and only if it was applied.
void RemoteDialog::done(int result)
{
    if (m_blurred) {
        _disableBlur();
        m_blurred = false;
    }
    QDialog::done(result);
}
