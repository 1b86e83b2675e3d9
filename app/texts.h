// Every text the program shows the user, in one place so they can be checked against each
// other. The labels of the main window itself are in res/foldcrate.rc. The sources are UTF-8
// and the compiler turns these literals into code page 932.
#pragma once

// Captions.
constexpr char kCaptionError[] = "エラー";
constexpr char kCaptionFailure[] = "失敗";
constexpr char kCaptionInternalError[] = "内部エラー";
constexpr char kCaptionFinished[] = "正常終了しました";
constexpr char kCaptionFinishedWithFailures[] = "圧縮に失敗したディレクトリがあります";
constexpr char kCaptionStartup[] = "foldcrate";

// Compression run.
constexpr char kTextNoParent[] = "まず圧縮したいディレクトリ達の親ディレクトリを指定して下さい";
constexpr char kTextBusy[] = "圧縮を実行中です。終了するまでお待ち下さい。";
constexpr char kTextParentUnreachable[] =
    "親ディレクトリに移動できませんでした。\n"
    "ディレクトリが存在するか確認して下さい。圧縮は行われませんでした。";
constexpr char kTextChdirFailed[] = "ディレクトリの移動に失敗しました";
constexpr char kTextArchiverFailed[] = "何らかの処理でエラーが発生しました。";
constexpr char kTextFinished[] = "ディレクトリの圧縮が終了しました。\n"
                                 "元ファイルの削除前に圧縮ファイルの確認をお願いします。";
// Takes the number of targets that failed.
constexpr char kTextFinishedWithFailuresFormat[] =
    "ディレクトリの圧縮が終了しましたが、%d 個のディレクトリの圧縮に失敗しました。\n"
    "状態表示画面とエラーメッセージを確認して下さい。";

// Archiver binding.
constexpr char kTextNoFormat[] = "圧縮フォーマットが指定されておりません";
constexpr char kTextNoLibraryName[] = "DLLファイル名が指定されておりません";
constexpr char kTextLibraryNotFound[] = "必要なDLLファイルが見つかりませんでした";

// Parent directory.
constexpr char kTextParentBusy[] =
    "圧縮を実行中のため、親ディレクトリを変更できません。終了してから指定して下さい。";

// Start-up.
constexpr char kTextNoMainWindow[] = "メインウインドウを作成できませんでした";

// Status display and main window.
constexpr char kStatusTarget[] = "圧縮対象:";
constexpr char kStatusCompressing[] = "圧縮中: ";
constexpr char kStatusDone[] = "終了";
// A target that failed: this and its path on the line after its "圧縮中: " line, then the
// reason on a line of its own, indented.
constexpr char kStatusFailed[] = "圧縮失敗: ";
constexpr char kStatusReasonIndent[] = "  ";
// The reason shown when the archiver failed without writing one. Takes its result code.
constexpr char kReasonArchiverResultFormat[] = "圧縮処理が結果コード %d で失敗しました";
constexpr char kLevelLabelFormat[] = "現在値%d";
constexpr char kMainWindowTitle[] = "Foldcrate";

// Profile list.
constexpr char kLabelZipProfile[] = "ZIP形式";
constexpr char kLabelSevenZipProfile[] = "7-ZIP形式";
