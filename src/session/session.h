// Session: how Tarv is put together. One session owns the parts of a capture and offers the
// commands that work on them; the desktop window, each tarv-cli command and the figure
// programs build one and talk to it.
//
//   user side  ──┐                  ┌── MonitorLog       (core)   the rows, two sequences
//   (messages,   │                  ├── Recorder         (core)   frames become rows
//   questions,   ├──── Session ─────┼── AutoBackup       (files)  retired sequences to files
//   dialogs)     │                  ├── CaptureRun       (link)   the link, its receive thread
//   table side ──┘                  ├── sending          (send)   Transmitter on the link
//   (row count,                     ├── LinkSettings, GatewayConfigState (gateway_config)
//   refresh)                        ├── FindSettings     (find)
//                                   └── Traffic          (traffic) frames by ID, bus statistics
//
// Layers: net and resources at the bottom, then core, filter, link, dbc, files, find, formats,
// traffic, send, replay, gateway_config, and session on top; a folder includes only the folders
// below it (the build refuses anything else), and only src/app knows Qt.
//
// Commands run on the caller's thread (the GUI thread in the app). The observers run on the
// thread that recorded the frame or saw the link event, without any lock held; register them
// before the first capture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/monitor_log.h"
#include "core/recording.h"
#include "core/table_side.h"
#include "core/user_side.h"
#include "dbc/signal_decoder.h"
#include "dbc/signal_history.h"
#include "files/auto_backup.h"
#include "filter/display_filter.h"
#include "find/find_engine.h"
#include "gateway_config/discovery.h"
#include "gateway_config/gateway_exchange.h"
#include "gateway_config/gateway_reread.h"
#include "link/capture_run.h"
#include "link/link_settings.h"
#include "protocols/transaction_log.h"
#include "replay/replayer.h"
#include "send/transmission.h"
#include "session/record_feed.h"
#include "traffic/traffic.h"

