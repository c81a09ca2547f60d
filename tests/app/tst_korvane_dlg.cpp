// The main window without runs: start-up, modes, settings and every way of closing, the About
// box, and how its texts are shown.

#include "app_test_support.h"

#include "app/about_dlg.h"
#include "app/dialog_units.h"
#include "app/korvane_app.h"
#include "app/korvane_dlg.h"
#include "app/translations.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>
#include <QToolTip>
#include <QUrl>

using app::KorvaneDlg;

namespace {

// Looks through all descendants for an object of this name and this type, so a control of another
// type counts as missing too.
template <typename T = QWidget>
T* control(const QWidget& window, const char* name)
{
    auto* found = window.findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole test program, which lets callers use the result without a null check.
    // QVERIFY would not do here, because it returns without a value and this function must return
    // a pointer.
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// Gives the name of the first checked button of the pair, or an empty string when neither is
// checked. An empty result then fails the comparison with a control's name.
QString checkedOf(const QWidget& window, std::initializer_list<const char*> pair)
{
    for (const char* name : pair)
        if (control<QRadioButton>(window, name)->isChecked())
            return QString::fromLatin1(name);
    return {};
}

// The ten stored values, as the store holds them.
QVariantList storedValues()
{
    // A new QSettings sees what other QSettings objects in the same process have set, so the tests
    // can call this while a window is still open.
    QSettings store;
    store.beginGroup("Settings");
    QVariantList values;
    // The order is part of the contract: the expected lists are written in it, and
    // twoWindowsShareTheLastChange() picks entries by index, 0 for DivSize, 7 for FindGutter and 8
    // for KeepSinglePages. Reading each value as text makes 1 and "1" equal, and a key that was
    // never stored shows up as an empty string.
    for (const char* name : {"DivSize", "ScalePercent", "OpenType", "SelectType", "OutputType", "Convert16",
                             "Lossless", "FindGutter", "KeepSinglePages", "Crop"})
        values << store.value(name).toString();
    return values;
}

// Clicks 6 pixels in from the left edge, at half height. Check boxes and radio buttons react only
// on their indicator and text, so a click in the middle of a wide one with a short text could
// miss.
void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

void showAndWait(QWidget& window)
{
    window.show();
    // QVERIFY returns from this helper only. If the window is not exposed in time the failure is
    // recorded, but the calling test still runs on.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the slot of the
// same name without the ending. The temporary folder is a member, so it lasts through every test
// and is removed with the object. Because Q_OBJECT stands in a .cpp file, the .moc include at the
// end is needed for the program to link.
class TestKorvaneDlg : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;

private slots:
    // Runs once before the first test. When it fails, QtTest runs none of the test functions, so
    // without a valid folder no test touches any settings.
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        keepSettingsIn(m_settings);
    }

    // Runs before each test and again before each data row. What one row stored on closing is
    // therefore gone when the next begins, and a test that needs stored values has to write them
    // itself after this.
    void init() { QSettings().clear(); }

    // The store is empty here, so everything the window shows comes from its own defaults.
    void firstStartShowsTheDefaultsAndStoresThemOnClose()
    {
        KorvaneDlg window;
        showAndWait(window);

        QCOMPARE(checkedOf(window, {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT"}), "IDC_MODE_SPLIT");
        QCOMPARE(control<QLineEdit>(window, "IDC_DIVSIZE")->text(), "1000");
        // Split is the default mode, so the threshold box can be used, while the scale box shows
        // its 50 but is disabled.
        QVERIFY(control(window, "IDC_DIVSIZE")->isEnabled());
        QCOMPARE(control<QLineEdit>(window, "IDC_SCALE")->text(), "50");
        QVERIFY(!control(window, "IDC_SCALE")->isEnabled());
        QVERIFY(!control<QCheckBox>(window, "IDC_CONVERT16")->isChecked());
        QVERIFY(!control(window, "IDC_CONVERT16")->isEnabled());
        QCOMPARE(checkedOf(window, {"IDC_OPEN_LEFT", "IDC_OPEN_RIGHT"}), "IDC_OPEN_RIGHT");
        QCOMPARE(checkedOf(window, {"IDC_FORMAT_PNG", "IDC_FORMAT_JPG"}), "IDC_FORMAT_JPG");
        QCOMPARE(control<QProgressBar>(window, "IDC_PROGRESS")->value(), 0);

        QCOMPARE(window.windowTitle(), "Velmora");
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        // The one button is Stop, idle until a run starts; Enter has none to press.
        QCOMPARE(window.findChildren<QPushButton*>().size(), 1);
        QVERIFY(!control(window, "IDC_STOP")->isEnabled());
        QVERIFY(!control<QPushButton>(window, "IDC_STOP")->autoDefault());
        QVERIFY(!control<QCheckBox>(window, "IDC_LOSSLESS")->isChecked());
        QVERIFY(control(window, "IDC_LOSSLESS")->isEnabled());
        // The control's name is passed as the message, since a failure inside a loop would
        // otherwise not say which control it was about.
        for (const char* name : {"IDC_FIND_GUTTER", "IDC_KEEP_SINGLE", "IDC_CROP"}) {
            QVERIFY2(!control<QCheckBox>(window, name)->isChecked(), name);
            QVERIFY2(control(window, name)->isEnabled(), name);
        }
        QVERIFY(window.acceptDrops());

        // Nothing has been changed, yet closing must write all ten values, not just those that
        // differ from the defaults.
        window.close();
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators between its own arguments.
        QCOMPARE(storedValues(), (QVariantList{"1000", "50", "1", "1", "1", "0", "0", "0", "0", "0"}));
    }

    // The two "again" rows click the mode that is already checked. That must leave the button
    // checked and the controls as they were.
    void switchingModesEnablesExactlyTheModesControls_data()
    {
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<bool>("split");
        QTest::newRow("split to resize") << 1 << "IDC_MODE_RESIZE" << false;
        QTest::newRow("resize to split") << 0 << "IDC_MODE_SPLIT" << true;
        QTest::newRow("split again") << 1 << "IDC_MODE_SPLIT" << true;
        QTest::newRow("resize again") << 0 << "IDC_MODE_RESIZE" << false;
    }

    void switchingModesEnablesExactlyTheModesControls()
    {
        QFETCH(int, storedMode);
        QFETCH(QString, clicked);
        QFETCH(bool, split);
        // Stored before the window is made, so that it starts in the row's mode and the click is
        // the only change.
        QSettings().setValue("Settings/SelectType", storedMode);
        KorvaneDlg window;
        showAndWait(window);

        click(control(window, clicked.toLatin1()));

        QCOMPARE(checkedOf(window, {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT"}), clicked);
        // These belong to split mode, so their enabled state must equal the flag. In the row
        // "split to resize" the flag is false and all six must be disabled.
        for (const char* name : {"IDC_DIVSIZE", "IDC_OPEN_LEFT", "IDC_OPEN_RIGHT", "IDC_FIND_GUTTER", "IDC_KEEP_SINGLE",
                                 "IDC_CROP"})
            QVERIFY2(control(window, name)->isEnabled() == split, name);
        for (const char* name : {"IDC_SCALE", "IDC_CONVERT16"})
            QVERIFY2(control(window, name)->isEnabled() == !split, name);
        // Lossless cuts are a choice for JPEG pages in split mode only.
        QCOMPARE(control(window, "IDC_LOSSLESS")->isEnabled(), split);
        // Choosing PNG must disable the lossless box in split mode. In resize mode it was disabled
        // already and must stay so.
        click(control(window, "IDC_FORMAT_PNG"));
        QVERIFY(!control(window, "IDC_LOSSLESS")->isEnabled());
        // These belong to neither mode and stay enabled in both.
        for (const char* name : {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT", "IDC_FORMAT_PNG",
                                 "IDC_FORMAT_JPG", "IDC_PROGRESS"})
            QVERIFY2(control(window, name)->isEnabled(), name);
        // The options handed out must follow the click as well, not only the look of the controls.
        QCOMPARE(window.options().SelectType, split ? batch::Mode::Split : batch::Mode::Resize);
    }

    // Each row gives what is stored, what the window shows and what it writes back. In the first
    // row SelectType -3 is shown as split and saved as "1", and Lossless 9 is also saved as "1".
    // The two number boxes are treated differently: their text is kept even when it is no number,
    // as with "abc" or an empty string.
    void storedSettingsAreNormalisedWhenLoaded_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("shown"); // texts, then the checked radios
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QVariantList>("savedBack");

        QTest::newRow("any number but 0 is 1")
            << QVariantMap{{"OpenType", 7}, {"SelectType", -3}, {"OutputType", 2}, {"Convert16", 7}, {"Lossless", 9},
                           {"FindGutter", 2}, {"KeepSinglePages", -1}, {"Crop", 5}}
            << QStringList{"1000", "50", "IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << true
            << QVariantList{"1000", "50", "1", "1", "1", "1", "1", "1", "1", "1"};
        QTest::newRow("zeros")
            << QVariantMap{{"OpenType", 0}, {"SelectType", 0}, {"OutputType", 0}, {"Convert16", 0}, {"Lossless", 0},
                           {"FindGutter", 0}, {"KeepSinglePages", 0}, {"Crop", 0}}
            << QStringList{"1000", "50", "IDC_OPEN_LEFT", "IDC_MODE_RESIZE", "IDC_FORMAT_PNG"} << false
            << QVariantList{"1000", "50", "0", "0", "0", "0", "0", "0", "0", "0"};
        QTest::newRow("texts shown as they are")
            << QVariantMap{{"DivSize", "abc"}, {"ScalePercent", ""}}
            << QStringList{"abc", "", "IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << false
            << QVariantList{"abc", "", "1", "1", "1", "0", "0", "0", "0", "0"};
        // Text that cannot be read as a number is not taken as 0. SelectType "" gives split, the
        // default 1, whereas a real 0 gives resize, as the row "zeros" shows. Words such as "true"
        // and "on" do not tick a box either.
        QTest::newRow("numbers that are not numbers take the defaults")
            << QVariantMap{{"OpenType", "left"}, {"SelectType", ""}, {"OutputType", "x"}, {"Convert16", "yes"},
                           {"Lossless", "on"}, {"FindGutter", "true"}, {"KeepSinglePages", "x"}, {"Crop", "on"}}
            << QStringList{"1000", "50", "IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << false
            << QVariantList{"1000", "50", "1", "1", "1", "0", "0", "0", "0", "0"};
    }

    // The row's values go into the store first, then a window is made, compared with the row and
    // closed, and the store is read again.
    void storedSettingsAreNormalisedWhenLoaded()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, shown);
        QFETCH(bool, ticked);
        QFETCH(QVariantList, savedBack);
        {
            QSettings store;
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                store.setValue("Settings/" + it.key(), it.value());
        }
        // This window is never shown, so the checks below hold only if the constructor itself
        // loads the settings.
        KorvaneDlg window;

        QCOMPARE(control<QLineEdit>(window, "IDC_DIVSIZE")->text(), shown[0]);
        QCOMPARE(control<QLineEdit>(window, "IDC_SCALE")->text(), shown[1]);
        QCOMPARE(checkedOf(window, {"IDC_OPEN_LEFT", "IDC_OPEN_RIGHT"}), shown[2]);
        QCOMPARE(checkedOf(window, {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT"}), shown[3]);
        QCOMPARE(checkedOf(window, {"IDC_FORMAT_PNG", "IDC_FORMAT_JPG"}), shown[4]);
        for (const char* name : {"IDC_CONVERT16", "IDC_FIND_GUTTER", "IDC_KEEP_SINGLE", "IDC_CROP"})
            QVERIFY2(control<QCheckBox>(window, name)->isChecked() == ticked, name);
        QCOMPARE(window.options().FindGutter, ticked);
        QCOMPARE(window.options().KeepSinglePages, ticked);
        QCOMPARE(window.options().Crop, ticked);
        // The enabled state must follow the stored mode from the start, without a click on a mode
        // button.
        QCOMPARE(control(window, "IDC_SCALE")->isEnabled(), shown[3] == "IDC_MODE_RESIZE");

        // Rejecting a dialog that was never shown must save too. Lossless is not in the loop
        // above; its normalised value is checked through this list.
        window.reject();
        QCOMPARE(storedValues(), savedBack);
    }

    // The first column is the word closeBy() takes to choose the way, the second the dialog result
    // expected from it. All four ways count as a rejection.
    void everyWayOfClosingSavesFirst_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("result");
        QTest::newRow("title-bar button") << "close" << int(QDialog::Rejected);
        QTest::newRow("Alt+F4") << "alt-f4" << int(QDialog::Rejected);
        QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
        QTest::newRow("Ctrl+W") << "ctrl-w" << int(QDialog::Rejected);
    }

    // Changes options by mouse and keyboard, closes in the row's way, then checks the store and a
    // second window that loads from it.
    void everyWayOfClosingSavesFirst()
    {
        QFETCH(QString, way);
        QFETCH(int, result);
        KorvaneDlg window;
        showAndWait(window);
        auto* threshold = control<QLineEdit>(window, "IDC_DIVSIZE");
        auto* percent = control<QLineEdit>(window, "IDC_SCALE");

        // Every option away from its default, by the user's own clicks and keys.
        click(control(window, "IDC_MODE_RESIZE"));
        // The order of these steps matters, since a disabled control ignores clicks and keys. The
        // scale box and the 16-bit box need resize mode, so they come first; the binding, the
        // gutter, single-page and crop boxes need split mode, so the mode is switched back before
        // them.
        percent->selectAll();
        QTest::keyClicks(percent, "25");
        click(control(window, "IDC_CONVERT16"));
        click(control(window, "IDC_MODE_SPLIT"));
        click(control(window, "IDC_OPEN_LEFT"));
        // Has to come before the click on PNG further down, which disables this box. It stays
        // ticked while disabled, and so does the 16-bit box after the return to split mode.
        click(control(window, "IDC_LOSSLESS"));
        click(control(window, "IDC_FIND_GUTTER"));
        click(control(window, "IDC_KEEP_SINGLE"));
        click(control(window, "IDC_CROP"));
        click(control(window, "IDC_FORMAT_PNG"));
        threshold->setFocus();
        // Selecting all makes the typed digits replace the old number. Otherwise they would be
        // added to the 1000 already there.
        threshold->selectAll();
        QTest::keyClicks(threshold, "1500");

        QSignalSpy finished(&window, &QDialog::finished);
        closeBy(window, way);

        QVERIFY(!window.isVisible());
        // Closing must end the dialog exactly once. A close that also went through a second path
        // to the end would give 2 here.
        QCOMPARE(finished.count(), 1);
        // The first signal recorded, and its first argument, which is the dialog's result.
        QCOMPARE(finished.first().first().toInt(), result);
        QCOMPARE(storedValues(), (QVariantList{"1500", "25", "0", "1", "0", "1", "1", "1", "1", "1"}));

        // Loads what the closed window stored. Its constructor is enough for these checks, so it
        // is not shown.
        KorvaneDlg reopened;
        QCOMPARE(control<QLineEdit>(reopened, "IDC_DIVSIZE")->text(), "1500");
        QCOMPARE(control<QLineEdit>(reopened, "IDC_SCALE")->text(), "25");
        QCOMPARE(checkedOf(reopened, {"IDC_OPEN_LEFT", "IDC_OPEN_RIGHT"}), "IDC_OPEN_LEFT");
        QCOMPARE(checkedOf(reopened, {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT"}), "IDC_MODE_SPLIT");
        QCOMPARE(checkedOf(reopened, {"IDC_FORMAT_PNG", "IDC_FORMAT_JPG"}), "IDC_FORMAT_PNG");
        QVERIFY(control<QCheckBox>(reopened, "IDC_CONVERT16")->isChecked());
        QVERIFY(control<QCheckBox>(reopened, "IDC_LOSSLESS")->isChecked());
        QVERIFY(control<QCheckBox>(reopened, "IDC_FIND_GUTTER")->isChecked());
        QVERIFY(control<QCheckBox>(reopened, "IDC_KEEP_SINGLE")->isChecked());
        QVERIFY(reopened.options().FindGutter);
        QVERIFY(reopened.options().KeepSinglePages);
        QVERIFY(reopened.options().Crop);
    }

    // Each change is in the store at once, without closing: a program that is killed keeps it.
    void eachChangeIsSavedAsItIsMade_data()
    {
        QTest::addColumn<QString>("clicked");  // a control clicked, or empty
        QTest::addColumn<QString>("typedIn");  // a box typed into, or empty
        QTest::addColumn<QVariantList>("stored");
        // Each list is the default one, 1000, 50, 1, 1, 1 and five zeros, with a single entry
        // changed. Here it is the fourth, SelectType, that goes from 1 to 0. A change that
        // disturbed another value would fail its row.
        QTest::newRow("mode") << "IDC_MODE_RESIZE" << "" << QVariantList{"1000", "50", "1", "0", "1", "0", "0", "0", "0", "0"};
        QTest::newRow("binding") << "IDC_OPEN_LEFT" << "" << QVariantList{"1000", "50", "0", "1", "1", "0", "0", "0", "0", "0"};
        QTest::newRow("format") << "IDC_FORMAT_PNG" << "" << QVariantList{"1000", "50", "1", "1", "0", "0", "0", "0", "0", "0"};
        QTest::newRow("lossless") << "IDC_LOSSLESS" << "" << QVariantList{"1000", "50", "1", "1", "1", "0", "1", "0", "0", "0"};
        QTest::newRow("cut at the gutter") << "IDC_FIND_GUTTER" << "" << QVariantList{"1000", "50", "1", "1", "1", "0", "0", "1", "0", "0"};
        QTest::newRow("single pages whole") << "IDC_KEEP_SINGLE" << "" << QVariantList{"1000", "50", "1", "1", "1", "0", "0", "0", "1", "0"};
        QTest::newRow("cropped to the paper") << "IDC_CROP" << "" << QVariantList{"1000", "50", "1", "1", "1", "0", "0", "0", "0", "1"};
        QTest::newRow("threshold") << "" << "IDC_DIVSIZE" << QVariantList{"17", "50", "1", "1", "1", "0", "0", "0", "0", "0"};
    }

    void eachChangeIsSavedAsItIsMade()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, typedIn);
        QFETCH(QVariantList, stored);
        KorvaneDlg window;
        showAndWait(window);

        // A row fills only one of the two columns, so just one of these branches runs.
        if (!clicked.isEmpty())
            click(control(window, clicked.toLatin1()));
        if (!typedIn.isEmpty()) {
            auto* box = control<QLineEdit>(window, typedIn.toLatin1());
            box->setFocus();
            box->selectAll();
            // The selected 1000 is replaced by the first key, so the text is "1" and then "17".
            // The stored value must be the one after the last key.
            QTest::keyClicks(box, "17");
        }

        // The window is still open at this point, so what is in the store cannot have come from
        // closing.
        QVERIFY(window.isVisible());
        QCOMPARE(storedValues(), stored);
    }

    // Enter confirms a number and never ends the window, wherever the focus is; the value typed
    // stays and is stored.
    void enterNeverClosesTheWindow_data()
    {
        // The main Return key and the keypad's Enter are different key codes, so each has its own
        // row.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("Return in the threshold box") << "IDC_DIVSIZE" << int(Qt::Key_Return);
        QTest::newRow("keypad Enter in the threshold box") << "IDC_DIVSIZE" << int(Qt::Key_Enter);
        QTest::newRow("Return on a radio button") << "IDC_OPEN_RIGHT" << int(Qt::Key_Return);
        QTest::newRow("Return on the lossless box") << "IDC_LOSSLESS" << int(Qt::Key_Return);
    }

    void enterNeverClosesTheWindow()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        KorvaneDlg window;
        showAndWait(window);
        QSignalSpy finished(&window, &QDialog::finished);
        auto* threshold = control<QLineEdit>(window, "IDC_DIVSIZE");
        // The number is typed before the focus goes to the row's control, so that each row can
        // also check that leaving the box and pressing the key keep the 1500.
        threshold->setFocus();
        threshold->selectAll();
        QTest::keyClicks(threshold, "1500");
        QWidget* focused = control(window, focus.toLatin1());
        focused->setFocus();

        // Pressed twice, so that the second press, after the first has been dealt with, is checked
        // as well. A real keypad Enter carries the keypad modifier, and it is added here for that
        // key only.
        QTest::keyClick(focused, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTest::keyClick(focused, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

        QVERIFY(window.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(threshold->text(), "1500");
        QCOMPARE(storedValues().first(), "1500");
        // Return on the lossless box may tick it or not; either is accepted. In the other rows the
        // box must stay unticked.
        QVERIFY(!control<QCheckBox>(window, "IDC_LOSSLESS")->isChecked() || focus == "IDC_LOSSLESS");
    }

    // Files dragged over the window change its colour until they leave or are dropped.
    void aDragOverTheWindowShows()
    {
        KorvaneDlg window;
        showAndWait(window);
        // Taken before the drag starts, as the colour the window must return to afterwards.
        const QColor idle = window.palette().color(QPalette::Window);
        QMimeData mime;
        // The test does not create this file. The drag carries only its local URL, and that must
        // be enough for the window to accept it.
        mime.setUrls({QUrl::fromLocalFile(m_settings.filePath("nothing.jpg"))});
        const QPoint centre = window.rect().center();

        // The events are built by hand and sent straight to the window, so no real drag is needed.
        // sendEvent returns after the event is handled, so the result can be checked at once.
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(window.palette().color(QPalette::Window) != idle);
        QVERIFY(window.autoFillBackground());

        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&window, &leave);
        QCOMPARE(window.palette().color(QPalette::Window), idle);

        // Text without files is no drop for the window.
        QMimeData text;
        // Looks like a file name but is plain text with no URL, so neither acceptance nor a change
        // of colour may follow.
        text.setText("p1.jpg");
        QDragEnterEvent textEnter(centre, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &textEnter);
        QVERIFY(!textEnter.isAccepted());
        QCOMPARE(window.palette().color(QPalette::Window), idle);
    }

    // A second window of the program opens a title bar's height below and right of the first,
    // and a third below that; the place stored is the first one's.
    void furtherWindowsOpenOffset()
    {
        // A known place to start from, so that the expected positions can be written as fixed
        // numbers.
        QSettings().setValue("Window/Position", QPoint(100, 80));
        KorvaneDlg first;
        showAndWait(first);
        // All three windows stay open together; each is shown before the next is made.
        KorvaneDlg second;
        showAndWait(second);
        KorvaneDlg third;
        showAndWait(third);

        // Numbers start at 0 for the first open window, and the offset grows with them.
        QCOMPARE(first.instance(), 0);
        QCOMPARE(second.instance(), 1);
        QCOMPARE(first.pos(), QPoint(100, 80));
        // One step is 32 pixels both ways: 100 + 32 = 132 and 80 + 32 = 112. The third window is
        // two steps away, at 100 + 64 = 164 and 80 + 64 = 144.
        QCOMPARE(second.pos(), QPoint(132, 112));
        QCOMPARE(third.pos(), QPoint(164, 144));
        // Closing a further window must leave the stored place alone. If it wrote its own, 132 and
        // 112 would stand here, and the next start would drift by a step.
        second.close();
        QCOMPARE(QSettings().value("Window/Position").toPoint(), QPoint(100, 80));
    }

    // Typed, a number box takes digits only, and a key it refuses says so beside the box: a
    // minus sign never vanishes unseen. Pasted text goes in as it is.
    // Two windows of the program: each stores only what was changed in it, so neither writes
    // back over the other's change, and each shows the other's changes. The last change of a
    // value wins.
    void twoWindowsShareTheLastChange_data()
    {
        QTest::addColumn<QString>("inFirst");  // a control clicked, or a number typed into the threshold
        QTest::addColumn<QString>("inSecond");
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QStringList>("shown");  // the checked radios of binding, mode and format
        QTest::addColumn<bool>("seenFirst");     // whether the second shows the first's change before its own
        // The second window acts without waiting to show the first one's PNG. If it wrote back all
        // its values, it would store JPG again; both changes have to survive.
        QTest::newRow("different choices, at once")
            << "IDC_FORMAT_PNG" << "IDC_MODE_RESIZE" << QVariantList{"1000", "50", "1", "0", "0", "0", "0", "0", "0", "0"}
            << QStringList{"IDC_OPEN_RIGHT", "IDC_MODE_RESIZE", "IDC_FORMAT_PNG"} << false;
        // The wait is necessary in this row. Until the second window shows the left binding, its
        // right button is still checked, and clicking a checked radio button changes nothing.
        QTest::newRow("the same choice, changed back")
            << "IDC_OPEN_LEFT" << "IDC_OPEN_RIGHT" << QVariantList{"1000", "50", "1", "1", "1", "0", "0", "0", "0", "0"}
            << QStringList{"IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << true;
        // The second window may still show 1000 when its box is clicked, and must not store that
        // over the 1500.
        QTest::newRow("a number and a box, at once")
            << "1500" << "IDC_FIND_GUTTER" << QVariantList{"1500", "50", "1", "1", "1", "0", "0", "1", "0", "0"}
            << QStringList{"IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << false;
        QTest::newRow("a box and a number")
            << "IDC_KEEP_SINGLE" << "1500" << QVariantList{"1500", "50", "1", "1", "1", "0", "0", "0", "1", "0"}
            << QStringList{"IDC_OPEN_RIGHT", "IDC_MODE_SPLIT", "IDC_FORMAT_JPG"} << true;
    }

    void twoWindowsShareTheLastChange()
    {
        QFETCH(QString, inFirst);
        QFETCH(QString, inSecond);
        QFETCH(QVariantList, stored);
        QFETCH(QStringList, shown);
        QFETCH(bool, seenFirst);
        KorvaneDlg first;
        showAndWait(first);
        KorvaneDlg second;
        showAndWait(second);
        // Makes one change the way a user would. Text starting with a digit is typed into the
        // threshold box, anything else is the name of a control to click. The text must not be
        // empty, because its first character is read.
        const auto change = [](KorvaneDlg& window, const QString& what) {
            if (what.front().isDigit()) {
                auto* threshold = control<QLineEdit>(window, "IDC_DIVSIZE");
                threshold->setFocus();
                threshold->selectAll();
                QTest::keyClicks(threshold, what);
            } else {
                click(control(window, what.toLatin1()));
            }
        };

        change(first, inFirst);
        // The other window need not show the change at once, so these checks repeat while events
        // are processed, until they hold or time runs out.
        if (seenFirst && inFirst.front().isDigit())
            QTRY_COMPARE(control<QLineEdit>(second, "IDC_DIVSIZE")->text(), inFirst);
        else if (seenFirst)
            QTRY_VERIFY(control<QAbstractButton>(second, inFirst.toLatin1())->isChecked());
        change(second, inSecond);

        QCOMPARE(storedValues(), stored);
        // Both windows must end up showing the same state, the one that changed first as well as
        // the one that changed last.
        for (KorvaneDlg* window : {&first, &second}) {
            QTRY_COMPARE(control<QLineEdit>(*window, "IDC_DIVSIZE")->text(), stored[0].toString());
            QTRY_COMPARE(checkedOf(*window, {"IDC_OPEN_LEFT", "IDC_OPEN_RIGHT"}), shown[0]);
            QTRY_COMPARE(checkedOf(*window, {"IDC_MODE_RESIZE", "IDC_MODE_SPLIT"}), shown[1]);
            QTRY_COMPARE(checkedOf(*window, {"IDC_FORMAT_PNG", "IDC_FORMAT_JPG"}), shown[2]);
            QTRY_COMPARE(control<QCheckBox>(*window, "IDC_FIND_GUTTER")->isChecked(), stored[7] == "1");
            QTRY_COMPARE(control<QCheckBox>(*window, "IDC_KEEP_SINGLE")->isChecked(), stored[8] == "1");
            // Compared without waiting, since the mode button checked above already has its final
            // state and the options must agree with it.
            QCOMPARE(window->options().SelectType, shown[1] == "IDC_MODE_SPLIT" ? batch::Mode::Split : batch::Mode::Resize);
        }
        // Showing the other's change stored nothing over it.
        QCOMPARE(storedValues(), stored);
    }

    // The rows say what is typed, what remains and whether the user is told. From "1a2 3" the
    // letter and the space are dropped and 123 stays; from "2.5" only the point goes, which leaves
    // 25 and not 2.
    void numberEditsTakeDigitsWhenTypedAndPastedTextAsItIs_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("told");
        QTest::newRow("minus sign") << "IDC_DIVSIZE" << "-5" << "5" << true;
        QTest::newRow("letters and a space") << "IDC_DIVSIZE" << "1a2 3" << "123" << true;
        QTest::newRow("decimal point") << "IDC_SCALE" << "2.5" << "25" << true;
        QTest::newRow("digits only") << "IDC_SCALE" << "250" << "250" << false;
    }

    void numberEditsTakeDigitsWhenTypedAndPastedTextAsItIs()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, told);
        // Starts in the mode in which the box under test is enabled, resize for the scale and
        // split for the threshold. A disabled box would take no keys.
        QSettings().setValue("Settings/SelectType", box == "IDC_SCALE" ? 0 : 1);
        KorvaneDlg window;
        showAndWait(window);
        auto* edit = control<QLineEdit>(window, box.toLatin1());
        edit->setFocus();
        edit->clear();
        // A tip left over from an earlier row would count as this row's. Hiding can take a moment,
        // so the test waits until the tip is really gone.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());

        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), kept);
        QCOMPARE(QToolTip::isVisible(), told);
        if (told)
            QCOMPARE(QToolTip::text(), QStringLiteral("この欄には数字（0～9）だけを入力できます。マイナスの数や小数は使えません。"));

        // The pasted text contains a letter on purpose. It is put in whole at the cursor, after
        // what was typed, so the first row ends with "54x".
        QGuiApplication::clipboard()->setText("4x");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), kept + "4x");
    }

    void aboutItemOpensTheAboutBox()
    {
        KorvaneDlg window;
        showAndWait(window);

        // Near the top edge in the middle of the window. The event carries this point both in
        // window and in screen coordinates.
        const QPoint inside(window.width() / 2, 4);
        QContextMenuEvent request(QContextMenuEvent::Mouse, inside, window.mapToGlobal(inside));
        QCoreApplication::sendEvent(&window, &request);
        // The test looks for a menu among the window's descendants, so the menu must belong to the
        // window and must be open by the time the event has been handled.
        auto* menu = window.findChild<QMenu*>();
        QVERIFY(menu && menu->isVisible());
        // The reviews of earlier runs, then the About item last.
        QCOMPARE(menu->actions().size(), 4);
        menu->actions().last()->trigger();

        // A QPointer turns null when its object is destroyed, which is how the end of the About
        // box is noticed below.
        QPointer<app::AboutDlg> about = window.findChild<app::AboutDlg*>();
        QVERIFY(about && about->isVisible());
        // Not modal: the window under it still takes drops.
        QVERIFY(!about->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!control<QLabel>(*about, "iconLabel")->pixmap().isNull());
        QVERIFY(about->minimumSize() == about->maximumSize());

        QTest::mouseClick(control(*about, "IDOK"), Qt::LeftButton);
        // The box must be destroyed after OK, not just hidden. The check is repeated because the
        // deletion may wait for the event loop.
        QTRY_VERIFY(about.isNull());
        QVERIFY(window.isVisible());
    }

    // Two usual keys for a context menu. Shift+F10 has to be sent with its modifier, hence the
    // second column.
    void keyboardOpensTheWindowMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }

    void keyboardOpensTheWindowMenu()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        KorvaneDlg window;
        showAndWait(window);
        auto* threshold = control<QLineEdit>(window, "IDC_DIVSIZE");
        // The key goes to a text box, not to the window itself, so the test also shows that the
        // window's menu opens while the user is in the middle of a number.
        threshold->setFocus();

        QTest::keyClick(threshold, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        auto* menu = window.findChild<QMenu*>();
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->actions().size(), 4);
        // The texts identify the menu. A line edit can offer a context menu of its own, and merely
        // finding an open menu would not tell the two apart.
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("最近の変換の切れ目を確認・修正(&R)"));
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("バージョン情報 Korvane(&A)..."));
    }

    // Tab stops once in each group, at its checked button, and at each enabled box, top to
    // bottom; Shift+Tab goes back the same way.
    void tabVisitsEveryGroupAndBox_data()
    {
        // Only enabled controls are stops. In resize mode the threshold, the binding and the split
        // boxes drop out, and so does the lossless box, although JPG is the chosen format.
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("split mode")
            << 1 << QStringList{"IDC_MODE_SPLIT", "IDC_DIVSIZE", "IDC_OPEN_RIGHT", "IDC_FIND_GUTTER", "IDC_KEEP_SINGLE",
                                "IDC_CROP", "IDC_FORMAT_JPG", "IDC_LOSSLESS", "IDC_BOOK"};
        QTest::newRow("resize mode")
            << 0 << QStringList{"IDC_MODE_RESIZE", "IDC_SCALE", "IDC_CONVERT16", "IDC_FORMAT_JPG", "IDC_BOOK"};
    }

    void tabVisitsEveryGroupAndBox()
    {
        QFETCH(int, storedMode);
        QFETCH(QStringList, stops);
        QSettings().setValue("Settings/SelectType", storedMode);
        KorvaneDlg window;
        showAndWait(window);
        // A focus widget exists only while a window of the program is active. Without this wait
        // focusWidget() could be null and the calls below would crash.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        control(window, stops.first().toLatin1())->setFocus(Qt::TabFocusReason);

        QStringList forward{QApplication::focusWidget()->objectName()};
        // As many presses as there are stops, so the last one must wrap round to the first. In
        // resize mode five presses give six names, the first one twice.
        for (int i = 0; i < stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward, stops + QStringList{stops.first()});

        // The way back begins where the way forward ended, on the first stop.
        QStringList backward{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < stops.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward << QApplication::focusWidget()->objectName();
        }
        // Going back records the first stop, then the last, and so on down to the second and the
        // first again. Reversed, that is the same list as on the way forward.
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, stops + QStringList{stops.first()});
    }

    // Each row starts at the button checked by default and moves to the other one of its group.
    void arrowKeysChooseWithinAGroup_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("mode, up") << "IDC_MODE_SPLIT" << int(Qt::Key_Up) << "IDC_MODE_RESIZE";
        QTest::newRow("binding, up") << "IDC_OPEN_RIGHT" << int(Qt::Key_Up) << "IDC_OPEN_LEFT";
        QTest::newRow("format, left") << "IDC_FORMAT_JPG" << int(Qt::Key_Left) << "IDC_FORMAT_PNG";
    }

