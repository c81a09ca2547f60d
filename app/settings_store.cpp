#include "app/settings_store.h"

#include <QSettings>

namespace app {
namespace {

constexpr char kGroup[] = "Settings";
constexpr char kWindowPosition[] = "Window/Position";

int loadFlag(const QSettings& store, const char* name, int fallback)
{
    bool isNumber = false;
    const int value = store.value(name).toInt(&isNumber);
    return (isNumber ? value : fallback) != 0 ? 1 : 0;
}

std::string loadText(const QSettings& store, const char* name, const std::string& fallback)
{
    return store.value(name, QString::fromStdString(fallback)).toString().toStdString();
}

} // namespace

batch::ConversionOptions loadSettings(QSettings& store)
{
    const batch::ConversionOptions defaults;
    batch::ConversionOptions options;
    store.beginGroup(kGroup);
    options.DivSize = loadText(store, "DivSize", defaults.DivSize);
    options.ScalePercent = loadText(store, "ScalePercent", defaults.ScalePercent);
    // The stored codes: 0 for the first choice of each pair, 1 for the second.
    options.OpenType = loadFlag(store, "OpenType", 1) ? batch::Binding::Right : batch::Binding::Left;
    options.SelectType = loadFlag(store, "SelectType", 1) ? batch::Mode::Split : batch::Mode::Resize;
    options.OutputType =
        loadFlag(store, "OutputType", 1) ? batch::OutputFormat::Jpeg : batch::OutputFormat::Png;
    options.Convert16 = loadFlag(store, "Convert16", 0) != 0;
    options.Lossless = loadFlag(store, "Lossless", 0) != 0;
    options.FindGutter = loadFlag(store, "FindGutter", 0) != 0;
    options.KeepSinglePages = loadFlag(store, "KeepSinglePages", 0) != 0;
    store.endGroup();
    return options;
}

void saveSettings(QSettings& store, const batch::ConversionOptions& options)
{
    store.beginGroup(kGroup);
    store.setValue("DivSize", QString::fromStdString(options.DivSize));
    store.setValue("ScalePercent", QString::fromStdString(options.ScalePercent));
    store.setValue("OpenType", options.OpenType == batch::Binding::Right ? 1 : 0);
    store.setValue("SelectType", options.SelectType == batch::Mode::Split ? 1 : 0);
    store.setValue("OutputType", options.OutputType == batch::OutputFormat::Jpeg ? 1 : 0);
    store.setValue("Convert16", options.Convert16 ? 1 : 0);
    store.setValue("Lossless", options.Lossless ? 1 : 0);
    store.setValue("FindGutter", options.FindGutter ? 1 : 0);
    store.setValue("KeepSinglePages", options.KeepSinglePages ? 1 : 0);
    store.endGroup();
}

std::optional<QPoint> loadWindowPosition(QSettings& store)
{
    const QVariant stored = store.value(kWindowPosition);
    if (!stored.canConvert<QPoint>())
        return std::nullopt;
    return stored.toPoint();
}

void saveWindowPosition(QSettings& store, QPoint position)
{
    store.setValue(kWindowPosition, position);
}

} // namespace app
