#pragma once
// The options between starts, per user: the "Settings" group of the application's QSettings
// (organisation "Tavrent", the executable's name), which on Windows is the registry key
// HKEY_CURRENT_USER\Software\Tavrent\<name>\Settings and elsewhere the user's configuration file.

#include "batch/conversion_options.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QPoint>

#include <optional>

class QSettings;

namespace app {

// Reads "DivSize" and "ScalePercent" as texts, "OpenType", "SelectType", "OutputType",
// "Convert16", "Lossless", "FindGutter", "KeepSinglePages", "Crop" and "Book" (0 none, 1 PDF, 2 CBZ; any
// other value none) as numbers. A value that is absent or not a number takes its default (the
// defaults of ConversionOptions); a stored number counts as 1 when it is not 0. The texts are
// taken as they are, digits or not.
batch::ConversionOptions loadSettings(QSettings& store);

// Writes all eleven values, the flags as 0 or 1; given `before`, only those that differ from it.
void saveSettings(QSettings& store, const batch::ConversionOptions& options,
                  const batch::ConversionOptions* before = nullptr);

// Whether two sets of options store the same eleven values.
bool sameSettings(const batch::ConversionOptions& a, const batch::ConversionOptions& b);

// The options as one window of the program shares them with the others, which may be other
// processes: the window writes only the values it changed, so that it never writes back over a
// change made in another window, and hears of the changes the others make. For each value the
// last change wins, in every window.
class SharedSettings : public QObject {
    Q_OBJECT

public:
    explicit SharedSettings(QObject* parent = nullptr);

    // The options in the store, each value there written back as read (a value absent or not a
    // number takes its default), so the store holds them all from the first start on.
    batch::ConversionOptions load();

    // Writes the values in which options differ from those last loaded, saved or heard of.
    void save(const batch::ConversionOptions& options);

    // Reads the store again; emits changedElsewhere when another window changed a value. Called
    // by itself when the store's file changes, and by the window when it is activated (a store
    // that is not a file, as the registry, tells of no change).
    void refresh();

signals:
    void changedElsewhere(const batch::ConversionOptions& options);

private:
    void watchFile();

    batch::ConversionOptions m_known;
    QFileSystemWatcher m_watcher;
};

// Where the main window was last, as "Window/Position", apart from the options: nothing when
// none was stored.
std::optional<QPoint> loadWindowPosition(QSettings& store);
void saveWindowPosition(QSettings& store, QPoint position);

} // namespace app
