#pragma once
#include "core/MessageTypes.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace Style {

// The style sources in the folder "style", in the order they are joined and compiled.
extern const QStringList stylesheets;

// The first line of the joined document, choosing sizes for the orientation.
QString orientation_line(ScreenOrientation orientation);

// Rewrites quoted url('res/...') and url("res/...") to the absolute resource folder
// `resDir` (backslashes turned into forward slashes); other forms are left alone.
QString rewrite_resource_urls(const QString &document, const QString &resDir);

// Compiles one SCSS document with libsass. On a compile error returns nothing and, when
// `error` is given, puts libsass's message there.
std::optional<QString> compile_scss(const QString &document, QString *error = nullptr);

// The joined, rewritten document before compiling (for getStyle and its tests).
QString build_document(ScreenOrientation orientation);

} // namespace Style

// The application style sheet for the orientation of this run. An unreadable source is
// skipped with a warning; a compile error is logged and gives an empty sheet (Qt's
// default look) rather than a half-styled program.
QString getStyle(ScreenOrientation orientation = ScreenOrientation::PORTRAIT);

// The smallest side of anything pressed with a finger: 64 px on the portrait touch
// panel, 44 px in landscape (the style's touch size).
constexpr int touch_floor(ScreenOrientation orientation)
{
    return orientation == ScreenOrientation::PORTRAIT ? 64 : 44;
}

// The style's small text, in pixels: the least a caption or heading is drawn at.
constexpr int small_text(ScreenOrientation orientation)
{
    return orientation == ScreenOrientation::PORTRAIT ? 20 : 15;
}

// The style's normal text, in pixels: a button's text.
constexpr int normal_text(ScreenOrientation orientation)
{
    return orientation == ScreenOrientation::PORTRAIT ? 26 : 18;
}

// The style's frame width of a read-out, in pixels.
constexpr int frame_width(ScreenOrientation orientation)
{
    return orientation == ScreenOrientation::PORTRAIT ? 3 : 2;
}

// Registers "res/Roboto-Regular.ttf" (once per run); returns its first family, or nothing.
std::optional<QString> load_fonts();

// Loads the fonts and makes their family the application font. The start-up calls it
// before it builds any widget, so every widget starts from that font.
std::optional<QString> install_application_font();
