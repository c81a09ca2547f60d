<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="ja_JP" sourcelanguage="ja_JP">
<context>
    <name>AboutDlg</name>
    <message>
        <source>バージョン情報 Korvane</source>
        <translation>バージョン情報 Korvane</translation>
    </message>
</context>
<context>
    <name>KorvaneDlg</name>
    <message>
        <source>右綴じの本は「左開き」</source>
        <translation>右綴じの本は「左開き」</translation>
    </message>
    <message>
        <source>このウインドウにファイルをドラッグして下さい。</source>
        <translation>このウインドウにファイルをドラッグして下さい。</translation>
    </message>
    <message>
        <source>pixel以上分割</source>
        <translation>pixel以上分割</translation>
    </message>
    <message>
        <source>左開き（a = 右半分）</source>
        <translation>左開き（a = 右半分）</translation>
    </message>
    <message>
        <source>a = 右半分</source>
        <translation>a = 右半分</translation>
    </message>
    <message>
        <source>右開き（a = 左半分）</source>
        <translation>右開き（a = 左半分）</translation>
    </message>
    <message>
        <source>a = 左半分</source>
        <translation>a = 左半分</translation>
    </message>
    <message>
        <source>画像サイズ変更</source>
        <translation>画像サイズ変更</translation>
    </message>
    <message>
        <source>画像分割</source>
        <translation>画像分割</translation>
    </message>
    <message>
        <source>％に変更</source>
        <translation>％に変更</translation>
    </message>
    <message>
        <source>減色(24bit-&gt;16bit)</source>
        <translation>減色(24bit-&gt;16bit)</translation>
    </message>
    <message>
        <source>横サイズ</source>
        <translation>横サイズ</translation>
    </message>
    <message>
        <source>出力形式</source>
        <translation>出力形式</translation>
    </message>
    <message>
        <source>無劣化</source>
        <translation>無劣化</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>変換中のファイルを書き終えてから、この変換を中止します</source>
        <translation>変換中のファイルを書き終えてから、この変換を中止します</translation>
    </message>
    <message>
        <source>のどで分割</source>
        <translation>のどで分割</translation>
    </message>
    <message>
        <source>見開きを中央ではなく、画像の中に見つけたのど（ページの綴じ目）で切ります。のどが見つからなかった画像は、ほかの見開きで多かった位置か中央で切り、終了時のお知らせに挙げます。</source>
        <translation>見開きを中央ではなく、画像の中に見つけたのど（ページの綴じ目）で切ります。のどが見つからなかった画像は、ほかの見開きで多かった位置か中央で切り、終了時のお知らせに挙げます。</translation>
    </message>
    <message>
        <source>単ページは分割しない</source>
        <translation>単ページは分割しない</translation>
    </message>
    <message>
        <source>「横サイズ」より広くても、1 ページだけの画像（表紙や折り込みなど）は分割せず、そのまま 1 ファイルに書き出します。</source>
        <translation>「横サイズ」より広くても、1 ページだけの画像（表紙や折り込みなど）は分割せず、そのまま 1 ファイルに書き出します。</translation>
    </message>
    <message>
        <source>紙の外を除く</source>
        <translation>紙の外を除く</translation>
    </message>
    <message>
        <source>各ページを紙の端で切り、台や布、クレードル、定規、カラーチャートなど紙の外を除きます。紙のまわりには画像の幅の 0.5 % を残し、のど側の端は分割した位置のままです。JPEG は再圧縮せずに切り取ります。紙が確かに見つからなかった画像は切らずに書き出し、終了時のお知らせに挙げます。</source>
        <translation>各ページを紙の端で切り、台や布、クレードル、定規、カラーチャートなど紙の外を除きます。紙のまわりには画像の幅の 0.5 % を残し、のど側の端は分割した位置のままです。JPEG は再圧縮せずに切り取ります。紙が確かに見つからなかった画像は切らずに書き出し、終了時のお知らせに挙げます。</translation>
    </message>
    <message>
        <source>JPEG の見開きを、中央に最も近いブロックの境目（数ピクセル以内）で切ります。両ページとも元の圧縮データのまま書き出すので、画質が落ちず、ファイルも大きくなりません。
