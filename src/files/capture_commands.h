// What the Save and Open commands share with other commands: the file dialogs' choices, the
// caption, loading rows and the failure messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/monitor_log.h"
#include "core/table_side.h"
#include "core/user_side.h"

namespace tarv {

FileChoice CaptureSaveChoice();
FileChoice CaptureOpenChoice();
// The logs File -> Import reads and File -> Export writes.
FileChoice LogImportChoice();
// What a replay plays: any log Import reads, or a capture file.
FileChoice ReplayOpenChoice();
FileChoice LogExportChoice();

// "Tarv - " and the file's name without its extension.
std::string CaptionForFile(const std::string& path);

class CaptureFileReader;

// Appends the rows of an open capture file to the log (after BeginLoad), refreshing the table
// every 1000 rows and at the end; gives the address of its line 1. A read error ends the
// loading; the reader then says why, and the rows read so far stay.
// `onRow`, when given, hears of each row as it went in, with the log's lock held: its texts,
// and what it holds as stored, or null for a row kept verbatim.
using LoadedRow = std::function<void(const RowTexts& texts, const StoredRow* stored)>;
std::string LoadCaptureRows(MonitorLog& log, TableSide& table, CaptureFileReader& reader,
                            const LoadedRow& onRow = {});

// The message for a write that failed, naming the file and the reason.
std::string WriteFailureText(const std::string& path, bool created, const std::string& reason);
// The message for a read that failed part-way.
std::string ReadFailureText(const std::string& path, const std::string& reason);

}  // namespace tarv
