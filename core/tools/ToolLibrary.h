#pragma once
#include "core/tools/ToolEntry.h"
#include "core/tools/ToolTable.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>


// The tool table and its file "tool_table.json" in the folder "tools" under the G-code
// root folder. There is no shared instance: each user loads its own, edits `tools`
// and saves; the file is the single truth.
class ToolLibrary {
public:
    ToolLibrary();
    virtual ~ToolLibrary();

    ToolTable tools;

    // "<root>/tools/tool_table.json"; the root is read from the settings each time.
    QString get_library_path() const;
    // "<root>/tools", where the tools' pictures live too.
    QString get_images_dir() const;

    void add_tool(const ToolEntry &tool);
    std::optional<ToolEntry> get_tool(int tool_number) const;
    QList<ToolEntry> get_all_tools() const;

    // Writes the whole table, making the tools folder when missing. The old file is
    // replaced only once the new one is complete. False, with the reason, on failure.
    bool save_library(QString *error = nullptr);

    // Reads the file into `tools` (a missing file becomes the one default tool, saved
    // at once), then removes pictures of the tools folder that no tool names.
    // An unreadable or malformed file: false with the reason; `tools` and the folder
    // are left as they were.
    bool load_library(QString *error = nullptr);

    // The same for a thread that must never wait for another's save (the GUI thread while
    // the machine may move). While another thread holds the file, the table is what the
    // last complete load or save in this process read or wrote: a save in progress counts
    // as not yet made, a half-written file is never read. A free file is read again only
    // when something else changed it since. Waits for the file only when this process has
    // read or written none of it yet.
    bool load_without_waiting(QString *error = nullptr);

    // Bounds of the table, whoever edits it: a description is a line of text and the
    // table holds a magazine's tools and then some. A file past them is cut as it is
    // read and written back cut; a save never writes more.
    static constexpr int kMaxDescriptionChars = 256;
    static constexpr int kMaxTools = 1000;

    // Held across a read, change and write of the file, so an editor in another thread
    // (the remote's) never writes between another's read and write. Loads and saves take
    // it too.
    static std::unique_lock<std::recursive_mutex> lockFile();
    // The same without waiting: a lock that owns nothing while another thread holds it.
    static std::unique_lock<std::recursive_mutex> tryLockFile();

    static constexpr const char *kFileName = "tool_table.json";
    static constexpr const char *kFolderName = "tools";

private:
    void removeUnusedPictures() const;
};
