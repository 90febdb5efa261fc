#include "ui/kit/Blur.h"

#include <QBackingStore>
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
        // Until the window is drawn again after the last blur, its picture on the screen
        // is that blur: the one taken before it is still what lies under it.
        if (!m_onScreen || m_source.isNull()) {
            m_source = shown(window);
            if (m_source.isNull())
                m_source = drawn(window);
        }
        m_picture = blurred(m_source);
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
        m_onScreen = true;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        // A window drawn with the blur gone: what it shows is the window itself again.
        if (watched == parentWidget() && event->type() == QEvent::Paint && isHidden())
            m_onScreen = false;
        return QWidget::eventFilter(watched, event);
    }

private:
    // What the window shows, at a quarter of its size, from the picture its backing store
    // holds: no widget is laid out or painted for it. Drawing the window anew sent every
    // page never shown its first resize (text fitted to each label and button, icons
    // loaded), which held the GUI thread for 150-300 ms when a file was opened on a loaded
    // panel. A null image when the store holds no such picture.
    static QImage shown(QWidget *window)
    {
        QWidget *top = window->window();
        QBackingStore *store = top->isVisible() ? top->backingStore() : nullptr;
        QPaintDevice *device = store ? store->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image || store->size() != top->size())
            return {};
        const QImage &screen = *static_cast<const QImage *>(device);
        const qreal ratio = screen.devicePixelRatio();
        const QRect area(window->mapTo(top, QPoint(0, 0)) * ratio, window->size() * ratio);
        const QSize size = window->size() / kShrink;
        if (size.isEmpty() || !screen.rect().contains(area))
            return {};
        QImage seen = area == screen.rect() ? screen : screen.copy(area);
        seen.setDevicePixelRatio(1);
        // An OpenGL canvas is drawn apart from the store, which holds a hole where it lies.
        QList<QWidget *> canvases;
        openGlCanvases(window, canvases);
        if (!canvases.isEmpty()) {
            QImage composed(area.size(), QImage::Format_ARGB32_Premultiplied);
            composed.fill(Qt::black);
            QPainter p(&composed);
            p.scale(ratio, ratio);
            const bool holes = seen.hasAlphaChannel();
            if (!holes)
                p.drawImage(QRectF(QPointF(0, 0), QSizeF(window->size())), seen);
            for (QWidget *canvas : canvases)
                p.drawPixmap(canvas->mapTo(window, QPoint(0, 0)), canvas->grab());
            if (holes)
                p.drawImage(QRectF(QPointF(0, 0), QSizeF(window->size())), seen);
            p.end();
            seen = composed;
        }
        return seen.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // The OpenGL canvases on view (a hidden page is skipped whole).
    static void openGlCanvases(QWidget *parent, QList<QWidget *> &out)
    {
        for (QObject *child : parent->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w || w->isHidden() || w->isWindow())
                continue;
            if (w->inherits("QOpenGLWidget"))
                out.append(w);
            else
                openGlCanvases(w, out);
        }
    }

    // The window drawn anew at a quarter of its size, when the store holds no picture of
    // it (a window not shown yet).
    static QImage drawn(QWidget *window)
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
    QImage m_source; // what lay under the last blur, at a quarter of its size
    QImage m_picture;
    bool m_onScreen = false; // the window's store holds the blur's picture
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
