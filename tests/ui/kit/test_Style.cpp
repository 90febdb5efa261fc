/*
 * Checks the path from SCSS sources to a style sheet that Qt accepts: the list of sources, the
 * document built from them behind an orientation variable, the rewriting of resource URLs, the
 * libsass compile and finally Qt's own parser. The early tests take single stages with small
 * inputs, while the later ones run the whole result through getStyle() for both orientations. Font
 * loading is covered too. The tests share one QApplication, so those that change its font, its
 * style sheet or the Qt message handler must undo that before they end.
 */
#include "core/ResourcePath.h"
#include "ui/kit/Style.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Widget object names that need an id rule in the compiled sheet of both orientations. The list's
// length is asserted in the test that walks it, so a name added or dropped here means changing
// that number as well.
const QStringList kObjectNames = {
    "AccessoryStatusLabel", "AccessoryTitle", "ConfirmSliderGreen", "ConfirmSliderRed", "ConnectTitle", "Firmware",
    "FirmwareTitle", "Diagnostics", "HardwareOK", "HardwareText", "HardwareTimeZone", "HardwareWarning", "StreamText",
    "DirManager", "FileDialog", "FileManager", "FileViewer", "LoadFileButton", "LoadFileLabel",
    "LoadFileProgressBar", "Homing", "HomingAbortButtonRed", "HomingStatusGreen", "HomingStatusRed",
    "HomingStatusYellow", "JogButton", "JogButtonDisabled", "JogButtonOrigin", "JogButtonOriginDisabled",
    "JogButtonSelected", "JogLabel", "JogLabelSmall", "JogText", "KeyboardButton", "KeyboardButtonDisabled",
    "KeyboardButtonGreen", "KeyboardButtonRed", "KeyboardLineEdit", "KeyboardSpaceButton", "KeyboardTitle",
    "KeyPadTitle", "KeypadButton", "KeypadButtonDisabled", "KeypadButtonGreen", "KeypadButtonRed", "KeypadLineEdit",
    "Macro", "MDI", "MdiLabel", "MdiLineEdit", "MdiTitle", "MdiWidget", "MenuBar", "MessageButton",
    "MessageConnectDisabled", "MessageConnectGreen", "MessageConnectRed", "MessageLCD", "MessageReadout",
    "MessageText", "MessageTitle", "MessageWarmup", "MessageWarmupDisabled", "MotorError", "MotorErrorHeader",
    "MotorErrorHeaderOK", "Network", "NetworkDisabled", "NetworkOK", "NetworkWarning", "OverrideButton",
    "OverrideLabel", "OverrideReadout", "PlotButtonSelected", "PlotMenu", "PlotMenuButton", "PlotViewButton",
    "Settings", "SettingsDanger", "SettingsDisabled", "SettingsModified", "SettingsSub", "Sidebar", "ToolbarButton",
    "ToolbarButtonDanger", "ToolbarButtonDisabled", "ToolbarButtonGreen", "ToolbarButtonWarning", "ToolbarMenu",
    "ToolbarMenuButton", "ToolbarSubMenuButton", "ToolbarSubMenuButtonGreen", "SpindleButton", "SpindleSubtitle",
    "SpindleTitle", "Torque", "StatusBusy", "StatusButton", "StatusButtonDisabled", "StatusButtonOK",
    "StatusButtonWarning", "StatusError", "StatusFlashPrimary", "StatusFlashSecondary", "StatusLabel",
    "StatusMiniLabel", "StatusMiniNumericReadout", "StatusMiniNumericReadoutWarning", "StatusMiniReadout",
    "StatusNumericReadout", "StatusNumericReadoutOK", "StatusNumericReadoutWarning", "StatusReadout", "StatusReady",
    "StatusBar", "StatusBarMenuButton", "StatusBarOK", "StatusBarOK1", "StatusBarOK2", "StatusBarReadout",
    "StatusBarReadoutButton", "StatusBarToolReadout", "StatusBarWarning", "StatusbarMenu", "StreamingButton",
    "StreamingButtonActive", "StreamingButtonDisabled", "StreamingLabel", "StreamingProgress", "ToolSelect",
    "ToolSelectHighlight", "ToolSelectStandard",
};

} // namespace

TEST(Style, SourcesAreTheTwentyNineInOrder)
{
    // Fatal on a mismatch, because first() and last() below must not be called on an empty list.
    ASSERT_EQ(Style::stylesheets.size(), 29);
    EXPECT_EQ(Style::stylesheets.first(), "style.sass");
    EXPECT_EQ(Style::stylesheets.last(), "style_menubar.sass");
    for (const QString &name : Style::stylesheets)
        EXPECT_TRUE(QFileInfo::exists(resource_path("style/" + name))) << name.toStdString();
}

TEST(Style, DocumentStartsWithTheOrientationLine)
{
    // The variable has to come first: Sass reads top to bottom, and a source that used $isPortrait
    // before its definition would not compile.
    EXPECT_TRUE(Style::build_document(ScreenOrientation::PORTRAIT).startsWith("$isPortrait: true;\n"));
    EXPECT_TRUE(Style::build_document(ScreenOrientation::LANDSCAPE).startsWith("$isPortrait: false;\n"));
}

