// Spreads a real merged MTZ file back over a rotation sweep: every reflection
// observed about N / reflections times as a random symmetry mate (or its
// Friedel mate) on random images, with noise that merges back to its sigma,
// optionally with ice added to the observations of some images only. Writes an
// unmerged MTZ file as scaling programs do (H K L M/ISYM BATCH I SIGI, batch
// headers, original indices with ISYM 1), which `gemmi merge` reads too, and
// optionally the same observations as XDS_ASCII.HKL. Through gemmi alone, so
// that the files under test never pass through our own reader first.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <vector>

// The C library's snprintf instead of the stb copy Debian does not ship with gemmi.
#define USE_STD_SNPRINTF
#define GEMMI_WRITE_IMPLEMENTATION
#include <gemmi/mtz.hpp>
#include <gemmi/symmetry.hpp>

#include "ice_injection.h"

namespace {

// The default ice range, 0 to -1, is empty, so ice needs both --ice-images and a k above 0.
struct Options {
  std::string input, output, xds;
  unsigned long observations = 2000000;
  int images = 100;
  int ice_first = 0, ice_last = -1;
  double k = 0;
  unsigned long seed = 1;
};

[[noreturn]] void usage() {
  std::cerr
      << "Usage: make_unmerged_sweep MERGED.mtz OUT.mtz [--observations N] [--images M]\n"
         "                           [--ice-images A-B --k K] [--seed S] [--xds OUT.HKL]\n"
         "Observes each reflection of MERGED.mtz about N / reflections times on images\n"
         "1 to M (default 2000000 observations on 100 images); with --ice-images, adds\n"
         "K x strength x the local mean intensity around each ice ring to the\n"
         "observations on images A to B.\n";
  std::exit(2);
}

// The ice range must give both numbers: 10-20 is read as images 10 to 20, inclusive, while 10
// alone ends in usage. A count that is not a number reads as 0 and is refused by the final check.
Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && (arg == "--observations" || arg == "--images" || arg == "--k" ||
                         arg == "--seed" || arg == "--xds" || arg == "--ice-images")) {
      const std::string value = argv[++i];
      if (arg == "--observations")
        options.observations = std::strtoul(value.c_str(), nullptr, 10);
      else if (arg == "--images")
        options.images = std::atoi(value.c_str());
      else if (arg == "--k")
        options.k = std::atof(value.c_str());
      else if (arg == "--seed")
        options.seed = std::strtoul(value.c_str(), nullptr, 10);
      else if (arg == "--xds")
        options.xds = value;
      else if (std::sscanf(value.c_str(), "%d-%d", &options.ice_first, &options.ice_last) !=
               2)
        usage();
    } else if (!arg.empty() && arg[0] == '-') {
      usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2 || options.images < 1 || options.observations < 1 ||
      options.k < 0)
    usage();
  options.input = positional[0];
  options.output = positional[1];
  return options;
}

// One measured reflection, on the intensity scale whichever column it came from; read_merged lets
// in only sigmas above 0.
struct Merged {
  gemmi::Miller hkl;
  double value, sigma, inv_d2;
};

