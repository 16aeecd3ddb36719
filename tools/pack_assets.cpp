// Build-time packer: compresses the built front end and writes the table the program compiles in.
//   pack_assets <dist dir> <out.cpp> <out.bin>
#include <cstdio>
#include <exception>
#include <fstream>

#include "config/asset_pack.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pack_assets <dist dir> <out.cpp> <out.bin>\n");
    return 2;
  }
  try {
    auto files = vorn::config::read_dist(argv[1]);
    if (files.empty()) {
      std::fprintf(stderr, "pack_assets: no files under %s\n", argv[1]);
      return 1;
    }
    const auto packed = vorn::config::PackedAssets::pack(std::move(files));
    const std::string blob_path = std::filesystem::absolute(argv[3]).string();
    // Write to temporary names and rename, so an interrupted build never leaves half a table.
    const std::string tmp_bin = blob_path + ".tmp", tmp_cpp = std::string(argv[2]) + ".tmp";
    std::ofstream(tmp_bin, std::ios::binary) << packed.blob();
    std::ofstream(tmp_cpp, std::ios::binary) << packed.emit_source(blob_path);
    std::filesystem::rename(tmp_bin, blob_path);
    std::filesystem::rename(tmp_cpp, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
