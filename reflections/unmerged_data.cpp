// Unmerged MTZ and XDS files read and merged with gemmi's Intensities, which
// reduces each observation to the asymmetric unit and averages with weights
// 1/sigma^2; this file only keeps the image of each observation beside it.
#include "reflections/unmerged_data.h"

#include <sys/stat.h>  // for stat, to tell a regular file
#ifdef __GLIBC__
#include <malloc.h>  // for malloc_trim
#endif

#include <algorithm>
#include <atomic>
#include <cmath>  // for std::isnan, std::ceil
#include <cstdint>
#include <cstring>  // for std::memcmp, std::strncmp
#include <fstream>
#include <iterator>  // for std::prev
#include <limits>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gemmi/fileutil.hpp>  // for file_open
#include <gemmi/input.hpp>     // for FileStream
#include <gemmi/merge.hpp>     // for Intensities
#include <gemmi/mtz.hpp>       // for Mtz

#include "reflections/checked_mtz_file.h"
#include "reflections/converted_mtz_file.h"
#include "reflections/xds_file.h"

namespace hoarscan {

struct UnmergedData::Sweep {
  // In the order gemmi read them: every merge hands gemmi its observations in
  // this order, as `gemmi merge` gets a file's, so ties fall as they do there.
  std::vector<gemmi::Intensities::Refl> observations;
  std::vector<int> images;
};

namespace {

// A BATCH or M/ISYM past this is no record number (the MTZ check has seen to
// the Miller indices).
constexpr float kMaxRecordNumber = 1e9;

// gemmi's own test for an observation worth merging (Intensities::add_if_valid):
// the image list beside its data must skip the same records.
bool kept_by_gemmi(double value, double sigma) { return !std::isnan(value) && sigma > 0; }

// gemmi's Intensities::switch_to_asu_indices but for its centric test, which
// costs a fifth of reading two million observations and matters only where
// I(+) and I(-) are kept apart: the mean merge drops every sign. Where they
// are, settle_centric_sign gives the centric ones the sign gemmi gives them.
void reduce_to_asu(gemmi::Intensities& intensities) {
  const gemmi::GroupOps operations = intensities.spacegroup->operations();
  const gemmi::ReciprocalAsu asu(intensities.spacegroup);
  for (gemmi::Intensities::Refl& refl : intensities.data) {
    if (asu.is_in(refl.hkl)) {
      if (refl.isign == 0)  // original indices (XDS): in the unit, so I(+)
        refl.isign = 1;
      continue;
    }
    const auto hkl_isym = asu.to_asu(refl.hkl, operations);
    refl.hkl = hkl_isym.first;
    refl.isign = hkl_isym.second % 2 == 0 ? -1 : 1;
  }
}

// A centric reflection's observations all count as I(+), as gemmi counts them.
void settle_centric_sign(gemmi::Intensities::Refl& refl, const gemmi::GroupOps& operations) {
  if (refl.isign < 0 && operations.is_reflection_centric(refl.hkl))
    refl.isign = 1;
}

bool ends_with_mtz_gz(const std::string& path) {
  std::string end = path.size() >= 7 ? path.substr(path.size() - 7) : path;
  for (char& c : end)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".mtz.gz";
}

// The intensity column and its sigma: I and SIGI where they are (gemmi's
// names), else the first J column followed by a Q column.
std::pair<const gemmi::Mtz::Column*, const gemmi::Mtz::Column*> intensity_columns(
    const gemmi::Mtz& mtz) {
  const gemmi::Mtz::Column* value = mtz.column_with_label("I");
  if (value != nullptr && value->type == 'J') {
    for (const char* sigma_label : {"SIGI", "SigI", "SIGI_I"})
      if (const gemmi::Mtz::Column* sigma = mtz.column_with_label(sigma_label))
        if (sigma->type == 'Q')
          return {value, sigma};
  }
  for (std::size_t i = 0; i + 1 < mtz.columns.size(); ++i)
    if (mtz.columns[i].type == 'J' && mtz.columns[i + 1].type == 'Q')
      return {&mtz.columns[i], &mtz.columns[i + 1]};
  return {nullptr, nullptr};
}

// Counted in an array over the images' span where that is not much larger than
// the list; sorted otherwise (batch numbers may lie far apart).
std::vector<std::pair<int, unsigned long>> count_per_image(std::vector<int>& images) {
  std::vector<std::pair<int, unsigned long>> counts;
  if (images.empty())
    return counts;
  const auto [low, high] = std::minmax_element(images.begin(), images.end());
  const long long first = *low;
  const long long span = static_cast<long long>(*high) - first + 1;
  if (span <= 4 * static_cast<long long>(images.size()) + 1024) {
    std::vector<unsigned long> tally(static_cast<std::size_t>(span), 0);
    for (const int image : images)
      ++tally[static_cast<std::size_t>(image - first)];
    for (std::size_t i = 0; i < tally.size(); ++i)
      if (tally[i] > 0)
        counts.emplace_back(static_cast<int>(first + static_cast<long long>(i)), tally[i]);
    return counts;
  }
  std::sort(images.begin(), images.end());
  for (const int image : images)
    if (!counts.empty() && counts.back().first == image)
      ++counts.back().second;
    else
      counts.emplace_back(image, 1);
  return counts;
}

}  // namespace

bool is_unmerged_mtz_file(const std::string& path) {
  // Runs before the MTZ check, so it trusts nothing in the file: fixed reads,
  // a bounded walk over the header records, nothing allocated by their values.
  constexpr std::size_t kRecord = 80;
  constexpr int kMaxRecords = 100000;
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;  // opening a FIFO would wait for a writer
  std::ifstream file(path, std::ios::binary);
  unsigned char start[20];
  if (!file.read(reinterpret_cast<char*>(start), sizeof start) ||
      std::memcmp(start, "MTZ ", 4) != 0)
    return false;
  const bool big_endian = (start[9] >> 4) == 1;
  auto word = [&](int at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<std::uint64_t>(start[at + (big_endian ? bytes - 1 - i : i)])
               << (8 * i);
    return value;
  };
  std::int64_t offset = static_cast<std::int32_t>(word(4, 4));
  if (offset == -1)
    offset = static_cast<std::int64_t>(word(12, 8));
  if (offset < 1 || !file.seekg(4 * (offset - 1)))
    return false;
  bool batch = false, symmetry = false;
  char record[kRecord + 1] = {};
  for (int i = 0; i < kMaxRecords && file.read(record, kRecord); ++i) {
    if (std::strncmp(record, "END", 3) == 0)
      break;
    if (std::strncmp(record, "COLU", 4) != 0)
      continue;
    std::istringstream fields{std::string(record, kRecord)};
    std::string keyword, label, type;
    fields >> keyword >> label >> type;
    batch = batch || type == "B";
    symmetry = symmetry || type == "Y";
  }
  return batch && symmetry;
}

UnmergedData::UnmergedData(const std::string& path, std::uint64_t max_uncompressed)
    : file(path) {
  gemmi::Intensities intensities;
  std::vector<int> images;  // of the observations gemmi keeps, in its order
  if (looks_like_xds_file(path)) {
    // A record takes 16 bytes at least (eight items and their blanks), so the
    // file's size bounds the count; room reserved is address space only.
    // Gzipped files may need more and simply grow the lists.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && status.st_size > 0) {
      const std::size_t bound = std::min<std::size_t>(
          static_cast<std::size_t>(status.st_size) / 16, XdsFile::kMaxObservations);
      intensities.data.reserve(bound);
      images.reserve(bound);
    }
    // What gemmi's XDS reader does, record by record: its own list, or
    // ours, would hold the sweep once more, 32 to 64 bytes an observation.
    const XdsFile xds(
        path,
        [&](const XdsRecord& record) {
          if (!kept_by_gemmi(record.intensity, record.sigma))
            return;
          intensities.data.push_back(
              {{{record.h, record.k, record.l}}, 0, 0, record.intensity, record.sigma});
          // gemmi counts frame n as holding ZD from n-1 up to n; merged files have none.
          images.push_back(std::isnan(record.zd) ? 0
                                                 : static_cast<int>(std::ceil(record.zd)));
        },
        XdsFile::kMaxObservations, max_uncompressed);
    const bool merged = xds.Kind() == XdsKind::kMergedAscii;
    source_format = std::string(merged ? "merged " : "unmerged ") + xds.FormatName();
    has_images = !merged;
    labels = xds.Kind() == XdsKind::kIntegrate
                 ? std::vector<std::string>{"IOBS", "SIGMA"}
                 : std::vector<std::string>{"IOBS", "SIGMA(IOBS)"};
    intensities.spacegroup = gemmi::find_spacegroup_by_number(xds.SpaceGroupNumber());
    if (intensities.spacegroup == nullptr)
      throw std::runtime_error(path + ": space group number " +
                               std::to_string(xds.SpaceGroupNumber()) +
                               " is not one gemmi knows");
    const auto& c = xds.Cell();
    intensities.unit_cell.set(c[0], c[1], c[2], c[3], c[4], c[5]);
    intensities.wavelength = xds.Wavelength();
    observations_read = xds.RecordCount();
    reduce_to_asu(intensities);
    intensities.type = gemmi::DataType::Unmerged;
  } else {
    std::unique_ptr<ConvertedMtzFile> unpacked;
    std::string mtz_path = path;
    if (ends_with_mtz_gz(path)) {
      unpacked = std::make_unique<ConvertedMtzFile>(path, max_uncompressed);
      mtz_path = unpacked->Path();
    }
    // gemmi reads the headers the check passed, through the check's descriptor.
    const CheckedMtzFile checked(mtz_path);
    gemmi::Mtz mtz;
    gemmi::fileptr_t stream_file(nullptr, &std::fclose);
    gemmi::FileStream stream{nullptr};
    try {
      stream_file = gemmi::file_open(checked.ReaderPath().c_str(), "rb");
      stream.f = stream_file.get();
      mtz.read_stream(stream, false);
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ": cannot read as MTZ: " + e.what());
    }
    source_format = "unmerged MTZ";
    const auto batch = mtz.columns_with_type('B');
    const auto isym = mtz.columns_with_type('Y');
    const auto chosen = intensity_columns(mtz);
    if (batch.empty() || isym.empty())
      throw std::runtime_error(path +
                               ": no BATCH (type B) and M/ISYM (type Y) columns; "
                               "not an unmerged file");
    if (chosen.first == nullptr)
      throw std::runtime_error(path +
                               ": no intensity column (type J) followed by its "
                               "sigma (type Q)");
    if (mtz.spacegroup == nullptr)
      throw std::runtime_error(path + ": no space group that gemmi knows");
    labels = {chosen.first->label, chosen.second->label};
    intensities.spacegroup = mtz.spacegroup;
    // The cell as gemmi's reader takes it: the average of the batch headers
    // where it reads the file itself; the files it refuses (no batch headers,
    // as reciprocalspaceship writes them, M/ISYM elsewhere than fourth, other
    // labels) have the file's.
    const gemmi::Mtz::Column* gemmi_isym = mtz.column_with_label("M/ISYM");
    if (!mtz.batches.empty() && gemmi_isym != nullptr && gemmi_isym->idx == 3 &&
        labels[0] == "I" && labels[1] == "SIGI")
      intensities.unit_cell = mtz.get_average_cell_from_batch_headers(nullptr);
    else
      intensities.unit_cell = mtz.get_cell(chosen.first->dataset_id);
    // The batch headers (about a kilobyte an image) are done with once they
    // gave the cell; held while the records are read they would sit below them.
    std::vector<gemmi::Mtz::Batch>().swap(mtz.batches);
    // The records as gemmi's reader takes them, a block at a time: the whole
    // table in memory beside the observations would be the largest thing held.
    constexpr std::size_t kRowsPerBlock = 4096;
    const std::size_t stride = mtz.columns.size();
    const std::size_t value_at = chosen.first->idx, sigma_at = chosen.second->idx,
                      batch_at = batch.front()->idx, isym_at = isym.front()->idx;
    const std::size_t rows = static_cast<std::size_t>(mtz.nreflections);
    observations_read = rows;
    intensities.data.reserve(rows);  // address space: only what is kept is touched
    images.reserve(rows);
    std::vector<float> block(kRowsPerBlock * stride);
    if (!stream.seek(80))
      throw std::runtime_error(path + ": cannot read as MTZ: cannot rewind to the data");
    for (std::size_t done = 0; done < rows;) {
      const std::size_t count = std::min(kRowsPerBlock, rows - done);
      if (!stream.read(block.data(), 4 * count * stride))
        throw std::runtime_error(path + ": cannot read as MTZ: error when reading the data");
      if (!mtz.same_byte_order)
        for (std::size_t i = 0; i < count * stride; ++i)
          gemmi::swap_four_bytes(&block[i]);
      for (std::size_t row = 0; row < count * stride; row += stride) {
        const double value = block[row + value_at], sigma = block[row + sigma_at];
        if (!kept_by_gemmi(value, sigma))
          continue;
        // A float beyond int's range (or NaN) would make no number at all.
        const auto record_number = [&](std::size_t at) {
          const float x = block[row + at];
          if (!(std::abs(x) <= kMaxRecordNumber)) {
            std::ostringstream what;
            what.imbue(std::locale::classic());
            what << path << ": damaged MTZ reflection record " << done + row / stride + 1
                 << ": " << mtz.columns[at].label << " is " << x
                 << ", not a whole number within +-" << kMaxRecordNumber;
            throw std::runtime_error(what.str());
          }
          return static_cast<int>(x);
        };
        const short isign = record_number(isym_at) % 2 == 0 ? -1 : 1;
        intensities.data.push_back(
            {{{static_cast<int>(block[row]), static_cast<int>(block[row + 1]),
               static_cast<int>(block[row + 2])}},
             isign,
             0,
             value,
             sigma});
        images.push_back(record_number(batch_at));
      }
      done += count;
    }
    reduce_to_asu(intensities);
    intensities.type = gemmi::DataType::Unmerged;
  }
  if (intensities.data.size() != images.size())
    throw std::logic_error(path + ": observations and their images do not pair up");
  if (intensities.spacegroup->is_centrosymmetric())
    throw std::string("Centrosymmetric space group.");
  space_group_hall = intensities.spacegroup->hall;
  space_group = intensities.spacegroup;
  const gemmi::UnitCell& unit_cell = intensities.unit_cell;
  // Single precision, as a merged MTZ file stores it: the merge on the fly then
  // bins every reflection as the file `gemmi merge` writes would.
  cell = {static_cast<float>(unit_cell.a),    static_cast<float>(unit_cell.b),
          static_cast<float>(unit_cell.c),    static_cast<float>(unit_cell.alpha),
          static_cast<float>(unit_cell.beta), static_cast<float>(unit_cell.gamma)};
  if (!(cell[0] > 0 && cell[1] > 0 && cell[2] > 0) || unit_cell.volume <= 0)
    throw std::runtime_error(path + ": no unit cell");
  if (intensities.data.empty())
    throw std::runtime_error(path + ": no observation with a value and a sigma above zero");
  per_image = count_per_image(images);
  observations_kept = intensities.data.size();
  auto kept = std::make_shared<Sweep>();
  kept->observations = std::move(intensities.data);
  kept->images = std::move(images);
  sweep = std::move(kept);
}

