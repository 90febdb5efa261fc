/*
 * Refits the combo box font whenever its text, size, name or font cap changes. Each path ends in
 * scale(), which picks the font and then writes a style sheet sized from the box height and that
 * font.
 */
#include "ui/kit/ResizableComboBox.h"

#include "core/ResourcePath.h"
#include "ui/kit/FitFont.h"

#include <QLineEdit>
#include <QResizeEvent>
#include <algorithm>

ResizableComboBox::ResizableComboBox(QWidget *parent) : QComboBox(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QComboBox::currentTextChanged, this, [this] { scale(); });
}

void ResizableComboBox::setMaxFontSize(int size)
{
    m_maxFontSize = size;
    scale();
}

void ResizableComboBox::setObjectName(const QString &name)
{
    QComboBox::setObjectName(name);
    scale();
}

void ResizableComboBox::scale()
{
    QString label = currentText();
    if (label.isEmpty())
        label = QStringLiteral("X");
    const QRect r = contentsRect();
    const int availW = r.width() - 2 * kMargin;
    const int availH = r.height() - 2 * kMargin;
    if (availW <= 0 || availH <= 0)
        return;
    // The drop-down is as wide as the box is high: 300 x 60 leaves 280 - 60 = 220 for text. With
    // nothing left, any font is accepted.
    const int textW = availW - r.height();
    const QFont fitted = fit_widget_font(this, std::min(availH, m_maxFontSize), [&](const QFont &f) {
        return textW <= 0 || (QFontMetrics(f).height() <= availH && text_advance(f, label) <= textW);
    });
    if (isEditable() && lineEdit())
        lineEdit()->setFont(fitted);

    // A backslash is an escape character in style sheets.
    const QString arrow = resource_path(QStringLiteral("res/arrow_d.png")).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString sheet = QStringLiteral("QComboBox::drop-down { width: %1px; height: %1px; border-left: none; }\n"
                                         "QComboBox::down-arrow { image: url('%2'); width: %3px; height: %3px; "
                                         "subcontrol-position: center; }")
                              .arg(r.height())
                              .arg(arrow)
                              .arg(fitted.pointSize());
    // Setting a sheet restyles the widget, so an unchanged one is skipped.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void ResizableComboBox::resizeEvent(QResizeEvent *event)
{
    QComboBox::resizeEvent(event);
    scale();
}
