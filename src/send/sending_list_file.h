// The sending-list file (.chg): little-endian numbers and length-prefixed strings.
//
//   header (int32) | N (uint32) | N entries | list-sending times (string)
//   entry: name, sendFormat, canId, frameFormat, idType, dataLength, data, frameCount (strings),
//          idIncrements, dataIncrements (uint32, non-zero is set), sendTimes, timeText (strings)
//   string: length < 255: 1 byte; < 65534: FF + uint16; else FF FF FF + uint32; then the bytes.
//           Read also: FF FE FF, then a prefix counting UTF-16 units, then the units.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/frame_row.h"
#include "files/capture_file.h"

namespace tarv {

inline constexpr std::int32_t kDefaultListFileHeader = 100;

struct SendingListFile {
  std::int32_t header = kDefaultListFileHeader;
  bool headerRead = false;
  std::uint32_t entryCount = 0;  // as the file states it
  std::vector<FrameRow> entries;
  std::optional<std::string> listSendingTimes;  // nothing when the file ended before it
  std::size_t trailingBytes = 0;                // bytes after the list-sending times

  // Every entry the count names, the list-sending times and nothing more were read.
  bool Complete() const {
    return headerRead && entries.size() == entryCount && listSendingTimes && trailingBytes == 0;
  }
  // What was read and what was not, for a file that is not complete.
  std::string Damage() const;
};

std::vector<std::uint8_t> EncodeSendingList(std::int32_t header,
                                            const std::vector<FrameRow>& entries,
                                            const std::string& listSendingTimes);
// Never fails: a file that ends early keeps the complete entries read so far. A count larger
// than the file can hold costs nothing up front.
SendingListFile DecodeSendingList(std::span<const std::uint8_t> bytes);

FileResult WriteSendingList(const std::string& path, std::int32_t header,
                            const std::vector<FrameRow>& entries,
                            const std::string& listSendingTimes);
// False with the reason when the file cannot be opened or read (a folder, a read error); a
// file that reads but is damaged gives true and an incomplete `file`.
bool ReadSendingList(const std::string& path, SendingListFile& file, std::string& error);

}  // namespace tarv