画像分割で JPG に書き出すときだけ選べます。</source>
        <translation>JPEG の見開きを、中央に最も近いブロックの境目（数ピクセル以内）で切ります。両ページとも元の圧縮データのまま書き出すので、画質が落ちず、ファイルも大きくなりません。
画像分割で JPG に書き出すときだけ選べます。</translation>
    </message>
    <message>
        <source>1 冊にまとめる</source>
        <translation>1 冊にまとめる</translation>
    </message>
    <message>
        <source>変換のあと、ページを読む順に 1 つのファイルにまとめて出力フォルダに書き出します（フォルダの名前.pdf または .cbz）。JPEG のページは元のデータのまま入ります。左開きでは右から左へ読む本になります。</source>
        <translation>変換のあと、ページを読む順に 1 つのファイルにまとめて出力フォルダに書き出します（フォルダの名前.pdf または .cbz）。JPEG のページは元のデータのまま入ります。左開きでは右から左へ読む本になります。</translation>
    </message>
</context>
<context>
    <name>app::KorvaneDlg</name>
    <message>
        <source>切れ目の確認・修正</source>
        <translation>切れ目の確認・修正</translation>
    </message>
    <message>
        <source>%1 の切れ目を確認・修正できません。</source>
        <translation>%1 の切れ目を確認・修正できません。</translation>
    </message>
    <message>
        <source>確認・修正する出力フォルダ（OutputN）を選ぶ</source>
        <translation>確認・修正する出力フォルダ（OutputN）を選ぶ</translation>
    </message>
    <message>
        <source>最近の変換の切れ目を確認・修正(&amp;R)</source>
        <translation>最近の変換の切れ目を確認・修正(&amp;R)</translation>
    </message>
    <message>
        <source>出力フォルダを選んで切れ目を確認・修正(&amp;O)...</source>
        <translation>出力フォルダを選んで切れ目を確認・修正(&amp;O)...</translation>
    </message>
    <message>
        <source>バージョン情報 Korvane(&amp;A)...</source>
        <translation>バージョン情報 Korvane(&amp;A)...</translation>
    </message>
    <message>
        <source>変換の途中です。変換を中止してウインドウを閉じますか？
中止すると、変換中のファイルを書き終えてから閉じます。</source>
        <translation>変換の途中です。変換を中止してウインドウを閉じますか？
中止すると、変換中のファイルを書き終えてから閉じます。</translation>
    </message>
    <message numerus="yes">
        <source>
待機中の %n 件は変換されません。</source>
        <translation>
            <numerusform>
待機中の %n 件は変換されません。</numerusform>
        </translation>
    </message>
    <message>
        <source>中止して閉じる</source>
        <translation>中止して閉じる</translation>
    </message>
    <message>
        <source>変換を続ける</source>
        <translation>変換を続ける</translation>
    </message>
    <message numerus="yes">
        <source>この変換を中止します。待機中の %n 件も中止しますか？</source>
        <translation>
            <numerusform>この変換を中止します。待機中の %n 件も中止しますか？</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>この変換を中止しました。待機中の %n 件も中止しますか？</source>
        <translation>
            <numerusform>この変換を中止しました。待機中の %n 件も中止しますか？</numerusform>
        </translation>
    </message>
    <message>
        <source>待機中も中止</source>
        <translation>待機中も中止</translation>
    </message>
    <message>
        <source>待機中は変換する</source>
        <translation>待機中は変換する</translation>
    </message>
    <message>
        <source>待機していたドロップを変換しませんでした。
</source>
        <translation>待機していたドロップを変換しませんでした。
