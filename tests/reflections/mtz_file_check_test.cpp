// The check of an MTZ file before Clipper's reader: intact files pass without a
// word, and each kind of damage, made by hand on a small fixture, gets its message.
#include "reflections/mtz_file_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>  // for mkfifo

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <ccp4/cmtzlib.h>
#include <ccp4/mtzdata.h>

#include "check_refusal.h"
#include "file_bytes.h"
#include "mtz_writer.h"
#include "reflections/mtz_columns.h"
#include "temp_dir.h"

namespace {

constexpr std::size_t kRecord = 80;

// Gives a record its full length; an empty text becomes 80 blanks, which is how the tests below
// lose a record without moving the ones behind it. The text may have at most 80 characters: with
// more, the subtraction wraps around to a huge count and the string constructor throws.
std::string pad(const std::string& text) {
  return text + std::string(kRecord - text.size(), ' ');
}

// A written file cut into what comes before the header and its 80-byte records.
struct MtzBytes {
  // The 80-byte file header and the reflection records, up to the byte where the header location
  // points.
  std::string front;
  // The last piece may be shorter than 80 bytes, and behind binary batch words a piece need not
  // begin where a record does.
  std::vector<std::string> records;

  // Bytes 4 to 7 hold the header location, counted in 4-byte words from 1. In the small file it is
  // 746, so the records begin at byte 745 * 4 = 2980. The word is taken in this machine's byte
  // order and used as it is, so the input has to be an intact file written in that order.
  explicit MtzBytes(const std::string& bytes) {
    std::int32_t location = 0;
    std::memcpy(&location, bytes.data() + 4, sizeof(location));
    const std::size_t offset = static_cast<std::size_t>(location - 1) * 4;
    front = bytes.substr(0, offset);
    for (std::size_t at = offset; at < bytes.size(); at += kRecord)
      records.push_back(bytes.substr(at, kRecord));
  }
  // Undoes the cut: without a change in between, the bytes are the same as before. The header
  // location is not recomputed; records may come and go because they lie behind it, but front must
  // keep its length.
  std::string join() const {
    std::string bytes = front;
    for (const std::string& record : records)
      bytes += record;
    return bytes;
  }
  // Throws when nothing matches, so a mistyped start ends the test instead of leaving the file
  // undamaged. The first match counts, and the start must therefore be long enough to tell records
  // apart, as "SYMM -X+1/2" and "SYMM -X," are in the damage cases.
  std::size_t find(const std::string& start) const {
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].compare(0, start.size(), start) == 0)
        return i;
    throw std::runtime_error("no record " + start);
  }
  // Replaces the first record that begins with `start`.
  void set(const std::string& start, const std::string& text) {
    records[find(start)] = pad(text);
  }
  // Reflection and column count from 0, and the factor 5 fits only files with the five columns of
  // the small file. Reflection 2, column 1 lies at 80 + 4 * (2 * 5 + 1) = 124, the K of the third
  // record. The caller must keep both within the file.
  void set_float(std::size_t reflection, std::size_t column, float value) {
    std::memcpy(&front[80 + 4 * (reflection * 5 + column)], &value, sizeof(value));
  }
  void set_location(std::int32_t location) {
    std::memcpy(&front[4], &location, sizeof(location));
  }
};

// The file with `count` batch headers added by the CCP4 library, as an unmerged
// file has them: their binary words put what follows off the 80-byte grid.
void add_batches(const std::string& in, const std::string& out, int count) {
  // The 1 has the library read the reflections into memory too, since MtzPut has to write them out
  // again.
  CMtz::MTZ* mtz = CMtz::MtzGet(in.c_str(), 1);
  ASSERT_NE(mtz, nullptr);
  CMtz::MTZBAT* last = nullptr;
  for (int number = 1; number <= count; ++number) {
    CMtz::MTZBAT* batch = CMtz::MtzMallocBatch();
    batch->num = number;
    batch->nbsetid = 1;
    std::strcpy(batch->title, "batch");
    for (char* axis : batch->gonlab)
      std::strcpy(axis, "PHI");
    (last ? last->next : mtz->batch) = batch;
    last = batch;
  }
  // Crystal 0 is the base crystal, so index 1 is the fixture's first own one. The new column is
  // the sixth, which is why the NCOL record of the batch file begins with 6 below.
  CMtz::MtzAddColumn(mtz, mtz->xtal[1]->set[0], "BATCH", "B");
  EXPECT_EQ(CMtz::MtzPut(mtz, out.c_str()), 1);
  CMtz::MtzFree(mtz);
}

