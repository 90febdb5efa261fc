#include "ui/procedures/ToolCard.h"

#include "core/AppLog.h"
#include "core/tools/ToolLibrary.h"
#include "core/tools/ToolPicture.h"
#include "ui/kit/PictureCache.h"

#include <QLabel>
#include <QVBoxLayout>

ToolCard::ToolCard(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    m_number = new QLabel(QStringLiteral("T?"), this);
    m_number->setObjectName(QStringLiteral("MessageTitle"));
    m_number->setAlignment(Qt::AlignCenter);
    m_description = new QLabel(QStringLiteral("Description"), this);
    m_description->setObjectName(QStringLiteral("MessageText"));
    m_description->setAlignment(Qt::AlignCenter);
    // The description is typed by whoever edits the table (also remotely): never markup.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    layout->addWidget(m_picture, 5, Qt::AlignCenter);
    layout->addWidget(m_number, 1, Qt::AlignCenter);
    layout->addWidget(m_description, 1);
    // The cache serves the whole program, so the signal also reports files this card did not ask
    // for. Comparing with m_wanted drops those, and also a late decode for a tool shown earlier.
    // With `this` as context the connection ends with the card.
    connect(PictureCache::instance(), &PictureCache::ready, this, [this](const QString &path) {
        if (!m_wanted.isEmpty() && path == m_wanted)
            showPicture();
    });
}

QString ToolCard::default_picture() { return ToolPicture::default_picture(); }

QString ToolCard::picture_path(const QString &image_path, const QString &images_dir)
{
    QString why;
    // A refusal is known only by the text left in `why`; the returned path is used either way.
    const QString path = ToolPicture::picture_path(image_path, images_dir, &why);
    if (!why.isEmpty())
        LOG_WARNING() << "Tool picture \"" << image_path << "\" refused (" << why << "); default shown";
    return path;
}

void ToolCard::show_tool(int tool_number)
{
    ToolLibrary library;
    QString error;
    // Shown while the machine may move: never waits for another thread's save.
    if (!library.load_without_waiting(&error))
        LOG_WARNING() << "Tool table not read: " << error;
    // A failed load is only logged and the lookup still runs. No entry gives the default picture
    // and "Unknown Tool", while the number asked for is still shown.
    const std::optional<ToolEntry> entry = library.get_tool(tool_number);
    const QString file = entry ? picture_path(entry->image_path, library.get_images_dir()) : default_picture();
    const QString description = entry ? entry->description : QStringLiteral("Unknown Tool");

    // Set before the call, since showPicture() takes the file from m_wanted.
    m_wanted = file;
    showPicture();
    m_number->setText(QStringLiteral("T%1").arg(tool_number));
    m_description->setText(description);
}

void ToolCard::showPicture()
{
    // Decoded in the background: the picture follows when it is ready.
    const PictureCache::Picture picture = PictureCache::instance()->picture(m_wanted, kSide);
    if (picture.state == PictureCache::State::Ready) {
        m_picture->setPixmap(picture.pixmap);
        m_drawn = m_wanted;
    } else if (m_drawn != m_wanted) {
        // Never another tool's picture meanwhile; the square keeps the page still.
        QPixmap blank(kSide, kSide);
        blank.fill(Qt::transparent);
        // Only a pending decode gets the 150 x 150 blank; in the remaining case the label is
        // emptied.
        m_picture->setPixmap(picture.state == PictureCache::State::Decoding ? blank : QPixmap());
        // Nothing is drawn now, so drawnPicture() must not go on naming the former file.
        m_drawn.clear();
    }
}
