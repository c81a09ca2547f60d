#pragma once
// The options between starts, per user: the "Settings" group of the application's QSettings
// (organisation "Tavrent", the executable's name), which on Windows is the registry key
// HKEY_CURRENT_USER\Software\Tavrent\<name>\Settings and elsewhere the user's configuration file.

#include "batch/conversion_options.h"

#include <QPoint>

#include <optional>

class QSettings;

namespace app {

// Reads "DivSize" and "ScalePercent" as texts, "OpenType", "SelectType", "OutputType",
// "Convert16", "Lossless", "FindGutter" and "KeepSinglePages" as numbers. A value that is absent or not a number takes its default (the
// defaults of ConversionOptions); a stored number counts as 1 when it is not 0. The texts are
// taken as they are, digits or not.
batch::ConversionOptions loadSettings(QSettings& store);

// Writes all nine values, the flags as 0 or 1.
void saveSettings(QSettings& store, const batch::ConversionOptions& options);

// Where the main window was last, as "Window/Position", apart from the options: nothing when
// none was stored.
std::optional<QPoint> loadWindowPosition(QSettings& store);
void saveWindowPosition(QSettings& store, QPoint position);

} // namespace app
