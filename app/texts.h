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
constexpr char kTextNoWorker[] =
    "圧縮を開始できませんでした。メモリなどのシステム資源が不足しています。\n"
    "他のプログラムを終了してから、もう一度圧縮して下さい。";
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

// Targets entered as themselves, one archive each, and a parent that goes away during a run.
// The reasons follow kTextChdirFailed in the status display for a target not entered.
constexpr char kReasonNameAltered[] =
    "Windows のプログラムはこの名前をそのままでは開けません (末尾のピリオドや空白、デバイス名)";
constexpr char kReasonOtherDirectory[] = "移動した先が一覧にあったディレクトリではありませんでした";
// A name outside code page 932 that Windows file names cannot hold either.
constexpr char kReasonNameNotForWindows[] =
    "名前に Windows のファイル名に使えない文字 (\\ / : * ? \" < > | や制御文字) があるため、"
    "この名前では開けません";
// A target that is a link to the parent or to a folder above it, whose archive would hold the
// parent's own folders and archives.
constexpr char kReasonParentItself[] =
    "親ディレクトリそのもの (へのリンク) であるため、圧縮しませんでした";
constexpr char kReasonFolderAboveParent[] =
    "親ディレクトリより上のディレクトリ (へのリンク) であるため、圧縮しませんでした";
// A target whose name code page 932 cannot hold is compressed under a stand-in name and its
// archive then put in place under its own name; the archive stays as it was when that fails.
constexpr char kReasonStandInInTheWay[] =
    "作業用の圧縮ファイル名の位置に削除できないファイルがあります";
constexpr char kReasonStandInNameTaken[] =
    "作業用の圧縮ファイル名に、このプログラムのものではないファイルがあるため、圧縮しませんでした";
constexpr char kReasonStandInNotMade[] = "既存の圧縮ファイルを作業用の名前で用意できませんでした";
constexpr char kReasonStandInGone[] =
    "作業用の圧縮ファイルが圧縮後に見つからなかったため、圧縮ファイルは元のままです";
constexpr char kReasonArchiveReplacedMeanwhile[] =
    "圧縮中に圧縮ファイルが他のプログラムに置き換えられたため、置き換えませんでした";
constexpr char kReasonArchiveNotPut[] =
    "圧縮ファイルを本来の名前に置けなかったため、圧縮ファイルは元のままです";
// Around the path of the archive that an earlier target of the run was compressed into.
constexpr char kReasonSharedArchiveBefore[] = "圧縮ファイル ";
constexpr char kReasonSharedArchiveAfter[] =
    " を先に圧縮したディレクトリと共有することになるため、圧縮しませんでした"
    " (名前の違いが大文字と小文字だけです)";
constexpr char kTextParentGone[] =
    "親ディレクトリに移動できなくなったため、圧縮を中止しました。\n"
    "親ディレクトリの名前の変更や削除、ディスクの取り外しがなかったか確認して下さい。";
constexpr char kReasonRunStopped[] = "親ディレクトリに移動できなくなったため、圧縮しませんでした";
constexpr char kTextDroppedPathTooLong[] =
    "フォルダのパスが長すぎるため、親ディレクトリに指定できません。\n"
    "パスの短いフォルダを指定して下さい。";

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
// The title during a run: the targets done, all of them and, with an archiver that reports
// how far its calls have come, how far the whole run has come in percent
// ("Foldcrate - 3/10 34%": three done and the fourth two fifths of the way).
constexpr char kTitleCountFormat[] = "Foldcrate - %d/%d";
constexpr char kTitleProgressFormat[] = "Foldcrate - %d/%d %d%%";
// The title while the window, closed during a run, waits for the worker to stop.
constexpr char kTitleClosing[] = "終了処理中: 現在のディレクトリの圧縮が終わると終了します";

// Profile list.
constexpr char kLabelZipProfile[] = "ZIP形式";
constexpr char kLabelSevenZipProfile[] = "7-ZIP形式";
