/*
 * Keeps the user's decisions on the cuts of a finished run and works out which images have to be
 * made again. The constructor copies the outcomes worth reviewing, and refilter() fills m_rows
 * with indices into m_images, so a row means an image only under the current filter. Edits leave
 * the run's outcome alone: they save the former state for undo(), then store a decision beside it.
 * cut() and cropped() lay that decision over the outcome, and changes() gives the decisions that
 * differ from it.
 */
#include "app/cut_review.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

bool reviewed(const batch::InputOutcome& outcome)
{
    return outcome.status == batch::Status::Converted && outcome.mode == batch::Mode::Split &&
           (outcome.cut || outcome.singlePage);
}

// The least confident first; an image kept whole was cut nowhere and counts as no confidence.
double confidence(const batch::InputOutcome& outcome)
{
    return outcome.cut ? outcome.cut->confidence : 0.0;
}

} // namespace

CutReview::CutReview(const batch::RunReport& report)
{
    for (std::size_t i = 0; i < report.outcomes.size(); ++i) {
        const batch::InputOutcome& outcome = report.outcomes[i];
        if (!reviewed(outcome))
            continue;
        Image image;
        image.outcome = outcome;
        // Sorting moves the images, so the place in the report is kept for changes() to restore
        // the run's order.
        image.inputIndex = i;
        if (outcome.cut) {
            image.width = outcome.cut->width;
            // Kept as a fraction of the width, since scans differ in size: column 980 of 2000
            // counts as 0.49. Images marked for checking are left out, as their gutter may be
            // wrong.
            if (outcome.cut->place == batch::CutPlace::Gutter && !outcome.check && outcome.cut->width > 0)
                m_confidentRatios.push_back(static_cast<double>(outcome.cut->column) / outcome.cut->width);
        }
        m_images.push_back(std::move(image));
    }
    // Images to check come first, by rising confidence. The others compare equal, and the stable
    // sort leaves them in the run's order.
    std::stable_sort(m_images.begin(), m_images.end(), [](const Image& a, const Image& b) {
        if (a.outcome.check != b.outcome.check)
            return a.outcome.check;
        return a.outcome.check && confidence(a.outcome) < confidence(b.outcome);
    });
    refilter();
}

void CutReview::refilter()
{
    m_rows.clear();
    for (std::size_t i = 0; i < m_images.size(); ++i)
        if (m_filter == Filter::All || m_images[i].outcome.check)
            m_rows.push_back(i);
}

// Returns the row where the image shown before now stands, or 0 when the new filter hides it.
int CutReview::setFilter(Filter filter, int row)
{
    // The index of the image, not its row, survives the refilter. For a row out of range, the size
    // serves as an index that no row holds, so the search below fails.
    const std::size_t shown = row >= 0 && row < rows() ? m_rows[row] : m_images.size();
    m_filter = filter;
    refilter();
    const auto found = std::find(m_rows.begin(), m_rows.end(), shown);
    return found == m_rows.end() ? 0 : static_cast<int>(found - m_rows.begin());
}

int CutReview::toCheck() const
{
    return static_cast<int>(std::count_if(m_images.begin(), m_images.end(),
                                          [](const Image& image) { return image.outcome.check; }));
}

void CutReview::setWidth(int row, int width)
{
    if (width > 0)
        m_images[m_rows[row]].width = width;
}

CutReview::Cut CutReview::cut(int row) const
{
    const Image& shown = image(row);
    const std::optional<batch::SplitCut>& run = shown.outcome.cut;
    // The run's own result is the starting point: its column, or whole when it made no cut. A
    // decision then replaces it, except a refused one, which leaves it standing.
    Cut made = run ? Cut{false, run->column, {}} : Cut{true, 0, {}};
    if (shown.decision) {
        switch (shown.decision->kind) {
        case batch::CutChoice::Kind::Column:
            made = {false, shown.decision->column, {}};
            break;
        case batch::CutChoice::Kind::Whole:
            made = {true, 0, {}};
            break;
        case batch::CutChoice::Kind::Split:
            // No column was chosen by hand, so the run's cut is shown, or the middle if there was
            // none: a width of 2001 gives 1000.
            made = {false, run ? run->column : shown.width / 2, {}};
            break;
        case batch::CutChoice::Kind::Refused:
            break;
        }
    }
    // The run's crops are shown only for the pages the run made as they are now decided.
    const Cut asRun = run ? Cut{false, run->column, {}} : Cut{true, 0, {}};
    if (made == asRun && cropped(row) == shown.outcome.cropped.value_or(false))
        made.crops = shown.outcome.crops;
    return made;
}

