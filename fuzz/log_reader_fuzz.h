// Arbitrary bytes as a log of one format: the reader ends (at the end or with a reason), never
// gives a frame that is not a classic CAN frame, and counts every frame it gives.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "formats/log_format.h"

inline int FuzzLogReader(tarv::LogFormat format, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  const auto reader = tarv::MakeLogReader(format, file, 0, 64);  // small reads: the refills too
  tarv::FrameRecord f;
  std::uint64_t frames = 0;
  while (reader->Next(f)) {
    ++frames;
    if (f.frame.id > (f.frame.extended ? 0x1FFFFFFFu : 0x7FFu) || f.frame.length > 15) std::abort();
  }
  if (frames != reader->Counts().frames) std::abort();
  return 0;
}