TEST(MtzFileCheck, IntactFilesPass) {
  TempDir dir;
  const struct {
    const char* name;
    int spacegroup;
    std::array<float, 6> cell;
  } groups[] = {
      {"P 1", 1, {50, 60, 70, 80, 85, 95}},
      {"P 1 21 1", 4, {50, 60, 70, 90, 100, 90}},
      {"C 1 2 1", 5, {50, 60, 70, 90, 100, 90}},
      {"P 21 21 21", 19, {50, 60, 70, 90, 90, 90}},
      {"P 43 21 2", 96, {60, 60, 70, 90, 90, 90}},
      {"H 3", 146, {60, 60, 70, 90, 90, 120}},
      {"R 3 on rhombohedral axes", 1146, {60, 60, 60, 80, 80, 80}},
      {"P 1 1 21, a setting CCP4 numbers 1004", 1004, {50, 60, 70, 90, 90, 100}},
      {"I 21 3", 199, {80, 80, 80, 90, 90, 90}},
  };
  for (const auto& group : groups) {
    mtzfixture::MtzFile file = mtzfixture::small_file();
    file.spacegroup = group.spacegroup;
    file.cell = group.cell;
    // A new group and cell change which reflections are unique, so the list is made afresh to 8 A.
    // The columns are then refilled to its length, because a column needs one value per
    // reflection.
    file.hkl = mtzfixture::asu_reflections(file.spacegroup, file.cell, 8.0);
    for (mtzfixture::Column& column : file.columns)
      column.values.assign(file.hkl.size(), 3.0f);
    const std::string path = dir.file("intact.mtz");
    mtzfixture::write_mtz(path, file);
    EXPECT_EQ(refusal(path), "") << group.name;
  }
  // The small file as a big-endian machine writes it: every word of the file
  // header and of the reflection records in the other byte order, stamped so.
  mtzfixture::write_mtz(dir.file("little.mtz"), mtzfixture::small_file());
  // The swap starts at byte 4, behind the text that opens the file, and reaches the header
  // location as well as the reals. The word at byte 8 is left out, since the machine stamp is a
  // row of bytes and not a number. The header records are text and stay as they are. All this
  // presumes that the fixture was written in little-endian order.
  MtzBytes big(slurp(dir.file("little.mtz")));
  for (std::size_t at = 4; at < big.front.size(); at += 4)
    if (at != 8)
      std::reverse(big.front.begin() + static_cast<long>(at),
                   big.front.begin() + static_cast<long>(at) + 4);
  big.front[8] = 0x11;
  big.front[9] = 0x11;
  spit(dir.file("big.mtz"), big.join());
  EXPECT_EQ(refusal(dir.file("big.mtz")), "") << "big-endian";

  // The small file as a VAX wrote it: every real in F-floating, whose bits read
  // as IEEE give four times the value, in two 16-bit halves, the high one first.
  MtzBytes vax(slurp(dir.file("little.mtz")));
  // Just the reals from byte 80 on are converted; the header location at byte 4 stays as written,
  // and the stamp is changed in byte 8 alone.
  const std::size_t records_end = vax.front.size();
  for (std::size_t at = 80; at < records_end; at += 4) {
    float value = 0;
    std::memcpy(&value, &vax.front[at], sizeof(value));
    std::uint32_t word = 0;
    const float scaled = value * 4;
    // A zero of either sign becomes a word of zero bits.
    if (value != 0)
      std::memcpy(&word, &scaled, sizeof(word));
    // For 1.0 the scaled value is 4.0, or 40800000 in hexadecimal, and the bytes written are 80 40
    // 00 00: the high half comes first, and within each half the low byte.
    vax.front[at] = static_cast<char>(word >> 16);
    vax.front[at + 1] = static_cast<char>(word >> 24);
    vax.front[at + 2] = static_cast<char>(word);
    vax.front[at + 3] = static_cast<char>(word >> 8);
  }
  vax.front[8] = 0x24;
  spit(dir.file("vax.mtz"), vax.join());
  EXPECT_EQ(refusal(dir.file("vax.mtz")), "") << "VAX";
  // L of the first reflection, 1 in the fixture, made 0.5: 2.0 in IEEE bits.
  const float two = 2;
  // set_float would write IEEE bits, so the value is laid out by hand as above. Byte 88 is 80 + 4
  // * 2, the third column of the first record. The message must give the decoded 0.5, which shows
  // that the check converts VAX reals and does not merely let the stamp pass.
  std::uint32_t half = 0;
  std::memcpy(&half, &two, sizeof(half));
  vax.front[88] = static_cast<char>(half >> 16);
  vax.front[89] = static_cast<char>(half >> 24);
  vax.front[90] = static_cast<char>(half);
  vax.front[91] = static_cast<char>(half >> 8);
  spit(dir.file("vax.mtz"), vax.join());
  EXPECT_EQ(refusal(dir.file("vax.mtz")),
            dir.file("vax.mtz") +
                ": damaged MTZ reflection record 1: Miller index L is 0.5, "
                "not a whole number")
      << "VAX";

  add_batches(dir.file("little.mtz"), dir.file("batches.mtz"), 3);
  EXPECT_EQ(refusal(dir.file("batches.mtz")), "") << "batch headers";

  for (const char* name : {"gemmi_5e5z.mtz", "qfit_1G8A.mtz", "rs_HEWL_SSAD_24IDC.mtz"})
    EXPECT_EQ(refusal(std::string(KESTRIN_TEST_DATA) + "/" + name), "") << name;
}