bool CutReview::cropped(int row) const
{
    const Image& shown = image(row);
    if (shown.decision && shown.decision->crop)
        return *shown.decision->crop;
    return shown.outcome.cropped.value_or(false);
}

void CutReview::toggleCrop(int row)
{
    const bool crop = !cropped(row);
    // Must come before the decision is touched, or undo would bring back the new state.
    remember(row);
    Image& changed = m_images[m_rows[row]];
    // The crop is stored inside a decision, so an undecided image first gets one that repeats what
    // the run did; only the crop can then differ from the run.
    if (!changed.decision) {
        const std::optional<batch::SplitCut>& run = changed.outcome.cut;
        changed.decision = run ? batch::CutChoice{batch::CutChoice::Kind::Column, run->column, {}, {}}
                               : batch::CutChoice{batch::CutChoice::Kind::Whole, 0, {}, {}};
    }
    changed.decision->crop = crop;
}

// The median of the known gutter fractions, scaled to this image's width: 0.48 and 0.50 give 0.49,
// which is column 980 at a width of 2000. Empty while the width is unknown or no fraction has been
// gathered.
std::optional<int> CutReview::typicalColumn(int row) const
{
    const int width = image(row).width;
    if (width <= 0)
        return std::nullopt;
    // The cuts placed in this review count as confident ones: in a book where the finder was
    // sure of none, the first fixed by hand gives the rest their typical gutter.
    std::vector<double> ratios = m_confidentRatios;
    for (const Image& other : m_images)
        if (other.decision && other.decision->kind == batch::CutChoice::Kind::Column && other.width > 0)
            ratios.push_back(static_cast<double>(other.decision->column) / other.width);
    if (ratios.empty())
        return std::nullopt;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return std::clamp(static_cast<int>(std::lround(median * width)), 1, width - 1);
}

// A new cut keeps the crop decided before it.
std::optional<bool> CutReview::decidedCrop(int row) const
{
    const Image& shown = image(row);
    return shown.decision ? shown.decision->crop : std::nullopt;
}

void CutReview::remember(int row)
{
    rememberImage(m_rows[row], false);
}

// Each entry of the undo stack is a group of steps taken back together. With joinLast the step is
// added to the newest group instead of opening its own.
void CutReview::rememberImage(std::size_t index, bool joinLast)
{
    const Step step{index, m_images[index].decision, m_images[index].accepted};
    if (joinLast && !m_undo.empty())
        m_undo.back().push_back(step);
    else
        m_undo.push_back({step});
}

bool CutReview::cutAt(int row, int column)
{
    const int width = image(row).width;
    // A cut on either edge would leave a page with no width. It is turned down before anything is
    // remembered, so a refused call adds no undo entry. Without a known width only the lower limit
    // can be checked.
    if (column <= 0 || (width > 0 && column >= width))
        return false;
    remember(row);
    m_images[m_rows[row]].decision = batch::CutChoice{batch::CutChoice::Kind::Column, column, {}, {}, decidedCrop(row)};
    return true;
}

void CutReview::keepWhole(int row)
{
    remember(row);
    m_images[m_rows[row]].decision = batch::CutChoice{batch::CutChoice::Kind::Whole, 0, {}, {}, decidedCrop(row)};
}

void CutReview::splitAsOptions(int row)
{
    remember(row);
    m_images[m_rows[row]].decision = batch::CutChoice{batch::CutChoice::Kind::Split, 0, {}, {}, decidedCrop(row)};
}