    void arrowKeysChooseWithinAGroup()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        KorvaneDlg window;
        showAndWait(window);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* start = control<QRadioButton>(window, from.toLatin1());
        start->setFocus(Qt::TabFocusReason);

        // One key press must move the focus and also check the button it arrives at.
        QTest::keyClick(start, Qt::Key(key));

        QCOMPARE(QApplication::focusWidget()->objectName(), to);
        QVERIFY(control<QRadioButton>(window, to.toLatin1())->isChecked());
        QVERIFY(!start->isChecked());
        // The chosen button is now its group's tab stop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Shift+Tab leaves the group and Tab comes back into it. If the stop had stayed with the
        // old button, the focus would land there instead.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), to);
    }

    // The window reopens where it was, unless that is off every screen; its place is kept
    // apart from the settings.
    void theWindowReopensWhereItWas_data()
    {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<bool>("kept");
        // Only this place is usable again. The other two have their top-left corner outside the
        // screen, where the title bar could not be reached.
        QTest::newRow("on the screen") << QPoint(131, 77) << true;
        QTest::newRow("off every screen") << QPoint(9000, 7000) << false;
        QTest::newRow("title bar above the screen") << QPoint(40, -300) << false;
    }

    void theWindowReopensWhereItWas()
    {
        QFETCH(QPoint, place);
        QFETCH(bool, kept);
        {
            // The block destroys this window before the next is made. While it existed, the second
            // would count as a further window and open offset.
            KorvaneDlg window;
            showAndWait(window);
            window.move(place);
            // The window system may carry out a move later, so closing waits until the position
            // has been reached. Otherwise the old place could be stored.
            QTRY_COMPARE(window.pos(), place);
            window.close();
        }
        QSettings store;
        // The place is stored as it is, even off every screen. Whether it can be used is decided
        // when a window opens.
        QCOMPARE(store.value("Window/Position").toPoint(), place);
        store.beginGroup("Settings");
        // The ten values storedValues() reads and one more key. The position is not counted,
        // because it lies under another group.
        QCOMPARE(store.childKeys().size(), 11);
        store.endGroup();

        KorvaneDlg reopened;
        showAndWait(reopened);
        // Must be equal for the usable place and different for the other two, so a window that
        // kept an unreachable place fails as well.
        QCOMPARE(reopened.pos() == place, kept);
        QVERIFY(reopened.screen()->availableGeometry().contains(reopened.geometry().topLeft()));
    }

    // A text too long for its line wraps, in whatever font the machine has: the label takes the
    // lines it needs, what is below it moves down as much, and the form grows.
    void aWrappingLabelPushesWhatIsBelowItDown()
    {
        // A small form of its own, laid out as the real ones are: the dialogRect property holds
        // each rectangle in dialog units, and layoutInDialogUnits() turns these into pixels.
        QWidget form;
        form.setProperty("dialogRect", QRect(0, 0, 100, 60));
        // The sentence is used twice so that it is too long for the label's 86 units.
        auto* label = new QLabel(QStringLiteral("このウインドウにファイルをドラッグして下さい。").repeated(2), &form);
        label->setWordWrap(true);
        label->setProperty("dialogRect", QRect(7, 5, 86, 8));
        // Sits from 0 to 4, above the label that starts at 5, so the label's growth must not move
        // it.
        auto* beside = new QLabel(QStringLiteral("x"), &form);
        beside->setProperty("dialogRect", QRect(7, 0, 10, 4));
        auto* below = new QPushButton(QStringLiteral("中止"), &form);
        below->setProperty("dialogRect", QRect(7, 20, 40, 14));
        // The height the form would have if nothing wrapped, worked out from the same font as the
        // layout and kept for the comparison at the end.
        const int unwrappedHeight = app::toPixels(QRect(0, 0, 100, 60), app::dialogBaseUnits(form.font())).height();

        app::layoutInDialogUnits(&form);

        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        // How far the label has grown beyond the 8 units it was given.
        const int extra = label->height() - app::toPixels(QRect(7, 5, 86, 8), app::dialogBaseUnits(form.font())).height();
        // Makes sure that the text really wrapped. With no growth, the checks below would pass
        // without testing anything.
        QVERIFY(extra > 0);
        QVERIFY(below->y() > label->geometry().bottom());
        // The form grows by exactly the label's extra height, so the space under the button stays
        // as it was.
        QCOMPARE(form.height(), unwrappedHeight + extra);
        QCOMPARE(beside->y(), 0);
    }

    void everyTextShowsWholeInAJapaneseFont()
    {
        KorvaneDlg window;
        showAndWait(window);
        app::AboutDlg about(&window);
        showAndWait(about);

        // The same checks run over the window's form and the About box. The cast gives both
        // entries one type, which the list needs.
        for (const QWidget* form : {window.form(), static_cast<QWidget*>(&about)}) {
            // The family must be installed. Qt would otherwise quietly use another font, and the
            // measurements would be those of the substitute.
            QVERIFY2(QFontDatabase::families().contains(form->font().family()),
                     qPrintable(form->font().family()));
            QCOMPARE(missingGlyphs(*form), QString());
            for (QWidget* child : form->findChildren<QWidget*>()) {
                // Separate windows have no place inside the form, and hidden children take up no
                // visible room.
                if (child->isWindow() || child->isHidden())
                    continue;
                const QString name = child->objectName();
                // A child may sit inside another child, so its place is converted to the form's
                // coordinates before it is compared with the form's area.
                const QRect inForm(child->mapTo(form, QPoint(0, 0)), child->size());
                QVERIFY2(form->rect().contains(inForm), qPrintable(name));
                // Labels and buttons must be at least as wide as their text asks for, or part of
                // it would be cut off.
                if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child))
                    QVERIFY2(child->sizeHint().width() <= child->width(), qPrintable(name));
                // Nothing drawn over a control takes the clicks meant for it.
                if (child->focusPolicy() != Qt::NoFocus)
                    QCOMPARE(form->childAt(inForm.center()), child);
            }
            const QStringList clipped = clippedTexts(*form);
            // All clipped texts are joined into the message, so one failure lists every one of
            // them.
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        }
    }
};

int main(int argc, char** argv)
{
    // The application object has to exist before any widget is made. The language is set straight
    // after it, before a window exists, because several tests compare the shown texts with
    // Japanese ones.
    app::KorvaneApp application(argc, argv);
    // These tests read the texts as a Japanese desktop shows them.
    app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan));
    // Made after the application and destroyed before it, together with its temporary folder.
    TestKorvaneDlg test;
    // The result is 0 only when all tests passed, so it serves as the program's exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_korvane_dlg.moc"
