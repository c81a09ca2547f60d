#include "app/completion_notice.h"

#include <QFile>
#include <QStringList>

#include <vector>

namespace app {
namespace {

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
        return QStringLiteral("スキップ");
    case batch::Status::Failed:
        return QStringLiteral("失敗");
    case batch::Status::Cancelled:
        return QStringLiteral("未処理");
    case batch::Status::Converted:
        break;
    }
    return {};
}

// The problem in the user's language.
QString problemText(const batch::InputOutcome& outcome)
{
    if (outcome.status == batch::Status::Cancelled)
        return QStringLiteral("中止したため処理していません");
    if (!outcome.problem)
        return QStringLiteral("変換できませんでした");
    switch (*outcome.problem) {
    case imaging::FailureKind::NotAnImage:
        return QStringLiteral("画像ファイルではありません");
    case imaging::FailureKind::Unreadable:
        return QStringLiteral("ファイルを読み込めません");
    case imaging::FailureKind::Damaged:
        return QStringLiteral("画像が壊れています");
    case imaging::FailureKind::Unsupported:
        return QStringLiteral("この種類の画像には対応していません");
    case imaging::FailureKind::SizeOutOfRange:
        return QStringLiteral("画像が大きすぎて、使えるメモリに収まりません");
    case imaging::FailureKind::OutOfMemory:
        return QStringLiteral("メモリが足りません");
    case imaging::FailureKind::TooSmall:
        return QStringLiteral("この倍率では 1 ピクセルより小さくなります");
    case imaging::FailureKind::TooLargeForJpeg:
        return QStringLiteral("JPEG にできる大きさ（一辺 65535 ピクセル）を超えます");
    case imaging::FailureKind::WriteFailed:
        return QStringLiteral("結果を書き込めません");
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
    return QStringLiteral("・%1（%2: %3）").arg(name, statusWord(outcome.status), problemText(outcome));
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
        notice.text = QStringLiteral("編集を終了できませんでした。");
        notice.details = *result.error;
        return notice;
    }
    if (report.inputsFailure)
        return notStarted(QStringLiteral("ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。"),
                          QStringLiteral("フォルダ: "), result, *report.inputsFailure);
    if (report.outputFolder.failure)
        return notStarted(QStringLiteral("出力フォルダを作成できなかったため、編集しませんでした。"),
                          QStringLiteral("作成しようとした場所: "), result, *report.outputFolder.failure);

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
    notice.text = QStringLiteral("編集を終了しました");
    if (report.outputFolderRemoved) {
        notice.text += QStringLiteral("\n\n書き出したファイルがないため、出力フォルダは残していません。");
    } else {
        notice.folder = displayPath(report.outputFolder.path);
        notice.text += QStringLiteral("\n\n出力フォルダ: ") + breakablePath(notice.folder) +
                       QStringLiteral("\n書き出したファイル: %1 件").arg(written);
        if (jpegKept + jpegEncoded > 0)
            notice.text += QStringLiteral("（JPEG のうち、元の圧縮データのまま %1 件、再エンコード %2 件）")
                               .arg(jpegKept)
                               .arg(jpegEncoded);
    }
    if (result.ignoredPaths > 0)
        notice.text += QStringLiteral("\n\n最初のフォルダの中だけを編集し、一緒にドロップしたほかの %1 件は無視しました。")
                           .arg(result.ignoredPaths);
    if (report.outcomes.empty())
        notice.text += QStringLiteral("\n\n編集するファイルがありませんでした。");

    const std::size_t converted = report.count(batch::Status::Converted);
    if (converted == report.outcomes.size())
        return notice;
    notice.warning = true;

    QStringList counts;
    for (const auto status : kListedStatuses)
        if (const std::size_t n = report.count(status))
            counts << QStringLiteral("%1 %2 件").arg(statusWord(status)).arg(n);
    notice.text += QStringLiteral("\n\n変換しなかったファイルがあります（%1）:").arg(counts.join(QStringLiteral("、")));

    QStringList details;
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
                line += QStringLiteral("\n　　") + fromEngine(outcome.reason);
            details << line;
        }
    }
    if (listed > kListedInputs)
        notice.text += QStringLiteral("\n・ほか %1 件（すべては「詳細」に）").arg(listed - kListedInputs);
    notice.details = details.join(QStringLiteral("\n"));
    return notice;
}

} // namespace app
