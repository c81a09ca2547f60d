<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>AboutDlg</name>
    <message>
        <source>バージョン情報 Korvane</source>
        <translation>About Korvane</translation>
    </message>
</context>
<context>
    <name>KorvaneDlg</name>
    <message>
        <source>右綴じの本は「左開き」</source>
        <translation>Bound on the right: Left-opening</translation>
    </message>
    <message>
        <source>このウインドウにファイルをドラッグして下さい。</source>
        <translation>Drag files onto this window.</translation>
    </message>
    <message>
        <source>pixel以上分割</source>
        <translation>px: split</translation>
    </message>
    <message>
        <source>左開き（a = 右半分）</source>
        <translation>Left-opening: page a = right half</translation>
    </message>
    <message>
        <source>a = 右半分</source>
        <translation>A book that opens to the left (read left to right): the right half of each spread becomes page a, the left half page b.</translation>
    </message>
    <message>
        <source>右開き（a = 左半分）</source>
        <translation>Right-opening: page a = left half</translation>
    </message>
    <message>
        <source>a = 左半分</source>
        <translation>A book that opens to the right (read right to left, as Japanese books): the left half of each spread becomes page a, the right half page b.</translation>
    </message>
    <message>
        <source>画像サイズ変更</source>
        <translation>Resize</translation>
    </message>
    <message>
        <source>画像分割</source>
        <translation>Split</translation>
    </message>
    <message>
        <source>％に変更</source>
        <translation>% of size</translation>
    </message>
    <message>
        <source>減色(24bit-&gt;16bit)</source>
        <translation>16-bit colour</translation>
    </message>
    <message>
        <source>横サイズ</source>
        <translation>Wider than</translation>
    </message>
    <message>
        <source>出力形式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>無劣化</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>変換中のファイルを書き終えてから、この変換を中止します</source>
        <translation>Stops this run once the files being converted are written</translation>
    </message>
    <message>
        <source>のどで分割</source>
        <translation>Cut at the gutter</translation>
    </message>
    <message>
        <source>見開きを中央ではなく、画像の中に見つけたのど（ページの綴じ目）で切ります。のどが見つからなかった画像は、ほかの見開きで多かった位置か中央で切り、終了時のお知らせに挙げます。</source>
        <translation>Cuts each spread at the gutter (the fold between its pages) found in the image rather than at its middle. An image whose gutter is not found is cut where the other spreads were cut most, or at its middle, and the notice at the end lists it.</translation>
    </message>
    <message>
        <source>単ページは分割しない</source>
        <translation>Leave single pages whole</translation>
    </message>
    <message>
        <source>「横サイズ」より広くても、1 ページだけの画像（表紙や折り込みなど）は分割せず、そのまま 1 ファイルに書き出します。</source>
        <translation>An image that shows a single page (a cover or a fold-out) is written whole as one file, even when it is wider than the width set.</translation>
    </message>
    <message>
        <source>紙の外を除く</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>各ページを紙の端で切り、台や布、クレードル、定規、カラーチャートなど紙の外を除きます。紙のまわりには画像の幅の 0.5 % を残し、のど側の端は分割した位置のままです。JPEG は再圧縮せずに切り取ります。紙が確かに見つからなかった画像は切らずに書き出し、終了時のお知らせに挙げます。</source>
        <translation>Cuts each page at the edges of its paper, leaving out the table, cloth, cradle, rulers and colour charts around it. A margin of 0.5 % of the image&apos;s width is kept around the paper, and the edge at the gutter stays where the spread was cut. JPEG pages are cropped without re-encoding. An image whose paper is not found with confidence is written uncropped, and the notice at the end lists it.</translation>
    </message>
    <message>
        <source>JPEG の見開きを、中央に最も近いブロックの境目（数ピクセル以内）で切ります。両ページとも元の圧縮データのまま書き出すので、画質が落ちず、ファイルも大きくなりません。
画像分割で JPG に書き出すときだけ選べます。</source>
        <translation>Cuts a JPEG spread at the block edge nearest its middle (within a few pixels). Both pages are written from the original compressed data, so they lose no quality and grow no larger.