</translation>
    </message>
    <message>
        <source>変換中: %1（%2 秒）</source>
        <translation>変換中: %1（%2 秒）</translation>
    </message>
    <message>
        <source>変換中: %1</source>
        <translation>変換中: %1</translation>
    </message>
    <message>
        <source>中止しています…</source>
        <translation>中止しています…</translation>
    </message>
    <message>
        <source>　フォルダ %1 / %2</source>
        <translation>　フォルダ %1 / %2</translation>
    </message>
    <message>
        <source>　待機中 %1 件</source>
        <translation>　待機中 %1 件</translation>
    </message>
</context>
<context>
    <name>app::Notice</name>
    <message>
        <source>スキップ</source>
        <translation>スキップ</translation>
    </message>
    <message>
        <source>失敗</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>未処理</source>
        <translation>未処理</translation>
    </message>
    <message>
        <source>変換できませんでした</source>
        <translation>変換できませんでした</translation>
    </message>
    <message>
        <source>画像ファイルではありません</source>
        <translation>画像ファイルではありません</translation>
    </message>
    <message>
        <source>ファイルを読み込めません</source>
        <translation>ファイルを読み込めません</translation>
    </message>
    <message>
        <source>画像が壊れています</source>
        <translation>画像が壊れています</translation>
    </message>
    <message>
        <source>この種類の画像には対応していません</source>
        <translation>この種類の画像には対応していません</translation>
    </message>
    <message>
        <source>画像が大きすぎて、使えるメモリに収まりません</source>
        <translation>画像が大きすぎて、使えるメモリに収まりません</translation>
    </message>
    <message>
        <source>メモリが足りません</source>
        <translation>メモリが足りません</translation>
    </message>
    <message>
        <source>この倍率では 1 ピクセルより小さくなります</source>
        <translation>この倍率では 1 ピクセルより小さくなります</translation>
    </message>
    <message>
        <source>JPEG にできる大きさ（一辺 65535 ピクセル）を超えます</source>
        <translation>JPEG にできる大きさ（一辺 65535 ピクセル）を超えます</translation>
    </message>
    <message>
        <source>結果を書き込めません</source>
        <translation>結果を書き込めません</translation>
    </message>
    <message>
        <source>・%1（%2: %3）</source>
        <translation>・%1（%2: %3）</translation>
    </message>
    <message>
        <source>編集を終了できませんでした。</source>
        <translation>編集を終了できませんでした。</translation>
    </message>
    <message>
        <source>ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。</source>
        <translation>ドロップしたフォルダの中身を読み取れなかったため、編集しませんでした。</translation>
    </message>
    <message>
        <source>フォルダ: </source>
        <translation>フォルダ: </translation>
    </message>
    <message>
        <source>出力フォルダを作成できなかったため、編集しませんでした。</source>
        <translation>出力フォルダを作成できなかったため、編集しませんでした。</translation>
    </message>
    <message>
        <source>作成しようとした場所: </source>
        <translation>作成しようとした場所: </translation>
    </message>
    <message>
        <source>編集を終了しました</source>
        <translation>編集を終了しました</translation>
    </message>
    <message>
        <source>

書き出したファイルがないため、出力フォルダは残していません。</source>
        <translation>

書き出したファイルがないため、出力フォルダは残していません。</translation>
    </message>
    <message>
        <source>

出力フォルダ: </source>
        <translation>

出力フォルダ: </translation>
    </message>
    <message>
        <source>
書き出したファイル: %1 件</source>
        <translation>
書き出したファイル: %1 件</translation>
    </message>
    <message>
        <source>（JPEG のうち、元の圧縮データのまま %1 件、再エンコード %2 件）</source>
        <translation>（JPEG のうち、元の圧縮データのまま %1 件、再エンコード %2 件）</translation>
    </message>
    <message>
        <source>

編集するファイルがありませんでした。</source>
        <translation>

編集するファイルがありませんでした。</translation>
    </message>
    <message>
        <source>%1 %2 件</source>
        <translation>%1 %2 件</translation>
    </message>
    <message>
        <source>

