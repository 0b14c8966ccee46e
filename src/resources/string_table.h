// Every user-visible text of Tarv, addressed by its resource number.
//
// Command strings (327xx, 328xx, 57xxx, 59xxx) hold "status-bar prompt\ntooltip".
#pragma once

#include <cstddef>
#include <string_view>

namespace tarv {

// Named numbers for the texts addressed one by one. Command prompts are addressed by their
// command's number.
#define TARV_NAMED_TEXTS(X)         \
  X(OleInitFailed, 100)             \
  X(SocketInitFailed, 104)          \
  X(ConnectionLost, 61290)          \
  X(SaveCreateFailed, 61291)        \
  X(SaveWriteFailed, 61292)         \
  X(BackupFailed, 61293)            \
  X(ConfigIncomplete, 61294)        \
  X(WriteIncomplete, 61295)         \
  X(PortInUse, 61296)               \
  X(ReadFailed, 61297)              \
  X(RestartNotSent, 61298)          \
  X(FailedToModifyBaudRate, 61206)  \
  X(BaudRateModifiedRestart, 61207) \
  X(RegistryKey, 61208)             \
  X(Standard, 61209)                \
  X(Extended, 61210)                \
  X(DataFrame, 61211)               \
  X(RemoteFrame, 61212)             \
  X(TitleNumber, 61213)             \
  X(TitleDirection, 61214)          \
  X(TitleTimeStamp, 61215)          \
  X(TitleCanId, 61216)              \
  X(TitleFormat, 61217)             \
  X(TitleIdType, 61218)             \
  X(TitleDataLength, 61219)         \
  X(TitleData, 61220)               \
  X(FailToOpenFile, 61221)          \
  X(Unnamed, 61222)                 \
  X(CaptionUntitled, 61223)         \
  X(AskSaveData, 61224)             \
  X(FileIpAddress, 61225)           \
  X(FileSoftwareVersion, 61226)     \
  X(Send, 61227)                    \
  X(SocketCreationFailed, 61204)    \
  X(ConnectionFailed, 61205)        \
  X(ClientConnectionFailed, 61245)  \
  X(ClientConnected, 61246)         \
  X(Receive, 61247)                 \
  X(MonitoredAddress, 61249)        \
  X(InputOutOfRange, 61250)         \
  X(SuccessfullySaved, 61278)       \
  X(MonitoringFailedAddress, 61260) \
  X(AskSwitchMode, 61261)           \
  X(SwitchFailed, 61262)            \
  X(MonitoringFailed, 61263)        \
  X(Searching, 61264)               \
  X(OtherDevice, 61265)             \
  X(RunModeConfigurable, 61266)     \
  X(ConfigurationMode, 61267)       \
  X(RunModeNotConfigurable, 61268)  \
  X(FirmwareUpdate, 61269)          \
  X(PasswordYes, 61270)             \
  X(PasswordNone, 61271)            \
  X(UnsupportedDevice, 61272)       \
  X(SearchingCompleted, 61273)      \
  X(ModelName, 61277)               \
  X(FindStart, 61251)               \
  X(FindInformation, 61252)         \
  X(FindNothing, 61253)             \
  X(FindContentEmpty, 61254)        \
  X(FindNoCondition, 61255)         \
  X(FindStop, 61256)                \
  X(ToolBarTitle, 61257)            \
  X(StatusReady, 61258)             \
  X(IdleMessage, 57345)             \
  X(SendFormatNormal, 61235)        \
  X(Yes, 61274)                     \
  X(No, 61275)                      \
  X(DataFormatWrong, 61276)         \
  X(DeviceSerialNumber, 61228)      \
  X(DeviceType, 61229)              \
  X(DeviceIpAddress, 61230)         \
  X(DeviceMacAddress, 61231)        \
  X(DeviceVersion, 61232)           \
  X(DevicePasswordSetting, 61233)   \
  X(DeviceStatus, 61234)            \
  X(ListName, 61236)                \
  X(ListSendingFormat, 61237)       \
  X(ListFrameFormat, 61238)         \
  X(ListFrameType, 61239)           \
  X(ListFrameCount, 61240)          \
  X(ListIdIncrements, 61241)        \
  X(ListDataIncrements, 61242)      \
  X(ListSendingTimes, 61243)        \
  X(ListInterval, 61244)

enum class Str : int {
#define TARV_TEXT_NUMBER(name, number) name = number,
  TARV_NAMED_TEXTS(TARV_TEXT_NUMBER)
#undef TARV_TEXT_NUMBER
};

// Every named text, so a test can check that each has its text.
inline constexpr Str kNamedTexts[] = {
#define TARV_TEXT_NAME(name, number) Str::name,
    TARV_NAMED_TEXTS(TARV_TEXT_NAME)
#undef TARV_TEXT_NAME
};

// The text of `id`, or an empty view when the table has no such number.
std::string_view StringText(int id);
inline std::string_view StringText(Str id) { return StringText(static_cast<int>(id)); }

// Every text of the table, in number order (to check that the fonts can show them).
std::size_t StringCount();
std::string_view StringAt(std::size_t index);

}  // namespace tarv
