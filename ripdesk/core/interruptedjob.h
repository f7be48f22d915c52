// Jobs that the end of the console cut off. A job found Processing when the console starts was
// running when the console before it ended; it runs again. A job found so at two starts in a
// row is taken for one that never ends (a job that loops keeps the queue from moving and is
// only stopped by ending the console): it fails instead of running a third time.
//
// Only a job that got under way counts: one cut off while the console was still setting it up
// did not have its chance yet. The count lives in a side file beside the queue file,
// QNQUEUE.RUN, one line naming the job, how many starts in a row found it Processing after it
// had got under way, and whether it got under way since the last start. QNQUEUE.DAT keeps exactly the records
// that earlier consoles write and read: its only slots without a meaning in the file (the handle and links)
// are forced to 0 by every reader, so a count there would be lost by one load.
#pragma once

#include "jobqueue.h"

#include <string>

namespace ripdesk {

constexpr int kInterruptedStartsToFail = 2;

// Counts this console start for the job found Processing (null: none was, and the run of
// starts is broken) and returns how many starts in a row found it so after it had got under
// way, this one included. The side file is written, or removed, before it returns.
int CountInterruptedStart(const std::string& queueFile, const QueueEntry* processing);

// The engine: the job's data begin to reach the interpreter.
void NoteJobUnderWay(const std::string& queueFile, const QueueEntry& job);

} // namespace ripdesk
