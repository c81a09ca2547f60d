/*
 * Keeps the conversion options and the window position in QSettings, and lets several users of one
 * store follow each other's changes. SharedSettings holds in m_known the options it last read or
 * wrote; save() writes what differs from them, and refresh() reports a stored state that differs
 * from them. load() comes first, as it fills m_known and starts the file watch. Comparing and
 * writing both go through storedValues(), so two sets of options are equal when they would be
 * stored alike.
 */
#include "app/settings_store.h"

#include <QFileInfo>
#include <QSettings>

#include <array>
#include <iterator>

namespace app {
namespace {

constexpr char kGroup[] = "Settings";
// Outside the options' group, so a moved window changes the file but not what refresh() compares.
constexpr char kWindowPosition[] = "Window/Position";

// A missing or non-numeric value gives the fallback; any number but 0 counts as 1, so a stored 5
// reads as 1.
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

// saveSettings() pairs these with storedValues() by index, so both must keep the same order.
constexpr const char* kNames[] = {"DivSize",    "ScalePercent", "OpenType",   "SelectType",      "OutputType",
                                  "Convert16", "Lossless",     "FindGutter", "KeepSinglePages", "Crop",
                                  "Book"};

// The eleven values as they are stored, in the order of kNames: the texts as they are, the
// choices and flags as 0 or 1, the book as 0 (none), 1 (PDF) or 2 (CBZ).
std::array<QVariant, std::size(kNames)> storedValues(const batch::ConversionOptions& options)
{
    return {QString::fromStdString(options.DivSize),
            QString::fromStdString(options.ScalePercent),
            options.OpenType == batch::Binding::Right ? 1 : 0,
            options.SelectType == batch::Mode::Split ? 1 : 0,
            options.OutputType == batch::OutputFormat::Jpeg ? 1 : 0,
            options.Convert16 ? 1 : 0,
            options.Lossless ? 1 : 0,
            options.FindGutter ? 1 : 0,
            options.KeepSinglePages ? 1 : 0,
            options.Crop ? 1 : 0,
            options.Book == batch::BookFormat::Pdf ? 1 : options.Book == batch::BookFormat::Cbz ? 2 : 0};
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
    options.Crop = loadFlag(store, "Crop", 0) != 0;
    // A missing or unreadable value converts to 0, and that, like any number but 1 and 2, means no
    // book.
    const int book = store.value("Book").toInt();
    options.Book = book == 1 ? batch::BookFormat::Pdf : book == 2 ? batch::BookFormat::Cbz : batch::BookFormat::None;
    store.endGroup();
    return options;
}

// Without `before` every value is written. With it, just those that differ: if only Crop changed,
// the other ten keys keep what another window may have stored meanwhile.
void saveSettings(QSettings& store, const batch::ConversionOptions& options, const batch::ConversionOptions* before)
{
    const auto values = storedValues(options);
    const auto previous = before ? storedValues(*before) : decltype(values){};
    store.beginGroup(kGroup);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!before || values[i] != previous[i])
            store.setValue(kNames[i], values[i]);
    store.endGroup();
}

bool sameSettings(const batch::ConversionOptions& a, const batch::ConversionOptions& b)
{
    return storedValues(a) == storedValues(b);
}

SharedSettings::SharedSettings(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        // Watched again before reading, so that a write arriving during the read is still noticed.
        watchFile();
        refresh();
    });
}

batch::ConversionOptions SharedSettings::load()
{
    QSettings store;
    m_known = loadSettings(store);
    // Writes the defaults of missing keys too; sync() then puts the file on disk, because
    // watchFile() adds only a file that exists.
    saveSettings(store, m_known);
    store.sync();
    watchFile();
    return m_known;
}

void SharedSettings::save(const batch::ConversionOptions& options)
{
    if (sameSettings(options, m_known))
        return;
    QSettings store;
    saveSettings(store, options, &m_known);
    // The watcher will report this write as well; refresh() then finds the stored options equal to
    // m_known and stays silent.
    m_known = options;
}

void SharedSettings::refresh()
{
    QSettings store;
    const batch::ConversionOptions stored = loadSettings(store);
    if (sameSettings(stored, m_known))
        return;
    // Set before the signal, so a receiver that hands the same options back to save() causes no
    // write.
    m_known = stored;
    emit changedElsewhere(stored);
}

void SharedSettings::watchFile()
{
    // The store writes a new file and renames it over the old one: the watch on the old one
    // sees nothing more, and the path is watched anew.
    const QString file = QSettings().fileName();
    if (m_watcher.files().contains(file))
        m_watcher.removePath(file);
    if (QFileInfo::exists(file))
        m_watcher.addPath(file);
}

std::optional<QPoint> loadWindowPosition(QSettings& store)
{
    const QVariant stored = store.value(kWindowPosition);
    // A key never stored gives an invalid QVariant, which cannot convert, so the caller gets
    // nullopt rather than (0, 0).
    if (!stored.canConvert<QPoint>())
        return std::nullopt;
    return stored.toPoint();
}

void saveWindowPosition(QSettings& store, QPoint position)
{
    store.setValue(kWindowPosition, position);
}

} // namespace app
