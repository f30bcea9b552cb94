// Reads an MTZ file through Clipper alone, the way the analysis does, so that the
// damage runner can show what the dependency itself makes of a damaged file.
// Exit status: 0 read, 1 refused by Clipper's reader.
#include <iostream>
#include <string>
#include <vector>

#include <clipper/clipper-ccp4.h>
#include <clipper/clipper.h>

namespace {

// Import path of the first value column of the given type that its sigma column
// follows directly, or an empty string.
std::string find_pair(const std::vector<clipper::String>& labels, char value_type) {
  for (size_t i = 0; i + 1 < labels.size(); ++i) {
    const std::vector<clipper::String> value = labels[i].split(" ");
    const std::vector<clipper::String> sigma = labels[i + 1].split(" ");
    if (value.size() != 2 || sigma.size() != 2)
      continue;
    if (value[1] != std::string(1, value_type) || sigma[1] != "Q")
      continue;
    const std::string dataset = value[0].substr(0, value[0].rfind('/') + 1);
    return dataset + "[" + value[0].substr(dataset.size()) + " " +
           sigma[0].substr(dataset.size()) + "]";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: clipper_read mtz-filename" << std::endl;
    return 2;
  }
  try {
    clipper::HKL_info info;
    clipper::CCP4MTZfile mtz;
    mtz.open_read(argv[1]);
    mtz.import_hkl_info(info, true);
    const std::string intensities = find_pair(mtz.column_labels(), 'J');
    const std::string amplitudes = find_pair(mtz.column_labels(), 'F');
    clipper::HKL_data<clipper::data32::I_sigI> isigi(info);
    clipper::HKL_data<clipper::data32::F_sigF> fsigf(info);
    if (!intensities.empty())
      mtz.import_hkl_data(isigi, intensities);
    if (!amplitudes.empty())
      mtz.import_hkl_data(fsigf, amplitudes);
    mtz.close_read();
    std::cout << info.num_reflections() << " reflections" << std::endl;
  } catch (const clipper::Message_fatal&) {
    return 1;
  }
  return 0;
}
