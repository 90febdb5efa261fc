#include "ui/kit/Blur.h"

#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

class BlurOverlay : public QWidget {
public:
    explicit BlurOverlay(QWidget *window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
        window->installEventFilter(this);
    }

    void switchOn()
    {
        QWidget *window = parentWidget();
        setGeometry(window->rect());
        m_picture = blurred(shrunk(window));
        show();
        raise();
    }

    void switchOff()
    {
        hide();
        m_picture = QImage();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_picture.isNull())
            p.drawImage(rect(), m_picture);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

private:
    // The window drawn at a quarter of its size: a picture about to be blurred needs no
    // more, and the full-size grab, blur and copy of a busy run page held the GUI thread
    // for over half a second when a file was opened on a loaded panel.
    static QImage shrunk(QWidget *window)
    {
        const QSize size = window->size() / kShrink;
        if (size.isEmpty())
            return {};
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        p.scale(1.0 / kShrink, 1.0 / kShrink);
        window->render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        return out;
    }

    static QImage blurred(const QImage &source)
    {
        if (source.isNull())
            return source;
        QGraphicsScene scene;
        auto *item = scene.addPixmap(QPixmap::fromImage(source));
        auto *effect = new QGraphicsBlurEffect;
        effect->setBlurRadius(double(Blur::kRadius) / kShrink);
        effect->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
        item->setGraphicsEffect(effect);
        const QSizeF size = QSizeF(source.size());
        QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        scene.render(&p, QRectF(QPointF(0, 0), size), QRectF(QPointF(0, 0), size));
        p.end();
        return out;
    }

    // Drawn back at full size with a smooth scaling, which blurs on its own.
    static constexpr int kShrink = 4;
    QImage m_picture;
};

QPointer<BlurOverlay> g_overlay;
bool g_enabled = false;

} // namespace

void init_blur(QWidget *mainWindow)
{
    if (!mainWindow)
        return;
    delete g_overlay.data();
    g_overlay = new BlurOverlay(mainWindow);
    g_enabled = false;
}

void _enableBlur()
{
    if (!g_overlay || g_enabled)
        return;
    g_enabled = true;
    g_overlay->switchOn();
}

void _disableBlur()
{
    if (!g_overlay)
        return;
    g_enabled = false;
    g_overlay->switchOff();
}

namespace Blur {

bool is_enabled() { return g_overlay && g_enabled; }

QWidget *overlay() { return g_overlay.data(); }

void reset()
{
    delete g_overlay.data();
    g_overlay = nullptr;
    g_enabled = false;
}

} // namespace Blur
