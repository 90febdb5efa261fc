/*
 * Shows one macro slot at a time for editing and writes it back on request. The pending edit lives
 * in the form itself: the name is the text of the name button and the chosen path sits in
 * new_file_name, while the slot list read from the settings stays as it was until a save. Each
 * edit raises the modified flag, which makes a switch to another slot ask first. A save stores the
 * whole list and reads it back to refill the combo box, whose index signal can lead into
 * macro_selected again.
 */
#include "ui/home/MacroEditDialog.h"

#include "core/settings/Settings.h"
#include "ui/kit/Blur.h"
#include "ui/kit/ClickableLineEdit.h"
#include "ui/kit/ConfirmationBox.h"
#include "ui/kit/FilePickerDialog.h"
#include "ui/kit/KeyboardDialog.h"
#include "ui/kit/ResizableComboBox.h"
#include "ui/kit/ResizableLabel.h"
#include "ui/kit/ResizablePushButton.h"
#include "ui/kit/WidgetStyle.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kFontSize = 26;

ResizableLabel *formLabel(const QString &text)
{
    auto *label = new ResizableLabel(text);
    label->setObjectName(QStringLiteral("Settings"));
    label->setMaxFontSize(kFontSize);
    return label;
}

ResizablePushButton *formButton(const QString &text, const QString &name = QStringLiteral("Settings"))
{
    auto *button = new ResizablePushButton(text);
    button->setObjectName(name);
    button->setMaxFontSize(kFontSize);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}
} // namespace