std::vector<ImageRange> UnmergedData::RangesOfEqualObservations(int count) const {
  std::vector<ImageRange> ranges;
  if (!has_images || count < 1)
    return ranges;
  const auto& counts = per_image;
  const unsigned long long total = Observations();
  unsigned long long so_far = 0;
  bool open = false;
  for (const auto& image : counts) {
    if (!open) {
      ImageRange range;
      range.first_image = image.first;
      ranges.push_back(range);
      open = true;
    }
    ranges.back().last_image = image.first;
    ranges.back().observations += image.second;
    so_far += image.second;
    // A range closes once the observations up to it reach its share.
    if (so_far * static_cast<unsigned long long>(count) >= total * ranges.size())
      open = false;
  }
  // Ranges end at the image before the next range's first, so together they
  // cover the sweep without gaps.
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i)
    ranges[i].last_image = ranges[i + 1].first_image - 1;
  return ranges;
}

std::vector<ImageRange> UnmergedData::RangesOfImages(int images_per_range) const {
  std::vector<ImageRange> ranges;
  if (!has_images || images_per_range < 1)
    return ranges;
  const auto& counts = per_image;
  const int first = counts.front().first;
  for (const auto& image : counts) {
    const long slot = (static_cast<long>(image.first) - first) / images_per_range;
    const int start = static_cast<int>(first + slot * images_per_range);
    if (ranges.empty() || ranges.back().first_image != start) {
      ImageRange range;
      range.first_image = start;
      range.last_image = start + images_per_range - 1;
      ranges.push_back(range);
    }
    ranges.back().observations += image.second;
  }
  ranges.back().last_image = std::min(ranges.back().last_image, counts.back().first);
  return ranges;
}

