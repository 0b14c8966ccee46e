// Every user-visible text of Tarv, addressed by its resource number.
//
// Command strings (327xx, 328xx, 57xxx, 59xxx) hold "status-bar prompt\ntooltip".
#pragma once

#include <cstddef>
#include <string_view>

namespace tarv {

// Named numbers for the texts the engine itself uses. The app addresses the rest by number.
enum class Str : int {
  OleInitFailed = 100,
  SocketInitFailed = 104,
  ConnectionLost = 61290,
  SaveCreateFailed = 61291,
  SaveWriteFailed = 61292,
  BackupFailed = 61293,
  ConfigIncomplete = 61294,
  WriteIncomplete = 61295,
  PortInUse = 61296,
  ReadFailed = 61297,
  RestartNotSent = 61298,
  FailedToModifyBaudRate = 61206,
  BaudRateModifiedRestart = 61207,
  RegistryKey = 61208,
  Standard = 61209,
  Extended = 61210,
  DataFrame = 61211,
  RemoteFrame = 61212,
  TitleNumber = 61213,
  TitleDirection = 61214,
  TitleTimeStamp = 61215,
  TitleCanId = 61216,
  TitleFormat = 61217,
  TitleIdType = 61218,
  TitleDataLength = 61219,
  TitleData = 61220,
  FailToOpenFile = 61221,
  Unnamed = 61222,
  CaptionUntitled = 61223,
  AskSaveData = 61224,
  FileIpAddress = 61225,
  FileSoftwareVersion = 61226,
  Send = 61227,
  SocketCreationFailed = 61204,
  ConnectionFailed = 61205,
  ClientConnectionFailed = 61245,
  ClientConnected = 61246,
  Receive = 61247,
  MonitoredAddress = 61249,
  InputOutOfRange = 61250,
  SuccessfullySaved = 61278,
  MonitoringFailedAddress = 61260,
  AskSwitchMode = 61261,
  SwitchFailed = 61262,
  MonitoringFailed = 61263,
  Searching = 61264,
  OtherDevice = 61265,
  RunModeConfigurable = 61266,
  ConfigurationMode = 61267,
  RunModeNotConfigurable = 61268,
  FirmwareUpdate = 61269,
  PasswordYes = 61270,
  PasswordNone = 61271,
  UnsupportedDevice = 61272,
  SearchingCompleted = 61273,
  ModelName = 61277,
  FindStart = 61251,
  FindInformation = 61252,
  FindNothing = 61253,
  FindContentEmpty = 61254,
  FindNoCondition = 61255,
  FindStop = 61256,
};

// The text of `id`, or an empty view when the table has no such number.
std::string_view StringText(int id);
inline std::string_view StringText(Str id) { return StringText(static_cast<int>(id)); }

// Every text of the table, in number order (to check that the fonts can show them).
std::size_t StringCount();
std::string_view StringAt(std::size_t index);

}  // namespace tarv
