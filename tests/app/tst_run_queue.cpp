// The queue of runs on its own, without a window, over real runs of the engine: drops run one
// after another in the order taken and each ends in one notice; Stop holds the waiting runs
// until it is answered; closing drops them; a waiting run's numbers are checked when its turn
// comes.

#include "app_test_support.h"

#include "app/korvane_app.h"
#include "app/run_queue.h"
#include "app/translations.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using app::Notice;
using app::RunQueue;

namespace {

batch::ConversionOptions splitAbove(const char* width)
{
    batch::ConversionOptions options;
    options.SelectType = batch::Mode::Split;
    options.DivSize = width;
    return options;
}

// The output folders a notice names, relative to root, in the order named.
QStringList foldersNamed(const Notice& notice, const QString& root)
{
    QStringList named;
    const QString text = shownText(notice.text);
    const QRegularExpression folder(QRegularExpression::escape(root + "/") + "([a-z]+/Output\\d+)");
    for (auto match = folder.globalMatch(text); match.hasNext();)
        named << match.next().captured(1);
    return named;
}

QList<Notice> takeNotices(RunQueue& queue)
{
    QList<Notice> taken;
    while (queue.noticesWaiting() > 0)
        taken << queue.takeNotice();
    return taken;
}

const QString kStopped = QStringLiteral("編集を中止しました\n");
const QString kFinished = QStringLiteral("編集を終了しました");

} // namespace

class TestRunQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    QString path(const QString& relative) const { return m_root->filePath(relative); }
    QStringList paths(const QString& drop) const
    {
        QStringList full;
        for (const QString& relative : drop.split('|'))
            full << path(relative);
        return full;
    }
    bool ended(const RunQueue& queue)
    {
        return QTest::qWaitFor([&] { return !queue.isRunning(); }, 120'000);
    }
    // Stops the run going once it has started an input, so that it leaves an output folder.
    static bool stopOnceStarted(RunQueue& queue)
    {
        QSignalSpy started(&queue, &RunQueue::inputStarted);
        if (!started.wait(120'000))
            return false;
        queue.stop();
        return true;
    }

private slots:
    // a, b, c: one spread each; big: twelve large spreads, so that a run is still going when
    // it is stopped.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        for (const char* folder : {"a", "b", "c", "big"})
            QVERIFY(QDir(m_root->path()).mkpath(folder));
        for (const char* file : {"a/p1.jpg", "b/p1.jpg", "c/p1.jpg", "c/p2.jpg"})
            QVERIFY(writeSpread(path(file), QSize(240, 100)));
        QVERIFY(writeSpread(path("big/s01.png"), QSize(2400, 1700)));
        for (int i = 2; i <= 12; ++i)
            QVERIFY(QFile::copy(path("big/s01.png"), path(QStringLiteral("big/s%1.png").arg(i, 2, 10, QLatin1Char('0')))));
    }

    // Drops taken while a run goes wait their turn, in the order taken; a drop of several
    // folders and files makes a run for each folder and one for the files, and one notice.
    void dropsRunInTheOrderTaken_data()
    {
        QTest::addColumn<QStringList>("drops");      // each drop's paths, separated by |
        QTest::addColumn<int>("firstRunCount");      // runs the first drop made
        QTest::addColumn<QStringList>("notices");    // the folders each notice names, separated by |
        QTest::newRow("one folder") << QStringList{"a"} << 1 << QStringList{"a/Output0"};
        QTest::newRow("three drops while the first runs")
            << QStringList{"a", "b", "c"} << 1 << QStringList{"a/Output0", "b/Output0", "c/Output0"};
        QTest::newRow("folders and a file in one drop, then a folder")
            << QStringList{"a|b|c/p1.jpg", "b"} << 3 << QStringList{"a/Output0|b/Output0|c/Output0", "b/Output1"};
    }

    void dropsRunInTheOrderTaken()
    {
        QFETCH(QStringList, drops);
        QFETCH(int, firstRunCount);
        QFETCH(QStringList, notices);
        RunQueue queue;
        queue.setOptions(splitAbove("100"));
        QSignalSpy ready(&queue, &RunQueue::noticeReady);
        int runs = 0;
        for (const QString& drop : drops) {
            QVERIFY(queue.add(paths(drop)));
            runs += int(paths(drop).size());
        }
        QVERIFY(queue.isRunning());
        QCOMPARE(queue.runIndex(), 0);
        QCOMPARE(queue.runCount(), firstRunCount);
        QCOMPARE(queue.waiting(), runs - 1);

        QVERIFY(QTest::qWaitFor([&] { return !queue.isBusy(); }, 120'000));
        QCOMPARE(ready.count(), notices.size());
        QStringList named;
        for (const Notice& notice : takeNotices(queue)) {
            QVERIFY2(notice.text.startsWith(kFinished), qPrintable(notice.text));
            named << foldersNamed(notice, m_root->path()).join('|');
        }
        QCOMPARE(named, notices);
        QCOMPARE(queue.done(), queue.total());
    }

    // Stop ends the run going; runs waiting are held, nothing starts, until the answer says
    // whether they are stopped too. The stopped run's notice says so, and what it did is short
    // of the whole. A drop's notice waits for its other runs.
    void stopHoldsTheWaitingRuns_data()
    {
        QTest::addColumn<QStringList>("drops");
        QTest::addColumn<bool>("stopWaiting");
        QTest::addColumn<int>("noticesWhileHeld");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("nothing waits") << QStringList{"big"} << false << 1 << QStringList{"big/Output0"};
        QTest::newRow("a later drop, converted")
            << QStringList{"big", "a"} << false << 1 << QStringList{"big/Output0", "a/Output0"};
        QTest::newRow("a later drop, stopped too") << QStringList{"big", "a"} << true << 1 << QStringList{"big/Output0"};
        QTest::newRow("another folder of the drop, converted")
            << QStringList{"big|a"} << false << 0 << QStringList{"big/Output0|a/Output0"};
        QTest::newRow("another folder of the drop, stopped too")
            << QStringList{"big|a"} << true << 0 << QStringList{"big/Output0"};
    }

    void stopHoldsTheWaitingRuns()
    {
        QFETCH(QStringList, drops);
        QFETCH(bool, stopWaiting);
        QFETCH(int, noticesWhileHeld);
        QFETCH(QStringList, notices);
        RunQueue queue;
        queue.setOptions(splitAbove("100"));
        for (const QString& drop : drops)
            QVERIFY(queue.add(paths(drop)));
        const bool waits = queue.waiting() > 0;
        QVERIFY(stopOnceStarted(queue));
        QVERIFY(queue.isStopping());
        QCOMPARE(queue.isHeld(), waits);

        QVERIFY(ended(queue));
        // Nothing started after the stopped run: the waiting ones wait for the answer.
        QCOMPARE(queue.isHeld(), waits);
        QCOMPARE(queue.waiting(), waits ? 1 : 0);
        QCOMPARE(queue.noticesWaiting(), noticesWhileHeld);
        QCOMPARE(queue.total(), 12);
        QVERIFY(queue.done() < 12);
        QCOMPARE(QDir(path("big/Output0")).entryList({"*a.jpg"}).size(), queue.done());
        if (waits) {
            // A drop taken now waits behind the held runs.
            QVERIFY(queue.add({path("c")}));
            QVERIFY(!queue.isRunning());
            QCOMPARE(queue.waiting(), 2);
        }

        queue.release(stopWaiting);
        QVERIFY(!queue.isHeld());
        QVERIFY(QTest::qWaitFor([&] { return !queue.isBusy(); }, 120'000));
        QList<Notice> taken = takeNotices(queue);
        QVERIFY(!taken.isEmpty());
        QStringList written;
        for (const QString& notice : notices)
            written << notice.split('|');
        if (waits && !stopWaiting) {
            QCOMPARE(foldersNamed(taken.last(), m_root->path()), QStringList{"c/Output0"});
            taken.removeLast();
            written << "c/Output0";
        }
        QStringList named;
        for (const Notice& notice : taken)
            named << foldersNamed(notice, m_root->path()).join('|');
        QCOMPARE(named, notices);
        const QString first = shownText(taken.first().text);
        if (notices.first().contains('|'))
            QVERIFY2(first.contains("/big\n" + kStopped), qPrintable(first));
        else
            QVERIFY2(first.startsWith(kStopped), qPrintable(first));
        QVERIFY(first.contains(QStringLiteral("未処理")));
        written.sort();
        QCOMPARE(outputFolders(m_root->path()), written);
    }

    // Closing takes no more drops, drops the waiting runs and stops the run going, which still
    // ends in its notice; so do the runs of a drop that ended before a stop held the rest.
    void closeDuringARun_data()
    {
        QTest::addColumn<bool>("heldFirst");
        QTest::newRow("a run going") << false;
        QTest::newRow("runs held after a stop") << true;
    }

    void closeDuringARun()
    {
        QFETCH(bool, heldFirst);
        RunQueue queue;
        queue.setOptions(splitAbove("100"));
        QVERIFY(queue.add(paths("big|a")));
        QVERIFY(queue.add({path("b")}));
        QSignalSpy started(&queue, &RunQueue::inputStarted);
        QVERIFY(started.wait(120'000));
        if (heldFirst) {
            queue.stop();
            QVERIFY(ended(queue));
            QVERIFY(queue.isHeld());
            QCOMPARE(queue.noticesWaiting(), 0);
        }
        queue.close();
        QVERIFY(queue.isClosing());
        QVERIFY(!queue.isHeld());
        QCOMPARE(queue.waiting(), 0);
        QVERIFY(!queue.add({path("c")}));
        QVERIFY(ended(queue));
        const QList<Notice> taken = takeNotices(queue);
        QCOMPARE(taken.size(), 1);
        QVERIFY2(taken.first().text.startsWith(kStopped), qPrintable(taken.first().text));
        QCOMPARE(outputFolders(m_root->path()), QStringList{"big/Output0"});
    }

    // A run that waited is checked against the numbers as they are when its turn comes; one
    // the numbers no longer suit is dropped with a message, and the next one runs.
    void aWaitingRunIsCheckedWhenItsTurnComes()
    {
        RunQueue queue;
        queue.setOptions(splitAbove("100"));
        QSignalSpy refused(&queue, &RunQueue::numbersRefused);
        QVERIFY(queue.add({path("big")}));
        QVERIFY(queue.add({path("a")}));
        queue.setOptions(splitAbove("0"));
        QVERIFY(!queue.add({path("b")}));
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.first().at(1).toBool(), false);
        QCOMPARE(queue.waiting(), 1);
        QVERIFY(stopOnceStarted(queue));
        QVERIFY(ended(queue));
        QCOMPARE(refused.count(), 1);
        queue.release(false);
        QCOMPARE(refused.count(), 2);
        QCOMPARE(refused.last().at(1).toBool(), true);
        QVERIFY(!queue.isBusy());
        QCOMPARE(queue.noticesWaiting(), 1);
        QCOMPARE(outputFolders(m_root->path()), QStringList{"big/Output0"});
    }
};

int main(int argc, char** argv)
{
    app::KorvaneApp application(argc, argv);
    // The notices' texts as a Japanese desktop shows them.
    app::useLanguageOf(QLocale(QLocale::Japanese, QLocale::Japan));
    TestRunQueue test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_run_queue.moc"
