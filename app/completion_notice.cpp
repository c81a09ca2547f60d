#include "app/completion_notice.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace app {
namespace {

// The notice's words, looked up in the translations under the context "app::Notice".
class Words {
    Q_DECLARE_TR_FUNCTIONS(app::Notice)
};

// Enough names to act on without the notice growing taller than the screen; the details list
// them all.
constexpr int kListedInputs = 5;

// The order of the lists: what needs the user's attention first.
constexpr batch::Status kListedStatuses[] = {batch::Status::Failed, batch::Status::Skipped,
                                             batch::Status::Cancelled};

QString displayPath(const std::filesystem::path& path)
{
    return QFile::decodeName(path.c_str());
}

QString displayName(const std::filesystem::path& path)
{
    return QFile::decodeName(path.filename().c_str());
}

QString fromEngine(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString statusWord(batch::Status status)
{
    switch (status) {
    case batch::Status::Skipped:
        return Words::tr("スキップ");
    case batch::Status::Failed:
        return Words::tr("失敗");
    case batch::Status::Cancelled:
        return Words::tr("未処理");
    case batch::Status::Converted:
        break;
    }
    return {};
}

// The problem in the user's language.
QString problemText(const batch::InputOutcome& outcome)
{
    // The status word already says it was not processed; this says why.
    if (outcome.status == batch::Status::Cancelled)
        return Words::tr("変換を中止したため");
    if (!outcome.problem)
        return Words::tr("変換できませんでした");
    switch (*outcome.problem) {
    case imaging::FailureKind::NotAnImage:
        return Words::tr("画像ファイルではありません");
    case imaging::FailureKind::Unreadable:
        return Words::tr("ファイルを読み込めません");
    case imaging::FailureKind::Damaged:
        return Words::tr("画像が壊れています");
    case imaging::FailureKind::Unsupported:
        return Words::tr("この種類の画像には対応していません");
    case imaging::FailureKind::SizeOutOfRange:
        return Words::tr("画像が大きすぎて、使えるメモリに収まりません");
    case imaging::FailureKind::OutOfMemory:
        return Words::tr("メモリが足りません");
    case imaging::FailureKind::TooSmall:
        return Words::tr("この倍率では 1 ピクセルより小さくなります");
    case imaging::FailureKind::TooLargeForJpeg:
        return Words::tr("JPEG にできる大きさ（一辺 65535 ピクセル）を超えます");
    case imaging::FailureKind::WriteFailed:
        return Words::tr("結果を書き込めません");
    }
    return {};
}

// Whether the engine's own words tell more than the problem's kind: a size, the system's reason
// for a file it could not read or write. That a file is not an image says it all.
bool engineWordsHelp(const batch::InputOutcome& outcome)
{
    return outcome.status != batch::Status::Cancelled && !outcome.reason.empty() &&
           outcome.problem != imaging::FailureKind::NotAnImage;
}

QString outcomeLine(const batch::InputOutcome& outcome, const QString& name)
{
    return Words::tr("・%1（%2: %3）").arg(name, statusWord(outcome.status), problemText(outcome));
}

// Where the spreads of a run were cut and which were kept whole, when either choice was on, and
// the images the user is asked to check (kept whole, or cut where no gutter was found with
// confidence): lines for the notice's text (the first few names) and for the details (all).
void describeCuts(const RunResult& result, QString& text, QStringList& details)
{
    if (!result.findGutter && !result.keepSinglePages && !result.options.Crop)
        return;
    std::size_t atGutter = 0;
    std::size_t atRunTypical = 0;
    std::size_t atMiddle = 0;
    std::size_t single = 0;
    QStringList unsure;
    QStringList unsureInFull;
    for (const auto& outcome : result.report.outcomes) {
        if (outcome.singlePage)
            ++single;
        if (outcome.cut) {
            switch (outcome.cut->place) {
            case batch::CutPlace::Gutter:
                ++atGutter;
                break;
            case batch::CutPlace::RunTypical:
                ++atRunTypical;
                break;
            case batch::CutPlace::Middle:
                ++atMiddle;
                break;
            case batch::CutPlace::Given:
                break;
            }
        }
        if (!outcome.check)
            continue;
        QString where = outcome.singlePage                                 ? Words::tr("単ページとして分割せず")
                        : !outcome.cut                                     ? QString()
                        : outcome.cut->place == batch::CutPlace::Middle     ? Words::tr("中央で分割")
                        : outcome.cut->place == batch::CutPlace::RunTypical ? Words::tr("ほかの見開きと同じ位置で分割")
                        // A gutter found with confidence is marked only for its crop.
                        : outcome.cut->confidence < imaging::kConfidentGutter ? Words::tr("のどの位置が確かでない")
                                                                               : QString();
        if (outcome.cropped == false)
            where += (where.isEmpty() ? QString() : Words::tr("、")) + Words::tr("紙が確かでなく切り落とさず");
        if (where.isEmpty())
            continue;
        if (unsure.size() < kListedInputs)
            unsure << Words::tr("・%1（%2）").arg(breakAnywhere(displayName(outcome.input)), where);
        unsureInFull << Words::tr("・%1（%2）").arg(displayPath(outcome.input), where);
    }
    text += Words::tr("\n分割した見開き: のどで %1 件、ほかの見開きと同じ位置で %2 件、中央で %3 件")
                .arg(atGutter)
                .arg(atRunTypical)
                .arg(atMiddle) +
            Words::tr("\n単ページとして分割しなかった画像: %1 件").arg(single);
    if (unsureInFull.isEmpty())
        return;
    text += Words::tr("\n\n確かめてほしい画像:\n") + unsure.join(QStringLiteral("\n"));
    if (unsureInFull.size() > kListedInputs)
        text += Words::tr("\n・ほか %1 件（すべては「詳細」に）").arg(unsureInFull.size() - kListedInputs);
    details << Words::tr("確かめてほしい画像:\n") + unsureInFull.join(QStringLiteral("\n"));
}

// The book made of the run's pages, when one was asked for: its name and page count, the
// failed inputs it lacks; or that it was not made, and why.
void describeBook(const batch::RunReport& report, Notice& notice, QStringList& details)
{
    if (!report.book || report.outputFolderRemoved)
        return;
    const batch::BookOutcome& book = *report.book;
    const QString name = breakAnywhere(displayName(book.path));
    if (book.failure) {
        notice.warning = true;
        if (report.count(batch::Status::Cancelled) > 0 || book.failure->find("stopped") != std::string::npos) {
            notice.text += Words::tr("\n本（%1）: 変換を中止したため作成していません。ページは残しています。").arg(name);
            return;
        }
        notice.text += Words::tr("\n本（%1）を作成できませんでした。ページは残しています。").arg(name);
        details << Words::tr("本を作成できませんでした:\n") + fromEngine(*book.failure);
        return;
    }
    notice.text += Words::tr("\n本: %1（%n ページ）", nullptr, int(book.pages)).arg(name);
    if (const std::size_t failed = report.count(batch::Status::Failed))
        notice.text += Words::tr("、失敗したファイル %1 件は含まれていません").arg(failed);
    if (book.pagesRemoved)
        notice.text += Words::tr("\n（本だけを残し、ページは削除しました）");
}

// A run that made no output folder: why, in Japanese, with the system's words in the details.
Notice notStarted(const QString& why, const QString& placeLabel, const RunResult& result,
                  const std::string& engineWords)
{
    Notice notice;
    notice.warning = true;
    notice.text = why + QStringLiteral("\n\n") + placeLabel +
                  breakablePath(displayPath(result.sourceFolder));
    notice.details = fromEngine(engineWords);
    return notice;
}

// What a run of a drop of several is headed with: its folder, or the files dropped besides the
// folders.
QString runName(const RunResult& result)
{
    const auto& files = result.files;
    if (files.empty())
        return displayPath(result.sourceFolder);
    if (files.size() == 1)
        return displayPath(files.front());
    return Words::tr("%1 ほか %2 件").arg(displayPath(files.front())).arg(files.size() - 1);
}

} // namespace

QString breakAnywhere(const QString& text)
{
    QString breakable;
    breakable.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        breakable += text[i];
        // Zero-width space, between characters only; never inside a surrogate pair.
        if (i + 1 < text.size() && !text[i].isHighSurrogate())
            breakable += QChar(0x200B);
    }
    return breakable;
}

