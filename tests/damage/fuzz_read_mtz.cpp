// libFuzzer target for the reading path: the check of the file, then Clipper's
// reader as the reading session uses it. A crash, an abort, a timeout or running
// out of memory means a damaged file that the check lets through.
#include <unistd.h>  // for getpid

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <clipper/clipper-ccp4.h>
#include <clipper/clipper.h>

#include "reflections/mtz_file_check.h"

namespace {

// Every value/sigma pair of neighbouring columns in one dataset, as import paths.
std::vector<std::string> import_paths(const std::vector<clipper::String>& labels) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
    const std::vector<clipper::String> value = labels[i].split(" ");
    const std::vector<clipper::String> sigma = labels[i + 1].split(" ");
    if (value.size() != 2 || sigma.size() != 2)
      continue;
    const std::string dataset = value[0].substr(0, value[0].rfind('/') + 1);
    if (sigma[0].compare(0, dataset.size(), dataset) != 0)
      continue;
    paths.push_back(dataset + "[" + value[0].substr(dataset.size()) + " " +
                    sigma[0].substr(dataset.size()) + "]");
  }
  return paths;
}

void read_as_the_session_does(const std::string& path) {
  clipper::HKL_info info;
  clipper::CCP4MTZfile mtz;
  mtz.open_read(path);
  mtz.import_hkl_info(info, true);
  std::vector<clipper::HKL_data<clipper::data32::F_sigF>> data;
  const std::vector<std::string> paths = import_paths(mtz.column_labels());
  data.reserve(paths.size());
  for (const std::string& import_path : paths) {
    data.emplace_back(info, info.cell());
    mtz.import_hkl_data(data.back(), import_path);
  }
  mtz.close_read();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const std::string path = "/tmp/kestrin-fuzz-" + std::to_string(getpid()) + ".mtz";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  try {
    hoarscan::check_mtz_file(path);
  } catch (const std::runtime_error&) {
    return 0;
  }
  try {
    read_as_the_session_does(path);
  } catch (const clipper::Message_fatal&) {
  }
  return 0;
}
