/*
 * Builds the application style sheet and registers the application font. getStyle() joins an
 * orientation line with the style sources, points their resource links to an absolute folder and
 * compiles the whole as one document, so definitions in an earlier source reach the later ones.
 * The font side is separate: install_application_font() applies the family that load_fonts()
 * finds.
 */
#include "ui/kit/Style.h"

#include "core/AppLog.h"
#include "core/ResourcePath.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sass/context.h>

namespace Style {

// The order matters: Sass reads from top to bottom, so a variable or mixin must be defined in an
// earlier source than its use, and of equally specific rules the later one wins.
const QStringList stylesheets = {
    QStringLiteral("style.sass"),           QStringLiteral("style_diagnostics.sass"),
    QStringLiteral("style_statusbar.sass"),  QStringLiteral("style_accessory.sass"),
    QStringLiteral("style_loadfiledialog.sass"), QStringLiteral("style_opmode.sass"),
    QStringLiteral("style_mdiwidget.sass"),  QStringLiteral("style_override.sass"),
    QStringLiteral("style_streaming.sass"),  QStringLiteral("style_sdcard.sass"),
    QStringLiteral("style_keyboard.sass"),   QStringLiteral("style_network.sass"),
    QStringLiteral("style_statuspanel.sass"), QStringLiteral("style_homing.sass"),
    QStringLiteral("style_jogging.sass"),    QStringLiteral("style_settings.sass"),
    QStringLiteral("style_toolbar.sass"),    QStringLiteral("style_slider.sass"),
    QStringLiteral("style_filemanager.sass"), QStringLiteral("style_plot.sass"),
    QStringLiteral("style_motorerror.sass"), QStringLiteral("style_statusminipanel.sass"),
    QStringLiteral("style_fileviewer.sass"), QStringLiteral("style_toolselector.sass"),
    QStringLiteral("style_firmware.sass"),   QStringLiteral("style_messages.sass"),
    QStringLiteral("style_spindle.sass"),    QStringLiteral("style_macro.sass"),
    QStringLiteral("style_menubar.sass"),
};

QString orientation_line(ScreenOrientation orientation)
{
    return orientation == ScreenOrientation::PORTRAIT ? QStringLiteral("$isPortrait: true;\n")
                                                       : QStringLiteral("$isPortrait: false;\n");
}

QString rewrite_resource_urls(const QString &document, const QString &resDir)
{
    QString dir(resDir);
    // A backslash starts an escape in CSS, so Windows separators can't stay in the link.
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString out(document);
    // The opening quote is part of the pattern, which is why unquoted links stay as they are. With
    // the folder /opt/app/res, url('res/a.png') becomes url('/opt/app/res/a.png').
    out.replace(QStringLiteral("url('res/"), QStringLiteral("url('") + dir + QLatin1Char('/'));
    out.replace(QStringLiteral("url(\"res/"), QStringLiteral("url(\"") + dir + QLatin1Char('/'));
    return out;
}

std::optional<QString> compile_scss(const QString &document, QString *error)
{
    // libsass takes ownership of a malloc'd copy of the source.
    const QByteArray utf8 = document.toUtf8();
    // The extra byte is for the closing zero, which QByteArray keeps behind its data and the copy
    // below includes.
    char *source = static_cast<char *>(std::malloc(size_t(utf8.size()) + 1));
    std::memcpy(source, utf8.constData(), size_t(utf8.size()) + 1);
    // No option for the indented syntax is set, so the source is read as SCSS, whatever the file
    // names end in.
    Sass_Data_Context *data = sass_make_data_context(source);
    Sass_Context *ctx = sass_data_context_get_context(data);
    sass_compile_data_context(data);
    std::optional<QString> result;
    if (sass_context_get_error_status(ctx) == 0) {
        const char *css = sass_context_get_output_string(ctx);
        result = QString::fromUtf8(css ? css : "");
    } else if (error) {
        const char *msg = sass_context_get_error_message(ctx);
        *error = QString::fromUtf8(msg ? msg : "unknown error");
    }
    // Frees the source copy, the output and the error text together, so the strings above have to
    // be turned into QStrings before this call.
    sass_delete_data_context(data);
    return result;
}

QString build_document(ScreenOrientation orientation)
{
    QString doc = orientation_line(orientation);
    for (const QString &name : stylesheets) {
        QFile file(resource_path(QStringLiteral("style/") + name));
        if (!file.open(QIODevice::ReadOnly)) {
            LOG_WARNING() << "Style source missing:" << file.fileName();
            continue;
        }
        doc += QString::fromUtf8(file.readAll());
        // Keeps sources apart: without it, a last line that has no line break, such as a //
        // comment, would swallow the first line of the next source.
        doc += QStringLiteral("\n\n");
    }
    return rewrite_resource_urls(doc, QFileInfo(resource_path(QStringLiteral("res"))).absoluteFilePath());
}

} // namespace Style

QString getStyle(ScreenOrientation orientation)
{
    QString error;
    const auto css = Style::compile_scss(Style::build_document(orientation), &error);
    if (!css) {
        LOG_ERROR() << "Style sheet does not compile:" << error;
        return QString();
    }
    return *css;
}

std::optional<QString> load_fonts()
{
    // Holds a success only. Later calls then return the family without registering the font again,
    // while a call after a failure tries the file once more.
    static std::optional<QString> loaded;
    if (loaded)
        return loaded;
    const int id = QFontDatabase::addApplicationFont(resource_path(QStringLiteral("res/Roboto-Regular.ttf")));
    if (id < 0) {
        std::puts("Failed to load font");
        std::fflush(stdout);
        return std::nullopt;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return std::nullopt;
    loaded = families.first();
    return loaded;
}

std::optional<QString> install_application_font()
{
    const auto family = load_fonts();
    if (family)
        QApplication::setFont(QFont(*family));
    return family;
}
