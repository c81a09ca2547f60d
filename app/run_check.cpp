#include "app/run_check.h"

#include "batch/batch_run.h"
#include "imaging/image_library.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdint>
#include <limits>

namespace app {
namespace {

// The messages' words, looked up in the translations under the context "app::RunCheck".
class Words {
    Q_DECLARE_TR_FUNCTIONS(app::RunCheck)
};

// The first input that opens as an image, and its size as it will be converted.
std::optional<std::pair<std::filesystem::path, imaging::ImageHeader>>
firstImage(const std::vector<std::filesystem::path>& dropped)
{
    const batch::InputList list = batch::listInputs(dropped);
    for (const auto& input : list.inputs) {
        const imaging::ImageHandle image = imaging::loadImageFile(input);
        if (image)
            return std::pair{input, imaging::imageHeader(image)};
    }
    return std::nullopt;
}

// The number at the start of a box's text as it was typed: its digits, without the white space
// before them or what follows them.
QString typedNumber(const std::string& text)
{
    const QString typed = QString::fromStdString(text).trimmed();
    qsizetype end = typed.startsWith(QLatin1Char('+')) ? 1 : 0;
    while (end < typed.size() && typed[end] >= QLatin1Char('0') && typed[end] <= QLatin1Char('9'))
        ++end;
    return typed.left(end);
}

} // namespace

std::optional<NumberProblem> checkNumbers(const batch::ConversionOptions& options,
                                          const std::vector<std::filesystem::path>& dropped)
{
    if (options.SelectType == batch::Mode::Split) {
        if (batch::textToNumber(options.DivSize) > 0)
            return std::nullopt;
        return NumberProblem{NumberProblem::Box::Threshold,
                             Words::tr("「横サイズ」に、分割する画像の幅（1 ピクセル以上）を入力してください。")};
    }
    const int percent = batch::textToNumber(options.ScalePercent);
    if (percent <= 0)
        return NumberProblem{NumberProblem::Box::Percentage,
                             Words::tr("「％に変更」に、1 以上の倍率を入力してください。")};
    // Beyond the 32-bit range the rule gives its limit, which would make even a 1-pixel image
    // larger than any result; the message names the number as it was typed, not the limit.
    if (percent == std::numeric_limits<int>::max())
        return NumberProblem{NumberProblem::Box::Percentage,
                             Words::tr("「％に変更」の %1 ％は大きすぎて使えません。倍率を小さくしてください。")
                                 .arg(typedNumber(options.ScalePercent))};
    const auto first = firstImage(dropped);
    if (!first)
        return std::nullopt;
    const auto& [path, header] = *first;
    const std::int64_t width = std::int64_t{header.width} * percent / 100;
    const std::int64_t height = std::int64_t{header.height} * percent / 100;
    // Three bands at 8 bits: the least any result of that size takes in memory.
    const bool tooSmall = width < 1 || height < 1;
    // Divided rather than multiplied: a width and a height of billions each would overflow.
    const bool tooLarge = !tooSmall && width > imaging::kMaxDecodedBytes / 3 / height;
    if (!tooSmall && !tooLarge)
        return std::nullopt;
    const QString what =
        Words::tr("「％に変更」の %1 ％では、最初の画像 %2（%3 × %4 ピクセル）が %5 × %6 ピクセルになり、")
            .arg(percent)
            .arg(QFile::decodeName(path.filename().c_str()))
            .arg(header.width)
            .arg(header.height)
            .arg(width)
            .arg(height);
    return NumberProblem{NumberProblem::Box::Percentage,
                         what + (tooSmall ? Words::tr("1 ピクセルに足りません。倍率を大きくしてください。")
                                          : Words::tr("書き出せる大きさを超えます。倍率を小さくしてください。"))};
}

} // namespace app
