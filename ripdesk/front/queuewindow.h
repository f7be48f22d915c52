// The queue window (dialog 139): the middle one of the console's three boxes. A modeless
// dialog whose list view (1009) shows the job queue one row per job in queue order, with
// Delete, Insert and double click. It shows the console's JobQueue, starting one of its own
// when the console has none yet. Escape cannot close it.
#pragma once

#include "jobqueue.h"

#include "documentimages.h"

#include "qp/ui_mfc.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ripdesk {

class CQueueDialog : public qp::mfc::CDialog {
public:
    static constexpr qp::UINT kTemplate = 139;
    static constexpr int kList = 1009;
    static constexpr int kColumns = 5;

    // insertKey: what the Insert key asks for (the frame's Print PostScript File); may be empty.
    explicit CQueueDialog(std::function<void()> insertKey = {});
    ~CQueueDialog() override;

    // Creates the box as a child of parent (the view); its initialisation starts the queue.
    bool Create(qp::mfc::CWnd* parent);
    qp::BOOL OnInitDialog() override;
    void OnCancel() override {} // Escape and command 2 leave the box on screen
    void OnOK() override {}

    // Refills the list from the queue under the queue lock; callable from any thread.
    void RefreshQueueList();
    bool IsRowSelected(std::size_t row) const;
    JobQueue& Queue() { return *m_Queue; }

    // The row texts as the list shows them: title, status, owner, size, submitted.
    static std::array<std::string, kColumns> RowTexts(const QueueEntry& entry);
    // Widths the columns start with: the saved ones when [WindowPlacement] Initialized is
    // nonzero (a saved 0 falls back to the default), else the defaults of the string table.
    static std::array<int, kColumns> StartWidths();
    static std::array<int, kColumns> DefaultWidths();

    // Key and mouse handling of the list, as the notifications reach it.
    void OnDeleteKey();
    void OnInsertKey();
    void OnDoubleClick();

protected:
    const qp::mfc::MessageMap& GetMessageMap() const override;

private:
    void OnListKeyDown(qp::NMHDR* header, qp::LRESULT* result);
    void OnListDoubleClick(qp::NMHDR* header, qp::LRESULT* result);
    qp::LRESULT OnDestroy(qp::WPARAM, qp::LPARAM);
    void StoreColumnWidths();

    std::function<void()> m_InsertKey;
    DocumentImages m_Images;
    JobQueue* m_Queue = nullptr;
    std::unique_ptr<JobQueue> m_Own; // when the console had no queue yet
};

// The console's queue window (null before its creation and after its destruction).
CQueueDialog* QueueWindow();

// Print PostScript File's queueing of a chosen path: a path holding ".SCR" or ".scr" is a
// script whose lines name files under its PACKAGES folder, each queued in turn; any other
// path is queued as it is. Both as user jobs with the next job number. box shows the
// script's three errors (caption "ERROR").
using ScriptErrorBox = std::function<void(const char* text)>;
void QueueChosenFiles(std::string_view path, const ScriptErrorBox& box);
// The script's base folder: its path cut after the first "PACKAGES" (else "packages") and the
// one character that follows; empty when neither spelling occurs.
std::string ScriptBaseFolder(std::string_view scriptPath);

// A copy of entry for pasting: Waiting, not printed, no page; when another queued entry
// names its spool file (a Copy, or an earlier paste), the file is duplicated under a free
// job-file name beside it, so that removing one entry never takes another's data. Null when
// the duplicate cannot be made. Call with the queue lock held.
QueueEntryPtr PasteCopy(const QueueEntry& entry);

} // namespace ripdesk
