// Test-only MTZ writer over the CCP4 C library.
#include "mtz_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <ccp4/cmtzlib.h>
#include <ccp4/csymlib.h>
#include <ccp4/mtzdata.h>

namespace mtzfixture {

namespace {

using namespace CMtz;
using namespace CSym;

// The caller owns the result and releases it with ccp4spg_free. A SYMINFO or CLIBD already in the
// environment is respected.
CCP4SPG* load_spacegroup(int number) {
  // The symmetry library finds its table through the environment; Debian
  // installs it in a fixed place.
  if (std::getenv("SYMINFO") == nullptr && std::getenv("CLIBD") == nullptr)
    setenv("SYMINFO", "/usr/share/ccp4/syminfo.lib", 0);
  CCP4SPG* spg = ccp4spg_load_by_ccp4_num(number);
  if (spg == nullptr)
    throw std::runtime_error("unknown space group " + std::to_string(number));
  return spg;
}

void write_symmetry(MTZ* mtz, CCP4SPG* spg) {
  // Static storage keeps its contents between calls, hence the clearing, and makes the function
  // unfit for concurrent use. 192 is the largest number of operators a space group has in its
  // conventional setting.
  static float rsym[192][4][4];
  std::memset(rsym, 0, sizeof(rsym));
  for (int s = 0; s < spg->nsymop; ++s) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j)
        rsym[s][i][j] = spg->symop[s].rot[i][j];
      rsym[s][i][3] = spg->symop[s].trn[i];
    }
    // The bottom row 0 0 0 1 completes rotation and translation to a 4x4 matrix.
    rsym[s][3][3] = 1.0f;
  }
  // The lattice type is the first letter of the symbol, such as P in "P 21 21 21".
  char lattice[2] = {spg->symbol_xHM[0], '\0'};
  char name[20];
  char point_group[20];
  std::snprintf(name, sizeof(name), "%s", spg->symbol_xHM);
  std::snprintf(point_group, sizeof(point_group), "%s", spg->point_group);
  ccp4_lwsymm(mtz, spg->nsymop, spg->nsymop_prim, rsym, lattice, spg->spg_ccp4_num, name,
              point_group);
}

}  // namespace

void write_mtz(const std::string& path, const MtzFile& file) {
  // These checks come before anything is allocated, and the unchecked indexing of sets and values
  // further down relies on them.
  for (const Column& column : file.columns) {
    if (column.values.size() != file.hkl.size())
      throw std::runtime_error("column " + column.label + " has the wrong length");
    if (column.dataset < 0 || column.dataset >= static_cast<int>(file.datasets.size()))
      throw std::runtime_error("column " + column.label + " names no dataset");
  }
  MTZ* mtz = MtzMalloc(0, nullptr);
  if (mtz == nullptr)
    throw std::runtime_error("MtzMalloc failed");
  // Reflections are held in memory until MtzPut writes the whole file.
  mtz->refs_in_memory = 1;
  ccp4_lwtitl(mtz, file.title.c_str(), 0);

  CCP4SPG* spg = load_spacegroup(file.spacegroup);
  write_symmetry(mtz, spg);
  ccp4spg_free(&spg);

  // The base dataset is added ahead of the caller's and takes H, K and L when hkl_dataset is
  // negative.
  MTZXTAL* base_crystal = MtzAddXtal(mtz, "HKL_base", "HKL_base", file.cell.data());
  MTZSET* base_set = MtzAddDataset(mtz, base_crystal, "HKL_base", 0.0f);
  std::vector<MTZSET*> sets;
  for (const Dataset& dataset : file.datasets) {
    // A first cell length of 0 means the dataset has no cell of its own and takes the file's.
    const bool own_cell = dataset.cell[0] > 0;
    const float* cell = own_cell ? dataset.cell.data() : file.cell.data();
    // Datasets naming the same crystal share it; the project and cell of the first one hold, and
    // those of later ones are not used.
    MTZXTAL* crystal = MtzXtalLookup(mtz, dataset.crystal.c_str());
    if (crystal == nullptr)
      crystal = MtzAddXtal(mtz, dataset.crystal.c_str(), dataset.project.c_str(), cell);
    sets.push_back(MtzAddDataset(mtz, crystal, dataset.name.c_str(), dataset.wavelength));
  }

  // Set before the columns are added, because the library sizes their arrays by this count.
  mtz->nref = static_cast<int>(file.hkl.size());
  MTZSET* hkl_set = file.hkl_dataset < 0 ? base_set : sets.at(file.hkl_dataset);
  std::vector<MTZCOL*> lookup;
  for (const char* label : {"H", "K", "L"})
    lookup.push_back(MtzAddColumn(mtz, hkl_set, label, "H"));
  for (const Column& column : file.columns)
    lookup.push_back(
        MtzAddColumn(mtz, sets[column.dataset], column.label.c_str(), column.type.c_str()));

  // One value per entry of lookup, in the same order: H, K, L, then file column c at 3 + c.
  std::vector<float> row(lookup.size());
  for (std::size_t r = 0; r < file.hkl.size(); ++r) {
    for (int i = 0; i < 3; ++i)
      row[i] = static_cast<float>(file.hkl[r][i]);
    for (std::size_t c = 0; c < file.columns.size(); ++c)
      row[3 + c] = file.columns[c].values[r];
    // The library counts reflections from 1.
    ccp4_lwrefl(mtz, row.data(), lookup.data(), static_cast<int>(lookup.size()),
                static_cast<int>(r) + 1);
  }
  const int written = MtzPut(mtz, path.c_str());
  // Freed before the result is tested, so a failed write releases it too.
  MtzFree(mtz);
  if (!written)
    throw std::runtime_error("MtzPut failed for " + path);
}