変換しなかったファイルがあります（%1）:</source>
        <translation>

変換しなかったファイルがあります（%1）:</translation>
    </message>
    <message>
        <source>、</source>
        <translation>、</translation>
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
・ほか %1 件（すべては「詳細」に）</translation>
    </message>
    <message>
        <source>編集を終了しました（%1 件の変換）</source>
        <translation>編集を終了しました（%1 件の変換）</translation>
    </message>
    <message>
        <source>編集を中止しました</source>
        <translation>編集を中止しました</translation>
    </message>
    <message>
        <source>【%1 / %2】%3</source>
        <translation>【%1 / %2】%3</translation>
    </message>
    <message>
        <source>変換を中止したため</source>
        <translation>変換を中止したため</translation>
    </message>
    <message>
        <source>中央で分割</source>
        <translation>中央で分割</translation>
    </message>
    <message>
        <source>単ページとして分割せず</source>
        <translation>単ページとして分割せず</translation>
    </message>
    <message>
        <source>のどの位置が確かでない</source>
        <translation>のどの位置が確かでない</translation>
    </message>
    <message>
        <source>紙が確かでなく切り落とさず</source>
        <translation>紙が確かでなく切り落とさず</translation>
    </message>
    <message>
        <source>ほかの見開きと同じ位置で分割</source>
        <translation>ほかの見開きと同じ位置で分割</translation>
    </message>
    <message>
        <source>・%1（%2）</source>
        <translation>・%1（%2）</translation>
    </message>
    <message>
        <source>
分割した見開き: のどで %1 件、ほかの見開きと同じ位置で %2 件、中央で %3 件</source>
        <translation>
分割した見開き: のどで %1 件、ほかの見開きと同じ位置で %2 件、中央で %3 件</translation>
    </message>
    <message>
        <source>
単ページとして分割しなかった画像: %1 件</source>
        <translation>
単ページとして分割しなかった画像: %1 件</translation>
    </message>
    <message>
        <source>

確かめてほしい画像:
</source>
        <translation>

確かめてほしい画像:
</translation>
    </message>
    <message>
        <source>確かめてほしい画像:
</source>
        <translation>確かめてほしい画像:
</translation>
    </message>
    <message>
        <source>%1 ほか %2 件</source>
        <translation>%1 ほか %2 件</translation>
    </message>
    <message>
        <source>
本（%1）: 変換を中止したため作成していません。ページは残しています。</source>
        <translation>
本（%1）: 変換を中止したため作成していません。ページは残しています。</translation>
    </message>
    <message>
        <source>
本（%1）を作成できませんでした。ページは残しています。</source>
        <translation>
本（%1）を作成できませんでした。ページは残しています。</translation>
    </message>
    <message>
        <source>本を作成できませんでした:
</source>
        <translation>本を作成できませんでした:
</translation>
    </message>
    <message numerus="yes">
        <source>
本: %1（%n ページ）</source>
        <translation>
            <numerusform>
本: %1（%n ページ）</numerusform>
        </translation>
    </message>
    <message>
        <source>、失敗したファイル %1 件は含まれていません</source>
        <translation>、失敗したファイル %1 件は含まれていません</translation>
    </message>
    <message>
        <source>
（本だけを残し、ページは削除しました）</source>
        <translation>
（本だけを残し、ページは削除しました）</translation>
    </message>
</context>
<context>
    <name>app::NoticeDlg</name>
    <message>
        <source>詳細を表示...</source>
        <translation>詳細を表示...</translation>
    </message>
    <message>
        <source>フォルダを開く</source>
        <translation>フォルダを開く</translation>
    </message>
    <message>
        <source>詳細を隠す...</source>
        <translation>詳細を隠す...</translation>
    </message>
    <message>
        <source>フォルダを開けませんでした（開くためのファイルマネージャーが見つかりません）。フォルダの場所をコピーしてお使いください:
