// The review of a run's cuts without a window: which images it shows and in what order, the
// filter, each kind of decision, undo, and the re-cuts the decisions ask for.

#include "app/cut_review.h"

#include <QTest>

using app::CutReview;
using batch::CutChoice;
using batch::CutPlace;
using batch::InputOutcome;

namespace {

InputOutcome split(const char* name, int column, int width, CutPlace place, double confidence, bool check)
{
    InputOutcome outcome;
    outcome.input = std::string("/book/") + name;
    outcome.status = batch::Status::Converted;
    outcome.mode = batch::Mode::Split;
    outcome.cut = batch::SplitCut{column, width, place, confidence};
    outcome.check = check;
    return outcome;
}

InputOutcome whole(const char* name, bool singlePage, bool check)
{
    InputOutcome outcome;
    outcome.input = std::string("/book/") + name;
    outcome.status = batch::Status::Converted;
    outcome.mode = batch::Mode::Split;
    outcome.singlePage = singlePage;
    outcome.check = check;
    return outcome;
}

// A book of nine inputs: confident gutters at 0.52 and 0.48 and 0.50 of the width, three to
// check (a cover kept whole, a spread cut at the run's typical gutter, one cut at a weak gutter),
// and three the review leaves out (a failed file, a narrow page written whole, a resized one).
batch::RunReport book()
{
    batch::RunReport report;
    InputOutcome failed;
    failed.input = "/book/broken.jpg";
    failed.status = batch::Status::Failed;
    InputOutcome resized = split("resized.jpg", 500, 1000, CutPlace::Middle, 0, false);
    resized.mode = batch::Mode::Resize;
    report.outcomes = {
        split("p01.jpg", 520, 1000, CutPlace::Gutter, 0.9, false),
        whole("cover.jpg", true, true),
        split("p02.jpg", 1000, 2000, CutPlace::RunTypical, 0.2, true),
        failed,
        split("p03.jpg", 960, 2000, CutPlace::Gutter, 0.8, false),
        whole("narrow.jpg", false, false),
        split("p04.jpg", 700, 1000, CutPlace::Gutter, 0.4, true),
        resized,
        split("p05.jpg", 1500, 3000, CutPlace::Gutter, 0.95, false),
    };
    return report;
}

QStringList names(const CutReview& review)
{
    QStringList shown;
    for (int row = 0; row < review.rows(); ++row)
        shown << QString::fromStdString(review.image(row).outcome.input.filename().string());
    return shown;
}

int rowOf(const CutReview& review, const QString& name)
{
    return static_cast<int>(names(review).indexOf(name));
}

} // namespace

class TestCutReview : public QObject {
    Q_OBJECT

private slots:
    void theDoubtfulComeFirstThenTheRestInInputOrder()
    {
        CutReview review(book());
        QCOMPARE(names(review), QStringList({"cover.jpg", "p02.jpg", "p04.jpg", "p01.jpg", "p03.jpg", "p05.jpg"}));
        QCOMPARE(review.total(), 6);
        QCOMPARE(review.toCheck(), 3);

        // The filter keeps the image looked at where it is shown, and the first row otherwise.
        QCOMPARE(review.setFilter(CutReview::Filter::ToCheck, rowOf(review, "p04.jpg")), 2);
        QCOMPARE(names(review), QStringList({"cover.jpg", "p02.jpg", "p04.jpg"}));
        QCOMPARE(review.setFilter(CutReview::Filter::All, 2), rowOf(review, "p04.jpg"));
        QCOMPARE(review.setFilter(CutReview::Filter::ToCheck, rowOf(review, "p05.jpg")), 0);
    }

    void theTypicalGutterIsTheMedianOfTheConfidentCuts()
    {
        CutReview review(book());
        // Confident: 0.52, 0.48, 0.50 (p04's weak gutter and p02's typical cut do not count).
        QCOMPARE(review.typicalColumn(rowOf(review, "p02.jpg")), std::optional<int>(1000));
        QCOMPARE(review.typicalColumn(rowOf(review, "p04.jpg")), std::optional<int>(500));
        // An image kept whole has no width until its thumbnail tells it.
        const int cover = rowOf(review, "cover.jpg");
        QCOMPARE(review.typicalColumn(cover), std::optional<int>(std::nullopt));
        QVERIFY(!review.cutAtTypical(cover));
        review.setWidth(cover, 1201);
        QCOMPARE(review.typicalColumn(cover), std::optional<int>(601));

        // An even number of confident cuts: the mean of the middle two.
        batch::RunReport two;
        two.outcomes = {split("a.jpg", 400, 1000, CutPlace::Gutter, 0.9, false),
                        split("b.jpg", 600, 1000, CutPlace::Gutter, 0.9, false),
                        split("c.jpg", 100, 1000, CutPlace::RunTypical, 0.1, true)};
        QCOMPARE(CutReview(two).typicalColumn(0), std::optional<int>(500));
        // None confident: no typical gutter to cut at, until a cut is placed by hand; then
        // that one is the book's typical gutter for the others.
        batch::RunReport none;
        none.outcomes = {split("c.jpg", 100, 1000, CutPlace::Middle, 0.1, true),
                         split("d.jpg", 1000, 2000, CutPlace::Middle, 0.1, true)};
        CutReview byHand(none);
        QCOMPARE(byHand.typicalColumn(0), std::optional<int>(std::nullopt));
        QVERIFY(!byHand.cutAtTypical(1));
        QVERIFY(byHand.cutAt(0, 450));
        QCOMPARE(byHand.typicalColumn(1), std::optional<int>(900));
        QVERIFY(byHand.cutAtTypical(1));
        QCOMPARE(byHand.cut(1).column, 900);
    }

