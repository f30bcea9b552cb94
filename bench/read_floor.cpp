// The reading floor: Clipper alone reading an MTZ file's reflection list and every
// container the file offers, in one reader session, and nothing else. The least any
// Clipper-based reader of the file must spend; hoarscan is measured against it.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <clipper/clipper-ccp4.h>
#include <clipper/clipper.h>

namespace {

struct Column {
  std::string dataset;  // path ending in '/'
  std::string label;
  std::string type;
};

std::vector<Column> columns_of(const clipper::CCP4MTZfile& mtz) {
  std::vector<Column> columns;
  for (const clipper::String& description : mtz.column_labels()) {
    std::istringstream fields(description);
    std::string path, type;
    fields >> path >> type;
    const std::size_t slash = path.rfind('/');
    columns.push_back({path.substr(0, slash + 1), path.substr(slash + 1), type});
  }
  return columns;
}

// Registers `data` for import, attached to the list just read: a container left
// unattached makes Clipper build a second reflection list of its own for it.
template <class T>
void import(clipper::CCP4MTZfile& mtz, const clipper::HKL_info& info, const std::string& path,
            clipper::HKL_data<T>& data) {
  data.init(info, info.cell());
  mtz.import_hkl_data(data, path);
}

// Import path of the first run of neighbouring columns of one dataset whose types
// are `types`, or "" when there is none.
std::string find_path(const std::vector<Column>& columns,
                      const std::vector<std::string>& types) {
  for (std::size_t k = 0; k + types.size() <= columns.size(); ++k) {
    bool match = true;
    for (std::size_t t = 0; t < types.size() && match; ++t)
      match = columns[k + t].type == types[t] && columns[k + t].dataset == columns[k].dataset;
    if (!match)
      continue;
    std::string path = columns[k].dataset + "[";
    for (std::size_t t = 0; t < types.size(); ++t)
      path += (t == 0 ? "" : " ") + columns[k + t].label;
    return path + "]";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: read_floor mtz-filename\n";
    return 2;
  }
  using namespace clipper::data32;
  clipper::HKL_info info;
  clipper::CCP4MTZfile mtz;
  mtz.open_read(argv[1]);
  mtz.import_hkl_info(info, true);
  clipper::HKL_data<F_sigF> fsigf;
  clipper::HKL_data<I_sigI> isigi;
  clipper::HKL_data<I_sigI_ano> isigi_anom;
  const std::vector<Column> columns = columns_of(mtz);
  std::string read;
  if (const std::string path = find_path(columns, {"F", "Q"}); !path.empty()) {
    import(mtz, info, path, fsigf);
    read += " " + path;
  }
  if (const std::string path = find_path(columns, {"J", "Q"}); !path.empty()) {
    import(mtz, info, path, isigi);
    read += " " + path;
  }
  // Both Friedel halves in one import when the file has them side by side.
  std::string anomalous = find_path(columns, {"K", "M", "K", "M"});
  if (anomalous.empty())
    anomalous = find_path(columns, {"K", "M"});
  if (!anomalous.empty()) {
    import(mtz, info, anomalous, isigi_anom);
    read += " " + anomalous;
  }
  mtz.close_read();

  std::cout << info.num_reflections() << " reflections;" << read << std::endl;
  return 0;
}
