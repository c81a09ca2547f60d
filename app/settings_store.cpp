#include "app/settings_store.h"

#include <QSettings>

namespace app {
namespace {

constexpr char kGroup[] = "Settings";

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
    options.OpenType = loadFlag(store, "OpenType", defaults.OpenType);
    options.SelectType = loadFlag(store, "SelectType", defaults.SelectType);
    options.OutputType = loadFlag(store, "OutputType", defaults.OutputType);
    options.Convert16 = loadFlag(store, "Convert16", defaults.Convert16) != 0;
    store.endGroup();
    return options;
}

void saveSettings(QSettings& store, const batch::ConversionOptions& options)
{
    store.beginGroup(kGroup);
    store.setValue("DivSize", QString::fromStdString(options.DivSize));
    store.setValue("ScalePercent", QString::fromStdString(options.ScalePercent));
    store.setValue("OpenType", options.OpenType);
    store.setValue("SelectType", options.SelectType);
    store.setValue("OutputType", options.OutputType);
    store.setValue("Convert16", options.Convert16 ? 1 : 0);
    store.endGroup();
}

} // namespace app
