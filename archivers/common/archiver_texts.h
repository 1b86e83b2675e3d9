// Texts the archivers write into the caller's output buffer (code page 932 once compiled).
#pragma once

// Command lines refused.
inline constexpr char kTextEmptyCommandLine[] = "コマンドラインが空です";
inline constexpr char kTextBadCharacters[] = "コマンドラインに不正な文字があります";
inline constexpr char kTextUnclosedQuote[] = "引用符が閉じていません";
inline constexpr char kTextUnknownCommand[] = "不明なコマンドです";
inline constexpr char kTextUnknownOption[] = "不明なオプションです";
inline constexpr char kTextUnsupportedType[] = "ZIP 以外の書庫形式には対応していません";
inline constexpr char kTextLevelOutOfRange[] = "圧縮レベルは 0 から 9 で指定して下さい";
inline constexpr char kTextNoArchiveName[] = "書庫名が指定されていません";
inline constexpr char kTextWildcardInArchiveName[] = "書庫名にワイルドカードは使えません";
inline constexpr char kTextNoMask[] = "圧縮するファイルが指定されていません";
inline constexpr char kTextMaskWithFolder[] = "ファイルの指定にフォルダは含められません";

// Reading what is to be archived.
inline constexpr char kTextNoWorkingDirectory[] = "作業フォルダを取得できません";
inline constexpr char kTextCannotListFolder[] = "フォルダの内容を読み込めません";
inline constexpr char kTextCannotOpenSource[] = "ファイルを開けません";
inline constexpr char kTextCannotReadSource[] = "ファイルを読み込めません";
inline constexpr char kTextSourceChanged[] = "読み込み中にファイルが変更されました";
inline constexpr char kTextSourceGrew[] = "読み込み中にファイルが 4 GiB を超えました";
inline constexpr char kTextNotOrdinaryFile[] =
    "通常のファイルではありません (デバイス、パイプ、ソケットなど)";

// The existing archive.
inline constexpr char kTextArchiveIsFolder[] = "書庫名がフォルダを指しています";
inline constexpr char kTextCannotOpenArchive[] = "書庫を開けません";
inline constexpr char kTextNotZipArchive[] = "ZIP 書庫として読み込めません";
inline constexpr char kTextSpannedArchive[] = "分割された書庫には対応していません";
inline constexpr char kTextArchiveInUse[] = "書庫が他のプログラムで使用中です";
inline constexpr char kTextArchiveIsLink[] = "書庫がリンクです (リンク先の書庫は更新しません)";
inline constexpr char kTextArchiveReadOnly[] = "書庫が読み取り専用です";
inline constexpr char kTextEncryptedDirectory[] =
    "中央ディレクトリが暗号化された書庫には対応していません";
inline constexpr char kTextBytesBeforeArchive[] =
    "書庫の先頭、最初の項目の前に ZIP 以外のデータ (自己解凍形式の実行部など) があるため、"
    "書庫は更新せずそのままにしました";
inline constexpr char kTextBytesAfterArchive[] =
    "書庫の末尾、終端レコードの後に ZIP 以外のデータがあるため、書庫は更新せずそのままにしました";
inline constexpr char kTextBytesAroundArchive[] =
    "書庫の先頭 (最初の項目の前) と末尾 (終端レコードの後) に ZIP 以外のデータがあるため、"
    "書庫は更新せずそのままにしました";
inline constexpr char kTextAmbiguousArchive[] =
    "書庫の構造が一通りに読めません (終端レコードや中央ディレクトリが食い違っています)";
inline constexpr char kTextMalformedExtraField[] = "書庫の項目の拡張フィールドが壊れています";
inline constexpr char kTextInvalidUtf8Name[] =
    "書庫に UTF-8 として正しくない項目名 (UTF-8 の印付き) があります";
inline constexpr char kTextUnknownVersion[] =
    "書庫に未対応の ZIP バージョンを必要とする項目があります";
inline constexpr char kTextEntryCountMismatch[] = "書庫の項目数が中央ディレクトリと合いません";
inline constexpr char kTextLocalHeaderMismatch[] =
    "書庫の項目のヘッダが中央ディレクトリと合いません";
// An entry whose flags readers refuse (patched data, strong encryption without encryption).
inline constexpr char kTextMalformedEntryFlags[] =
    "書庫の項目のフラグが壊れています (パッチデータ、または暗号化のない強力な暗号化の印)";
inline constexpr char kTextEntriesOverlap[] = "書庫の項目どうしが重なっています";
inline constexpr char kTextUnsafeEntryName[] =
    "書庫に絶対パス、ドライブ、\"..\" または NUL を含む項目名があります";
inline constexpr char kTextCannotReadArchive[] = "書庫を読み込めません";
// A kept entry whose data fails its check; the entry is named after the archive.
inline constexpr char kTextEntryDataDamaged[] = "書庫の項目のデータが壊れています";
inline constexpr char kTextEntryCrcMismatch[] = "書庫の項目の CRC が記録と合いません";
inline constexpr char kTextEntrySizeMismatch[] = "書庫の項目のサイズが記録と合いません";

// Writing the new archive.
inline constexpr char kTextCannotCreateTemporary[] = "一時ファイルを作成できません";
inline constexpr char kTextCannotWriteArchive[] = "書庫を書き込めません";
inline constexpr char kTextCannotReplaceArchive[] = "書庫を置き換えられません";
// The new archive, read back before it replaces anything, could be read in more than one way.
inline constexpr char kTextWrittenArchiveUnreadable[] =
    "書き込んだ書庫が一通りに読めない形になるため、書庫は更新せずそのままにしました";

inline constexpr char kTextOutOfMemory[] = "メモリが足りません";
inline constexpr char kTextUnexpectedError[] = "予期しないエラーが発生しました";

// The summary of a run that succeeded: entries in all, then added, replaced and kept.
inline constexpr char kTextSummaryFormat[] =
    "%u 項目の書庫を書き込みました (追加 %u、置換 %u、そのまま %u)";
// Follows the summary once per entry whose old data was damaged and that was compressed again
// from its file (counted as replaced).
inline constexpr char kTextRecompressedEntry[] = "壊れていたため圧縮し直しました: ";
// Follows those once per encrypted entry that was replaced by its file's plain bytes: the
// archivers have no password to encrypt with.
inline constexpr char kTextUnencryptedEntry[] =
    "暗号化されていた項目を暗号化せずに置き換えました: ";