// The records are read a block of about a MiB at a time: a file of several
// blocks passes, and damage in a later one is found and named by its record.
TEST(MtzFileCheck, ChecksEveryBlockOfALargeFile) {
  TempDir dir;
  mtzfixture::MtzFile file = mtzfixture::small_file();
  // A separate copy, because a vector may not insert a range of itself.
  const std::vector<std::array<int, 3>> unique = file.hkl;
  // Whole copies of the 145 reflections are appended until 150000 is reached, which gives 1035 *
  // 145 = 150075. At 20 bytes each that is 3001500 bytes, almost three MiB and so several blocks.
  // The repeated indices also show that duplicate reflections are no reason to refuse a file.
  while (file.hkl.size() < 150000)
    file.hkl.insert(file.hkl.end(), unique.begin(), unique.end());
  for (mtzfixture::Column& column : file.columns)
    column.values.assign(file.hkl.size(), 3.0f);
  const std::string path = dir.file("large.mtz");
  mtzfixture::write_mtz(path, file);
  EXPECT_EQ(refusal(path), "");

  MtzBytes bytes(slurp(path));
  const std::size_t last = file.hkl.size() - 1;
  bytes.set_float(last, 2, 0.5f);
  spit(path, bytes.join());
  EXPECT_EQ(refusal(path), path + ": damaged MTZ reflection record " +
                               std::to_string(last + 1) +
                               ": Miller index L is 0.5, not a whole number");
}

// Older writers give a dataset a PROJECT and a DATASET record, no CRYSTAL: the
// CCP4 library files it under a crystal named after its project, or under the
// crystal its project already has.
TEST(MtzFileCheck, DatasetsWithoutCrystalRecordsPass) {
  TempDir dir;
  // In the CRYSTAL records 0 is the base, 1 belongs to native and 2 to peak. When the record of
  // peak alone is dropped, its crystal depends on the project: with p2 a new crystal p2 is made,
  // with p1 the dataset joins x1, which already has that project.
  const struct {
    const char* name;
    std::vector<const char*> projects;  // of the datasets native and peak
    std::vector<const char*> dropped;   // CRYSTAL records taken out
    std::vector<const char*> crystals;  // of native and peak, as the library reads them
  } cases[] = {
      {"none anywhere",
       {"p1", "p2"},
       {"CRYSTAL       0", "CRYSTAL       1", "CRYSTAL       2"},
       {"p1", "p2"}},
      {"one dataset without", {"p1", "p2"}, {"CRYSTAL       2"}, {"x1", "p2"}},
      {"two datasets of one project",
       {"p1", "p1"},
       {"CRYSTAL       1", "CRYSTAL       2"},
       {"p1", "p1"}},
      {"the second of one project", {"p1", "p1"}, {"CRYSTAL       2"}, {"x1", "x1"}},
  };
  for (const auto& c : cases) {
    mtzfixture::MtzFile file = mtzfixture::small_file();
    file.datasets = {{c.projects[0], "x1", "native"}, {c.projects[1], "x2", "peak"}};
    // Gives peak columns of its own, so that its data can be read back below under the crystal the
    // library made.
    file.columns.push_back({"I2", "J", 1, std::vector<float>(file.hkl.size(), 5.0f)});
    file.columns.push_back({"SIGI2", "Q", 1, std::vector<float>(file.hkl.size(), 0.5f)});
    const std::string written = dir.file("written.mtz");
    mtzfixture::write_mtz(written, file);
    MtzBytes bytes(slurp(written));
    // The position is looked up anew for each record, as an erasure moves those behind it.
    for (const char* record : c.dropped)
      bytes.records.erase(bytes.records.begin() + static_cast<long>(bytes.find(record)));
    const std::string path = dir.file("old.mtz");
    spit(path, bytes.join());
    EXPECT_EQ(refusal(path), "") << c.name;

    CMtz::MTZ* mtz = CMtz::MtzGet(path.c_str(), 1);
    ASSERT_NE(mtz, nullptr) << c.name;
    // The position of a dataset depends on which crystals the library made, so it is searched by
    // name through all of them.
    for (int set = 0; set < 2; ++set) {
      const char* dataset = set == 0 ? "native" : "peak";
      const CMtz::MTZXTAL* crystal = nullptr;
      for (int x = 0; x < CMtz::MtzNxtal(mtz); ++x)
        for (int d = 0; d < CMtz::MtzNsetsInXtal(mtz->xtal[x]); ++d)
          if (std::strcmp(mtz->xtal[x]->set[d]->dname, dataset) == 0)
            crystal = mtz->xtal[x];
      ASSERT_NE(crystal, nullptr) << c.name << ": " << dataset;
      EXPECT_STREQ(crystal->xname, c.crystals[set]) << c.name << ": " << dataset;
      EXPECT_STREQ(crystal->pname, c.projects[set]) << c.name << ": " << dataset;
    }
    CMtz::MtzFree(mtz);

    // Clipper addresses the columns by the crystals the library made.
    const clipper::HKL_info info = hoarscan::read_mtz_info(path);
    const auto peak = hoarscan::read_mtz_data<clipper::data32::I_sigI>(
        path, std::string("/") + c.crystals[1] + "/peak/[I2 SIGI2]", info);
    // Missing values are NaN and compare unequal, so only reflections with values read from the
    // file are counted. 5.0 and 0.5 are exact in binary, which allows the comparison with ==.
    int read = 0;
    for (auto ih = peak.first(); !ih.last(); ih.next())
      read += peak[ih].I() == 5.0f && peak[ih].sigI() == 0.5f;
    EXPECT_EQ(read, static_cast<int>(file.hkl.size())) << c.name;
  }
}