// Mean intensities where the file has them (the first J column followed by a
// Q column), else amplitudes squared.
std::vector<Merged> read_merged(const gemmi::Mtz& mtz) {
  const gemmi::Mtz::Column* value = nullptr;
  bool amplitude = false;
  // The type is the outer loop, so an intensity column anywhere in the file wins over an amplitude
  // column before it. Stopping at i + 1 ensures that the sigma read at idx + 1 below exists.
  for (const char type : {'J', 'F'}) {
    for (std::size_t i = 0; i + 1 < mtz.columns.size() && value == nullptr; ++i)
      if (mtz.columns[i].type == type && mtz.columns[i + 1].type == 'Q')
        value = &mtz.columns[i];
    if (value != nullptr) {
      amplitude = type == 'F';
      break;
    }
  }
  if (value == nullptr)
    throw std::runtime_error("no intensity or amplitude column followed by its sigma");
  std::vector<Merged> merged;
  const std::size_t width = mtz.columns.size();
  for (std::size_t row = 0; row < mtz.data.size(); row += width) {
    double v = mtz.data[row + value->idx], s = mtz.data[row + value->idx + 1];
    if (std::isnan(v) || !(s > 0))
      continue;
    // Error propagation for I = F^2: F = 10 with sigma 0.5 becomes 100 with sigma 10. The sigma
    // comes first because it needs v before squaring. F = 0 would give a sigma of 0, so it is
    // dropped.
    if (amplitude) {
      s = 2 * v * s;
      v = v * v;
      if (!(s > 0))
        continue;
    }
    // row already steps by the table's width, so it is the data offset that get_hkl expects.
    const gemmi::Miller hkl = mtz.get_hkl(row);
    merged.push_back({hkl, v, s, mtz.cell.calculate_1_d2(hkl)});
  }
  return merged;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  try {
    const gemmi::Mtz source = gemmi::read_mtz_file(options.input);
    if (source.spacegroup == nullptr)
      throw std::runtime_error("no space group");
    const std::vector<Merged> merged = read_merged(source);
    if (merged.empty())
      throw std::runtime_error("no measured reflections");
    const gemmi::GroupOps ops = source.spacegroup->operations();
    // The centring operators are left out: they are pure translations and would only repeat the
    // same indices.
    const std::vector<gemmi::Op> mates(ops.sym_ops.begin(), ops.sym_ops.end());

    // The means come from the merged values before any noise or ice, so one ring's ice cannot
    // raise another's. A ring with no reflections near it gets 0 and so adds no ice.
    std::vector<double> local_mean(std::size(bench::kIceRings), 0);
    for (std::size_t r = 0; r < std::size(bench::kIceRings); ++r) {
      const double centre = 1 / (bench::kIceRings[r].d * bench::kIceRings[r].d);
      unsigned long count = 0;
      for (const Merged& m : merged)
        if (std::fabs(m.inv_d2 - centre) <= bench::kMeanHalfWidth) {
          local_mean[r] += m.value;
          ++count;
        }
      local_mean[r] = count > 0 ? local_mean[r] / count : 0;
    }

    // Constructed with true, the file starts with the columns H, K and L and a base dataset
    // numbered 0, which makes "sweep" dataset 1, the number the columns and batches below refer
    // to.
    gemmi::Mtz out(true);
    out.spacegroup = source.spacegroup;
    out.set_cell_for_all(source.cell);
    out.add_dataset("sweep").wavelength = 1.0;
    // The order of these labels fixes the layout of a row: H K L and these four make the seven
    // values appended per observation. The type follows from the first letter. No data exists yet,
    // so there is nothing to expand.
    for (const char* label : {"M/ISYM", "BATCH", "I", "SIGI"}) {
      const char type = label[0] == 'M'   ? 'Y'
                        : label[0] == 'B' ? 'B'
                        : label[0] == 'I' ? 'J'
                                          : 'Q';
      out.add_column(label, type, 1, -1, false);
    }
    // Every image gets a header, even one on which no observation happens to fall.
    for (int image = 1; image <= options.images; ++image) {
      gemmi::Mtz::Batch batch;
      batch.number = image;
      batch.set_cell(source.cell);
      batch.set_dataset_id(1);
      batch.set_wavelength(1.0f);
      out.batches.push_back(batch);
    }

    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<int> image_of(1, options.images);
    std::uniform_int_distribution<std::size_t> mate_of(0, mates.size() - 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> noise(0, 1);
    std::gamma_distribution<double> factor(bench::kFactorShape, 1 / bench::kFactorShape);
    // Usually not a whole number: 2000000 observations of 30000 reflections give 66.67, so a
    // reflection is seen 66 times, or 67 times with probability 0.67.
    const double multiplicity = static_cast<double>(options.observations) / merged.size();
    std::vector<float> rows;
    // Room for the expected number of rows plus one percent, at seven floats each; the vector
    // still grows if the draws exceed it.
    rows.reserve(static_cast<std::size_t>(options.observations * 1.01) * 7);
    std::FILE* xds = nullptr;
    if (!options.xds.empty()) {
      xds = std::fopen(options.xds.c_str(), "w");
      if (xds == nullptr)
        throw std::runtime_error(options.xds + ": cannot be written");
      const gemmi::UnitCell& c = source.cell;
      std::fprintf(
          xds,
          "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n"
          "!SPACE_GROUP_NUMBER=%d\n!UNIT_CELL_CONSTANTS= %.3f %.3f %.3f %.3f %.3f %.3f\n"
          "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=8\n!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n"
          "!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!ITEM_XD=6\n!ITEM_YD=7\n!ITEM_ZD=8\n"
          "!END_OF_HEADER\n",
          source.spacegroup->number, c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    }
    for (const Merged& m : merged) {
      const double whole = std::floor(multiplicity);
      // At least one observation each, so no reflection is lost when fewer observations than
      // reflections are asked for; the total then exceeds the request.
      const int count = std::max(
          1, static_cast<int>(whole) + (uniform(random) < multiplicity - whole ? 1 : 0));
      // Averaging n observations divides the sigma by sqrt(n), so each one gets it multiplied by
      // that: a merged sigma of 5 seen 4 times becomes 10, which merges back to 5.
      const double sigma = m.sigma * std::sqrt(static_cast<double>(count));
      for (int n = 0; n < count; ++n) {
        const int image = image_of(random);
        double value = m.value + noise(random) * sigma;
        // A factor is drawn even when k is 0, so runs with the same seed and image range that
        // differ only in k share their images, indices and noise.
        if (image >= options.ice_first && image <= options.ice_last)
          for (std::size_t r = 0; r < std::size(bench::kIceRings); ++r) {
            const double centre = 1 / (bench::kIceRings[r].d * bench::kIceRings[r].d);
            // The centres lie more than two half widths apart, so a reflection takes ice from one
            // ring at most.
            if (std::fabs(m.inv_d2 - centre) <= bench::kHalfWidth)
              value +=
                  options.k * bench::kIceRings[r].strength * local_mean[r] * factor(random);
          }
        // The value is drawn before the mate is chosen, and a mate has the same resolution, so
        // neither noise nor ice depends on which one is written.
        gemmi::Miller hkl = mates[mate_of(random)].apply_to_hkl(m.hkl);
        if (uniform(random) < 0.5)
          hkl = {{-hkl[0], -hkl[1], -hkl[2]}};
        // Must keep the column order set above. The 1 in M/ISYM says that the indices stand as
        // observed, not moved to the asymmetric unit.
        rows.insert(rows.end(), {static_cast<float>(hkl[0]), static_cast<float>(hkl[1]),
                                 static_cast<float>(hkl[2]), 1.0f, static_cast<float>(image),
                                 static_cast<float>(value), static_cast<float>(sigma)});
        // The detector position is the same for every observation; the last item puts each in the
        // middle of its image, 0.5 for image 1.
        if (xds != nullptr)
          std::fprintf(xds, "%5d %5d %5d %11.4E %10.3E %7.1f %7.1f %8.1f\n", hkl[0], hkl[1],
                       hkl[2], value, sigma, 1000.0, 1000.0, image - 0.5);
      }
    }
    if (xds != nullptr) {
      std::fputs("!END_OF_DATA\n", xds);
      // Buffered lines may reach the disk only on closing, so a full disk can first show here.
      if (std::fclose(xds) != 0)
        throw std::runtime_error(options.xds + ": cannot be written");
    }
    // The length must be a multiple of the seven columns; this call also sets the nreflections
    // reported below.
    out.set_data(rows.data(), rows.size());
    out.write_to_file(options.output);
    std::cerr << merged.size() << " reflections, " << out.nreflections << " observations on "
              << options.images << " images\n";
  } catch (const std::exception& e) {
    std::cerr << "make_unmerged_sweep: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
