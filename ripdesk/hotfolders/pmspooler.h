// The spooler steps that the print-manager scanners and their dialog share: the spool file of a
// job id, the spooler's folder learned from a path, the pause state of a queue, and the local
// printers the console may scan.
#pragma once

#include "qp/spool.h"

#include <string>
#include <string_view>
#include <vector>

namespace ripdesk {

// Room beyond the size the spooler says it needs, given to every enumeration buffer here.
inline constexpr qp::DWORD kEnumSlack = 255;

// "%s%05d.SPL": the spool file the spooler gives job id in its folder (ending with "\").
std::string JobSpoolFileName(std::string_view spoolFolder, qp::DWORD jobId);
// The drive and folder of a spool file path, with its trailing "\".
std::string SpoolFolderOf(std::string_view spoolPath);

// Whether the printer's queue is paused now; false (and the error) when it cannot be read.
bool QueuePaused(qp::HANDLE printer, bool& paused, qp::DWORD& error);

// The local printers in the spooler's order, without the console's own output queues. false
// with the error when they cannot be listed (-1 when no buffer could be had).
bool ScannableQueueNames(std::vector<std::string>& names, qp::DWORD& error);

} // namespace ripdesk