namespace {

std::string no_observations_on(const ImageRange& range) {
  return "No observations on images " + std::to_string(range.first_image) + "-" +
         std::to_string(range.last_image) + ".";
}

// The observations on images first to last (inclusive), in the sweep's order.
template <typename Refl>
std::vector<Refl> observations_on(const std::vector<Refl>& observations,
                                  const std::vector<int>& images, const ImageRange& range,
                                  std::size_t expected) {
  std::vector<Refl> kept;
  kept.reserve(expected);
  for (std::size_t i = 0; i < observations.size(); ++i)
    if (images[i] >= range.first_image && images[i] <= range.last_image)
      kept.push_back(observations[i]);
  return kept;
}

}  // namespace

void UnmergedData::MergeInto(ReflectionData& data) const {
  ImageRange everything;
  everything.first_image = per_image.empty() ? 0 : per_image.front().first;
  everything.last_image = per_image.empty() ? 0 : per_image.back().first;
  gemmi::Intensities kept;
  kept.data = sweep->observations;
  merge(kept, data, everything);
}

void UnmergedData::MergeInto(ReflectionData& data, const ImageRange& range) const {
  gemmi::Intensities kept;
  kept.data = observations_on(sweep->observations, sweep->images, range, 0);
  merge(kept, data, range);
}

