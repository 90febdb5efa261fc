/*
 * Lists, as plain strings, the signals, methods and properties the shell expects on objects it
 * knows only as QObject or QWidget, and checks an object against such a list. The list functions
 * pick entries by page or message type; `missing` then looks each one up in the object's
 * meta-object and returns those it can't find. The compiler can't check these names, so a renamed
 * slot on a page shows up only through this lookup at run time.
 */
#include "ui/shell/PageContract.h"

#include <QMetaObject>
#include <QObject>

namespace PageContract {

QStringList messagePage(MessageTypes type)
{
    // Seeded before the switch, so a type that falls to `default` still has to offer `dismiss()`.
    QStringList members{QStringLiteral("signal:dismiss()")};
    switch (type) {
    case MessageTypes::ERROR:
        members << QStringLiteral("method:addText(QString)") << QStringLiteral("property:log");
        break;
    case MessageTypes::UPDATE:
        members << QStringLiteral("method:check_update()") << QStringLiteral("method:force_update(QString)");
        break;
    case MessageTypes::HOMING:
        // Argument types are compared as text, so `AxisStatus` has to be spelled here just as the
        // page's declaration spells it, without or with a namespace alike.
        members << QStringLiteral("method:set_action(int)") << QStringLiteral("method:set_message(QString)")
                << QStringLiteral("method:set_axis_status(AxisStatus)");
        break;
    case MessageTypes::PROBING:
        members << QStringLiteral("method:show_card(ProbingWizardCards)");
        break;
    case MessageTypes::MANUAL_TOOL_CHANGE:
        members << QStringLiteral("method:update_msg(QString)") << QStringLiteral("method:show_card(ManualToolChangeCards)")
                << QStringLiteral("method:update_target(QList<double>)")
                << QStringLiteral("method:update_position(QList<double>)") << QStringLiteral("method:set_checked(int)");
        break;
    case MessageTypes::EASY_ATC_TOOL_CHANGE:
        members << QStringLiteral("method:update_msg(QString)") << QStringLiteral("method:show_card(EasyAtcToolChangeCards)")
                << QStringLiteral("method:set_checked(QString)") << QStringLiteral("method:set_action(QString)");
        break;
    case MessageTypes::RECOVER_STATE:
        members << QStringLiteral("method:update_msg(QString)") << QStringLiteral("method:set_checked(int)");
        break;
    default:
        break;
    }
    return members;
}

QStringList applicationPage(ApplicationPages page)
{
    switch (page) {
    case ApplicationPages::RunPage:
        return {QStringLiteral("property:stream_panel"), QStringLiteral("method:shutdown()")};
    case ApplicationPages::FilePage:
        return {QStringLiteral("signal:file_opened(QString)"), QStringLiteral("method:file_uploaded()")};
    case ApplicationPages::DiagnosticPage:
        return {QStringLiteral("method:read_diag_log()"), QStringLiteral("method:goto_tab(int)")};
    case ApplicationPages::SettingsPage:
        return {QStringLiteral("method:leaveSetings()"), QStringLiteral("property:network_widget")};
    default:
        // An empty list means nothing is required, and `missing` then reports nothing for that
        // page.
        return {};
    }
}

QStringList networkWidget()
{
    return {QStringLiteral("signal:wifi_connected()"), QStringLiteral("signal:wifi_disconnected()"),
            QStringLiteral("signal:ethernet_connected()"), QStringLiteral("signal:ethernet_disconnected()"),
            QStringLiteral("method:test_connection()"), QStringLiteral("property:last_test_had_data")};
}

QStringList gameController()
{
    return {QStringLiteral("signal:gamepad_connect_state(bool)")};
}

QStringList homingRun()
{
    return {QStringLiteral("signal:homing_success()"), QStringLiteral("signal:homing_fail(QString)")};
}

QStringList streamPanel()
{
    return {QStringLiteral("method:stream_openFile(int,QString)")};
}

QStringList missing(const QObject *object, const QStringList &required)
{
    // A null object fulfils nothing, so the full list comes back and the caller can report it like
    // any other lack.
    if (!object)
        return required;
    const QMetaObject *meta = object->metaObject();
    QStringList absent;
    for (const QString &entry : required) {
        // Splits at the first colon only: "method:goto_tab(int)" gives the kind "method" and the
        // text "goto_tab(int)".
        const QString kind = entry.section(QLatin1Char(':'), 0, 0);
        const QByteArray what = entry.section(QLatin1Char(':'), 1).toLatin1();
        bool found = false;
        // Normalizing drops spaces and turns const references into plain types, so a slot declared
        // with `const QString &` matches an entry written with `QString`. Inherited members count
        // too. A kind other than these three leaves `found` false and is reported as absent.
        if (kind == QLatin1String("signal"))
            found = meta->indexOfSignal(QMetaObject::normalizedSignature(what.constData())) >= 0;
        else if (kind == QLatin1String("method"))
            found = meta->indexOfMethod(QMetaObject::normalizedSignature(what.constData())) >= 0;
        else if (kind == QLatin1String("property"))
            found = meta->indexOfProperty(what.constData()) >= 0;
        if (!found)
            absent << entry;
    }
    return absent;
}

} // namespace PageContract
