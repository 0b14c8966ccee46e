// tarv-cli: the headless face of the Tarv engine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_filter.h"
#include "commands.h"

namespace {

const char* const kUsage = R"(usage: tarv-cli COMMAND [OPTIONS]

Commands:
  capture   capture frames from a gateway into the monitor log, with backups at the line limit
  convert   write a capture file or log again, in any format Tarv writes
  decode    the signals of a capture or log's frames, decoded with DBC databases, as CSV
  discover  search for gateways and list them
  gateway   read a gateway's configuration, switch it to TCP-server mode, change its baud rate
  replay    play a log to a gateway at its recorded timing, and record the frames sent
  send      send frames, one entry or a sending list, and record them
  stats     the traffic of a capture file by identifier, or as a summary with the bus load
  transactions  ISO-TP, UDS, OBD-II and J1939 messages of a capture or log, as CSV

tarv-cli COMMAND --help describes a command.
)";

}  // namespace

int main(int argc, char** argv) {
  // argc is tested first, so argv[1] is not read when it is missing. Running without a command is
  // an error, with the usage on stderr and status 2; asking for help puts it on stdout with 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  // Help is recognised only directly after the command's name. Anywhere later, --help is handed to
  // the command like its other arguments.
  const bool help = !args.empty() && (args[0] == "--help" || args[0] == "-h");
  // The name typed selects the row, and the row gives both the function to run and its help. A new
  // command needs a row here and a line in kUsage, which is separate text.
  const struct {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* help;
    bool filters;  // takes --filter and --direction
  } commands[] = {
      {"capture", tarv::cli::CaptureCommand, tarv::cli::kCaptureHelp, false},
      {"convert", tarv::cli::ConvertCommand, tarv::cli::kConvertHelp, true},
      {"decode", tarv::cli::DecodeCommand, tarv::cli::kDecodeHelp, true},
      {"discover", tarv::cli::DiscoverCommand, tarv::cli::kDiscoverHelp, false},
      {"gateway", tarv::cli::GatewayCommand, tarv::cli::kGatewayHelp, false},
      {"replay", tarv::cli::ReplayCommand, tarv::cli::kReplayHelp, false},
      {"send", tarv::cli::SendCommand, tarv::cli::kSendHelp, false},
      {"stats", tarv::cli::StatsCommand, tarv::cli::kStatsHelp, true},
      {"transactions", tarv::cli::TransactionsCommand, tarv::cli::kTransactionsHelp, true},
  };
  for (const auto& c : commands) {
    if (command != c.name) continue;
    if (help) {
      std::fputs(c.help, stdout);
      // The filter help follows only where the row asks for it; replay's row does not, as its own
      // help describes both options.
      if (c.filters) std::fputs(tarv::cli::kFilterHelp, stdout);
      return 0;
    }
    return c.run(args);
  }
  // Reached only when no row matched; names must match exactly, without abbreviations.
  std::fprintf(stderr, "tarv-cli: unknown command %s\n%s", command.c_str(), kUsage);
  return 2;
}