namespace {

// Runs merge_and_use(i) for every range index on `threads` threads, the
// first failure rethrown once every thread has stopped. The calling thread
// runs `first` before it joins in; should that throw, no range is begun
// after it and its failure is rethrown before any range's.
template <typename Work, typename First>
void for_each_range(std::size_t count, unsigned threads, const Work& merge_and_use,
                    const First& first) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        merge_and_use(i);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure)
          failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t < count + 1; ++t)
    helpers.emplace_back(work);
  std::exception_ptr first_failure;
  try {
    first();
  } catch (...) {
    first_failure = std::current_exception();
    next = count;
  }
  work();
  for (std::thread& helper : helpers)
    helper.join();
  if (first_failure)
    std::rethrow_exception(first_failure);
  if (failure)
    std::rethrow_exception(failure);
}

// The free pages of every heap of the process, given back to the system
// where the C library can do so (glibc's malloc_trim).
void give_back_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

template <typename Work>
void for_each_range(std::size_t count, unsigned threads, const Work& merge_and_use) {
  for_each_range(count, threads, merge_and_use, [] {});
}

}  // namespace

void UnmergedData::MergeEachRange(
    const std::vector<ImageRange>& ranges,
    const std::function<void(std::size_t, ReflectionData&)>& use, unsigned threads) const {
  // Each range takes its observations when its turn comes, so no more than
  // `threads` ranges' copies are held at once.
  for_each_range(ranges.size(), threads, [&](std::size_t i) {
    ReflectionData data;
    {
      gemmi::Intensities kept;
      kept.data = observations_on(sweep->observations, sweep->images, ranges[i],
                                  ranges[i].observations);
      merge(kept, data, ranges[i]);
    }
    use(i, data);
  });
}

