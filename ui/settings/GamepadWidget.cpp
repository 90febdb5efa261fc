/*
 * Draws a controller picture that lights up held buttons. The constructor loads the background,
 * takes the widget's proportions from it and stacks one hidden overlay label per button name on
 * top. The two button slots show and hide those labels by name, and every resize lays the
 * background and the overlays over one shared centred rectangle, so the pictures stay aligned.
 */
#include "ui/settings/GamepadWidget.h"

#include "core/ResourcePath.h"

#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

GamepadWidget::GamepadWidget(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(100, 100);
    const QPixmap picture(resource_path(QStringLiteral("res/gamepad_background.png")));
    // A picture that fails to load has height 0; m_aspect then keeps its default of 1.0, which
    // avoids a division by zero here.
    if (picture.height() > 0)
        m_aspect = double(picture.width()) / picture.height();
    m_background = new QLabel(this);
    m_background->setPixmap(picture);
    m_background->setScaledContents(true);
    // The labels only carry pictures: no panel of the style sheet may cover the background.
    m_background->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // The reader names the B button "Z".
    const QList<std::pair<QString, QString>> overlays{
        {QStringLiteral("X"), QStringLiteral("res/gamepad_x.png")},   {QStringLiteral("Y"), QStringLiteral("res/gamepad_y.png")},
        {QStringLiteral("A"), QStringLiteral("res/gamepad_a.png")},   {QStringLiteral("Z"), QStringLiteral("res/gamepad_b.png")},
        {QStringLiteral("L1"), QStringLiteral("res/gamepad_l1.png")}, {QStringLiteral("R1"), QStringLiteral("res/gamepad_r1.png")},
    };
    for (const auto &[name, file] : overlays) {
        auto *label = new QLabel(this);
        label->setPixmap(QPixmap(resource_path(file)));
        label->setScaledContents(true);
        label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        label->hide();
        m_overlays.insert(name, label);
    }
}

QSize GamepadWidget::sizeHint() const
{
    return {400, int(400 / m_aspect)};
}

void GamepadWidget::button_down(const QString &name)
{
    // A name without an overlay yields a null pointer from the map and is ignored.
    if (QLabel *label = m_overlays.value(name))
        label->show();
}

void GamepadWidget::button_up(const QString &name)
{
    if (QLabel *label = m_overlays.value(name))
        label->hide();
}

void GamepadWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    if (h == 0 || m_aspect == 0)
        return;
    int pw = w;
    int ph = int(w / m_aspect);
    // Width is tried first, and height takes over when the result is too tall. At 400x100 with an
    // aspect of 2, ph starts as 200, so ph becomes 100, pw 200 and the left margin 100.
    if (ph > h) {
        ph = h;
        pw = int(h * m_aspect);
    }
    const QRect rect((w - pw) / 2, (h - ph) / 2, pw, ph);
    m_background->setGeometry(rect);
    for (QLabel *label : std::as_const(m_overlays))
        label->setGeometry(rect);
}