// Tries every index in a box around the origin and keeps those within the resolution, in the
// asymmetric unit and not systematically absent. The result is ordered by h, then k, then l.
std::vector<std::array<int, 3>> asu_reflections(int spacegroup,
                                                const std::array<float, 6>& cell,
                                                double resolution) {
  CCP4SPG* spg = load_spacegroup(spacegroup);
  double cell_d[6];
  for (int i = 0; i < 6; ++i)
    cell_d[i] = cell[i];
  // Reciprocal metric from the cell, for 1/d^2 of each index.
  const double deg = M_PI / 180.0;
  const double ca = std::cos(cell_d[3] * deg), cb = std::cos(cell_d[4] * deg),
               cg = std::cos(cell_d[5] * deg);
  const double sa = std::sin(cell_d[3] * deg), sb = std::sin(cell_d[4] * deg),
               sg = std::sin(cell_d[5] * deg);
  const double a = cell_d[0], b = cell_d[1], c = cell_d[2];
  const double volume =
      a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  const double as = b * c * sa / volume, bs = a * c * sb / volume, cs = a * b * sg / volume;
  const double cas = (cb * cg - ca) / (sb * sg), cbs = (ca * cg - cb) / (sa * sg),
               cgs = (ca * cb - cg) / (sa * sb);
  const double limit = 1.0 / (resolution * resolution);
  // |h| cannot exceed a/d in any cell, oblique ones included; the 1 makes up for truncation. An
  // edge of 50 A at 2 A gives 26.
  const int hmax = static_cast<int>(a / resolution) + 1;
  const int kmax = static_cast<int>(b / resolution) + 1;
  const int lmax = static_cast<int>(c / resolution) + 1;
  std::vector<std::array<int, 3>> hkl;
  for (int h = -hmax; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        // The origin passes the resolution test but is no measurable reflection.
        if (h == 0 && k == 0 && l == 0)
          continue;
        const double s2 = h * h * as * as + k * k * bs * bs + l * l * cs * cs +
                          2 * k * l * bs * cs * cas + 2 * h * l * as * cs * cbs +
                          2 * h * k * as * bs * cgs;
        if (s2 > limit)
          continue;
        if (!ccp4spg_is_in_asu(spg, h, k, l))
          continue;
        if (ccp4spg_is_sysabs(spg, h, k, l))
          continue;
        hkl.push_back({h, k, l});
      }
  ccp4spg_free(&spg);
  return hkl;
}

// Each intensity and sigma is 3, so I/sigma is 1 throughout. The indices come first because they
// set the column length.
MtzFile small_file(double resolution) {
  MtzFile file;
  file.hkl = asu_reflections(file.spacegroup, file.cell, resolution);
  const std::vector<float> values(file.hkl.size(), 3.0f);
  file.columns = {{"IMEAN", "J", 0, values}, {"SIGIMEAN", "Q", 0, values}};
  return file;
}

MtzFile wilson_file(double ice) {
  MtzFile file;
  file.hkl = asu_reflections(file.spacegroup, file.cell, 2.0);
  Column value{"IMEAN", "J", 0, {}};
  Column sigma{"SIGIMEAN", "Q", 0, {}};
  std::mt19937 random(4);
  std::exponential_distribution<double> wilson(1.0);
  for (const auto& hkl : file.hkl) {
    // The divisors are the squares of 50, 60 and 70 A, with right angles assumed; they must agree
    // with MtzFile's default cell, from which the indices are made.
    const double ires_squared =
        hkl[0] * hkl[0] / 2500.0 + hkl[1] * hkl[1] / 3600.0 + hkl[2] * hkl[2] / 4900.0;
    const double mean = 1000 * std::exp(-10 * ires_squared);
    // The bands are about 3.75 to 3.58 A and 2.29 to 2.21 A.
    const bool iced = (ires_squared >= 0.071 && ires_squared <= 0.078) ||
                      (ires_squared >= 0.19 && ires_squared <= 0.205);
    // Ice adds a fixed multiple of the local mean: with ice 2 and a mean of 400, each reflection
    // in a band gains 800.
    const double intensity = mean * wilson(random) + (iced ? ice * mean : 0);
    value.values.push_back(static_cast<float>(intensity));
    // The added 1 keeps sigma above zero for very weak reflections.
    sigma.values.push_back(static_cast<float>(std::sqrt(intensity) + 1));
  }
  file.columns = {value, sigma};
  return file;
}

}  // namespace mtzfixture