QString breakablePath(const QString& path)
{
    // Longer names than this break anywhere, so that no line is wider than a notice.
    constexpr qsizetype kLongName = 24;
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& part : parts)
        if (part.size() > kLongName)
            part = breakAnywhere(part);
    return parts.join(QStringLiteral("/\u200B"));
}

Notice completionNotice(const RunResult& result)
{
    const batch::RunReport& report = result.report;
    if (result.error) {
        Notice notice;
        notice.warning = true;
        notice.text = Words::tr("編集を終了できませんでした。");
        notice.details = *result.error;
        return notice;
    }
    if (report.inputsFailure)
        return notStarted(Words::tr("ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。"),
                          Words::tr("フォルダ: "), result, *report.inputsFailure);
    if (report.outputFolder.failure)
        return notStarted(Words::tr("出力フォルダを作成できなかったため、編集しませんでした。"),
                          Words::tr("作成しようとした場所: "), result, *report.outputFolder.failure);

    Notice notice;
    std::size_t written = 0;
    std::size_t jpegKept = 0;
    std::size_t jpegEncoded = 0;
    for (const auto& outcome : report.outcomes) {
        written += outcome.written.size();
        for (std::size_t i = 0; i < outcome.written.size(); ++i) {
            if (outcome.written[i].extension() != ".jpg")
                continue;
            const bool kept = i < outcome.fromCompressedData.size() && outcome.fromCompressedData[i];
            ++(kept ? jpegKept : jpegEncoded);
        }
    }
    // A stopped run says so first: what it wrote is not the whole.
    const bool stopped = report.count(batch::Status::Cancelled) > 0;
    notice.text = stopped ? Words::tr("編集を中止しました") : Words::tr("編集を終了しました");
    if (report.outputFolderRemoved) {
        notice.text += Words::tr("\n\n書き出したファイルがないため、出力フォルダは残していません。");
    } else {
        notice.folder = displayPath(report.outputFolder.path);
        notice.text += Words::tr("\n\n出力フォルダ: ") + breakablePath(notice.folder) +
                       Words::tr("\n書き出したファイル: %1 件").arg(written);
        if (jpegKept + jpegEncoded > 0)
            notice.text += Words::tr("（JPEG のうち、元の圧縮データのまま %1 件、再エンコード %2 件）")
                               .arg(jpegKept)
                               .arg(jpegEncoded);
    }
    if (report.outcomes.empty())
        notice.text += Words::tr("\n\n編集するファイルがありませんでした。");
    QStringList details;
    describeBook(report, notice, details);
    describeCuts(result, notice.text, details);
    if (!report.outputFolderRemoved &&
        std::any_of(report.outcomes.begin(), report.outcomes.end(), [](const batch::InputOutcome& outcome) {
            return outcome.status == batch::Status::Converted && (outcome.cut || outcome.singlePage);
        }))
        notice.reviewable = {result};

    const std::size_t converted = report.count(batch::Status::Converted);
    if (converted == report.outcomes.size()) {
        notice.details = details.join(QStringLiteral("\n\n"));
        return notice;
    }
    notice.warning = true;

    QStringList counts;
    for (const auto status : kListedStatuses)
        if (const std::size_t n = report.count(status))
            counts << Words::tr("%1 %2 件").arg(statusWord(status)).arg(n);
    notice.text += Words::tr("\n\n変換しなかったファイルがあります（%1）:").arg(counts.join(Words::tr("、")));

    QStringList notConverted;
    int listed = 0;
    for (const auto status : kListedStatuses) {
        for (const auto& outcome : report.outcomes) {
            if (outcome.status != status)
                continue;
            if (listed < kListedInputs)
                notice.text += QStringLiteral("\n") + outcomeLine(outcome, breakAnywhere(displayName(outcome.input)));
            ++listed;
            QString line = outcomeLine(outcome, displayPath(outcome.input));
            if (engineWordsHelp(outcome))
                line += Words::tr("\n　　") + fromEngine(outcome.reason);
            notConverted << line;
        }
    }
    if (listed > kListedInputs)
        notice.text += Words::tr("\n・ほか %1 件（すべては「詳細」に）").arg(listed - kListedInputs);
    // What was not converted comes first: it needs the user more than a cut to look at.
    details.prepend(notConverted.join(QStringLiteral("\n")));
    notice.details = details.join(QStringLiteral("\n\n"));
    return notice;
}

