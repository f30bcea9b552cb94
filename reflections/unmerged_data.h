// Unmerged observations as integration and scaling programs write them (MTZ
// with BATCH and M/ISYM columns, XDS_ASCII.HKL, INTEGRATE.HKL), each with the
// image it was measured on, merged through gemmi into a data set the analysis
// takes like a merged file: the whole sweep, or the images of one range.
#ifndef KESTRIN_REFLECTIONS_UNMERGED_DATA_H
#define KESTRIN_REFLECTIONS_UNMERGED_DATA_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reflections/gzip_input.h"  // for kDefaultMaxUncompressed
#include "reflections/reflection_data.h"

namespace gemmi {
struct Intensities;
struct SpaceGroup;
}  // namespace gemmi

namespace hoarscan {

// Images first_image to last_image (inclusive) and the observations kept on them.
struct ImageRange {
  int first_image = 0;
  int last_image = 0;
  unsigned long observations = 0;
};

class UnmergedData {
 public:
  // Reads an unmerged MTZ file (after the MTZ check; .mtz.gz unpacked first)
  // or an XDS file; a merged XDS_ASCII file (XSCALE, MERGE=TRUE) is read too,
  // as reflections without images. Throws std::runtime_error with "<path>: "
  // and what is wrong; a centrosymmetric space group is the std::string
  // "Centrosymmetric space group." as for merged files. Gzipped input may
  // inflate to `max_uncompressed` bytes at most (0: no limit).
  explicit UnmergedData(const std::string& path,
                        std::uint64_t max_uncompressed = kDefaultMaxUncompressed);

  // "unmerged MTZ", "unmerged XDS_ASCII", "unmerged INTEGRATE.HKL" or
  // "merged XDS_ASCII".
  const std::string& SourceFormat() const { return source_format; }
  // False for merged input, which has no images to split by.
  bool HasImages() const { return has_images; }
  // Every record read, and those left out: no value, or a sigma not above
  // zero (XDS marks its rejected observations with a negative one).
  unsigned long ObservationsRead() const { return observations_read; }
  unsigned long ObservationsLeftOut() const { return observations_read - observations_kept; }
  unsigned long Observations() const { return observations_kept; }
  // Distinct images holding an observation that was kept.
  unsigned long Images() const { return has_images ? per_image.size() : 0; }
  // The value and sigma read, e.g. I and SIGI, or IOBS and SIGMA(IOBS).
  const std::vector<std::string>& Labels() const { return labels; }

  // Consecutive ranges covering every image with observations, cut between
  // images: `count` ranges of about equal observation counts (fewer when
  // there are fewer images), or ranges of `images_per_range` images each, the
  // last one shorter. Empty for input without images.
  std::vector<ImageRange> RangesOfEqualObservations(int count) const;
  std::vector<ImageRange> RangesOfImages(int images_per_range) const;

  // Every merge below makes I(+) and I(-) apart (for data where Friedel's law
  // is off) instead of mean intensities.
  void SetAnomalousPairs(bool pairs) { anomalous_pairs = pairs; }

  // Merges the observations (of the range's images only) to mean intensities
  // (or anomalous pairs) into `data`, replacing what it held. Throws std::string
  // "No observations on images N-M." for a range without any.
  void MergeInto(ReflectionData& data) const;
  void MergeInto(ReflectionData& data, const ImageRange& range) const;
  // The same for each of `ranges` (in image order, not overlapping): each
  // range's observations are copied out of the sweep by a scan of its own when
  // its turn comes (so at most `threads` copies are held, not a split of the
  // whole sweep), merged, handed to `use` with the range's index, then
  // dropped. MergeSweepAndRanges does the ranges from one sort and one pass,
  // which is faster. With `threads` above 1, that many ranges are merged and
  // used at once, so `use` must be safe to call from several threads for
  // different indices. What `use` throws ends the call once every thread has
  // stopped, the first failure rethrown.
  void MergeEachRange(const std::vector<ImageRange>& ranges,
                      const std::function<void(std::size_t, ReflectionData&)>& use,
                      unsigned threads = 1) const;
  // The whole sweep and each of `ranges` in one go, from one sort of the
  // observations: the sweep merged into `data` exactly as MergeInto merges it
  // and handed to `whole` on the calling thread, each range's data set (made
  // from the sweep's, whose reflections it holds some of) handed to `use` as above on
  // `threads` threads in all (the caller's among them, once `whole` is done). A range's
  // values are the weighted means MergeInto gives but for the order of their sums (the
  // sweep's order of ties), so they may differ from it in the last bits. The sweep's list is
  // merged in place, so no merge may follow this one. A failure of `whole` is rethrown before
  // the ranges'.
  void MergeSweepAndRanges(ReflectionData& data,
                           const std::function<void(ReflectionData&)>& whole,
                           const std::vector<ImageRange>& ranges,
                           const std::function<void(std::size_t, ReflectionData&)>& use,
                           unsigned threads);

 private:
  // The kept observations, reduced to the asymmetric unit as gemmi reduces
  // them (the signs of centric ones settled only by the merges that keep
  // I(+) and I(-) apart), and the image of each; defined in the source, so
  // that this header includes no gemmi.
  struct Sweep;
  // Merges `kept` in place (its list is consumed), without its systematic
  // absences, into `data`.
  void merge(gemmi::Intensities& kept, ReflectionData& data, const ImageRange& range) const;
  // Sorts `kept` once, as merge_in_place would, and merges it in place as
  // that does, each range's observations (their index in Refl::nobs)
  // merged beside it into `merged`, by their place in the data set that
  // convert makes of `kept`; systematic absences are left out of all.
  void merge_sweep_and_ranges(gemmi::Intensities& kept,
                              std::vector<std::vector<SubsetIntensity>>& merged) const;
  // Merged intensities, their systematic absences already left out (Clipper's
  // list holds none, as for merged files), into `data`, consuming their list;
  // `friedel_mates` as ReflectionData::SetMergedIntensities takes it.
  void convert(gemmi::Intensities& merged, ReflectionData& data,
               std::vector<bool>* friedel_mates = nullptr) const;

  std::string file;
  std::string source_format;
  bool has_images = true;
  bool anomalous_pairs = false;
  unsigned long observations_read = 0;
  unsigned long observations_kept = 0;
  std::vector<std::string> labels;
  std::string space_group_hall;
  const gemmi::SpaceGroup* space_group = nullptr;  // an entry of gemmi's static table
  std::array<double, 6> cell{};
  std::shared_ptr<Sweep> sweep;
  // (image, observations on it) for every image holding one, in image order.
  std::vector<std::pair<int, unsigned long>> per_image;
};

// True when the MTZ file at `path` holds unmerged observations: a batch column
// (type B) and a symmetry-number column (type Y). Reads the header only, and
// says false for anything it cannot read as MTZ.
bool is_unmerged_mtz_file(const std::string& path);

}  // namespace hoarscan

#endif