Available only when splitting images into JPG.</translation>
    </message>
    <message>
        <source>1 冊にまとめる</source>
        <translation>Also as one book</translation>
    </message>
    <message>
        <source>変換のあと、ページを読む順に 1 つのファイルにまとめて出力フォルダに書き出します（フォルダの名前.pdf または .cbz）。JPEG のページは元のデータのまま入ります。左開きでは右から左へ読む本になります。</source>
        <translation>After the run, the pages also go into one file in the output folder, in reading order (the folder's name .pdf or .cbz). JPEG pages go in with their data unchanged. With left-opening, the book reads right to left.</translation>
    </message>
</context>
<context>
    <name>app::KorvaneDlg</name>
    <message>
        <source>切れ目の確認・修正</source>
        <translation>Review Cuts</translation>
    </message>
    <message>
        <source>%1 の切れ目を確認・修正できません。</source>
        <translation>The cuts in %1 cannot be reviewed.</translation>
    </message>
    <message>
        <source>確認・修正する出力フォルダ（OutputN）を選ぶ</source>
        <translation>Choose the output folder (OutputN) to review</translation>
    </message>
    <message>
        <source>最近の変換の切れ目を確認・修正(&amp;R)</source>
        <translation>&amp;Review Cuts of a Recent Run</translation>
    </message>
    <message>
        <source>出力フォルダを選んで切れ目を確認・修正(&amp;O)...</source>
        <translation>Review Cuts of an &amp;Output Folder...</translation>
    </message>
    <message>
        <source>バージョン情報 Korvane(&amp;A)...</source>
        <translation>&amp;About Korvane...</translation>
    </message>
    <message>
        <source>変換の途中です。変換を中止してウインドウを閉じますか？
中止すると、変換中のファイルを書き終えてから閉じます。</source>
        <translation>A run is in progress. Stop it and close the window?
If you stop, the files being converted are written first, then the window closes.</translation>
    </message>
    <message numerus="yes">
        <source>
待機中の %n 件は変換されません。</source>
        <translation>
            <numerusform>
The %n waiting run will not be converted.</numerusform>
            <numerusform>
The %n waiting runs will not be converted.</numerusform>
        </translation>
    </message>
    <message>
        <source>中止して閉じる</source>
        <translation>Stop and close</translation>
    </message>
    <message>
        <source>変換を続ける</source>
        <translation>Keep converting</translation>
    </message>
    <message numerus="yes">
        <source>この変換を中止します。待機中の %n 件も中止しますか？</source>
        <translation>
            <numerusform>This run is stopping. Stop the %n waiting run too?</numerusform>
            <numerusform>This run is stopping. Stop the %n waiting runs too?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>この変換を中止しました。待機中の %n 件も中止しますか？</source>
        <translation>
            <numerusform>This run has stopped. Stop the %n waiting run too?</numerusform>
            <numerusform>This run has stopped. Stop the %n waiting runs too?</numerusform>
        </translation>
    </message>
    <message>
        <source>待機中も中止</source>
        <translation>Stop the waiting ones too</translation>
    </message>
    <message>
        <source>待機中は変換する</source>
        <translation>Convert the waiting ones</translation>
    </message>
    <message>
        <source>待機していたドロップを変換しませんでした。
</source>
        <translation>A waiting drop was not converted.
</translation>
    </message>
    <message>
        <source>変換中: %1（%2 秒）</source>
        <translation>Converting: %1 (%2 s)</translation>
    </message>
    <message>
        <source>変換中: %1</source>
        <translation>Converting: %1</translation>
    </message>
    <message>
        <source>中止しています…</source>
        <translation>Stopping…</translation>
    </message>
    <message>
        <source>　フォルダ %1 / %2</source>
        <translation>  folder %1 / %2</translation>
    </message>
    <message>
        <source>　待機中 %1 件</source>
        <translation>  %1 waiting</translation>
    </message>
</context>
<context>
    <name>app::Notice</name>
    <message>
        <source>スキップ</source>
        <translation>skipped</translation>
    </message>
    <message>
        <source>失敗</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>未処理</source>
        <translation>not processed</translation>
    </message>
    <message>
        <source>変換できませんでした</source>
        <translation>could not be converted</translation>
    </message>
    <message>
        <source>画像ファイルではありません</source>
        <translation>not an image file</translation>
    </message>
    <message>
        <source>ファイルを読み込めません</source>
        <translation>the file cannot be read</translation>
    </message>
    <message>
        <source>画像が壊れています</source>
        <translation>the image is damaged</translation>
    </message>
    <message>
        <source>この種類の画像には対応していません</source>
        <translation>this kind of image is not supported</translation>
    </message>
    <message>
        <source>画像が大きすぎて、使えるメモリに収まりません</source>
        <translation>the image is too large for the memory it may use</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>この倍率では 1 ピクセルより小さくなります</source>
        <translation>at this percentage it is smaller than one pixel</translation>
    </message>
    <message>
        <source>JPEG にできる大きさ（一辺 65535 ピクセル）を超えます</source>
        <translation>larger than a JPEG can be (65535 pixels a side)</translation>
    </message>
    <message>
        <source>結果を書き込めません</source>
        <translation>the result cannot be written</translation>
    </message>
    <message>
        <source>・%1（%2: %3）</source>
        <translation>• %1 (%2: %3)</translation>
    </message>
    <message>
        <source>編集を終了できませんでした。</source>
        <translation>The run could not finish.</translation>
    </message>
    <message>
        <source>ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。</source>
        <translation>Nothing was converted: the dropped folder could not be read.</translation>
    </message>
    <message>
        <source>フォルダ: </source>
        <translation>Folder: </translation>
    </message>
    <message>
        <source>出力フォルダを作成できなかったため、編集しませんでした。</source>
        <translation>Nothing was converted: the output folder could not be created.</translation>
    </message>
    <message>
        <source>作成しようとした場所: </source>
        <translation>Tried to create it in: </translation>
    </message>
    <message>
        <source>編集を終了しました</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>

書き出したファイルがないため、出力フォルダは残していません。</source>
        <translation>

No file was written, so no output folder was kept.</translation>
    </message>
    <message>
        <source>

出力フォルダ: </source>
        <translation>

Output folder: </translation>
    </message>
    <message>
        <source>
書き出したファイル: %1 件</source>
        <translation>
Files written: %1</translation>
    </message>
    <message>
        <source>（JPEG のうち、元の圧縮データのまま %1 件、再エンコード %2 件）</source>
        <translation> (of the JPEG files, %1 from the original compressed data, %2 re-encoded)</translation>
    </message>
    <message>
        <source>

編集するファイルがありませんでした。</source>
        <translation>

There were no files to convert.</translation>
    </message>
    <message>
        <source>%1 %2 件</source>
        <translation>%2 %1</translation>
    </message>
    <message>
        <source>

変換しなかったファイルがあります（%1）:</source>
        <translation>

Some files were not converted (%1):</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>
　　</source>
        <translation>
    </translation>
    </message>
    <message>
        <source>
・ほか %1 件（すべては「詳細」に）</source>
        <translation>
• %1 more (all of them under "Details")</translation>
    </message>
    <message>
        <source>編集を終了しました（%1 件の変換）</source>
        <translation>Finished (%1 runs)</translation>
    </message>
    <message>
        <source>編集を中止しました</source>
        <translation>Stopped before the end</translation>
    </message>
    <message>
        <source>【%1 / %2】%3</source>
        <translation>[%1 / %2] %3</translation>
    </message>
    <message>
        <source>変換を中止したため</source>
        <translation>the run was stopped</translation>
    </message>
    <message>
        <source>中央で分割</source>
        <translation>cut at the middle</translation>
    </message>
    <message>
        <source>単ページとして分割せず</source>
        <translation>kept whole as a single page</translation>
    </message>
    <message>
        <source>のどの位置が確かでない</source>
        <translation>gutter uncertain</translation>
    </message>
    <message>
        <source>紙が確かでなく切り落とさず</source>
        <translation>written uncropped: the paper is not sure</translation>
    </message>
    <message>
        <source>ほかの見開きと同じ位置で分割</source>
        <translation>cut at the run's typical gutter</translation>
    </message>
    <message>
        <source>・%1（%2）</source>
        <translation>• %1 (%2)</translation>
    </message>
    <message>
        <source>
分割した見開き: のどで %1 件、ほかの見開きと同じ位置で %2 件、中央で %3 件</source>
        <translation>
Spreads cut: %1 at the gutter found, %2 at the run's typical gutter, %3 at the middle</translation>
    </message>
    <message>
        <source>
単ページとして分割しなかった画像: %1 件</source>
        <translation>
Images kept whole as single pages: %1</translation>
    </message>
    <message>
        <source>

確かめてほしい画像:
</source>
        <translation>

Please check these images:
</translation>
    </message>
    <message>
        <source>確かめてほしい画像:
</source>
        <translation>Please check these images:
</translation>
    </message>
    <message>
        <source>%1 ほか %2 件</source>
        <translation>%1 and %2 more</translation>
    </message>
    <message>
        <source>
本（%1）: 変換を中止したため作成していません。ページは残しています。</source>
        <translation>
Book (%1): not made, because the run was stopped. The pages are kept.</translation>
    </message>
    <message>
        <source>
本（%1）を作成できませんでした。ページは残しています。</source>
        <translation>
The book (%1) could not be made. The pages are kept.</translation>
    </message>
    <message>
        <source>本を作成できませんでした:
</source>
        <translation>The book could not be made:
</translation>
    </message>
    <message numerus="yes">
        <source>
本: %1（%n ページ）</source>
        <translation>
            <numerusform>
Book: %1 (%n page)</numerusform>
            <numerusform>
Book: %1 (%n pages)</numerusform>
        </translation>
    </message>
    <message>
        <source>、失敗したファイル %1 件は含まれていません</source>
        <translation>; failed files not in it: %1</translation>
    </message>
    <message>
        <source>
（本だけを残し、ページは削除しました）</source>
        <translation>
(Only the book was kept; the pages were removed.)</translation>
    </message>
</context>
<context>
    <name>app::NoticeDlg</name>
    <message>
        <source>詳細を表示...</source>
        <translation>Show Details...</translation>
    </message>
    <message>
        <source>フォルダを開く</source>
        <translation>Open Folder</translation>
    </message>
    <message>
        <source>詳細を隠す...</source>
        <translation>Hide Details...</translation>
    </message>
    <message>
        <source>フォルダを開けませんでした（開くためのファイルマネージャーが見つかりません）。フォルダの場所をコピーしてお使いください:
</source>
        <translation>The folder could not be opened (no file manager was found to open it). Copy its place from here:
</translation>
    </message>
    <message>
        <source>確認・修正...</source>
        <translation>Review Cuts...</translation>
    </message>
    <message>
        <source>分割した画像と分割しなかった画像を、確認が必要なものから順に見て、切れ目を直します</source>
        <translation>Look at the images split and those kept whole, the ones to check first, and correct their cuts</translation>
    </message>
</context>
<context>
    <name>app::NumberBox</name>
    <message>
        <source>この欄には数字（0～9）だけを入力できます。マイナスの数や小数は使えません。</source>
        <translation>This box takes digits (0–9) only: no minus sign, no decimal point.</translation>
    </message>
</context>
<context>
    <name>app::RunCheck</name>
    <message>
        <source>「横サイズ」に、分割する画像の幅（1 ピクセル以上）を入力してください。</source>
        <translation>Enter in "Wider than" the width above which images are split (1 pixel or more).</translation>
    </message>
    <message>
        <source>「％に変更」に、1 以上の倍率を入力してください。</source>
        <translation>Enter in "% of size" a percentage of 1 or more.</translation>
    </message>
    <message>
        <source>「％に変更」の %1 ％では、最初の画像 %2（%3 × %4 ピクセル）が %5 × %6 ピクセルになり、</source>
        <translation>At %1 % ("% of size"), the first image %2 (%3 × %4 pixels) becomes %5 × %6 pixels, </translation>
    </message>
    <message>
        <source>1 ピクセルに足りません。倍率を大きくしてください。</source>
        <translation>less than a pixel. Enter a larger percentage.</translation>
    </message>
    <message>
        <source>書き出せる大きさを超えます。倍率を小さくしてください。</source>
        <translation>larger than a result can be. Enter a smaller percentage.</translation>
    </message>
    <message>
        <source>「％に変更」の %1 ％は大きすぎて使えません。倍率を小さくしてください。</source>
        <translation>%1 % in "% of size" is too large to use. Enter a smaller percentage.</translation>
    </message>
</context>
<context>
    <name>app::ReviewWindow</name>
    <message>
        <source>→ / ↓  次</source>
        <translation>→ / ↓  next</translation>
    </message>
    <message>
        <source>← / ↑  前</source>
        <translation>← / ↑  previous</translation>
    </message>
    <message>
        <source>Home / End  最初 / 最後</source>
        <translation>Home / End  first / last</translation>
    </message>
    <message>
        <source>W  分割しない</source>
        <translation>W  keep whole</translation>
    </message>
    <message>
        <source>S  線で分割</source>
        <translation>S  cut at the line</translation>
    </message>
    <message>
        <source>Shift+S  未確認のすべてを同じ位置で分割</source>
        <translation>Shift+S  cut every image not yet checked at the same place</translation>
    </message>
    <message>
        <source>G  典型的なのどで分割</source>
        <translation>G  cut at the book's usual gutter</translation>
    </message>
    <message>
        <source>Shift+← / →  線を 1 px</source>
        <translation>Shift+← / →  line by 1 px</translation>
    </message>
    <message>
        <source>Ctrl+← / →  線を 8 px（ブロック）</source>
        <translation>Ctrl+← / →  line by 8 px (one block)</translation>
    </message>
    <message>
        <source>+ / −  拡大・縮小</source>
        <translation>+ / −  zoom in / out</translation>
    </message>
    <message>
        <source>1  等倍</source>
        <translation>1  actual pixels</translation>
    </message>
    <message>
        <source>0  全体</source>
        <translation>0  whole image</translation>
    </message>
    <message>
        <source>Ctrl+Z  元に戻す</source>
        <translation>Ctrl+Z  undo</translation>
    </message>
    <message>
        <source>Enter  確定して次へ</source>
        <translation>Enter  accept and go on</translation>
    </message>
    <message>
        <source>クリック・ドラッグ  線を置く</source>
        <translation>click or drag  place the line</translation>
    </message>
    <message>
        <source>Ctrl+S  適用</source>
        <translation>Ctrl+S  apply</translation>
    </message>
    <message>
        <source>Esc  閉じる</source>
        <translation>Esc  close</translation>
    </message>
    <message>
        <source>　線 %1 px</source>
        <translation>   line at %1 px</translation>
    </message>
    <message>
        <source>適用していない変更が %1 件あります。閉じる前に適用しますか？</source>
        <translation>%1 change(s) not applied yet. Apply them before closing?</translation>
    </message>
    <message>
        <source>適用して閉じる</source>
        <translation>Apply and Close</translation>
    </message>
    <message>
        <source>変更を破棄して閉じる</source>
        <translation>Discard Changes and Close</translation>
    </message>
    <message>
        <source>確認を続ける</source>
        <translation>Go On Reviewing</translation>
    </message>
    <message>
        <source>

本 %1 は作り直せませんでした（前のままです）: %2</source>
        <translation>

The book %1 could not be made again (it is as it was): %2</translation>
    </message>
    <message>
        <source>

本 %1 を修正したページで作り直しました（%2 ページ）</source>
        <translation>

The book %1 was made again from the corrected pages (%2 pages)</translation>
    </message>
    <message>
        <source>

この修正は次に確認・修正を開いたときには反映されません: %1</source>
        <translation>

The next review of this run will not know of these corrections: %1</translation>
    </message>
    <message>
        <source>切れ目の確認・修正 — %1</source>
        <translation>Review Cuts — %1</translation>
    </message>
    <message>
        <source>確認が必要な画像だけ（%1）</source>
        <translation>Only those to check (%1)</translation>
    </message>
    <message>
        <source>すべての画像（%1）</source>
        <translation>All images (%1)</translation>
    </message>
    <message>
        <source>C  紙の外の切り落とし 入/切</source>
        <translation>C  crop to the paper on/off</translation>
    </message>
    <message>
        <source>適用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>確認する画像はありません</source>
        <translation>No images to review</translation>
    </message>
    <message>
        <source>分割しない（変更）</source>
        <translation>kept whole (changed)</translation>
    </message>
    <message>
        <source>%1 px で分割（変更）</source>
        <translation>cut at %1 px (changed)</translation>
    </message>
    <message>
        <source>分割していない</source>
        <translation>kept whole</translation>
    </message>
    <message>
        <source>%1 px で分割</source>
        <translation>cut at %1 px</translation>
    </message>
    <message>
        <source>・要確認</source>
        <translation>, to check</translation>
    </message>
    <message>
        <source>・紙に合わせて切る</source>
        <translation>, cropped to the paper</translation>
    </message>
    <message>
        <source>・確認済み</source>
        <translation>, accepted</translation>
    </message>
    <message>
        <source>%1 / %2　%3　%4　変更 %5 件</source>
        <translation>%1 / %2   %3   %4   %5 changed</translation>
    </message>
    <message>
        <source>・%1 → %2</source>
        <translation>• %1 → %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>・%1: %2</source>
        <translation>• %1: %2</translation>
    </message>
    <message>
        <source>切れ目を修正しました（%1 件）</source>
        <translation>Cuts corrected (%1)</translation>
    </message>
    <message>
        <source>

修正しなかった画像（%1 件）:
</source>
        <translation>

Images not corrected (%1):
</translation>
    </message>
</context>
<context>
    <name>app::CutCanvas</name>
    <message>
        <source>%1 px</source>
        <translation>%1 px</translation>
    </message>
</context>
</TS>