// The check reads the operators itself, so it must read every group's as the
// CCP4 library writes them ("X-Y,X,Z+1/6", "-Y+1/2,X+3/4,Z+1/4", ...).
TEST(MtzFileCheck, OperatorsOfEverySpaceGroup) {
  TempDir dir;
  for (int number = 1; number <= 230; ++number) {
    mtzfixture::MtzFile file = mtzfixture::small_file();
    file.spacegroup = number;
    // The cell must suit the operators: cubic from 195, hexagonal axes from 143, tetragonal from
    // 75, and monoclinic from 3 to 15. Triclinic and orthorhombic groups keep the small file's
    // cell of 50 60 70 A with right angles. The tests go from high numbers to low, as the first
    // three have only a lower bound.
    if (number >= 195)
      file.cell = {80, 80, 80, 90, 90, 90};
    else if (number >= 143)
      file.cell = {60, 60, 70, 90, 90, 120};
    else if (number >= 75)
      file.cell = {60, 60, 70, 90, 90, 90};
    else if (number >= 3 && number <= 15)
      file.cell = {50, 60, 70, 90, 100, 90};
    file.hkl = mtzfixture::asu_reflections(file.spacegroup, file.cell, 20.0);
    for (mtzfixture::Column& column : file.columns)
      column.values.assign(file.hkl.size(), 3.0f);
    const std::string path = dir.file("group.mtz");
    mtzfixture::write_mtz(path, file);
    EXPECT_EQ(refusal(path), "") << "space group " << number;
  }
}

TEST(MtzFileCheck, NamesWhatIsNoFileAtAll) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder.mtz"));
  std::ofstream(dir.file("empty.mtz"));
  EXPECT_EQ(refusal(dir.file("folder.mtz")),
            dir.file("folder.mtz") + ": not an MTZ file (a directory)");
  EXPECT_EQ(refusal(dir.file("empty.mtz")),
            dir.file("empty.mtz") + ": not an MTZ file (no MTZ stamp)");
  // Never opened: opening a FIFO would wait for a writer for ever.
  ASSERT_EQ(mkfifo(dir.file("fifo.mtz").c_str(), 0600), 0);
  EXPECT_EQ(refusal(dir.file("fifo.mtz")),
            dir.file("fifo.mtz") + ": not an MTZ file (not a regular file)");
}

