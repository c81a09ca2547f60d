#pragma once
// The review of a run's cuts, as a model without a window: which images it shows and in what
// order, what was decided for each, undo, and the re-cuts that the decisions ask for.

#include "batch/batch_run.h"
#include "batch/cut_choice.h"

#include <optional>
#include <vector>

namespace app {

class CutReview {
public:
    enum class Filter {
        ToCheck, // only the images the run asks the user to look at
        All,
    };

    struct Image {
        batch::InputOutcome outcome; // as the run left it
        std::size_t inputIndex = 0;  // its place in the run's inputs
        // Of the image as shown; 0 until known (the run says it for a split image only).
        int width = 0;
        std::optional<batch::CutChoice> decision; // what the review decided, if anything
        bool accepted = false;                    // looked at and left as it shows
    };

    // How an image shows in the review: kept whole, or cut at a column; and the part of the image
    // each page holds, where the run wrote the pages so.
    struct Cut {
        bool whole = false;
        int column = 0;
        std::vector<imaging::Rect> crops;
        friend bool operator==(const Cut&, const Cut&) = default;
    };

    // The split and kept-whole images of the run: first those the run asks to check, the least
    // confident first, then the rest in input order. Other inputs (failed, skipped, narrower than
    // the threshold, converted in resize mode) are not reviewed. Shows all at first.
    explicit CutReview(const batch::RunReport& report);

    // The images the filter shows, in review order; a row is a place in it.
    int rows() const { return static_cast<int>(m_rows.size()); }
    const Image& image(int row) const { return m_images[m_rows[row]]; }
    Filter filter() const { return m_filter; }
    // Where row's image is under the new filter, or the first row when it is not shown there.
    int setFilter(Filter filter, int row = 0);
    // Images reviewed in all, and how many of them the run asks to check.
    int total() const { return static_cast<int>(m_images.size()); }
    int toCheck() const;

    // Tells the width of row's image as shown, once it is known (from its thumbnail).
    void setWidth(int row, int width);

    // The cut the review shows for row: the decision if there is one, else the run's.
    // A decision to split as the options would shows the run's cut, or the middle.
    Cut cut(int row) const;

    // The book's typical gutter for row's image: the median of the column to width ratios of the
    // cuts made at a gutter found with confidence and of the columns decided in this review,
    // times its width; nullopt while there is none of either or its width is unknown.
    std::optional<int> typicalColumn(int row) const;

    // Whether row's pages are cropped to their paper: as decided, else as the run wrote them.
    bool cropped(int row) const;

    // Decisions, each undone by undo(). A column outside (0, width) is refused (false).
    bool cutAt(int row, int column);
    void keepWhole(int row);
    void splitAsOptions(int row);
    bool cutAtTypical(int row);
    // Turns the cropping of row's pages to their paper off, or on, keeping its cut.
    void toggleCrop(int row);
    // Cuts every image the filter shows that is not yet decided or accepted, row's own excepted, at the place of row's
    // cut across the paper (the same fraction of the paper's width from its left edge, or of the
    // image's width where the paper was not found): one step for undo(). Images whose width is
    // not known yet are passed over. The number of images cut; 0, and no step, when row is not
    // cut at a column.
    int cutUnconfirmedLike(int row);
    void accept(int row);
    // Takes back the last decision or acceptance; the row of its image under the current filter
    // (or -1 when the filter hides it), nullopt when there is nothing to undo.
    std::optional<int> undo();
    bool canUndo() const { return !m_undo.empty(); }

    // The images whose decision differs from what the run made, in input order, with the choice
    // for each: what Apply hands to the re-cut.
    struct Change {
        batch::InputOutcome previous;
        batch::CutChoice choice;
    };
    std::vector<Change> changes() const;
    // Whether row's image is among them.
    bool changed(int row) const;

private:
    struct Step {
        std::size_t image;
        std::optional<batch::CutChoice> decision;
        bool accepted;
    };
    void remember(int row);
    std::optional<bool> decidedCrop(int row) const;
    void rememberImage(std::size_t image, bool joinLast);
    bool changesRun(const Image& image) const;
    void refilter();

    std::vector<Image> m_images; // in review order
    std::vector<std::size_t> m_rows;
    std::vector<std::vector<Step>> m_undo; // each entry one undo() step
    Filter m_filter = Filter::All;
    // The column to width ratio of the cuts made at a gutter found with confidence.
    std::vector<double> m_confidentRatios;
};

} // namespace app