TEST(Style, BothOrientationsCompileWithAbsoluteExistingUrlsAndEveryName)
{
    ASSERT_EQ(kObjectNames.size(), 132);
    const QString portrait = getStyle();
    const QString landscape = getStyle(ScreenOrientation::LANDSCAPE);
    // Stops here on an empty sheet, which would otherwise fail once for every name in the loop
    // below.
    ASSERT_FALSE(portrait.isEmpty());
    ASSERT_FALSE(landscape.isEmpty());
    EXPECT_EQ(portrait, getStyle(ScreenOrientation::PORTRAIT)); // no argument means portrait
    EXPECT_NE(portrait, landscape);                             // sizes follow the orientation

    for (const QString &css : {portrait, landscape}) {
        for (const QString &name : kObjectNames) {
            // The lookahead demands that the name ends there. Without it "#StatusBarOK1" would
            // pass for a missing "#StatusBarOK", and "#JogButtonSelected" for "#JogButton".
            const QRegularExpression rule("#" + name + "(?![A-Za-z0-9_])");
            EXPECT_TRUE(css.contains(rule)) << "no rule for #" << name.toStdString();
        }
        EXPECT_FALSE(css.contains("res/'")) << "unrewritten url";
        // Accepts single, double or no quotes and captures the bare path, so
        // url("C:/qmx/res/check.svg") yields C:/qmx/res/check.svg. The capture stops at a quote or
        // a closing bracket, so a path containing either would be cut short.
        const QRegularExpression url(R"(url\(\s*['"]?([^'")]+)['"]?\s*\))");
        int urls = 0;
        for (auto it = url.globalMatch(css); it.hasNext();) {
            const QString path = it.next().captured(1);
            ++urls;
            EXPECT_TRUE(QFileInfo(path).isAbsolute()) << path.toStdString();
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
        // A sheet without any URL would skip the loop and pass its checks unseen.
        EXPECT_GT(urls, 0);
    }
}

TEST(Style, UrlRewriteTakesOnlyQuotedResPaths)
{
    const QString doc = "a { image: url('res/check.svg'); }\n"
                        "b { image: url(\"res/check.svg\"); }\n"
                        "c { image: url(res/check.svg); }\n"
                        "d { image: url('other/res/check.svg'); }\n";
    // The root is given with backslashes on purpose. In CSS a backslash starts an escape, so the
    // result must carry forward slashes: C:\qmx\res becomes C:/qmx/res.
    const QString out = Style::rewrite_resource_urls(doc, "C:\\qmx\\res");
    EXPECT_TRUE(out.contains("url('C:/qmx/res/check.svg')"));
    EXPECT_TRUE(out.contains("url(\"C:/qmx/res/check.svg\")"));
    // Left alone because no quote precedes res/; in the next case the quote is followed by other/,
    // so that path is not a match either.
    EXPECT_TRUE(out.contains("url(res/check.svg)"));
    EXPECT_TRUE(out.contains("url('other/res/check.svg')"));
    EXPECT_FALSE(out.contains('\\'));

    // Through libsass the rewritten URL survives as written.
    const auto css = Style::compile_scss("$isPortrait: true;\n" + out);
    // Must be fatal, since dereferencing an empty optional below is undefined behaviour.
    ASSERT_TRUE(css.has_value());
    EXPECT_TRUE(css->contains("C:/qmx/res/check.svg"));
}

TEST(Style, CompileErrorIsReportedNotCrashed)
{
    QString error;
    // Failure shows in two ways: no value is returned, and the text goes to the optional second
    // argument.
    EXPECT_FALSE(Style::compile_scss("a { color: $undefined; }", &error).has_value());
    EXPECT_FALSE(error.isEmpty());
    // Qt's negated pseudo-states are not SCSS: the shipped sources must not use them.
    EXPECT_FALSE(Style::build_document(ScreenOrientation::PORTRAIT).contains(":!"));
}

TEST(Style, FontRegistersAndNamesItsFamily)
{
    const auto family = load_fonts();
    ASSERT_TRUE(family.has_value());
    EXPECT_FALSE(family->isEmpty());
    // Loaded once however often asked.
    EXPECT_EQ(load_fonts(), family);

    // Made the application font, it is the font of a widget built afterwards.
    const QFont before = QApplication::font();
    EXPECT_EQ(install_application_font(), family);
    QLabel label(QStringLiteral("Dist:"));
    // QFontInfo tells which font was really resolved; label.font().family() would merely echo the
    // requested name, even if Qt had substituted another.
    EXPECT_EQ(QFontInfo(label.font()).family(), *family);
    // The application font is process-wide and would carry over into later tests.
    QApplication::setFont(before);
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so the messages are
// gathered in a global.
QStringList g_warnings;
void capture(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << msg;
}
} // namespace

TEST(Style, QtParsesTheCompiledSheet)
{
    for (auto orientation : {ScreenOrientation::PORTRAIT, ScreenOrientation::LANDSCAPE}) {
        // Keeps messages from the portrait pass out of the landscape result.
        g_warnings.clear();
        const auto previous = qInstallMessageHandler(capture);
        qApp->setStyleSheet(getStyle(orientation));
        QPushButton button("OK");
        button.setObjectName("JogButton");
        // Applies the sheet to the button without showing it, so that its rules are resolved while
        // the handler is still listening.
        button.ensurePolished();
        // Both the handler and the sheet are put back before the expectations run, so a failed
        // check cannot leave them installed.
        qInstallMessageHandler(previous);
        qApp->setStyleSheet(QString());
        for (const QString &w : g_warnings)
            EXPECT_FALSE(w.contains("parse", Qt::CaseInsensitive)) << w.toStdString();
    }
}
