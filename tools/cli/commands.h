// The subcommands of tarv-cli. Each takes the arguments after its name and gives the exit
// status.
#pragma once

#include <string>
#include <vector>

namespace tarv::cli {

// The status convert gives is 0 for success, 1 when the work failed and 2 for wrong usage.
int CaptureCommand(const std::vector<std::string>& args);
int ConvertCommand(const std::vector<std::string>& args);
int DecodeCommand(const std::vector<std::string>& args);
int DiscoverCommand(const std::vector<std::string>& args);
int GatewayCommand(const std::vector<std::string>& args);
int ReplayCommand(const std::vector<std::string>& args);
int SendCommand(const std::vector<std::string>& args);
int StatsCommand(const std::vector<std::string>& args);
int TransactionsCommand(const std::vector<std::string>& args);

// A const at namespace scope has internal linkage unless declared extern first, so a file that
// defines one of these texts must include this header, or the other files will not link to it.
extern const char* const kCaptureHelp;
extern const char* const kConvertHelp;
extern const char* const kDecodeHelp;
extern const char* const kDiscoverHelp;
extern const char* const kGatewayHelp;
extern const char* const kReplayHelp;
extern const char* const kSendHelp;
extern const char* const kStatsHelp;
extern const char* const kTransactionsHelp;

}  // namespace tarv::cli
