// The Pcapng log reader on arbitrary bytes.
#include "log_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return FuzzLogReader(tarv::LogFormat::Pcapng, data, size);
}