</source>
        <translation>フォルダを開けませんでした（開くためのファイルマネージャーが見つかりません）。フォルダの場所をコピーしてお使いください:
</translation>
    </message>
    <message>
        <source>確認・修正...</source>
        <translation>確認・修正...</translation>
    </message>
    <message>
        <source>分割した画像と分割しなかった画像を、確認が必要なものから順に見て、切れ目を直します</source>
        <translation>分割した画像と分割しなかった画像を、確認が必要なものから順に見て、切れ目を直します</translation>
    </message>
</context>
<context>
    <name>app::NumberBox</name>
    <message>
        <source>この欄には数字（0～9）だけを入力できます。マイナスの数や小数は使えません。</source>
        <translation>この欄には数字（0～9）だけを入力できます。マイナスの数や小数は使えません。</translation>
    </message>
</context>
<context>
    <name>app::RunCheck</name>
    <message>
        <source>「横サイズ」に、分割する画像の幅（1 ピクセル以上）を入力してください。</source>
        <translation>「横サイズ」に、分割する画像の幅（1 ピクセル以上）を入力してください。</translation>
    </message>
    <message>
        <source>「％に変更」に、1 以上の倍率を入力してください。</source>
        <translation>「％に変更」に、1 以上の倍率を入力してください。</translation>
    </message>
    <message>
        <source>「％に変更」の %1 ％では、最初の画像 %2（%3 × %4 ピクセル）が %5 × %6 ピクセルになり、</source>
        <translation>「％に変更」の %1 ％では、最初の画像 %2（%3 × %4 ピクセル）が %5 × %6 ピクセルになり、</translation>
    </message>
    <message>
        <source>1 ピクセルに足りません。倍率を大きくしてください。</source>
        <translation>1 ピクセルに足りません。倍率を大きくしてください。</translation>
    </message>
    <message>
        <source>書き出せる大きさを超えます。倍率を小さくしてください。</source>
        <translation>書き出せる大きさを超えます。倍率を小さくしてください。</translation>
    </message>
    <message>
        <source>「％に変更」の %1 ％は大きすぎて使えません。倍率を小さくしてください。</source>
        <translation>「％に変更」の %1 ％は大きすぎて使えません。倍率を小さくしてください。</translation>
    </message>
</context>
<context>
    <name>app::ReviewWindow</name>
    <message>
        <source>→ / ↓  次</source>
        <translation>→ / ↓  次</translation>
    </message>
    <message>
        <source>← / ↑  前</source>
        <translation>← / ↑  前</translation>
    </message>
    <message>
        <source>Home / End  最初 / 最後</source>
        <translation>Home / End  最初 / 最後</translation>
    </message>
    <message>
        <source>W  分割しない</source>
        <translation>W  分割しない</translation>
    </message>
    <message>
        <source>S  線で分割</source>
        <translation>S  線で分割</translation>
    </message>
    <message>
        <source>Shift+S  未確認のすべてを同じ位置で分割</source>
        <translation>Shift+S  未確認のすべてを同じ位置で分割</translation>
    </message>
    <message>
        <source>G  典型的なのどで分割</source>
        <translation>G  典型的なのどで分割</translation>
    </message>
    <message>
        <source>Shift+← / →  線を 1 px</source>
        <translation>Shift+← / →  線を 1 px</translation>
    </message>
    <message>
        <source>Ctrl+← / →  線を 8 px（ブロック）</source>
        <translation>Ctrl+← / →  線を 8 px（ブロック）</translation>
    </message>
    <message>
        <source>+ / −  拡大・縮小</source>
        <translation>+ / −  拡大・縮小</translation>
    </message>
    <message>
        <source>1  等倍</source>
        <translation>1  等倍</translation>
    </message>
    <message>
        <source>0  全体</source>
        <translation>0  全体</translation>
    </message>
    <message>
        <source>Ctrl+Z  元に戻す</source>
        <translation>Ctrl+Z  元に戻す</translation>
    </message>
    <message>
        <source>Enter  確定して次へ</source>
        <translation>Enter  確定して次へ</translation>
    </message>
    <message>
        <source>クリック・ドラッグ  線を置く</source>
        <translation>クリック・ドラッグ  線を置く</translation>
    </message>
    <message>
        <source>Ctrl+S  適用</source>
        <translation>Ctrl+S  適用</translation>
    </message>
    <message>
        <source>Esc  閉じる</source>
        <translation>Esc  閉じる</translation>
    </message>
    <message>
        <source>　線 %1 px</source>
        <translation>　線 %1 px</translation>
    </message>
    <message>
        <source>適用していない変更が %1 件あります。閉じる前に適用しますか？</source>
        <translation>適用していない変更が %1 件あります。閉じる前に適用しますか？</translation>
    </message>
    <message>
        <source>適用して閉じる</source>
        <translation>適用して閉じる</translation>
    </message>
    <message>
        <source>変更を破棄して閉じる</source>
        <translation>変更を破棄して閉じる</translation>
    </message>
    <message>
        <source>確認を続ける</source>
        <translation>確認を続ける</translation>
    </message>
    <message>
        <source>