namespace {

// Inverse-variance sums of one reflection's observations.
struct WeightedSum {
  double sum_wI = 0;
  double sum_w = 0;
  int nobs = 0;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Range indices ride in Refl::nobs, which gemmi's sort does not compare and
// its merge overwrites.
constexpr std::size_t kMaxRangesInOnePass = std::numeric_limits<short>::max();

}  // namespace

void UnmergedData::MergeSweepAndRanges(
    ReflectionData& data, const std::function<void(ReflectionData&)>& whole,
    const std::vector<ImageRange>& ranges,
    const std::function<void(std::size_t, ReflectionData&)>& use, unsigned threads) {
  ImageRange everything;
  everything.first_image = per_image.empty() ? 0 : per_image.front().first;
  everything.last_image = per_image.empty() ? 0 : per_image.back().first;
  // Past what Refl::nobs can carry, the observations are split by range
  // into lists of their own, each merged apart.
  const bool one_pass = ranges.size() <= kMaxRangesInOnePass;
  gemmi::Intensities kept;
  kept.data.swap(sweep->observations);
  const gemmi::DataType type =
      anomalous_pairs ? gemmi::DataType::Anomalous : gemmi::DataType::Mean;
  // Each range's observations where they are split, else its merged
  // reflections, named by their place in the sweep's data set. Room for a
  // reflection per observation costs address space only: the pages never
  // written are never faulted in, and no list is regrown.
  std::vector<gemmi::Intensities> split(one_pass ? 0 : ranges.size());
  std::vector<std::vector<SubsetIntensity>> merged(one_pass ? ranges.size() : 0);
  for (std::size_t i = 0; i < ranges.size(); ++i)
    if (one_pass)
      merged[i].reserve(ranges[i].observations);
    else
      split[i].data.reserve(ranges[i].observations);
  std::vector<bool> observed(ranges.size(), false);  // in one pass
  {
    // A table of each image's range where the images' span is not much larger
    // than the sweep (batch numbers may lie far apart), a search otherwise.
    const long long first = ranges.empty() ? 0 : ranges.front().first_image;
    const long long span = ranges.empty() ? 0 : ranges.back().last_image - first + 1;
    std::vector<int> table;
    if (span <= 4 * static_cast<long long>(kept.data.size()) + 1024) {
      table.assign(static_cast<std::size_t>(span), -1);
      for (std::size_t i = 0; i < ranges.size(); ++i)
        std::fill(table.begin() + (ranges[i].first_image - first),
                  table.begin() + (ranges[i].last_image - first + 1), static_cast<int>(i));
    }
    const auto range_of = [&](int image) -> int {
      const long long offset = image - first;
      if (!table.empty() || span == 0)
        return offset >= 0 && offset < span ? table[static_cast<std::size_t>(offset)] : -1;
      const auto after = std::upper_bound(
          ranges.begin(), ranges.end(), image,
          [](int value, const ImageRange& range) { return value < range.first_image; });
      return after != ranges.begin() && image <= std::prev(after)->last_image
                 ? static_cast<int>(after - ranges.begin() - 1)
                 : -1;
    };
    const bool mean = type == gemmi::DataType::Mean;
    const gemmi::GroupOps operations = space_group->operations();
    const std::vector<int>& images = sweep->images;
    for (std::size_t at = 0; at < kept.data.size(); ++at) {
      gemmi::Intensities::Refl& refl = kept.data[at];
      const int range = range_of(images[at]);
      if (!one_pass) {
        if (range >= 0)
          split[static_cast<std::size_t>(range)].data.push_back(refl);
        continue;
      }
      refl.nobs = static_cast<short>(range);
      if (range >= 0)
        observed[static_cast<std::size_t>(range)] = true;
      // as merge_in_place does, so that merging gives mean intensities
      if (mean)
        refl.isign = 0;
      else
        settle_centric_sign(refl, operations);
    }
  }
  sweep.reset();
  // Asked before the merge, which drops systematic absences: observations
  // on absences alone are still observations, analysed as before.
  const bool sweep_observed = !kept.data.empty();
  // In one pass the ranges' data sets are made from the sweep's, which so
  // comes first.
  std::vector<bool> friedel_mates;
  if (one_pass) {
    merge_sweep_and_ranges(kept, merged);
    // The merged reflections fill a fraction of the observations' room, the
    // largest thing held: in a list of their own, the rest goes back to the
    // system before the data set is built beside them.
    kept.data.shrink_to_fit();
    if (sweep_observed)
      convert(kept, data, &friedel_mates);
  }
  // Threads beside this one take heaps of their own, which cannot reuse the
  // room freed in this one's by the merge, nor this one theirs once they are
  // done: the free pages are given back before the ranges start and after.
  const bool helpers = threads > 1 && !ranges.empty();
  if (helpers)
    give_back_free_memory();
  // The whole sweep on the calling thread, which then helps with the ranges.
  for_each_range(
      ranges.size(), threads,
      [&](std::size_t i) {
        ReflectionData range_data;
        if (one_pass ? !observed[i] : split[i].data.empty())
          throw no_observations_on(ranges[i]);
        if (one_pass) {
          range_data.SetMergedSubset(data, merged[i], friedel_mates, anomalous_pairs);
          std::vector<SubsetIntensity>().swap(merged[i]);  // not needed again
        } else {
          merge(split[i], range_data, ranges[i]);
          gemmi::Intensities().data.swap(split[i].data);
        }
        use(i, range_data);
      },
      [&] {
        if (!sweep_observed)
          throw no_observations_on(everything);
        if (!one_pass)
          merge(kept, data, everything);
        whole(data);
      });
  if (helpers)
    give_back_free_memory();
}

void UnmergedData::merge_sweep_and_ranges(
    gemmi::Intensities& kept, std::vector<std::vector<SubsetIntensity>>& merged) const {
  const gemmi::DataType type =
      anomalous_pairs ? gemmi::DataType::Anomalous : gemmi::DataType::Mean;
  // One sort serves the sweep and every range: the sweep is then merged as
  // merge_in_place would (whose own sort would reorder the ties again, so it
  // cannot be called here), and each range's observations, met in the same
  // order, are summed beside it. A range's ties thus fall in the sweep's
  // order, not in that of a sort of its observations alone.
  kept.sort();
  kept.type = type;
  // A systematic absence is dropped here, once a reflection, instead of from
  // the sweep's list and again from each range's: gemmi's own test on the
  // same indices, so the lists are those remove_systematic_absences leaves.
  const gemmi::GroupOps operations = space_group->operations();
  std::vector<WeightedSum> sums(merged.size());
  std::vector<std::size_t> touched;
  if (!kept.data.empty()) {
    auto out = kept.data.begin();
    WeightedSum total;
    int place = -1;  // of `out` in the sweep's data set, where I(+) and I(-) share one
    // Closes the reflection at `out`; false if it is absent, so that the
    // next one takes its place.
    const auto close = [&] {
      const bool absent = operations.is_systematically_absent(out->hkl);
      if (!absent &&
          !(anomalous_pairs && out != kept.data.begin() && std::prev(out)->hkl == out->hkl))
        ++place;
      for (const std::size_t i : touched) {
        WeightedSum& sum = sums[i];
        if (!absent) {
          // Paired as convert pairs the sweep's: I(-) sorts just before I(+).
          std::vector<SubsetIntensity>& list = merged[i];
          if (list.empty() || list.back().at != place)
            list.push_back({place, kNaN, kNaN});
          SubsetIntensity& value = list.back();
          (out->isign > 0 || !anomalous_pairs ? value.value : value.minus) =
              static_cast<float>(sum.sum_wI / sum.sum_w);
          (out->isign > 0 || !anomalous_pairs ? value.sigma : value.sigma_minus) =
              static_cast<float>(1.0 / std::sqrt(sum.sum_w));
        }
        sum = WeightedSum();
      }
      touched.clear();
      if (absent)
        return false;
      out->value = total.sum_wI / total.sum_w;
      out->sigma = 1.0 / std::sqrt(total.sum_w);
      out->nobs = static_cast<short>(total.nobs);
      return true;
    };
    for (auto in = kept.data.begin(); in != kept.data.end(); ++in) {
      const short range = in->nobs;
      if (out->hkl != in->hkl || out->isign != in->isign) {
        if (close())
          ++out;
        total = WeightedSum();
        out->hkl = in->hkl;
        out->isign = in->isign;
      }
      const double w = 1. / (in->sigma * in->sigma);
      total.sum_wI += w * in->value;
      total.sum_w += w;
      ++total.nobs;
      if (range >= 0) {
        WeightedSum& sum = sums[static_cast<std::size_t>(range)];
        if (sum.nobs == 0)
          touched.push_back(static_cast<std::size_t>(range));
        sum.sum_wI += w * in->value;
        sum.sum_w += w;
        ++sum.nobs;
      }
    }
    if (close())
      ++out;
    kept.data.erase(out, kept.data.end());
  }
}

void UnmergedData::merge(gemmi::Intensities& intensities, ReflectionData& data,
                         const ImageRange& range) const {
  if (intensities.data.empty())
    throw no_observations_on(range);
  if (anomalous_pairs) {
    const gemmi::GroupOps operations = space_group->operations();
    for (gemmi::Intensities::Refl& refl : intensities.data)
      settle_centric_sign(refl, operations);
  }
  intensities.merge_in_place(anomalous_pairs ? gemmi::DataType::Anomalous
                                             : gemmi::DataType::Mean);
  intensities.spacegroup = space_group;
  intensities.remove_systematic_absences();
  convert(intensities, data);
}

void UnmergedData::convert(gemmi::Intensities& intensities, ReflectionData& data,
                           std::vector<bool>* friedel_mates) const {
  std::vector<MergedIntensity> merged;
  merged.reserve(intensities.data.size());
  if (!anomalous_pairs) {
    for (const gemmi::Intensities::Refl& refl : intensities.data)
      merged.push_back({refl.hkl[0], refl.hkl[1], refl.hkl[2], refl.value, refl.sigma});
    gemmi::Intensities().data.swap(intensities.data);  // let go before Clipper's lists
    data.SetMergedIntensities(file, space_group_hall, cell, merged, labels, false,
                              friedel_mates);
    return;
  }
  // Sorted by index, then sign: a reflection's I(-) comes just before its I(+).
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  for (const gemmi::Intensities::Refl& refl : intensities.data) {
    if (merged.empty() || merged.back().h != refl.hkl[0] || merged.back().k != refl.hkl[1] ||
        merged.back().l != refl.hkl[2])
      merged.push_back({refl.hkl[0], refl.hkl[1], refl.hkl[2], kNone, kNone, kNone, kNone});
    MergedIntensity& pair = merged.back();
    (refl.isign > 0 ? pair.value : pair.minus) = refl.value;
    (refl.isign > 0 ? pair.sigma : pair.sigma_minus) = refl.sigma;
  }
  gemmi::Intensities().data.swap(intensities.data);
  data.SetMergedIntensities(
      file, space_group_hall, cell, merged,
      {labels[0] + "(+)", labels[1] + "(+)", labels[0] + "(-)", labels[1] + "(-)"}, true,
      friedel_mates);
}

}  // namespace hoarscan