Notice combinedNotice(const QList<RunResult>& results)
{
    if (results.size() == 1)
        return completionNotice(results.front());
    Notice combined;
    combined.text = Words::tr("編集を終了しました（%1 件の変換）").arg(results.size());
    QStringList details;
    std::filesystem::path common;
    const QString finished = Words::tr("編集を終了しました");
    for (qsizetype i = 0; i < results.size(); ++i) {
        const Notice one = completionNotice(results[i]);
        combined.warning = combined.warning || one.warning;
        combined.reviewable += one.reviewable;
        const QString heading = Words::tr("【%1 / %2】%3").arg(i + 1).arg(results.size()).arg(runName(results[i]));
        QString body = one.text;
        if (body.startsWith(finished))
            body = body.mid(finished.size()).trimmed();
        combined.text += QStringLiteral("\n\n") + breakablePath(heading) + QStringLiteral("\n") + body;
        if (!one.details.isEmpty())
            details << heading + QStringLiteral("\n") + one.details;
        // The folder that holds every folder dropped: where the output folders are found.
        const std::filesystem::path holder = results[i].sourceFolder.parent_path();
        if (i == 0) {
            common = holder;
        } else {
            std::filesystem::path shared;
            for (auto a = common.begin(), b = holder.begin(); a != common.end() && b != holder.end() && *a == *b; ++a, ++b)
                shared /= *a;
            common = shared;
        }
    }
    combined.details = details.join(QStringLiteral("\n\n"));
    if (!common.empty())
        combined.folder = displayPath(common);
    return combined;
}

} // namespace app
