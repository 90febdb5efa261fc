/*
 * Lets the user pick a cutter diameter from an inch grid, a millimetre grid or a typed number.
 * Each accepted choice is converted to mm in `diameter` and passes through update_diameter(),
 * which writes it to the machine state, refreshes the label and calls highlight_tool() to mark the
 * matching button. The size lists are built once and shared; the button lists run parallel to
 * them, so an index means the same size in both. `isImperial` and `tool_units` decide how a typed
 * number is read, never how the diameter is stored.
 */
#include "ui/procedures/ToolSelector.h"

#include "core/ControllerModel.h"
#include "core/NumberField.h"
#include "core/NumberFormat.h"
#include "core/settings/Settings.h"
#include "core/state/HardwareState.h"
#include "ui/kit/MessageBox.h"
#include "ui/kit/NumericEntry.h"
#include "ui/kit/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

const QString kDiameterKey = QStringLiteral("tool_diameter");

bool portrait() { return ControllerModel::screen_orientation == ScreenOrientation::PORTRAIT; }

// Half-millimetre steps from 1 to 8 (half = 3 gives "1.5mm"), then whole millimetres from 9 to 25:
// 15 + 17 = 32 sizes.
QList<ToolSelector::ToolSize> makeMetric()
{
    QList<ToolSelector::ToolSize> sizes;
    for (int half = 2; half <= 16; ++half) {
        const double mm = half / 2.0;
        sizes.append({QString::number(mm) + QStringLiteral("mm"), mm, false});
    }
    for (int mm = 9; mm <= 25; ++mm)
        sizes.append({QString::number(mm) + QStringLiteral("mm"), double(mm), false});
    return sizes;
}

// Every 64th of an inch up to 1/2, then six larger sizes up to 1 inch: 38 in all, in rising order.
QList<ToolSelector::ToolSize> makeImperial()
{
    struct Fraction {
        int num, den;
    };
    QList<Fraction> fractions;
    for (int n = 1; n <= 32; ++n) {
        int num = n, den = 64;
        // Reduces to lowest terms: 24/64 becomes 12/32, 6/16, then 3/8. The loop ends because num
        // starts at 1 or more, and den stays even-handed with it: the last case, 32/64, stops at
        // 1/2.
        while (num % 2 == 0) {
            num /= 2;
            den /= 2;
        }
        fractions.append({num, den});
    }
    fractions.append({9, 16});
    fractions.append({5, 8});
    fractions.append({11, 16});
    fractions.append({3, 4});
    fractions.append({7, 8});
    fractions.append({1, 1});
    // Compared with the label text, so an entry must be in lowest terms and without the inch sign;
    // "2/16" would match nothing.
    const QStringList standard{"1/64", "1/32", "1/16", "1/8", "3/16", "1/4", "5/16", "3/8",
                               "7/16", "1/2", "5/8", "3/4", "7/8", "1"};
    QList<ToolSelector::ToolSize> sizes;
    for (const Fraction &f : fractions) {
        // A denominator of 1 is left out, so 1/1 reads "1" as in the list above.
        const QString text = f.den == 1 ? QString::number(f.num) : QStringLiteral("%1/%2").arg(f.num).arg(f.den);
        sizes.append({text + QLatin1Char('"'), double(f.num) / f.den, standard.contains(text)});
    }
    return sizes;
}

} // namespace

const QList<ToolSelector::ToolSize> &ToolSelector::metric_tools()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ToolSize> sizes = makeMetric();
    return sizes;
}

const QList<ToolSelector::ToolSize> &ToolSelector::imperial_tools()
{
    static const QList<ToolSize> sizes = makeImperial();
    return sizes;
}

ToolSelector::ToolSelector(QWidget *parent, ControllerModel *controller) : QWidget(parent), m_controller(controller)
{
    ask_number = [](QWidget *p, const QString &title, const QString &message) {
        return NumericEntry::getNumber(p, title, message, 0);
    };
    show_error = [](QWidget *p, const QString &title, const QString &text) { MessageBox(p, title, text); };

    // The stored diameter is taken over first, so opening the picker keeps the current tool:
    // update_diameter() at the end writes this same value back.
    diameter = controller->state->get_value(kDiameterKey).toDouble();
    isImperial = controller->state->units != QLatin1String("metric");
    tool_units = isImperial ? QStringLiteral("inches") : QStringLiteral("mm");

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("Current Tool Diameter:"), this);
    caption->setObjectName(QStringLiteral("ToolSelect"));
    m_diameterLabel = new QLabel(this);
    m_diameterLabel->setObjectName(QStringLiteral("ToolSelect"));
    top->addStretch();
    top->addWidget(caption);
    top->addSpacing(30);
    top->addWidget(m_diameterLabel);
    top->addStretch();
    layout->addLayout(top);

    m_tabs = new QTabWidget(this);
    m_tabs->addTab(buildGrid(imperial_tools(), true, m_imperialButtons), QStringLiteral("Imperial"));
    m_tabs->addTab(buildGrid(metric_tools(), false, m_metricButtons), QStringLiteral("Metric"));
    m_tabs->setCurrentIndex(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &ToolSelector::handleTabChanged);
    layout->addWidget(m_tabs);

    layout->addSpacing(10);
    m_manual = new QPushButton(QStringLiteral("Enter Manual Diameter"), this);
    m_manual->setObjectName(QStringLiteral("ToolSelect"));
    m_manual->setMinimumHeight(portrait() ? 80 : 60);
    m_manual->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_manual, &QPushButton::clicked, this, &ToolSelector::manual_diameter);
    layout->addWidget(m_manual);

    // Has to come last: it needs the label, the tabs and both button lists.
    update_diameter();
}