namespace tarv {

struct SessionOptions {
  std::filesystem::path backupFolder;  // empty: "backup" in the program's data folder
  CaptureOptions capture;
  ExchangeOptions exchange;
  DiscoveryTarget discovery;
  Clock* clock = nullptr;  // empty: the computer's clocks
  // Where retired sequences go; empty: the automatic backup. Figure programs that measure the
  // link alone count them instead of writing them.
  BackupStarter* retiredRows = nullptr;
};

class Session {
 public:
  Session(UserSide& user, TableSide& table, SessionOptions options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The parts.
  MonitorLog& Log() { return log_; }
  const MonitorLog& Log() const { return log_; }
  Recorder& Recording() { return recorder_; }
  const Recorder& Recording() const { return recorder_; }
  AutoBackup& Backup() { return backup_; }
  CaptureRun& Capture() { return capture_; }
  const CaptureRun& Capture() const { return capture_; }
  LinkSettings& Settings() { return settings_; }
  const LinkSettings& Settings() const { return settings_; }
  GatewayConfigState& ConfigState() { return config_; }
  FindSettings& Find() { return find_; }
  // Frames by identifier and the bus statistics of the capture under way or the file opened.
  Traffic& LiveTraffic() { return traffic_; }
  ExchangeOptions& Exchange() { return exchange_; }
  DiscoveryTarget& Discovery() { return discovery_; }
  UserSide& User() { return user_; }
  TableSide& Table() { return table_; }

  // Each frame recorded, received or sent.
  void AddFrameObserver(Recorder::FrameObserver observer);
  // Each link event: the gateway closed the link, a write was cut, a stranger connected.
  void AddLinkObserver(std::function<void(const LinkEvent&)> observer);

  // Start Capturing: offers to save unsaved rows, empties the table, lets the user pick a
  // gateway when none is chosen (and checks its configuration), then opens the link. True when
  // the capture runs.
  bool StartCapturing();
  void StopCapturing();
  // True from the moment Start Capturing begins until the capture ends.
  bool Capturing() const { return starting_ || capture_.Capturing(); }
  // Empties the table; the caption becomes the untitled one. False when the user kept unsaved
  // rows (see MayDropRows).
  bool Reset();
  // Save and Open through the user's file dialogs. True when the rows were saved, or a file
  // was opened. Save writes the rows `shown` shows (all by default); rows it leaves out stay
  // unsaved.
  bool Save(const DisplayFilter& shown = {});
  bool Open();
  // Waits until the traffic views hold every frame of the file opened last.
  void WaitForFileFeed();
  // Import fills the table from a candump, ASC or PCAP-NG/PCAP log, as Open does from a capture
  // file; Export writes the rows `shown` shows as a capture file, a candump, ASC or PCAP-NG
  // log. Failures are told the user; `summary` says what was done, for the status bar.
  struct LogTransfer {
    bool done = false;
    std::string summary;
  };
  LogTransfer Import();
  LogTransfer Export(const DisplayFilter& shown = {});
  // When the rows' interval stamps count from, in ns since the epoch: the start of an opened
  // or imported file, or the wall-clock time at which the capture's time reference was set.
  std::int64_t StartNs();
  // The table holds rows that were neither saved nor opened since they arrived.
  bool UnsavedRows() const;
  // The one rule of every command that empties or replaces the table (Start Capturing, Refresh,
  // Open, Import, Exit): unsaved rows ask "Do you want to save the data?". True when the command
  // may go on: no unsaved rows, No, or Yes and the save wrote them. False keeps the rows: Cancel,
  // or a save the user cancelled or that failed.
  bool MayDropRows();
  // How Yes saves: Save() unless the window sets its own (which may offer the shown rows only).
  void SetSaveBeforeDrop(std::function<bool()> save) { saveBeforeDrop_ = std::move(save); }

  // The configuration check of the chosen gateway: takes its link settings over, switching it
  // to TCP-server mode when the user agrees.
  bool CheckGateway();
  // The device search, then the check of the gateway picked; true when a gateway is chosen.
  bool PickGateway();
  // Writes a new baud-rate code to the gateway the last check read. After the restart the
  // gateway is read again beside the caller until it answers; TakeGatewayReread takes what
  // was read over, and Start Capturing waits for it.
  bool ChangeBaudRate(std::uint8_t code);
  // True when the configuration state changed.
  bool TakeGatewayReread();

  // Send: a sending with its own entry and list, writing through this session's link and
  // recording what went out as "Send" rows.
  std::unique_ptr<Transmitter> MakeTransmitter(std::shared_ptr<TransmissionState> state,
                                               std::function<void(SendingEnd)> ended);
  // Replay: a log's frames written through this session's link at their recorded times and
  // recorded as "Send" rows, as a sending's are.
  std::unique_ptr<Replayer> MakeReplayer(std::shared_ptr<const ReplayLog> log,
                                         ReplayOptions options,
                                         std::function<void(SendingEnd)> ended);
  // Signals: the DBC files loaded, in order, and the decoders of their messages. Used on the
  // caller's thread (the GUI thread in the app).
  struct DbcFileLoad {
    std::string path;
    bool loaded = false;
    std::size_t messageCount = 0, signalCount = 0;
    std::size_t fdMessageCount = 0;     // of more than 8 bytes, which this bus never carries
    std::vector<std::string> problems;  // what was skipped, or why nothing could be read
  };
  // Loads `path` beside the files already loaded; a file loaded before is read again.
  DbcFileLoad LoadDbcFile(const std::string& path);
  void UnloadDbcFiles();
  const std::vector<std::string>& DbcFiles() const { return dbcFiles_; }
  // What the loaded files hold that was skipped or read with a warning, file by file, each
  // "file:line: why".
  std::vector<std::string> DbcProblems() const;
  // Never null; empty while no DBC is loaded. A new one replaces it at each load.
  std::shared_ptr<const DbcDecoder> Decoder() const { return decoder_; }
  // The frames of the messages they describe, of the capture under way or the file opened.
  SignalHistory& Signals() { return history_; }
  // Diagnostics and J1939 messages of the log's rows, read while the app's dock is shown.
  TransactionLog& Transactions() { return transactions_; }
  // The header number of the sending-list files, kept from one Send dialog to the next.
  std::int32_t& ListFileHeader() { return listFileHeader_; }

 private:
  // The rows a Save wrote or an Open read: the sequence and its row count then.
  struct SavedMark {
    std::uint64_t generation = 0;
    std::uint32_t rows = 0;
    bool operator==(const SavedMark&) const = default;
  };
  SavedMark CurrentMark() const { return {log_.Generation(), log_.RowCount()}; }

  UserSide& user_;
  TableSide& table_;
  SystemClock systemClock_;
  Clock& clock_;
  LinkSettings settings_;
  GatewayConfigState config_;
  ExchangeOptions exchange_;
  GatewayReread reread_;
  DiscoveryTarget discovery_;
  FindSettings find_;
  MonitorLog log_;
  Traffic traffic_;
  SignalHistory history_;        // fed where traffic_ is, and outlives the threads that feed it
  TransactionLog transactions_;  // cleared where history_ is
  AutoBackup backup_;
  Recorder recorder_;
  CaptureRun capture_;
  std::vector<Recorder::FrameObserver> frameObservers_;
  std::vector<std::function<void(const LinkEvent&)>> linkObservers_;
  SavedMark saved_;
  std::optional<std::int64_t> fileStartNs_;
  std::int32_t listFileHeader_ = 100;
  std::vector<std::string> dbcFiles_;
  std::vector<std::shared_ptr<const DbcDatabase>> databases_;
  std::vector<std::vector<std::string>> dbcProblems_;  // of each of dbcFiles_
  std::shared_ptr<const DbcDecoder> decoder_ = std::make_shared<DbcDecoder>();
  bool starting_ = false;
  // Applies an opened file's records to the traffic views beside the GUI thread, which loads
  // the rows; stopped before the traffic is cleared, and first of all when the session ends.
  void StopFileFeed();
  // Where the interval stamps of the file just loaded count from, when they do.
  std::optional<std::int64_t> FileStartNs(const std::string& path);
  std::unique_ptr<RecordFeed> fileFeed_;
  std::function<bool()> saveBeforeDrop_;
};

}  // namespace tarv