本 %1 は作り直せませんでした（前のままです）: %2</source>
        <translation>

本 %1 は作り直せませんでした（前のままです）: %2</translation>
    </message>
    <message>
        <source>

本 %1 を修正したページで作り直しました（%2 ページ）</source>
        <translation>

本 %1 を修正したページで作り直しました（%2 ページ）</translation>
    </message>
    <message>
        <source>

この修正は次に確認・修正を開いたときには反映されません: %1</source>
        <translation>

この修正は次に確認・修正を開いたときには反映されません: %1</translation>
    </message>
    <message>
        <source>切れ目の確認・修正 — %1</source>
        <translation>切れ目の確認・修正 — %1</translation>
    </message>
    <message>
        <source>確認が必要な画像だけ（%1）</source>
        <translation>確認が必要な画像だけ（%1）</translation>
    </message>
    <message>
        <source>すべての画像（%1）</source>
        <translation>すべての画像（%1）</translation>
    </message>
    <message>
        <source>C  紙の外の切り落とし 入/切</source>
        <translation>C  紙の外の切り落とし 入/切</translation>
    </message>
    <message>
        <source>適用</source>
        <translation>適用</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>確認する画像はありません</source>
        <translation>確認する画像はありません</translation>
    </message>
    <message>
        <source>分割しない（変更）</source>
        <translation>分割しない（変更）</translation>
    </message>
    <message>
        <source>%1 px で分割（変更）</source>
        <translation>%1 px で分割（変更）</translation>
    </message>
    <message>
        <source>分割していない</source>
        <translation>分割していない</translation>
    </message>
    <message>
        <source>%1 px で分割</source>
        <translation>%1 px で分割</translation>
    </message>
    <message>
        <source>・要確認</source>
        <translation>・要確認</translation>
    </message>
    <message>
        <source>・紙に合わせて切る</source>
        <translation>・紙に合わせて切る</translation>
    </message>
    <message>
        <source>・確認済み</source>
        <translation>・確認済み</translation>
    </message>
    <message>
        <source>%1 / %2　%3　%4　変更 %5 件</source>
        <translation>%1 / %2　%3　%4　変更 %5 件</translation>
    </message>
    <message>
        <source>・%1 → %2</source>
        <translation>・%1 → %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>、</translation>
    </message>
    <message>
        <source>・%1: %2</source>
        <translation>・%1: %2</translation>
    </message>
    <message>
        <source>切れ目を修正しました（%1 件）</source>
        <translation>切れ目を修正しました（%1 件）</translation>
    </message>
    <message>
        <source>

修正しなかった画像（%1 件）:
</source>
        <translation>

修正しなかった画像（%1 件）:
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