MacroEditDialog::MacroEditDialog(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_settings(new Settings(this))
{
    setWindowModality(Qt::ApplicationModal);
    setObjectName(QStringLiteral("Settings"));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Takes 60 percent of the free screen area, capped at 1080 by 720: with 1920 by 1080
    // available, the width of 1152 is cut to 1080 while the height of 648 stays.
    setFixedSize(std::min(int(available.width() * 0.6), 1080), std::min(int(available.height() * 0.6), 720));

    auto *layout = new QVBoxLayout(this);
    auto *title = formLabel(QStringLiteral("Macro Editor"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 1);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    macroList = new ResizableComboBox;
    macroList->setObjectName(QStringLiteral("Settings"));
    macroList->setMaxFontSize(kFontSize);
    macroList->setEditable(true);
    auto *edit = new ClickableLineEdit(macroList);
    edit->setReadOnly(true);
    edit->setAlignment(Qt::AlignCenter);
    macroList->setLineEdit(edit);
    macroList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    nameButton = formButton(QString());
    fileButton = formButton(QStringLiteral("Select file..."));
    form->addRow(formLabel(QStringLiteral("Select macro to edit:")), macroList);
    form->addRow(formLabel(QStringLiteral("Name:")), nameButton);
    form->addRow(formLabel(QStringLiteral("File:")), fileButton);
    layout->addLayout(form, 3);

    layout->addSpacing(20);
    clearButton = formButton(QStringLiteral("Clear"));
    layout->addWidget(clearButton, 1);
    saveButton = formButton(QStringLiteral("Save"), QStringLiteral("SettingsModified"));
    layout->addWidget(saveButton, 1);
    layout->addSpacing(20);
    closeButton = formButton(QStringLiteral("Close"), QStringLiteral("JogButton"));
    layout->addWidget(closeButton, 1);

    // The first slot is shown before any signal is connected, so macro_selected has to be called
    // by hand here to fill the name and file buttons.
    populate_combobox();
    macro_selected(0);
    set_save_state(false);

    connect(macroList, &QComboBox::currentIndexChanged, this, &MacroEditDialog::macro_selected);
    connect(nameButton, &QPushButton::clicked, this, &MacroEditDialog::edit_name);
    connect(fileButton, &QPushButton::clicked, this, &MacroEditDialog::select_file);
    connect(clearButton, &QPushButton::clicked, this, &MacroEditDialog::handle_clear_click);
    connect(saveButton, &QPushButton::clicked, this, &MacroEditDialog::handle_save_click);
    connect(closeButton, &QPushButton::clicked, this, &MacroEditDialog::user_confirm);
    _enableBlur();
}

MacroEditDialog::~MacroEditDialog() = default;

void MacroEditDialog::populate_combobox()
{
    {
        // Clearing and refilling moves the current index, which would otherwise call
        // macro_selected halfway through. The block ends with this scope, so setCurrentIndex below
        // does signal when current_index is not 0, the index the refill leaves behind.
        const QSignalBlocker block(macroList);
        macroList->clear();
        macros = MacroSlots::read(*m_settings);
        for (int i = 0; i < macros.size(); ++i) {
            macroList->addItem(macros[i].name);
            macroList->setItemData(i, Qt::AlignCenter, Qt::TextAlignmentRole);
        }
    }
    macroList->setCurrentIndex(current_index);
}

void MacroEditDialog::macro_selected(int index)
{
    if (index < 0 || index >= macros.size())
        return;
    // At this point current_index still names the slot being left, so a Yes saves the edit there
    // and not into the slot just picked.
    if (modified) {
        ConfirmationBox ask(this, QStringLiteral("Modified"), QStringLiteral("Save modified macro?"));
        if (ask.getAnswer() == QMessageBox::Yes) {
            save_macro(current_index);
            // The flag and current_index must both be set before the refill: populate_combobox can
            // call this method again through the index signal, and a flag still raised would ask
            // the question a second time.
            modified = false;
            set_save_state(false);
            current_index = index;
            populate_combobox();
        } else {
            modified = false;
            set_save_state(false);
        }
    }
    // Taken only now, because the refill above replaces macros and would leave an earlier
    // reference dangling.
    const MacroSlots::Slot &slot = macros[index];
    nameButton->setText(slot.name);
    if (!slot.hasFile) {
        fileButton->setText(QStringLiteral("Select file..."));
        new_file_name.reset();
    } else if (slot.file.isEmpty() || !QFileInfo::exists(slot.file)) {
        fileButton->setText(QStringLiteral("Invalid file."));
        new_file_name.reset();
    } else {
        fileButton->setText(QFileInfo(slot.file).fileName());
        new_file_name = slot.file;
    }
    current_index = index;
}

void MacroEditDialog::markModified()
{
    modified = true;
    set_save_state(true);
}

void MacroEditDialog::edit_name()
{
    auto [name, accepted] = KeyboardDialog::getString(this, QStringLiteral("Rename"),
                                                      QStringLiteral("Enter new name for macro:"), nameButton->text());
    if (!accepted)
        return;
    // The limit counts the typed part only: 25 characters become the first 20 plus three dots, 23
    // in all. Accepting that result again unchanged yields the same text.
    if (name.size() > kMaxName)
        name = name.left(kMaxName) + QStringLiteral("...");
    nameButton->setText(name);
    markModified();
}

std::optional<QString> MacroEditDialog::pickFile()
{
    if (chooseFile)
        return chooseFile();
#ifdef Q_OS_LINUX
    FilePickerDialog picker(this, true);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    picker.setSize(int(available.width() * 0.9), int(available.height() * 0.8));
    const auto [path, accepted] = picker.getFile(QStringLiteral("Import"), QStringLiteral("Select file to import"),
                                                 QDir::homePath() + QStringLiteral("/gcode"));
    if (!accepted || path.isEmpty())
        return std::nullopt;
    return path;
#else
    QFileDialog dialog(this, QStringLiteral("Open Gcode File"));
    dialog.setObjectName(QStringLiteral("FileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
#endif
}

void MacroEditDialog::select_file()
{
    const std::optional<QString> path = pickFile();
    if (!path)
        return;
    // The full path is kept for saving; the button shows just the file name, so the path cannot be
    // recovered from there.
    new_file_name = *path;
    fileButton->setText(QFileInfo(*path).fileName());
    markModified();
}

// Resets only the form: for index 2 it shows Macro3 and no file, and the stored slot changes only
// with a save.
void MacroEditDialog::handle_clear_click()
{
    nameButton->setText(MacroSlots::defaultName(current_index));
    new_file_name.reset();
    fileButton->setText(QStringLiteral("Select file..."));
    markModified();
}

// Builds the slot from what the form shows, so the index passed must be that of the slot on
// display. With no file chosen, hasFile is false and the path empty, which write stores as null.
void MacroEditDialog::save_macro(int index)
{
    if (index < 0 || index >= macros.size())
        return;
    macros[index] = MacroSlots::Slot{nameButton->text(), new_file_name.has_value(), new_file_name.value_or(QString())};
    MacroSlots::write(*m_settings, macros);
}

void MacroEditDialog::handle_save_click()
{
    save_macro(current_index);
    set_save_state(false);
    // Cleared before the refill, which may re-enter macro_selected and would then ask about an
    // edit that has just been saved.
    modified = false;
    populate_combobox();
}

void MacroEditDialog::set_save_state(bool enabled)
{
    saveButton->setEnabled(enabled);
    set_widget_style(saveButton, enabled ? QStringLiteral("SettingsModified") : QStringLiteral("SettingsDisabled"));
    saveButton->scale();
}

// The blur switched on at the end of the constructor is lifted on both ways out, here and in
// reject.
void MacroEditDialog::user_confirm()
{
    _disableBlur();
    accept();
}

void MacroEditDialog::reject()
{
    // Escape closes it like Close does.
    _disableBlur();
    QDialog::reject();
}