QString ToolSelector::normalName(const ToolSize &size, bool imperial)
{
    return imperial && size.standard ? QStringLiteral("ToolSelectStandard") : QStringLiteral("ToolSelect");
}

// Appends one button per size, in list order; highlight_tool() relies on buttons[i] belonging to
// sizes[i]. The orientation is read here once, so a later change does not rearrange the grid.
QWidget *ToolSelector::buildGrid(const QList<ToolSize> &sizes, bool imperial, QList<QPushButton *> &buttons)
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    const int columns = portrait() ? 4 : 8;
    const QSize buttonSize = portrait() ? QSize(120, 80) : QSize(100, 60);
    for (int i = 0; i < sizes.size(); ++i) {
        const ToolSize size = sizes[i];
        auto *button = new QPushButton(size.label, page);
        button->setFixedSize(buttonSize);
        button->setObjectName(normalName(size, imperial));
        // The size is captured by value, so each button keeps its own copy after the loop moves
        // on.
        connect(button, &QPushButton::clicked, this, [this, size, imperial] { setDiameter(size, imperial); });
        // Fills row by row: size 10 lands in row 1, column 2 with eight columns, and in row 2,
        // column 2 with four.
        grid->addWidget(button, i / columns, i % columns);
        buttons.append(button);
    }
    // Ten rows of sizes do not fit a portrait panel beside the page's title and buttons:
    // the grid scrolls, by a flick as well as by the bar.
    auto *scroll = new QScrollArea;
    // The scroll area takes ownership of the page, and the tab widget later takes the scroll area
    // returned here.
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScroller::grabGesture(scroll->viewport(), QScroller::LeftMouseButtonGesture);
    return scroll;
}

void ToolSelector::setDiameter(const ToolSize &tool_info, bool imperialTool)
{
    // The stored value is in mm whichever tab it came from: 1/4" becomes 6.35.
    diameter = imperialTool ? tool_info.size * 25.4 : tool_info.size;
    update_diameter();
}

void ToolSelector::manual_diameter()
{
    const QString message = tool_units == QLatin1String("inches") ? QStringLiteral("Enter tool diameter in inches:")
                                                                   : QStringLiteral("Enter tool diameter in mm:");
    // A cancelled entry or a refused one returns before `diameter` is touched, so the state and
    // the highlight stay as they were.
    const auto [value, ok] = ask_number(this, QStringLiteral("Tool Info"), message);
    if (!ok)
        return;
    if (value < 0) {
        show_error(this, QStringLiteral("Tool Error"), QStringLiteral("Invalid tool diameter.\nDiameter must be positive."));
        return;
    }
    // Converted before the upper check because the limit is in mm: 2 inches is tested as 50.8.
    const double mm = isImperial ? value * 25.4 : value;
    // No tool is wider than the machine it is moved over.
    const double widest = widest_tool();
    if (!NumberField{0, widest}.accepts(mm)) {
        show_error(this, QStringLiteral("Tool Error"),
                   QStringLiteral("Invalid tool diameter.\nDiameter must be at most %1.").arg(m_controller->unit_format(widest)));
        return;
    }
    diameter = mm;
    update_diameter();
}

// Starts from the general number limit and narrows it by the X and Y travel. With X from -800 to 0
// and Y from -400 to 0 the result is 400.
double ToolSelector::widest_tool() const
{
    const QList<double> low = m_controller->settings->getDoubleList(MachSettings::axis_min_travel);
    const QList<double> high = m_controller->settings->getDoubleList(MachSettings::axis_max_travel);
    double widest = NumberFields::kLargest;
    for (int axis = 0; axis < 2; ++axis) {
        // The absolute value makes the order of the two limits irrelevant, and value() gives 0 for
        // an axis the list lacks instead of reading past its end. A span that is not finite is
        // skipped and leaves the limit as it was.
        const double span = std::abs(high.value(axis) - low.value(axis));
        if (std::isfinite(span))
            widest = std::min(widest, span);
    }
    return widest;
}

// Changes the unit in which a typed diameter is read; `diameter` itself stays in mm. The highlight
// is redone because highlight_tool() styles only the open tab, so the other tab's marks may be out
// of date.
void ToolSelector::handleTabChanged(int newIndex)
{
    isImperial = newIndex == 0;
    tool_units = isImperial ? QStringLiteral("inches") : QStringLiteral("mm");
    highlight_tool();
}

void ToolSelector::update_diameter()
{
    HardwareState *state = m_controller->state;
    state->set_value(kDiameterKey, diameter);
    // The label is made from the value read back from the state, so it shows what is stored there.
    m_diameterLabel->setText(m_controller->unit_format(state->get_value(kDiameterKey).toDouble()));
    highlight_tool();
}

void ToolSelector::highlight_tool()
{
    const bool imperial = m_tabs->currentIndex() == 0;
    const QList<ToolSize> &sizes = imperial ? imperial_tools() : metric_tools();
    const QList<QPushButton *> &shown = imperial ? m_imperialButtons : m_metricButtons;
    // Sizes are compared in mm to one decimal, so a tool chosen on one tab can light its near
    // equal on the other: 2 mm also marks 5/64", which is 1.984 mm and rounds to 2.0. Both sides
    // go through the same rounding, which makes the exact comparison below workable.
    const double wanted = round_decimals(diameter, 1);
    for (int i = 0; i < shown.size(); ++i) {
        const double mm = imperial ? sizes[i].size * 25.4 : sizes[i].size;
        const bool match = round_decimals(mm, 1) == wanted;
        // Every button of the tab is restyled, which also takes the mark off the former choice.
        set_widget_style(shown[i], match ? QStringLiteral("ToolSelectHighlight") : normalName(sizes[i], imperial));
    }
}
