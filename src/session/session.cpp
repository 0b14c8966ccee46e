#include "session/session.h"

#include <sys/stat.h>

#include "core/row_frame.h"
#include "dbc/dbc_reader.h"

#include <chrono>

#include "files/capture_commands.h"
#include "files/capture_file.h"
#include "files/program_folder.h"
#include "files/replacement_file.h"
#include "filter/filtered_rows.h"
#include "formats/log_format.h"
#include "formats/row_log_frame.h"
#include "formats/start_time.h"
#include "resources/string_table.h"
#include "traffic/capture_statistics.h"

namespace tarv {

Session::Session(UserSide& user, TableSide& table, SessionOptions options)
    : user_(user),
      table_(table),
      clock_(options.clock != nullptr ? *options.clock : systemClock_),
      exchange_(options.exchange),
      discovery_(std::move(options.discovery)),
      backup_(options.backupFolder.empty() ? ProgramFolders().data / "backup"
                                           : std::move(options.backupFolder),
              clock_),
      recorder_(log_, table_, options.retiredRows != nullptr ? *options.retiredRows : backup_,
                clock_),
      capture_(recorder_, table_, user_, settings_, options.capture) {
  capture_.SetLinkObserver([this](const LinkEvent& event) {
    for (const auto& observer : linkObservers_) observer(event);
  });
  traffic_.SetClock(&clock_);
  AddFrameObserver([this](std::span<const FrameRecord> records) {
    traffic_.Add(records);
    for (const FrameRecord& r : records) history_.Add(r.frame, r.timeNs);
  });
}

Session::~Session() {
  StopFileFeed();
  capture_.StopCapture();
  capture_.Join();
}

void Session::AddFrameObserver(Recorder::FrameObserver observer) {
  // The recorder calls nothing per frame until someone listens.
  if (frameObservers_.empty()) {
    recorder_.SetFrameObserver([this](std::span<const FrameRecord> records) {
      for (const auto& o : frameObservers_) o(records);
    });
  }
  frameObservers_.push_back(std::move(observer));
}

void Session::AddLinkObserver(std::function<void(const LinkEvent&)> observer) {
  linkObservers_.push_back(std::move(observer));
}

bool Session::StartCapturing() {
  // A second start while one runs (the baud-rate dialog offers it at any time) leaves the
  // running capture alone.
  if (Capturing()) return false;
  capture_.Join();  // the last capture's thread saw its stop long ago
  starting_ = true;
  if (!MayDropRows()) {
    starting_ = false;
    return false;
  }
  user_.SetCaption(std::string(StringText(Str::CaptionUntitled)));
  log_.Reset();
  fileStartNs_.reset();
  StopFileFeed();
  traffic_.Clear();
  history_.Clear();
  transactions_.Clear();
  table_.SetTableRowCount(0);
  if (!settings_.gatewayChosen) PickGateway();
  starting_ = false;
  if (!settings_.gatewayChosen) return false;
  // A capture started while a restart changes the baud rate learns the new rate first, so the
  // bus load is not worked out from the old one.
  TakeGatewayReread();
  if (!config_.changingToText.empty()) {
    reread_.Stop();
    if (auto image = QueryGatewayConfig(settings_.gatewayAddress, exchange_)) {
      ApplyRereadConfig(*image, settings_.gatewayAddress, settings_, config_);
    }
  }
  backup_.SetGatewayAddress(settings_.gatewayAddress);
  backup_.BeginCapture();
  return capture_.StartCapture();
}

void Session::StopCapturing() { capture_.StopCapture(); }

bool Session::Reset() {
  if (!MayDropRows()) return false;
  user_.SetCaption(std::string(StringText(Str::CaptionUntitled)));
  log_.Reset();
  fileStartNs_.reset();
  StopFileFeed();
  traffic_.Clear();
  history_.Clear();
  transactions_.Clear();
  table_.SetTableRowCount(0);
  return true;
}

bool Session::UnsavedRows() const { return log_.RowCount() > 0 && !(CurrentMark() == saved_); }

bool Session::MayDropRows() {
  if (!UnsavedRows()) return true;
  switch (user_.Ask(Str::AskSaveData)) {
    case Answer::Yes: return saveBeforeDrop_ ? saveBeforeDrop_() : Save();
    case Answer::No: return true;
    case Answer::Cancel: break;
  }
  return false;
}

bool Session::Save(const DisplayFilter& shown) {
  // Rows that arrive while the file is written are not in it.
  const SavedMark mark = CurrentMark();
  const std::string path = user_.ChooseSaveFile(CaptureSaveChoice());
  if (path.empty()) return false;
  user_.SetCaption(CaptionForFile(path));
  const FileResult result = WriteActiveRows(log_, path, settings_.gatewayAddress, shown);
  if (!result.ok) {
    user_.ShowText(WriteFailureText(path, result.created, result.reason));
    return false;
  }
  user_.ShowMessage(Str::SuccessfullySaved);
  if (shown.PassesAll()) saved_ = mark;
  return true;
}

namespace {

// A loaded row's time and whether its stamp counts from the reference row; nothing for a row
// that is not a frame.
struct RowTime {
  bool interval = false;
  std::int64_t ns = 0;
};

std::optional<RowTime> TimeOfLoadedRow(const RowSequence& rows, std::size_t index) {
  RowClock clock;
  const std::optional<FrameRecord> r = ReadRow(rows, index, clock);
  if (!r) return std::nullopt;
  if (const std::optional<StoredRow> stored = rows.Stored(index)) {
    return RowTime{stored->time.kind != TimeStamp::Kind::Detailed, r->timeNs};
  }
  ColumnBuffer buffer;
  const std::string_view stamp = rows.Text(index, Column::TimeStamp, buffer);
  return RowTime{stamp == "0" || stamp.find('.') == stamp.size() - 4, r->timeNs};
}

}  // namespace

std::optional<std::int64_t> Session::FileStartNs(const std::string& path) {
  // Interval stamps count from the file's modification time less its last interval stamp; a
  // file whose first frame has a detailed stamp needs none.
  MonitorLog::Locked locked = log_.Lock();
  const RowSequence& rows = locked.ActiveRows();
  std::optional<RowTime> first, lastInterval;
  for (std::size_t i = 0; i < rows.size() && !first; ++i) first = TimeOfLoadedRow(rows, i);
  if (first && !first->interval) return std::nullopt;
  for (std::size_t i = rows.size(); i-- > 0 && !lastInterval;) {
    lastInterval = TimeOfLoadedRow(rows, i);
    if (lastInterval && !lastInterval->interval) lastInterval.reset();
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return NsBetween(lastInterval ? lastInterval->ns : 0,
                   SecondsNs(info.st_mtim.tv_sec, info.st_mtim.tv_nsec).value_or(0));
}

bool Session::Open() {
  if (!MayDropRows()) return false;
  const std::string path = user_.ChooseOpenFile(CaptureOpenChoice());
  if (path.empty()) return false;
  settings_.gatewayChosen = false;  // the next capture starts with the device search
  table_.SetTableRowCount(0);
  log_.BeginLoad();  // waits for a backup still writing a sequence
  StopFileFeed();
  traffic_.Clear();
  history_.Clear();
  transactions_.Clear();
  CaptureFileReader reader;
  if (!reader.Open(path)) {
    user_.ShowMessage(Str::FailToOpenFile);
    return false;
  }
  user_.SetCaption(CaptionForFile(path));
  // The file is read once: each row's record, taken from the row as stored, goes to the
  // traffic views on a thread of their own while the rows load.
  fileFeed_ = std::make_unique<RecordFeed>([this](std::span<const FrameRecord> records) {
    traffic_.AddFromFile(records);
    for (const FrameRecord& r : records) history_.Add(r.frame, r.timeNs);
  });
  RowClock clock;
  LoadCaptureRows(log_, table_, reader, [&](const RowTexts& texts, const StoredRow* stored) {
    if (stored == nullptr) {
      if (const std::optional<FrameRecord> r = ParseRow(texts, clock)) fileFeed_->Add(*r);
    } else if (const std::optional<std::int64_t> ns = clock.TimeNs(stored->time)) {
      fileFeed_->Add({stored->frame, stored->direction, *ns, {}, {}});
    }
  });
  fileFeed_->Finish();
  fileStartNs_ = FileStartNs(path);
  if (reader.Failed()) user_.ShowText(ReadFailureText(path, reader.Error()));
  saved_ = CurrentMark();  // the rows are the file's
  return true;
}

namespace {

std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

Session::LogTransfer Session::Import() {
  if (!MayDropRows()) return {};
  const std::string path = user_.ChooseOpenFile(LogImportChoice());
  if (path.empty()) return {};
  std::string error;
  const std::unique_ptr<LogReader> reader = OpenLogReader(path, std::nullopt, 0, error);
  if (!reader) {
    user_.ShowText("Cannot import " + path + ": " + error + ".");
    return {};
  }
  settings_.gatewayChosen = false;  // the next capture starts with the device search
  table_.SetTableRowCount(0);
  log_.BeginLoad();
  StopFileFeed();
  traffic_.Clear();
  history_.Clear();
  transactions_.Clear();
  user_.SetCaption(CaptionForFile(path));
  FrameRecord f;
  std::optional<std::int64_t> first;
  while (reader->Next(f)) {
    if (!first) first = f.timeNs;
    // Rows count from the first frame; a frame from before it shows at 0.
    const std::int64_t since = std::max<std::int64_t>(NsBetween(*first, f.timeNs), 0);
    // The first row is the reference, "0", as the first row a capture records; the others keep
    // the file's nanoseconds, which the table shows to the millisecond.
    log_.AppendLoadedFrame(f.direction,
                           log_.RowCount() == 0
                               ? TimeStamp::ReferenceRow()
                               : TimeStamp::IntervalNs(static_cast<std::uint64_t>(since)),
                           f.frame);
    traffic_.Add(f.direction, f.frame, since);
    history_.Add(f.frame, since);
    if (log_.RowCount() % 1000 == 0) table_.RefreshTable();
  }
  table_.RefreshTable();
  fileStartNs_ = first;
  saved_ = CurrentMark();  // the rows are the file's
  const ReadCounts& counts = reader->Counts();
  const std::string skipped = counts.SkippedKinds();
  if (!reader->Error().empty()) {
    user_.ShowText(ReadFailureText(path, reader->Error()));
  } else if (counts.frames == 0) {
    user_.ShowText("No frames found in " + path +
                   (skipped.empty() ? "" : " (skipped: " + skipped + ")") + ".");
    return {};
  }
  const std::string merged = counts.MergedChannels();
  return {true, "Imported " + std::to_string(counts.frames) + " frames from " + FileName(path) +
                    (skipped.empty() ? "" : "; skipped " + skipped) +
                    (merged.empty() ? "" : "; " + merged) + "."};
}

Session::LogTransfer Session::Export(const DisplayFilter& shown) {
  const std::string path = user_.ChooseSaveFile(LogExportChoice());
  if (path.empty()) return {};
  const LogFormat format = LogFormatOfPath(path).value_or(LogFormat::Tarv);
  if (format == LogFormat::Tarv) {
    // Tarv's own file keeps every row as it is, as Save writes it.
    const FileResult result = WriteActiveRows(log_, path, settings_.gatewayAddress, shown);
    if (!result.ok) {
      user_.ShowText(WriteFailureText(path, result.created, result.reason));
      return {};
    }
    return {true, "Exported the rows to " + FileName(path) + "."};
  }
  const std::int64_t startNs = StartNs();
  ReplacementFile output(path);
  std::string error;
  std::unique_ptr<LogWriter> writer;
  if (output.Create(error)) writer = CreateLogWriter(output.TempPath(), format, "", error);
  if (!writer) {
    user_.ShowText(WriteFailureText(path, false, error));
    return {};
  }
  std::uint64_t written = 0, skipped = 0;
  {
    MonitorLog::Locked locked = log_.Lock();
    FilteredRows rows;
    rows.SetFilter(shown);
    rows.Update(locked.ActiveRows(), locked.Generation());
    ColumnBuffer buffers[kColumnCount];
    RowTexts texts;
    const RowSequence& active = locked.ActiveRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A recorded row's record is what the row stores; only a row kept as a file had it is
      // read from its texts.
      std::optional<FrameRecord> f;
      if (const std::optional<StoredRow> stored = active.Stored(rows.SourceRow(i))) {
        f = LogFrameOfStored(*stored, startNs);
      } else {
        for (int c = 0; c < kColumnCount; ++c) {
          texts[c] = active.Text(rows.SourceRow(i), static_cast<Column>(c), buffers[c]);
        }
        f = LogFrameOfRow(texts, startNs);
      }
      if (f) {
        writer->Write(*f);
        ++written;
      } else {
        ++skipped;
      }
    }
  }
  FileResult result = writer->Close();
  if (result.ok && !output.Commit(error)) result = {false, true, error};
  if (!result.ok) {
    user_.ShowText(WriteFailureText(path, true, result.reason));
    return {};
  }
  const std::uint64_t codes = writer->LengthCodesWrittenAs8();
  return {
      true,
      "Exported " + std::to_string(written) + " frames to " + FileName(path) +
          (skipped == 0 ? ""
                        : "; " + std::to_string(skipped) +
                              " rows that are not classic CAN frames left out") +
          (codes == 0 ? "" : "; " + std::to_string(codes) + " length codes above 8 written as 8") +
          "."};
}

std::int64_t Session::StartNs() {
  if (fileStartNs_) return *fileStartNs_;
  const TimeReference reference = log_.Lock().Reference();
  const std::int64_t wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  if (reference.value == 0) return wallNs;  // no frame yet
  return wallNs - (clock_.MonotonicMs() - reference.setAtMs) * 1'000'000;
}

void Session::StopFileFeed() { fileFeed_.reset(); }

void Session::WaitForFileFeed() {
  if (fileFeed_) fileFeed_->Wait();
}

bool Session::CheckGateway() { return CheckGatewayMode(settings_, config_, user_, exchange_); }

bool Session::PickGateway() {
  if (user_.PickGateway()) CheckGateway();
  return settings_.gatewayChosen;
}

bool Session::ChangeBaudRate(std::uint8_t code) {
  const bool modified = ModifyBaudRate(code, settings_, config_, user_, exchange_);
  if (!config_.changingToText.empty()) reread_.Start(settings_.gatewayAddress, exchange_);
  return modified;
}

bool Session::TakeGatewayReread() {
  const auto read = reread_.Take();
  // A gateway picked since is not the one that restarted.
  if (!read || read->address != settings_.gatewayAddress) return false;
  ApplyRereadConfig(read->image, read->address, settings_, config_);
  return true;
}

std::unique_ptr<Transmitter> Session::MakeTransmitter(std::shared_ptr<TransmissionState> state,
                                                      std::function<void(SendingEnd)> ended) {
  return std::make_unique<Transmitter>(
      std::move(state),
      [this](std::span<const std::uint8_t> records) { return capture_.SendRecords(records); },
      recorder_, table_, std::move(ended));
}

Session::DbcFileLoad Session::LoadDbcFile(const std::string& path) {
  DbcFileLoad load;
  load.path = path;
  auto database = std::make_shared<DbcDatabase>();
  std::string error;
  if (!ReadDbcFile(path, *database, load.problems, error)) {
    load.problems.push_back("Cannot read " + path + ": " + error + ".");
    return load;
  }
  load.loaded = true;
  load.messageCount = database->messages.size();
  load.fdMessageCount = FdMessageCount(database->messages);
  for (const DbcMessage& m : database->messages) load.signalCount += m.signalList.size();
  const auto again = std::find(dbcFiles_.begin(), dbcFiles_.end(), path);
  if (again != dbcFiles_.end()) {
    const auto at = static_cast<std::size_t>(again - dbcFiles_.begin());
    databases_[at] = std::move(database);
    dbcProblems_[at] = load.problems;
  } else {
    dbcFiles_.push_back(path);
    databases_.push_back(std::move(database));
    dbcProblems_.push_back(load.problems);
  }
  decoder_ = std::make_shared<DbcDecoder>(databases_);
  history_.SetDecoder(decoder_);
  return load;
}

std::vector<std::string> Session::DbcProblems() const {
  std::vector<std::string> all;
  for (const std::vector<std::string>& problems : dbcProblems_) {
    all.insert(all.end(), problems.begin(), problems.end());
  }
  return all;
}

void Session::UnloadDbcFiles() {
  dbcFiles_.clear();
  databases_.clear();
  dbcProblems_.clear();
  decoder_ = std::make_shared<DbcDecoder>();
  history_.SetDecoder(decoder_);
}

std::unique_ptr<Replayer> Session::MakeReplayer(std::shared_ptr<const ReplayLog> log,
                                                ReplayOptions options,
                                                std::function<void(SendingEnd)> ended) {
  if (options.speed <= 0 && settings_.workMode == WorkMode::Udp) {
    // UDP has no back pressure: as fast as the link takes would be faster than the gateway
    // puts frames on its bus, and the rest would be dropped. Its baud rate when known, else the
    // fastest there is.
    options.busBitsPerSecond = 1'000'000;
    for (const BaudRate& rate : kBaudRates) {
      if (rate.text == config_.currentBaudRateText) options.busBitsPerSecond = rate.bitsPerSecond;
    }
  }
  return std::make_unique<Replayer>(
      std::move(log), options,
      [this](std::span<const std::uint8_t> records) { return capture_.SendRecords(records); },
      recorder_, table_, std::move(ended));
}

}  // namespace tarv
