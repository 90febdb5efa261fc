#include "ui/procedures/ToolCard.h"

#include "core/AppLog.h"
#include "core/ResourcePath.h"
#include "core/tools/ToolLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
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
}

QString ToolCard::default_picture() { return resource_path(QStringLiteral("res/default_endmill.png")); }

QString ToolCard::picture_path(const QString &image_path, const QString &images_dir)
{
    if (image_path.isEmpty())
        return default_picture();
    const QString folder = QFileInfo(images_dir).canonicalFilePath();
    if (folder.isEmpty())
        return default_picture();
    const QString candidate = QFileInfo(image_path).isAbsolute() ? image_path : QDir(folder).filePath(image_path);
    const QFileInfo resolved(QFileInfo(candidate).canonicalFilePath());
    const QString canonical = resolved.filePath();
    if (canonical.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/')) || !resolved.isFile()) {
        LOG_WARNING() << "Tool picture \"" << image_path << "\" is not a file of the tools folder; default shown";
        return default_picture();
    }
    return canonical;
}

void ToolCard::show_tool(int tool_number)
{
    ToolLibrary library;
    QString error;
    if (!library.load_library(&error))
        LOG_WARNING() << "Tool table not read: " << error;
    const std::optional<ToolEntry> entry = library.get_tool(tool_number);
    const QString file = entry ? picture_path(entry->image_path, library.get_images_dir()) : default_picture();
    const QString description = entry ? entry->description : QStringLiteral("Unknown Tool");

    QPixmap pixmap;
    if (pixmap.load(file)) {
        m_picture->setPixmap(pixmap.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_shown = file;
    }
    m_number->setText(QStringLiteral("T%1").arg(tool_number));
    m_description->setText(description);
}
