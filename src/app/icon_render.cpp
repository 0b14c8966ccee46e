// Writes the application icon as PNG files of the given sizes, for installing: icon_render
// FOLDER SIZE... gives FOLDER/tarv-SIZE.png.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/icons.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon_render FOLDER SIZE...\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const std::string path = std::string(argv[1]) + "/tarv-" + argv[i] + ".png";
    if (size <= 0 || !tarv::app::ApplicationImage(size).save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "icon_render: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
