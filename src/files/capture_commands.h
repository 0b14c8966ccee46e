// The Save and Open commands: the capture file through the user's file dialogs.
#pragma once

#include <cstdint>
#include <string>

#include "core/monitor_log.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "link/link_settings.h"

namespace tarv {

FileChoice CaptureSaveChoice();
FileChoice CaptureOpenChoice();

// "Tarv - " and the file's name without its extension.
std::string CaptionForFile(const std::string& path);

// Writes the active sequence to a file the user chooses; says "Successfully Saved!" only when
// every line reached the file, and otherwise names the file and the reason. True when saved.
bool SaveCapture(MonitorLog& log, const LinkSettings& settings, UserSide& user);

// Empties the table and loads a file the user chooses; the next capture starts with the
// device search again. True when a file was opened (its rows, or those read before an error,
// are in the table).
bool OpenCapture(MonitorLog& log, LinkSettings& settings, UserSide& user, TableSide& table);

class CaptureFileReader;

// Appends the rows of an open capture file to the log (after BeginLoad), refreshing the table
// every 1000 rows and at the end; gives the address of its line 1. A read error ends the
// loading; the reader then says why, and the rows read so far stay.
std::string LoadCaptureRows(MonitorLog& log, TableSide& table, CaptureFileReader& reader);

// The message for a write that failed, naming the file and the reason.
std::string WriteFailureText(const std::string& path, bool created, const std::string& reason);
// The message for a read that failed part-way.
std::string ReadFailureText(const std::string& path, const std::string& reason);

}  // namespace tarv