bool CutReview::cutAtTypical(int row)
{
    const std::optional<int> column = typicalColumn(row);
    return column && cutAt(row, *column);
}

// Copies the cut of one row to the other rows under the current filter that are neither decided
// nor accepted, and returns how many were cut.
int CutReview::cutUnconfirmedLike(int row)
{
    const Image& model = image(row);
    const Cut placed = cut(row);
    if (placed.whole || model.width <= 0)
        return 0;
    // Scans of one book are framed alike but not to the pixel: the fold keeps its place on the paper.
    const auto place = [](const Image& image, double fraction) {
        if (const auto& paper = image.outcome.paper; paper && paper->width > 0)
            return paper->x + fraction * paper->width;
        return fraction * image.width;
    };
    const auto fractionOf = [](const Image& image, int column) {
        if (const auto& paper = image.outcome.paper; paper && paper->width > 0)
            return double(column - paper->x) / paper->width;
        return double(column) / image.width;
    };
    // With paper from 100 and 1800 wide, a cut at 1000 lies at 0.5; on a scan whose paper starts
    // at 60 with the same width, that becomes column 960.
    const double fraction = fractionOf(model, placed.column);
    const std::size_t own = m_rows[row];
    int cut = 0;
    for (const std::size_t i : m_rows) {
        Image& other = m_images[i];
        if (i == own || other.decision || other.accepted || other.width <= 0)
            continue;
        const int column = static_cast<int>(std::lround(place(other, fraction)));
        if (column <= 0 || column >= other.width)
            continue;
        // The first image changed opens an undo group and the later ones join it, so one undo()
        // takes back the whole batch.
        rememberImage(i, cut > 0);
        other.decision = batch::CutChoice{batch::CutChoice::Kind::Column, column};
        ++cut;
    }
    return cut;
}

void CutReview::accept(int row)
{
    remember(row);
    // Not a decision, so changes() won't report it; it keeps cutUnconfirmedLike() from moving this
    // cut.
    m_images[m_rows[row]].accepted = true;
}

// Empty when there is nothing to undo, and -1 when the image restored is hidden by the filter. For
// a batch, the row is that of its first image.
std::optional<int> CutReview::undo()
{
    if (m_undo.empty())
        return std::nullopt;
    // Copied, because pop_back() destroys the group.
    const std::vector<Step> steps = m_undo.back();
    m_undo.pop_back();
    for (const Step& step : steps) {
        m_images[step.image].decision = step.decision;
        m_images[step.image].accepted = step.accepted;
    }
    const auto found = std::find(m_rows.begin(), m_rows.end(), steps.front().image);
    return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

bool CutReview::changed(int row) const
{
    return changesRun(image(row));
}

// A decision that gives what the run already made asks for nothing to be made again.
bool CutReview::changesRun(const Image& image) const
{
    if (!image.decision)
        return false;
    // Tested before the cut, since a different crop alone means new pages even where the column is
    // the same.
    if (image.decision->crop && *image.decision->crop != image.outcome.cropped.value_or(false))
        return true;
    const std::optional<batch::SplitCut>& run = image.outcome.cut;
    switch (image.decision->kind) {
    case batch::CutChoice::Kind::Column:
        return !run || run->column != image.decision->column;
    case batch::CutChoice::Kind::Whole:
        return !image.outcome.singlePage;
    case batch::CutChoice::Kind::Split:
        return !run;
    case batch::CutChoice::Kind::Refused:
        break;
    }
    return false;
}

std::vector<CutReview::Change> CutReview::changes() const
{
    // Pointers are sorted here so that m_images, which the rows and undo steps index, keeps its
    // order.
    std::vector<const Image*> changed;
    for (const Image& image : m_images)
        if (changesRun(image))
            changed.push_back(&image);
    std::sort(changed.begin(), changed.end(), [](const Image* a, const Image* b) { return a->inputIndex < b->inputIndex; });
    std::vector<Change> result;
    // The decision is present in each image collected, as changesRun() is false without one.
    for (const Image* image : changed)
        result.push_back({image->outcome, *image->decision});
    return result;
}

} // namespace app