    void eachDecisionAsksForTheRecutThatChangesTheRun_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("decision");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("shownWhole");
        QTest::addColumn<int>("shownColumn");
        const int column = int(CutChoice::Kind::Column), wholeKind = int(CutChoice::Kind::Whole),
                  splitKind = int(CutChoice::Kind::Split);
        QTest::newRow("a new column") << "p04.jpg" << "cut 520" << true << column << 520 << false << 520;
        QTest::newRow("the same column") << "p04.jpg" << "cut 700" << false << 0 << 0 << false << 700;
        QTest::newRow("a split image kept whole") << "p02.jpg" << "whole" << true << wholeKind << 0 << true << 0;
        QTest::newRow("a whole image kept whole") << "cover.jpg" << "whole" << false << 0 << 0 << true << 0;
        QTest::newRow("a whole image split as the options say") << "cover.jpg" << "split" << true << splitKind << 0 << false << 0;
        QTest::newRow("a split image split as the options say") << "p01.jpg" << "split" << false << 0 << 0 << false << 520;
        QTest::newRow("the typical gutter") << "p02.jpg" << "typical" << false << 0 << 0 << false << 1000;
        QTest::newRow("the typical gutter elsewhere") << "p04.jpg" << "typical" << true << column << 500 << false << 500;
        QTest::newRow("accepted as it is") << "p04.jpg" << "accept" << false << 0 << 0 << false << 700;
        QTest::newRow("a column at the edge") << "p04.jpg" << "cut 1000" << false << 0 << 0 << false << 700;
        QTest::newRow("a column of nothing") << "p04.jpg" << "cut 0" << false << 0 << 0 << false << 700;
    }

    void eachDecisionAsksForTheRecutThatChangesTheRun()
    {
        QFETCH(QString, image);
        QFETCH(QString, decision);
        QFETCH(bool, changes);
        CutReview review(book());
        const int row = rowOf(review, image);
        if (decision.startsWith("cut "))
            QCOMPARE(review.cutAt(row, decision.mid(4).toInt()), changes || decision == "cut 700");
        else if (decision == "whole")
            review.keepWhole(row);
        else if (decision == "split")
            review.splitAsOptions(row);
        else if (decision == "typical")
            QVERIFY(review.cutAtTypical(row));
        else
            review.accept(row);

        QTEST(review.cut(row).whole, "shownWhole");
        QTEST(review.cut(row).column, "shownColumn");
        const std::vector<CutReview::Change> asked = review.changes();
        QCOMPARE(asked.size(), std::size_t(changes ? 1 : 0));
        if (changes) {
            QCOMPARE(QString::fromStdString(asked[0].previous.input.filename().string()), image);
            QTEST(int(asked[0].choice.kind), "kind");
            QTEST(asked[0].choice.column, "column");
        }
    }

    // C turns the crop off or on without touching the cut; a later cut keeps it; turned back,
    // nothing is asked. The run's crops are shown only while the pages are as the run made them.
    void theCropIsTurnedOffOrOnAndKeptThroughACut()
    {
        batch::RunReport report = book();
        InputOutcome& p01 = report.outcomes[0];
        p01.cropped = true;
        p01.crops = {{520, 40, 440, 900}, {32, 40, 488, 900}};
        CutReview review(report);
        const int row = rowOf(review, "p01.jpg"), cover = rowOf(review, "cover.jpg");
        QVERIFY(review.cropped(row));
        QCOMPARE(review.cut(row).crops.size(), std::size_t(2));

        review.toggleCrop(row);
        QVERIFY(!review.cropped(row));
        QVERIFY(review.cut(row).crops.empty());
        QCOMPARE(review.cut(row).column, 520);
        std::vector<CutReview::Change> asked = review.changes();
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(int(asked[0].choice.kind), int(CutChoice::Kind::Column));
        QCOMPARE(asked[0].choice.column, 520);
        QCOMPARE(asked[0].choice.crop, std::optional<bool>(false));

        QVERIFY(review.cutAt(row, 505));
        QCOMPARE(review.changes()[0].choice.crop, std::optional<bool>(false));
        review.toggleCrop(row);
        QVERIFY(review.cutAt(row, 520));
        QVERIFY(review.cropped(row));
        QVERIFY(review.changes().empty());
        QCOMPARE(review.cut(row).crops.size(), std::size_t(2));

        // An image the run did not crop is cropped when asked, kept whole as it was.
        review.toggleCrop(cover);
        asked = review.changes();
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(int(asked[0].choice.kind), int(CutChoice::Kind::Whole));
        QCOMPARE(asked[0].choice.crop, std::optional<bool>(true));
        QCOMPARE(review.undo(), std::optional<int>(cover));
        QVERIFY(review.changes().empty());
    }

    void undoTakesBackEachStepInTurn()
    {
        CutReview review(book());
        const int p02 = rowOf(review, "p02.jpg"), p03 = rowOf(review, "p03.jpg");
        QVERIFY(!review.canUndo());
        QCOMPARE(review.undo(), std::optional<int>(std::nullopt));

        review.keepWhole(p02);
        QVERIFY(review.cutAt(p02, 1100));
        QVERIFY(review.cutAt(p03, 900));
        review.accept(p03);
        // In input order, whichever was decided first.
        QCOMPARE(review.changes().size(), std::size_t(2));
        QCOMPARE(review.changes()[0].previous.input.filename().string(), std::string("p02.jpg"));

        QCOMPARE(review.undo(), std::optional<int>(p03));
        QVERIFY(!review.image(p03).accepted);
        QCOMPARE(review.cut(p03).column, 900);
        QCOMPARE(review.undo(), std::optional<int>(p03));
        QCOMPARE(review.cut(p03).column, 960);
        // Undone under a filter that hides the image: no row to show, undone all the same.
        QVERIFY(review.cutAt(p03, 900));
        review.setFilter(CutReview::Filter::ToCheck);
        QCOMPARE(review.undo(), std::optional<int>(-1));
        review.setFilter(CutReview::Filter::All);
        QCOMPARE(review.cut(p03).column, 960);
        review.setFilter(CutReview::Filter::ToCheck);
        QCOMPARE(review.undo(), std::optional<int>(1));
        QVERIFY(review.cut(1).whole);
        QCOMPARE(review.undo(), std::optional<int>(1));
        QVERIFY(!review.cut(1).whole);
        QVERIFY(review.changes().empty());
        QVERIFY(!review.canUndo());
    }

    // A book whose scans frame the paper differently: the cut placed on one lands at the same
    // place on each other's paper, on every image not yet looked at, and one undo takes it all back.
    void oneCutGoesToEveryImageNotYetLookedAtAsOneStep()
    {
        batch::RunReport report;
        const struct {
            const char* name;
            int x, paperWidth, width;
        } scans[] = {{"s1.jpg", 100, 1800, 2000}, {"s2.jpg", 300, 1600, 2200}, {"s3.jpg", 0, 1000, 1000},
                     {"s4.jpg", 50, 900, 1000}, {"s5.jpg", 0, 0, 1200}};
        for (const auto& scan : scans) {
            InputOutcome outcome = split(scan.name, scan.width / 2, scan.width, CutPlace::Middle, 0, true);
            if (scan.paperWidth > 0)
                outcome.paper = imaging::PaperFrame{scan.x, 10, scan.paperWidth, 500};
            report.outcomes.push_back(outcome);
        }
        CutReview review(report);
        const int s1 = rowOf(review, "s1.jpg"), s2 = rowOf(review, "s2.jpg"), s3 = rowOf(review, "s3.jpg"),
                  s4 = rowOf(review, "s4.jpg"), s5 = rowOf(review, "s5.jpg");
        review.accept(s3);                 // looked at: kept as the run cut it
        QVERIFY(review.cutAt(s4, 600));    // decided already
        QVERIFY(review.cutAt(s1, 100 + 1800 * 3 / 10)); // 30 % across its paper
        QCOMPARE(review.cutUnconfirmedLike(s1), 2);
        QCOMPARE(review.cut(s2).column, 300 + 1600 * 3 / 10);
        QCOMPARE(review.cut(s5).column, 1200 * 3 / 10); // no paper found: 30 % across the image
        QCOMPARE(review.cut(s3).column, 500);
        QCOMPARE(review.cut(s4).column, 600);
        QCOMPARE(review.changes().size(), std::size_t(4));
        QCOMPARE(review.undo(), std::optional<int>(s2));
        QCOMPARE(review.cut(s2).column, 1100);
        QCOMPARE(review.cut(s5).column, 600);
        QCOMPARE(review.cut(s1).column, 640);
        // An image kept whole gives no place to others.
        review.keepWhole(s1);
        QCOMPARE(review.cutUnconfirmedLike(s1), 0);
    }
};

QTEST_APPLESS_MAIN(TestCutReview)
#include "tst_cut_review.moc"
