#include "app/completion_notice.h"

#include <QFile>
#include <QStringList>

namespace app {
namespace {

// Enough names to act on without the notice growing taller than the screen.
constexpr int kListedInputs = 5;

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
        return QStringLiteral("画像サイズが扱える範囲を超えています");
    case imaging::FailureKind::WriteFailed:
        return QStringLiteral("結果を書き込めません");
    }
    return {};
}

// Whether the engine's own words tell the user more than the problem's kind: a size, the
// system's reason for a file it could not read or write. That a file is not an image or is
// damaged says it all; the decoder's message would only make the notice longer.
bool detailsHelp(const batch::InputOutcome& outcome)
{
    using imaging::FailureKind;
    return outcome.status != batch::Status::Cancelled && !outcome.reason.empty() &&
           outcome.problem != FailureKind::NotAnImage && outcome.problem != FailureKind::Damaged;
}

} // namespace

QString completionNotice(const batch::RunReport& report)
{
    if (report.outputFolder.failure)
        return QStringLiteral("出力フォルダを作成できなかったため、編集しませんでした。\n") +
               fromEngine(*report.outputFolder.failure);

    QString notice = QStringLiteral("編集を終了しました");
    const std::size_t converted = report.count(batch::Status::Converted);
    if (converted == report.outcomes.size())
        return notice;

    QStringList counts;
    for (const auto status : {batch::Status::Skipped, batch::Status::Failed, batch::Status::Cancelled})
        if (const std::size_t n = report.count(status))
            counts << QStringLiteral("%1 %2 件").arg(statusWord(status)).arg(n);
    notice += QStringLiteral("\n\n変換しなかったファイルがあります（%1）:").arg(counts.join(QStringLiteral("、")));

    int listed = 0;
    for (const auto& outcome : report.outcomes) {
        if (outcome.status == batch::Status::Converted)
            continue;
        if (listed == kListedInputs) {
            notice += QStringLiteral("\n・ほか %1 件").arg(report.outcomes.size() - converted - listed);
            break;
        }
        notice += QStringLiteral("\n・%1（%2: %3）")
                      .arg(displayName(outcome.input), statusWord(outcome.status), problemText(outcome));
        if (detailsHelp(outcome))
            notice += QStringLiteral("\n　　") + fromEngine(outcome.reason);
        ++listed;
    }
    return notice;
}

QString runFailedNotice(const QString& reason)
{
    return QStringLiteral("編集を終了できませんでした。\n") + reason;
}

} // namespace app
