#pragma once
#include "ui/home/MacroSlots.h"

#include <QDialog>
#include <functional>
#include <optional>

class ResizableComboBox;
class ResizableLabel;
class ResizablePushButton;
class Settings;

// The macro editor: pick a slot, rename it, assign or clear its file, save it. Save
// writes the whole "macros" list with only the shown slot changed.
class MacroEditDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxName = 20;

    explicit MacroEditDialog(QWidget *parent = nullptr);
    ~MacroEditDialog() override;

    QList<MacroSlots::Slot> macros;
    int current_index = 0;
    bool modified = false;
    std::optional<QString> new_file_name;

    ResizableComboBox *macroList = nullptr;
    ResizablePushButton *nameButton = nullptr;
    ResizablePushButton *fileButton = nullptr;
    ResizablePushButton *clearButton = nullptr;
    ResizablePushButton *saveButton = nullptr;
    ResizablePushButton *closeButton = nullptr;

    // Seam for tests: asks for a macro file (path, or nothing when cancelled).
    std::function<std::optional<QString>()> chooseFile;

public slots:
    void macro_selected(int index);
    void edit_name();
    void select_file();
    void handle_clear_click();
    void handle_save_click();
    void user_confirm();
    void reject() override;

private:
    void populate_combobox();
    void save_macro(int index);
    void set_save_state(bool enabled);
    void markModified();
    std::optional<QString> pickFile();

    Settings *m_settings;
};
