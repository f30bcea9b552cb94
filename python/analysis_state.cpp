// The packed form is for processes of one build (a process pool, a cache on
// one machine): records are copied as their bytes, and a header of their sizes
// refuses bytes from a build where they differ.
#include "python/analysis_state.h"

#include <cstdint>
#include <cstring>  // for std::memcpy
#include <stdexcept>
#include <type_traits>
#include <utility>  // for std::move

namespace hoarscan {

namespace {

// The record sizes in the header don't reveal a changed order of fields in walk; after such a
// change, a new string here is what makes older bytes refused.
constexpr char kMagic[] = "kestrin.Analysis/1";

// Offers the same member names as Unpacker, with matching layouts, so that walk compiles against
// either. Text and vectors are stored as a 64-bit count followed by their content: "MTZ" takes 8 +
// 3 = 11 bytes.
class Packer {
 public:
  template <class T>
  void value(const T& item) {
    static_assert(std::is_trivially_copyable<T>::value, "copied as bytes");
    bytes_.append(reinterpret_cast<const char*>(&item), sizeof(T));
  }
  template <class T>
  void values(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable<T>::value, "copied as bytes");
    value(static_cast<std::uint64_t>(items.size()));
    bytes_.append(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T));
  }
  void text(const std::string& item) {
    value(static_cast<std::uint64_t>(item.size()));
    bytes_ += item;
  }
  void texts(const std::vector<std::string>& items) {
    sequence(items, [this](const std::string& item) { text(item); });
  }
  // For items that can't be copied as raw bytes, such as those holding strings: the count goes
  // first, then each item is packed by the caller's function.
  template <class T, class Each>
  void sequence(const std::vector<T>& items, Each each) {
    value(static_cast<std::uint64_t>(items.size()));
    for (const T& item : items)
      each(item);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Keeps a reference to the bytes, not a copy, so they must outlive it. Each read moves at_
// forward; nothing goes back.
class Unpacker {
 public:
  explicit Unpacker(const std::string& bytes) : bytes_(bytes) {}
  template <class T>
  void value(T& item) {
    // Copied rather than read through a cast pointer, since values are packed without padding
    // between them and may lie unaligned. The types need no check here: walk sends the same ones
    // through Packer, which asserts they are trivially copyable.
    std::memcpy(&item, take(sizeof(T)), sizeof(T));
  }
  template <class T>
  void values(std::vector<T>& items) {
    const std::uint64_t count = length(sizeof(T));
    items.resize(count);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count > 0)
      std::memcpy(items.data(), take(count * sizeof(T)), count * sizeof(T));
  }
  void text(std::string& item) {
    const std::uint64_t size = length(1);
    item.assign(take(size), size);
  }
  void texts(std::vector<std::string>& items) {
    sequence(items, [this](std::string& item) { text(item); });
  }
  // Every item takes a byte at least, which bounds the count.
  template <class T, class Each>
  void sequence(std::vector<T>& items, Each each) {
    // The items are default-built first, then filled in place by the caller's function.
    items.resize(length(1));
    for (T& item : items)
      each(item);
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  // A count read back is checked against what is left before anything is
  // allocated for it.
  std::uint64_t length(std::size_t item_size) {
    std::uint64_t count = 0;
    value(count);
    // Dividing what is left avoids the overflow that count * item_size could suffer with a huge
    // count. With 20 bytes left and items of 8, 20 / 8 = 2, so a count of 3 is refused.
    if (count > (bytes_.size() - at_) / item_size)
      throw std::invalid_argument("packed analysis cut short");
    return count;
  }
  const char* take(std::size_t size) {
    // at_ never passes the end, so the subtraction can't wrap below zero.
    if (size > bytes_.size() - at_)
      throw std::invalid_argument("packed analysis cut short");
    const char* start = bytes_.data() + at_;
    at_ += size;
    return start;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// Every record copied as bytes, by size: bytes of a build whose records differ
// are refused, not misread.
const std::vector<std::uint64_t>& record_sizes() {
  // Packed and compared as a whole, so a differing number of entries is refused as well as a
  // differing size. A record whose fields change while its size stays the same passes this test.
  static const std::vector<std::uint64_t> sizes = {
      sizeof(BinRow),     sizeof(RingAssessment),
      sizeof(IceRingRun), sizeof(KestrinObservation),
      sizeof(RingCall),   sizeof(Verdict),
      sizeof(DataKind),   sizeof(IceForm)};
  return sizes;
}

// One walk for both directions, so the two cannot drift apart.
template <class Io, class State>
void walk(Io& io, State& state) {
  // State is const when packing and mutable when unpacking; auto& follows either. The order of the
  // calls below is the packed format itself.
  auto& report = state.report;
  auto& data = report.data;
  io.text(report.file);
  io.text(report.version);
  io.text(data.space_group);
  for (auto& length : data.cell)
    io.value(length);
  io.value(data.cell_volume);
  io.value(data.kind);
  io.texts(data.labels);
  io.value(data.reflections);
  io.value(data.d_max);
  io.value(data.d_min);
  io.text(data.block);
  io.text(data.source_format);
  io.value(data.source_observations);
  io.value(data.left_out_observations);
  io.value(data.images);
  io.value(report.bin_width);
  io.value(report.non_ice_score_iqr);
  io.value(report.cell_volume);
  io.value(report.resolution_limit);
  io.values(report.bins);
  io.text(report.ring_table);
  io.values(report.rings);
  // The rule is a string, so a threshold goes field by field instead of through values().
  io.sequence(report.call_thresholds, [&io](auto& threshold) {
    io.value(threshold.call);
    io.value(threshold.z);
    io.text(threshold.rule);
  });
  io.value(report.verdict);
  io.values(report.ice_rings);
  io.values(report.possible_rings);
  io.values(report.not_judged_rings);
  io.value(report.ice_form);
  // std::pair is not trivially copyable: its two halves are.
  io.sequence(report.exclude, [&io](auto& range) {
    io.value(range.first);
    io.value(range.second);
  });
  // These records hold a string and vectors of their own, hence the nested calls.
  io.sequence(report.image_ranges, [&io](auto& range) {
    io.value(range.first_image);
    io.value(range.last_image);
    io.value(range.observations);
    io.value(range.reflections);
    io.value(range.analysed);
    io.text(range.failure);
    io.value(range.verdict);
    io.values(range.ice_rings);
    io.values(range.possible_rings);
    io.values(range.rings);
  });
  io.sequence(report.exclude_images, [&io](auto& images) {
    io.value(images.first);
    io.value(images.second);
  });
  io.values(state.runs);
  io.values(state.intensities);
  io.values(state.amplitudes);
  io.values(state.anomalous);
}

}  // namespace

std::string pack_state(const AnalysisState& state) {
  Packer packer;
  packer.text(kMagic);
  packer.values(record_sizes());
  walk(packer, state);
  // bytes() returns a reference, so without the move the whole buffer would be copied.
  return std::move(packer.bytes());
}

AnalysisState unpack_state(const std::string& bytes) {
  Unpacker unpacker(bytes);
  std::string magic;
  std::vector<std::uint64_t> sizes;
  // Bytes of another kind can fail already here, as "cut short", when their first eight read as a
  // length greater than what follows.
  unpacker.text(magic);
  if (magic != kMagic)
    throw std::invalid_argument("not a packed kestrin analysis");
  // The sizes must match before walk runs, because it copies whole records on the strength of
  // them.
  unpacker.values(sizes);
  if (sizes != record_sizes())
    throw std::invalid_argument("packed by another build of kestrin, whose records differ");
  AnalysisState state;
  walk(unpacker, state);
  // Bytes remaining after the last field mean that the input doesn't match the walk, even though
  // every read succeeded.
  if (!unpacker.done())
    throw std::invalid_argument("packed analysis has bytes left over");
  return state;
}

}  // namespace hoarscan