// The check prints nothing and leaves the streams working, also when it refuses
// the file late (here at its reflection records).
TEST(MtzFileCheck, PrintsNothingAndLeavesTheStreamsWorking) {
  TempDir dir;
  const std::string good = dir.file("good.mtz");
  mtzfixture::write_mtz(good, mtzfixture::small_file());
  MtzBytes bytes(slurp(good));
  // Damages H of the first record and leaves the header intact, so the refusal comes only once the
  // reflections are read.
  bytes.set_float(0, 0, NAN);
  const std::string damaged = dir.file("damaged.mtz");
  spit(damaged, bytes.join());

  for (const std::string& path : {good, damaged}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool refused = !refusal(path).empty();
    // Written after the check and inside the same capture: the text is found alone only if the
    // check printed nothing, and found at all only if the stream still works.
    std::cout << "out after" << std::endl;
    std::cerr << "err after" << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out after\n") << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err after\n") << path;
    EXPECT_EQ(refused, path == damaged);
  }
}

// Each case expects the path, a colon and the message. A damage should leave the rest of the file
// consistent, or another check could answer first with its own message; several cases therefore
// change two or more records together.
TEST(MtzFileCheck, EachDamageGetsItsMessage) {
  TempDir dir;
  const mtzfixture::MtzFile fixture = mtzfixture::small_file();
  const std::string good_path = dir.file("good.mtz");
  mtzfixture::write_mtz(good_path, fixture);
  const std::string good = slurp(good_path);
  // The figures in the messages rest on these sizes: 80 bytes of file header and 145 * 5 * 4 =
  // 2900 bytes of reflections make 2980, and 35 records of 80 bytes bring the file to 5780. If the
  // fixture changes, the test stops here and not in many cases at once.
  ASSERT_EQ(good.size(), 5780u);
  ASSERT_EQ(MtzBytes(good).front.size(), 2980u);

  mtzfixture::MtzFile no_reflections = fixture;
  no_reflections.hkl.clear();
  for (mtzfixture::Column& column : no_reflections.columns)
    column.values.clear();
  const std::string empty_list_path = dir.file("no_reflections.mtz");
  mtzfixture::write_mtz(empty_list_path, no_reflections);

  const std::string batches_path = dir.file("batches.mtz");
  add_batches(good_path, batches_path, 3);
  const std::string batches = slurp(batches_path);

  // The bytes of the good file after a change, or with one record replaced.
  const auto edit = [&](const std::function<void(MtzBytes&)>& change) {
    MtzBytes bytes(good);
    change(bytes);
    return bytes.join();
  };
  const auto record = [&](const std::string& start, const std::string& text) {
    return edit([&](MtzBytes& bytes) { bytes.set(start, text); });
  };
  // Its K and L stay in the record when H is set to 1000, so the expected message is put together
  // from them.
  const std::array<int, 3> second = fixture.hkl[1];

  struct Case {
    std::string name;
    std::function<std::string()> damage;
    std::string message;      // after "<path>: "; its start when an ending is given
    std::string ending = "";  // the message's end, for the figures between the two
  };
  // Some figures follow from the layout. Location 5000 is byte 4999 * 4 = 19996, past the end at
  // 5780; location 747 is byte 746 * 4 = 2984, four bytes into the VERS record. With 146
  // reflections the records would need 146 * 5 * 4 = 2920 bytes, where 2980 - 80 = 2900 exist.
  const std::vector<Case> cases = {
      {"a text file", [] { return std::string("H K L IMEAN\n1 2 3 10.5\n"); },
       "not an MTZ file (no MTZ stamp)"},
      {"an empty file", [] { return std::string(); }, "not an MTZ file (no MTZ stamp)"},
      // The library reads every value as 0 for such a number format.
      {"machine stamp of an unknown number format",
       [&] { return edit([](MtzBytes& b) { b.front[8] = '\xc4'; }); },
       "damaged MTZ file: the machine stamp names no number format the CCP4 library reads "
       "(byte 8 is 0xc4)"},
      {"header location beyond the end",
       [&] { return edit([](MtzBytes& b) { b.set_location(5000); }); },
       "damaged MTZ file: header location 5000 (byte 19996) lies outside the file of 5780 "
       "bytes (cut short?)"},
      {"header location one word late",
       [&] { return edit([](MtzBytes& b) { b.set_location(747); }); },
       "damaged MTZ file: no VERS record at header location 747 (byte 2984)"},
      {"cut inside the header records", [&] { return good.substr(0, 2980 + 10 * 80 + 7); },
       "damaged MTZ header: the header records end without an END record (cut short?)"},
      {"END record lost", [&] { return record("END", ""); },
       "damaged MTZ header: the header records end without an END record (cut short?)"},
      {"MTZENDOFHEADERS lost", [&] { return record("MTZENDOFHEADERS", ""); },
       "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)"},
      {"batch headers cut short", [&] { return batches.substr(0, batches.size() - 500); },
       "damaged MTZ header: no MTZENDOFHEADERS record after END (cut short?)"},
      // NCOL counts four batches, the file holds three.
      {"a batch header too many",
       [&] {
         MtzBytes bytes(batches);
         // Six columns because add_batches has added BATCH. With a fourth batch promised, the
         // check looks for a batch header where MTZENDOFHEADERS stands, and names that record.
         bytes.set("NCOL", "NCOL 6 145 4");
         return bytes.join();
       },
       "damaged MTZ header: malformed batch header \"MTZENDOFHEADERS\""},
      {"history of -5 lines",
       [&] {
         return edit([](MtzBytes& b) {
           // The closing record is turned into the history record and a new one is appended, so
           // the file still ends properly and the count of -5 is the only fault.
           b.set("MTZENDOFHEADERS", "MTZHIST  -5");
           b.records.push_back(pad("MTZENDOFHEADERS"));
         });
       },
       "damaged MTZ header: malformed MTZHIST record \"MTZHIST  -5\""},
      // The library reads a name past the NUL that ends it as a C string.
      {"NUL byte in a crystal name",
       [&] {
         // The NUL is joined on as a character, because a plain literal would end at it when made
         // into a string. The message shows it as a question mark.
         return record("CRYSTAL       0", std::string("CRYSTAL 0 HKL") + '\0' + "base");
       },
       "damaged MTZ header: record \"CRYSTAL 0 HKL?base\" holds a control character"},
      // The library's parser takes the '&' for a mark to go on in the next record.
      {"record ending in a lone &",
       [&] { return record("PROJECT       1", "PROJECT 1 project &"); },
       "damaged MTZ header: malformed PROJECT record \"PROJECT 1 project &\""},
      {"keyword run into the label",
       [&] { return record("COLUMN IMEAN", "COLUMNXIMEAN    J  3  3  1"); },
       "damaged MTZ header: malformed COLUMN record \"COLUMNXIMEAN    J  3  3  1\""},
      {"space-group name too long for the library",
       [&] {
         return record("SYMINF", "SYMINF 4 4 P 19 'P123456789012345678901234567890' PG222");
       },
       "damaged MTZ header: malformed SYMINF record \"SYMINF 4 4 P 19 "
       "'P123456789012345678901234567890' PG222\""},
      {"NCOL one column too many", [&] { return record("NCOL", "NCOL 6 145 0"); },
       "damaged MTZ header: NCOL gives 6 columns but there are 5 COLUMN records"},
      {"NCOL one reflection too many", [&] { return record("NCOL", "NCOL 5 146 0"); },
       "damaged MTZ file: 5 columns of 146 reflections need 2920 bytes of reflection "
       "records, the file has 2900"},
      {"SORT past the columns", [&] { return record("SORT", "SORT 2147483647 0 0 0 0"); },
       "damaged MTZ header: SORT names column 2147483647 of 5"},
      {"SYMINF with 8000 operators",
       [&] { return record("SYMINF", "SYMINF 8000 4 P 19 'P 21 21 21' PG222"); },
       "damaged MTZ header: SYMINF gives 8000 symmetry operators"},
      {"SYMINF one operator short",
       [&] { return record("SYMINF", "SYMINF 3 3 P 19 'P 21 21 21' PG222"); },
       "damaged MTZ header: SYMINF gives 3 symmetry operators but there are 4 SYMM records"},
      {"SORT record lost", [&] { return record("SORT", ""); },
       "damaged MTZ header: no SORT record"},
      {"RESO record lost", [&] { return record("RESO", ""); },
       "damaged MTZ header: no RESO record"},
      {"NCOL twice", [&] { return record("VALM", "NCOL 5 145 0"); },
       "damaged MTZ header: more than one NCOL record"},
      {"dataset without its project", [&] { return record("PROJECT       1", ""); },
       "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset 1 do not "
       "follow one another"},
      {"project record ahead of the other dataset's",
       [&] {
         return edit([](MtzBytes& b) {
           // A copy, as the erasure that follows destroys the record. Put back ahead of project 0,
           // it is parted from the CRYSTAL and DATASET records of its own dataset, though none is
           // lost.
           const std::string project = b.records[b.find("PROJECT       1")];
           b.records.erase(b.records.begin() + b.find("PROJECT       1"));
           b.records.insert(b.records.begin() + b.find("PROJECT       0"), project);
         });
       },
       "damaged MTZ header: the PROJECT, CRYSTAL and DATASET records of dataset 1 do not "
       "follow one another"},
      {"base crystal renamed",
       [&] { return record("CRYSTAL       0", "CRYSTAL 0 HLK_base"); },
       "damaged MTZ header: dataset 0 is the base dataset HKL_base, but its crystal is "
       "\"HLK_base\" of project \"HKL_base\""},
      // The library takes the first word of a name.
      {"base project renamed, base dataset name run on",
       [&] {
         return edit([](MtzBytes& b) {
           b.set("PROJECT       0", "PROJECT 0 HKL");
           // The first word still makes this the base dataset, so the project is what does not
           // fit.
           b.set("DATASET       0", "DATASET 0 HKL_base more");
         });
       },
       "damaged MTZ header: dataset 0 is the base dataset HKL_base, but its crystal is "
       "\"HKL_base\" of project \"HKL\""},
      {"base project name run on",
       [&] { return record("PROJECT       0", "PROJECT 0 HKL_base  x"); },
       "damaged MTZ header: dataset 0 is the base dataset HKL_base, but its crystal is "
       "\"HKL_base\" of project \"HKL_base  x\""},
      {"another dataset named as the base",
       [&] { return record("DATASET       1", "DATASET 1 HKL_base"); },
       "dataset name \"HKL_base\" is the CCP4 library's name of the base dataset; rename "
       "the dataset"},
      {"column of an undeclared dataset",
       [&] {
         return edit([](MtzBytes& b) {
           b.set("COLUMN IMEAN", "COLUMN IMEAN J 3 3 7");
           // The source record is moved to dataset 7 as well, so that it goes on matching the
           // column and the undeclared dataset is the single fault.
           b.set("COLSRC IMEAN", "COLSRC IMEAN CREATED_20/12/2026_23:50:00 7");
         });
       },
       "damaged MTZ header: column IMEAN belongs to dataset 7, which is not declared"},
      // Fields the library's parser splits otherwise than at blanks.
      {"separator in a column source",
       [&] { return record("COLSRC K", "COLSRC K CREATED=20/12/2026 0"); },
       "damaged MTZ header: malformed COLSRC record \"COLSRC K CREATED=20/12/2026 0\""},
      {"comment mark in a column source",
       [&] { return record("COLSRC K", "COLSRC K CREATED!20/12/2026 0"); },
       "damaged MTZ header: malformed COLSRC record \"COLSRC K CREATED!20/12/2026 0\""},
      {"quote in a column source",
       [&] { return record("COLSRC K", "COLSRC K \"CREATED_20/12/2026_23:50:00 0"); },
       "damaged MTZ header: malformed COLSRC record \"COLSRC K \"CREATED_20/12/2026_23:50:00 "
       "0\""},
      {"column source in another dataset",
       [&] { return record("COLSRC IMEAN", "COLSRC IMEAN CREATED_20/12/2026_23:50:00 0"); },
       "damaged MTZ header: COLSRC record \"COLSRC IMEAN CREATED_20/12/2026_23:50:00 0\" "
       "does not match a column of that dataset"},
      {"NDIF counts five datasets", [&] { return record("NDIF", "NDIF 5"); },
       "damaged MTZ header: NDIF gives 5 datasets but there are 2 DATASET records"},
      {"DCELL of an undeclared dataset",
       [&] { return record("DCELL         1", "DCELL 7 50 60 70 90 90 90"); },
       "damaged MTZ header: DCELL or DWAVEL names dataset 7, which is not declared"},
      {"H no longer an index", [&] { return record("COLUMN H", "COLUMN H I 0 4 0"); },
       "damaged MTZ header: the first three columns are not the Miller indices (column H "
       "has type I)"},
      {"no reflections at all", [&] { return slurp(empty_list_path); },
       "MTZ file holds no reflections"},
      {"cell edge of 1e30 A",
       [&] { return record("DCELL         0", "DCELL 0 1e30 60 70 90 90 90"); },
       "damaged MTZ header: crystal HKL_base has cell 1e+30 60 70 90 90 90, which is not a "
       "valid cell"},
      {"CELL record of no cell", [&] { return record("CELL", "CELL 0 6030000 70 90 90 90"); },
       "damaged MTZ header: the CELL record gives 0 6.03e+06 70 90 90 90, which is not a "
       "valid cell"},
      {"cell angles that close no cell",
       [&] { return record("DCELL         1", "DCELL 1 50 60 70 150 150 150"); },
       "damaged MTZ header: crystal crystal has cell 50 60 70 150 150 150, which is not a "
       "valid cell"},
      // The CCP4 library's parser loops for ever on the stray '.'.
      {"operator with a stray dot", [&] { return record("SYMM -X+1/2", "SYMM -X.  Y,  -Z"); },
       "damaged MTZ header: malformed SYMM record \"SYMM -X.  Y,  -Z\""},
      {"operator with two rows", [&] { return record("SYMM -X+1/2", "SYMM X,Y"); },
       "damaged MTZ header: malformed SYMM record \"SYMM X,Y\""},
      {"translation in sevenths", [&] { return record("SYMM -X+1/2", "SYMM X,Y,Z+1/7"); },
       "damaged MTZ header: symmetry operator 2 (X,Y,Z+1/7) is not a crystallographic "
       "operator"},
      {"operator repeated", [&] { return record("SYMM -X+1/2", "SYMM X,Y,Z"); },
       "damaged MTZ header: symmetry operator 2 (X,Y,Z) repeats an earlier one"},
      {"operators that are no group", [&] { return record("SYMM -X,", "SYMM -X,Y,-Z"); },
       "damaged MTZ header: the symmetry operators do not form a group"},
      // A two-fold along a+2b seen from this basis: Clipper has no asymmetric unit
      // for its Laue group and loops for ever generating the reflection list.
      {"group in a setting Clipper lacks",
       [&] {
         return edit([](MtzBytes& b) {
           // The operator count is lowered to 2 to match the records that remain, X,Y,Z and the
           // new one; the other two are blanked below. Applied twice, the new operator gives back
           // X = -(-X-Y)-Y, so the pair is a true group and its setting alone is refused.
           b.set("SYMINF", "SYMINF 2 2 P 0 'P 2' PG2");
           b.set("SYMM -X+1/2", "SYMM -X-Y,Y,-Z");
           b.set("SYMM X+1/2", "");
           b.set("SYMM -X,", "");
         });
       },
       "damaged MTZ header: the symmetry operators form a group in a setting that Clipper "
       "cannot read"},
      {"SYMINF names another group",
       [&] { return record("SYMINF", "SYMINF 4 4 P 18 'P 21 21 21' PG222"); },
       "damaged MTZ header: the symmetry operators form space group 19, but SYMINF names 18"},
      {"resolution range reversed", [&] { return record("RESO", "RESO 0.01 0.0005"); },
       "damaged MTZ header: resolution range 0.01 to 0.0005 (1/d^2) is not a valid range"},
      // 4/3 pi 100^1.5 times the cell volume 210000 over twice the 4 operators.
      {"resolution limit of 0.1 A", [&] { return record("RESO", "RESO 0.00048 100"); },
       "damaged MTZ header: resolution limit 0.1 A would give about 1.09956e+08 unique "
       "reflections, the file holds 145"},
      {"Miller index not a number",
       [&] { return edit([](MtzBytes& b) { b.set_float(2, 1, NAN); }); },
       "damaged MTZ reflection record 3: Miller index K is nan, not a whole number"},
      {"Miller index halfway",
       [&] { return edit([](MtzBytes& b) { b.set_float(0, 2, 0.5f); }); },
       "damaged MTZ reflection record 1: Miller index L is 0.5, not a whole number"},
      {"Miller index of 1000",
       [&] { return edit([](MtzBytes& b) { b.set_float(1, 0, 1000); }); },
       "damaged MTZ reflection record 2: reflection 1000 " + std::to_string(second[1]) + " " +
           std::to_string(second[2]) + " at ",
       " A lies beyond the resolution limit 10 A"},
      // The fixture reaches 10 A; a limit of 1/sqrt(0.005) = 14.1421 A leaves some
      // reflections beyond it.
      {"limit short of the reflections", [&] { return record("RESO", "RESO 0.00048 0.005"); },
       "damaged MTZ reflection record ", " A lies beyond the resolution limit 14.1421 A"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("damaged.mtz");
    spit(path, c.damage());
    const std::string message = refusal(path);
    const std::string start = path + ": " + c.message;
    if (c.ending.empty()) {
      EXPECT_EQ(message, start) << c.name;
    } else {
      // The text between start and ending, such as the computed spacing of the reflection, is not
      // compared.
      EXPECT_EQ(message.substr(0, start.size()), start) << c.name;
      // Fatal, because with a shorter message the subtraction in the next line would wrap around
      // and substr would throw.
      ASSERT_GE(message.size(), c.ending.size()) << c.name;
      EXPECT_EQ(message.substr(message.size() - c.ending.size()), c.ending) << c.name;
    }
  }
}

}  // namespace
