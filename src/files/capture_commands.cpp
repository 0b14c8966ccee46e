#include "files/capture_commands.h"

#include "files/capture_file.h"
#include "resources/string_table.h"

namespace tarv {

FileChoice CaptureSaveChoice() {
  return {{{"Config File (*.txt)", "*.txt"}}, "txt", std::string(StringText(Str::Unnamed))};
}

FileChoice CaptureOpenChoice() {
  // The first label holds an ordinary and an ideographic space (U+3000) between its words.
  return {{{"Source \u3000Files(*.txt)", "*.txt"}, {"Head Files(*.txt)", "*.txt"}}, "", ""};
}

FileChoice LogImportChoice() {
  return {{{"CAN logs (*.log *.asc *.pcapng *.pcap)", "*.log *.asc *.pcapng *.pcap"},
           {"candump logs (*.log)", "*.log"},
           {"Vector ASC logs (*.asc)", "*.asc"},
           {"PCAP-NG and PCAP captures (*.pcapng *.pcap)", "*.pcapng *.pcap"}},
          "",
          ""};
}

FileChoice ReplayOpenChoice() {
  FileChoice choice = LogImportChoice();
  // Relies on LogImportChoice putting its combined filter first: that entry is replaced by one
  // that also takes *.txt, and the three single-format entries stay.
  choice.filters[0] = {"CAN logs and capture files (*.log *.asc *.pcapng *.pcap *.txt)",
                       "*.log *.asc *.pcapng *.pcap *.txt"};
  choice.filters.push_back({"Tarv capture files (*.txt)", "*.txt"});
  return choice;
}

FileChoice LogExportChoice() {
  return {{{"candump log (*.log)", "*.log"},
           {"Vector ASC log (*.asc)", "*.asc"},
           {"PCAP-NG capture (*.pcapng)", "*.pcapng"},
           {"Tarv capture file (*.txt)", "*.txt"}},
          "log",
          std::string(StringText(Str::Unnamed))};
}

std::string CaptionForFile(const std::string& path) {
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Only the last dot cuts:
  // "/tmp/run.1.txt" gives "Tarv - run.1".
  std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return "Tarv - " + name;
}

std::string WriteFailureText(const std::string& path, bool created, const std::string& reason) {
  return std::string(StringText(created ? Str::SaveWriteFailed : Str::SaveCreateFailed)) + "\n" +
         path + "\n" + reason;
}

std::string ReadFailureText(const std::string& path, const std::string& reason) {
  return std::string(StringText(Str::ReadFailed)) + "\n" + path + "\n" + reason;
}

std::string LoadCaptureRows(MonitorLog& log, TableSide& table, CaptureFileReader& reader,
                            const LoadedRow& onRow) {
  std::string address;
  std::string_view line;
  for (int skip = 0; skip < 2 && reader.NextLine(line); ++skip) {
    if (skip == 0) address = GatewayAddressOfLine(line);
  }
  // The rows go in a thousand under one hold of the lock; the table hears of them between.
  for (bool more = true; more;) {
    {
      MonitorLog::Locked locked = log.Lock();
      // The count is tested before NextLine, so no line is read and then dropped at a batch's end.
      // 2500 rows go in as 1000, 1000 and 500; after exactly 1000, a second, empty round finds the
      // end.
      for (int n = 0; n < 1000 && (more = reader.NextLine(line)); ++n) {
        const RowTexts texts = SplitCaptureLine(line);
        if (!onRow) {
          locked.AppendLoaded(texts);
        } else {
          StoredRow stored;
          onRow(texts, locked.AppendLoaded(texts, &stored) ? &stored : nullptr);
        }
      }
    }
    table.RefreshTable();
  }
  return address;
}

}  // namespace tarv
