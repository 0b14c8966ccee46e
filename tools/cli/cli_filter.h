// --filter TEXT and --direction all|receive|send, as convert and stats take them.
#pragma once

#include <cstdio>
#include <optional>

#include "cli_args.h"
#include "filter/display_filter.h"

namespace tarv::cli {

inline constexpr const char* kFilterHelp =
    R"(--filter TEXT takes the rows the display filter TEXT shows: comma-separated hex terms,
  ID (extended with 8 digits or above 7FF), LO-HI, ID:MASK and ID~MASK (candump's masks,
  the extended flag 80000000 and the remote flag 40000000 in the value), !ID and !LO-HI to
  leave out; e.g. "7E0-7EF, !7DF" or "18FF0000:1FFFF00".
--direction all|receive|send (default all) takes only the rows of that direction.
)";

// The filter the options name; nothing, with the message on stderr, when they do not parse.
inline std::optional<DisplayFilter> FilterOfArgs(const Args& args, const char* command,
                                                 const char* directionDefault = "all") {
  const std::optional<DirectionChoice> direction =
      DirectionChoiceNamed(args.Get("--direction", directionDefault));
  if (!direction) {
    std::fprintf(stderr, "tarv-cli %s: --direction takes all, receive or send\n", command);
    return std::nullopt;
  }
  FilterError error;
  std::optional<DisplayFilter> filter =
      DisplayFilter::Parse(args.Get("--filter", ""), *direction, error);
  if (!filter) std::fprintf(stderr, "tarv-cli %s: %s\n", command, error.Message().c_str());
  return filter;
}

}  // namespace tarv::cli
