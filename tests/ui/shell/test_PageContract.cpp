// Whatever the page factory builds (a stand-in today, the real page once it lands) must
// offer the members the shell reaches by name.
#include "ShellTestSupport.h"

#include "core/ControllerModel.h"
#include "core/MessageArgs.h"
#include "ui/shell/PageContract.h"
#include "ui/shell/PageFactory.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Builds pages through PageFactory and asks PageContract which of the members reached by name they
// lack; an empty list passes. This function supplies the arguments some message types are built
// with, and an empty list for the rest. The same check covers the parts reached through pages and
// the controller, and the last test runs it on objects that do lack members.
QVariantList constructorArguments(MessageTypes type)
{
    switch (type) {
    case MessageTypes::HOMING: return {QStringLiteral("all"), 1};
    case MessageTypes::PROBING: return {false, false};
    case MessageTypes::RAPIDCHANGE_ATC_WIZARD: return {1};
    case MessageTypes::MOTOR_ERROR: return {QVariant::fromValue(QList<bool>{false, false, false, false, false})};
    default: return {};
    }
}

TEST(PageContract, EveryMessagePage)
{
    ControllerModel &controller = sharedController();
    QWidget host;
    // Walks the enum by number, so a message type above 15 is not checked until this bound is
    // raised.
    for (int t = 1; t <= 15; ++t) {
        const auto type = static_cast<MessageTypes>(t);
        // The pointer deletes the page at the end of each pass, and a deleted child removes itself
        // from its parent, so the host does not delete it again.
        std::unique_ptr<QWidget> page(PageFactory::createMessagePage(type, &host, &controller, constructorArguments(type)));
        ASSERT_TRUE(page) << messageTypeName(type).toStdString();
        EXPECT_EQ(page->parentWidget(), &host);
        EXPECT_EQ(PageContract::missing(page.get(), PageContract::messagePage(type)), QStringList())
            << messageTypeName(type).toStdString();
    }
}

TEST(PageContract, EveryApplicationPageAndTheirParts)
{
    ControllerModel &controller = sharedController();
    QWidget stack;
    for (auto page : {ApplicationPages::MainPage, ApplicationPages::RunPage, ApplicationPages::FilePage,
                      ApplicationPages::DiagnosticPage, ApplicationPages::SettingsPage}) {
        std::unique_ptr<QWidget> widget(PageFactory::createApplicationPage(page, &stack, &controller));
        ASSERT_TRUE(widget) << applicationPageName(page).toStdString();
        EXPECT_EQ(PageContract::missing(widget.get(), PageContract::applicationPage(page)), QStringList())
            << applicationPageName(page).toStdString();
        if (page == ApplicationPages::RunPage) {
            // A missing property gives a null panel, for which missing() returns the whole
            // contract, so the check fails without touching the pointer.
            QObject *panel = widget->property("stream_panel").value<QObject *>();
            EXPECT_EQ(PageContract::missing(panel, PageContract::streamPanel()), QStringList());
        }
        if (page == ApplicationPages::SettingsPage) {
            // This part is optional: a settings page without it passes.
            if (QObject *net = widget->property("network_widget").value<QObject *>()) {
                EXPECT_EQ(PageContract::missing(net, PageContract::networkWidget()), QStringList());
            }
        }
    }
    const PageFactory::HomingRun run = PageFactory::createHomingRun(&controller);
    // Takes ownership of the run's object, which is otherwise handed over as a raw pointer.
    std::unique_ptr<QObject> owner(run.object);
    EXPECT_EQ(PageContract::missing(run.object, PageContract::homingRun()), QStringList());
    EXPECT_TRUE(bool(run.start));
    if (controller.game_controller) {
        EXPECT_EQ(PageContract::missing(controller.game_controller, PageContract::gameController()), QStringList());
    }
}

TEST(PageContract, ReportsWhatIsMissing)
{
    QObject plain;
    // Each missing member is listed with its kind and signature, signal first here.
    EXPECT_EQ(PageContract::missing(&plain, PageContract::messagePage(MessageTypes::RECOVER_STATE)),
              (QStringList{"signal:dismiss()", "method:update_msg(QString)", "method:set_checked(int)"}));
    EXPECT_EQ(PageContract::missing(nullptr, PageContract::homingRun()), PageContract::homingRun());
}

} // namespace
