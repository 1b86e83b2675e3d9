// How a target that failed is reported: in the status display, the trace and the title.
#pragma once

#include <string>

// Result recorded in the trace for a target the archiver was never called for.
constexpr int kNotEnteredResult = -1;
// Result recorded for a target whose archive, written under a stand-in name, could not be put
// in place under its own name.
constexpr int kNotPutInPlaceResult = -2;

// The reason to show for an archiver's output text: its first line, at most
// kMaxReasonBytes bytes, cut at a character boundary. Empty when the archiver wrote nothing.
constexpr size_t kMaxReasonBytes = 300;
std::string ArchiverReason(const std::string& output);

// Asks the main window to put the failure notice in its title; it does unless it is closing.
void ShowFailureNotice();

// Appends the failure lines of `target` to the status text, traces the result and asks for
// the failure notice in the main window's title. An empty reason is replaced by one naming the
// result code. The display shows `shownTarget`, the path with the folder's exact name, and
// `shownReason` where it names a path (else the reason as it converts).
void ReportTargetFailure(const std::string& target, const std::wstring& shownTarget, int result,
                         std::string reason, std::wstring shownReason = std::wstring());
