// XDS text files: the three kinds read, and each bounded check refusing the
// file it is there for with a message that names the fault.
#include "reflections/xds_file.h"

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "temp_dir.h"

namespace {

using hoarscan::XdsFile;
using hoarscan::XdsKind;

// Each test writes an XDS text to a temporary directory, opens it with XdsFile and checks either
// the parsed fields or the text of the exception. These three strings are the shared material: a
// header declaring nine items, three matching records, and the closing line. A good file is the
// three joined in that order, and many of the faulty ones change or drop one part of it. The
// header also fixes the column positions, so a change to an !ITEM_ line or to the item count has
// to be matched in the records and in the expected values.
const std::string kHeader =
    "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=FALSE\n"
    "!SPACE_GROUP_NUMBER=   19\n"
    "!UNIT_CELL_CONSTANTS=    50.0 60.0 70.0  90.000  90.000  90.000\n"
    "!X-RAY_WAVELENGTH=  0.979\n"
    "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=9\n"
    "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n"
    "!ITEM_XD=6\n!ITEM_YD=7\n!ITEM_ZD=8\n!ITEM_RLP=9\n"
    "!END_OF_HEADER\n";
const std::string kRecords =
    "   1   2   3  1.234E+02  1.1E+01  100.0  200.0   0.5  1.0\n"
    "  -1  -2   3  4.000E+01 -5.0E+00  110.0  210.0  10.2  1.0\n"
    "   2   0   4  7.5E+00  2.0E+00  120.0  220.0  99.9  1.0\n";
const std::string kEnd = "!END_OF_DATA\n";

// The unnamed stream is destroyed at the end of its statement, so the text is flushed and the file
// closed before the path is handed back to a reader. Binary mode keeps line ends as given, which
// the CRLF records need. Writing a name again in the same directory replaces the earlier text.
std::string write(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(XdsFile, ReadsTheRecordsOfEachKind) {
  TempDir dir;
  const XdsFile unmerged(write(dir, "XDS_ASCII.HKL", kHeader + kRecords + kEnd));
  EXPECT_EQ(unmerged.Kind(), XdsKind::kUnmergedAscii);
  // FRIEDEL'S_LAW=FALSE in the header says that a reflection and its Friedel mate were not treated
  // as equal, hence true here.
  EXPECT_TRUE(unmerged.FriedelPairsApart());
  EXPECT_EQ(unmerged.SpaceGroupNumber(), 19);
  EXPECT_DOUBLE_EQ(unmerged.Cell()[2], 70.0);
  EXPECT_DOUBLE_EQ(unmerged.Wavelength(), 0.979);
  // The size is asserted, not just expected, because the lines below index into the vector and
  // must not run on a shorter one.
  ASSERT_EQ(unmerged.Records().size(), 3u);
  EXPECT_EQ(unmerged.Records()[1].h, -1);
  EXPECT_DOUBLE_EQ(unmerged.Records()[0].intensity, 123.4);
  EXPECT_DOUBLE_EQ(unmerged.Records()[1].sigma, -5.0);  // rejected, kept for counting
  EXPECT_FLOAT_EQ(unmerged.Records()[2].zd, 99.9f);

  // This header has no !ITEM_ZD= and no wavelength line, and both may be missing without the file
  // being refused.
  const XdsFile merged(write(dir, "merged.HKL",
                             "!FORMAT=XDS_ASCII    MERGE=TRUE    FRIEDEL'S_LAW=TRUE\n"
                             "!SPACE_GROUP_NUMBER=19\n"
                             "!UNIT_CELL_CONSTANTS= 50 60 70 90 90 90\n"
                             "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=5\n"
                             "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n"
                             "!ITEM_SIGMA(IOBS)=5\n!END_OF_HEADER\n"
                             " 1 2 3 10.0 1.0\n 2 3 4 20.0 2.0\n!END_OF_DATA\n"));
  EXPECT_EQ(merged.Kind(), XdsKind::kMergedAscii);
  ASSERT_EQ(merged.Records().size(), 2u);
  // With no frame column the field is NaN rather than zero, which could pass for a real frame
  // position. NaN is unequal even to itself, so the test has to be isnan and not a comparison.
  EXPECT_TRUE(std::isnan(merged.Records()[0].zd));

  // INTEGRATE.HKL names no items; ZCAL, the eighth, is the frame.
  const XdsFile integrate(
      write(dir, "INTEGRATE.HKL",
            "!OUTPUT_FILE=INTEGRATE.HKL    DATE=14-Sep-2022\n!SPACE_GROUP_NUMBER=   96\n"
            "!UNIT_CELL_CONSTANTS=    79.395    79.395    37.840  90.000  90.000  90.000\n"
            "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=9\n!H,K,L,IOBS,SIGMA,XCAL,YCAL,ZCAL,RLP\n"
            "!END_OF_HEADER\n -44 -8 0 2.009E+01 1.095E+01 43.3 369.7 65.1 1.09389\n"
            "!END_OF_DATA\n"));
  EXPECT_EQ(integrate.Kind(), XdsKind::kIntegrate);
  ASSERT_EQ(integrate.Records().size(), 1u);
  EXPECT_FLOAT_EQ(integrate.Records()[0].zd, 65.1f);
}

// Indices are read once, as integers; an intensity or frame that a header
// places at an index's position must still be read as a number.

TEST(XdsFile, RecordsHandedOverAsReadAcrossBlocks) {
  // Far more text than the reader takes in at once, with records of varying
  // length, so that lines straddle the ends of its blocks; each record comes
  // whole, in order, and CRLF line ends read as LF.
  std::string records;
  const int count = 20000;
  // The fields follow from i, so the check can work them out again without a stored list. For i =
  // 12345 the indices are 4 0 0, seven spaces follow, the intensity is 12345.5, the frame 45.25,
  // and the odd number gives a CRLF end. The moduli differ, so a lost or swapped record shows up
  // in the values.
  for (int i = 0; i < count; ++i)
    records += std::to_string(i % 7) + " " + std::to_string(i % 5) + " " +
               std::to_string(i % 3) + std::string(1 + i % 9, ' ') + std::to_string(i) +
               ".5 1.0 100.0 200.0 " + std::to_string(i % 100) + ".25 1.0" +
               (i % 2 ? "\r\n" : "\n");
  TempDir dir;
  const std::string path = write(dir, "XDS_ASCII.HKL", kHeader + records + kEnd);
  std::vector<hoarscan::XdsRecord> taken;
  // With a callback the records go to the caller one at a time and are not stored in the object,
  // so Records() stays empty and RecordCount() is what tells how many were read. The whole file is
  // read inside the constructor, so `taken` is complete on the next line.
  const XdsFile xds(path, [&](const hoarscan::XdsRecord& r) { taken.push_back(r); });
  EXPECT_TRUE(xds.Records().empty());
  EXPECT_EQ(xds.RecordCount(), static_cast<unsigned long>(count));
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(count));
  // Misreads are summed and checked once, so a broken reader gives one failure and not thousands.
  int misread = 0;
  for (int i = 0; i < count; ++i) {
    const hoarscan::XdsRecord& r = taken[static_cast<std::size_t>(i)];
    // Exact comparison is sound here: fractions of .5 and .25 have exact binary forms, at these
    // sizes in float as well as double.
    misread += r.h != i % 7 || r.k != i % 5 || r.l != i % 3 || r.intensity != i + 0.5 ||
               r.zd != static_cast<float>(i % 100 + 0.25);
  }
  EXPECT_EQ(misread, 0);
}
TEST(XdsFile, AnItemSharingAnIndexPositionIsReadAsANumber) {
  TempDir dir;
  std::string header = kHeader;
  // Both strings are ten characters long, so the rest of the header is untouched. Column 3 now
  // serves as L and as ZD: the third record, 2 0 4, must give l = 4 and zd = 4.0, while the old
  // frame column is left unread.
  header.replace(header.find("!ITEM_ZD=8"), 10, "!ITEM_ZD=3");
  const XdsFile xds(write(dir, "XDS_ASCII.HKL", header + kRecords + kEnd));
  ASSERT_EQ(xds.Records().size(), 3u);
  EXPECT_EQ(xds.Records()[2].l, 4);
  EXPECT_FLOAT_EQ(xds.Records()[2].zd, 4.0f);
}

TEST(XdsFile, GzippedIsReadAsPlain) {
  TempDir dir;
  const std::string text = kHeader + kRecords + kEnd;
  gzFile out = gzopen(dir.file("XDS_ASCII.HKL.gz").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  // Closing writes out the buffered data and the gzip trailer; before that the file on disk is not
  // a whole stream.
  gzclose(out);
  EXPECT_TRUE(hoarscan::looks_like_xds_file(dir.file("XDS_ASCII.HKL.gz")));
  EXPECT_EQ(XdsFile(dir.file("XDS_ASCII.HKL.gz")).Records().size(), 3u);
  // The cap on what gzipped input inflates to, which plain text does not meet.
  try {
    // The header alone is 211 bytes before its first !ITEM_ line, so a cap of 200 is passed early
    // in the text. The observation cap stays at its default so that it cannot be the one that
    // triggers.
    XdsFile capped(dir.file("XDS_ASCII.HKL.gz"), XdsFile::kMaxObservations, 200);
    ADD_FAILURE() << "inflated past the cap";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("inflates to more than 200 bytes"),
              std::string::npos)
        << e.what();
  }
  const std::string plain = write(dir, "XDS_ASCII.HKL", text);
  EXPECT_EQ(XdsFile(plain, XdsFile::kMaxObservations, 200).Records().size(), 3u);

  // A gzip stream cut short is damage, not an early end of the file.
  std::ifstream whole(dir.file("XDS_ASCII.HKL.gz"), std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of building a string.
  const std::string bytes((std::istreambuf_iterator<char>(whole)),
                          std::istreambuf_iterator<char>());
  // A gzip stream ends in an eight-byte trailer of checksum and length. Taking off twelve bytes
  // removes that and the last four bytes of compressed data.
  const std::string cut = write(dir, "cut.HKL.gz", bytes.substr(0, bytes.size() - 12));
  try {
    XdsFile file(cut);
    ADD_FAILURE() << "a cut gzip stream was read";
  } catch (const std::runtime_error& e) {
    // Just the path prefix is checked, which leaves the wording of the damage message free.
    EXPECT_NE(std::string(e.what()).find(cut + ": "), std::string::npos) << e.what();
  }
}

TEST(XdsFile, BoundedChecksRefuseWithAMessage) {
  // The line has 13 + 1100 = 1113 characters, past the limit of 1024. It also has too few items,
  // so the expected message requires the length to be checked before the items are counted.
  const std::string long_line = "   1   2   3 " + std::string(1100, '1') + "\n";
  // Some texts stop right after the faulty header line, such as space group 999 or the missing
  // MERGE=. They must be refused for that line, not for ending inside the header, so these checks
  // have to run as each line is read. The vertical tab counts as an item of its own, not as a
  // separator, which makes ten items out of nine. The cap case sets 2 against three records; the
  // others keep the default so that their own fault is what is reported.
  const struct {
    const char* name;
    std::string text;
    unsigned long cap;
    std::string message;  // a part of what() after the path
  } cases[] = {
      {"no XDS file", "MTZ \n", XdsFile::kMaxObservations, "not an XDS file"},
      {"another first line", "!TITLE\n", XdsFile::kMaxObservations, "not an XDS file"},
      {"cut short", kHeader + kRecords, XdsFile::kMaxObservations, "before !END_OF_DATA"},
      {"ends in the header", kHeader.substr(0, 100), XdsFile::kMaxObservations,
       "ends inside its header"},
      {"too few items", kHeader + " 1 2 3 10.0 1.0 1 1 1\n" + kEnd, XdsFile::kMaxObservations,
       "8 items where the header says 9"},
      {"too many items", kHeader + " 1 2 3 10.0 1.0 1 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "10 items where the header says 9"},
      {"an item of other white space", kHeader + " 1 2 3 10.0 \v 1.0 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "10 items where the header says 9"},
      {"a number run into text", kHeader + " 1 2 3 10.0x 1.0 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "no finite number: \"10.0x\""},
      {"not a number", kHeader + " 1 2 3 nan 1.0 1 1 1 1\n" + kEnd, XdsFile::kMaxObservations,
       "no finite number: \"nan\""},
      {"infinite", kHeader + " 1 2 3 10 1.0 1 1 inf 1\n" + kEnd, XdsFile::kMaxObservations,
       "no finite number: \"inf\""},
      {"beyond double precision", kHeader + " 1 2 3 1e400 1.0 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "no finite number: \"1e400\""},
      {"index past any experiment", kHeader + " 99999 2 3 10 1.0 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "Miller index"},
      {"index no integer", kHeader + " 1.5 2 3 10 1.0 1 1 1 1\n" + kEnd,
       XdsFile::kMaxObservations, "Miller index"},
      {"line too long", kHeader + long_line + kEnd, XdsFile::kMaxObservations,
       "longer than 1024 characters"},
      {"more than the cap", kHeader + kRecords + kEnd, 2, "more than 2 observations"},
      {"no space group",
       "!FORMAT=XDS_ASCII    MERGE=FALSE\n!UNIT_CELL_CONSTANTS= 50 60 70 90 90 90\n"
       "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=8\n!END_OF_HEADER\n!END_OF_DATA\n",
       XdsFile::kMaxObservations, "no !SPACE_GROUP_NUMBER="},
      {"space group out of range",
       "!FORMAT=XDS_ASCII    MERGE=FALSE\n!SPACE_GROUP_NUMBER=   999\n",
       XdsFile::kMaxObservations, "no space group number from 1 to 230"},
      {"cell of zeros",
       "!FORMAT=XDS_ASCII    MERGE=FALSE\n!UNIT_CELL_CONSTANTS= 0 0 0 90 90 90\n",
       XdsFile::kMaxObservations, "six positive numbers"},
      {"no item count",
       "!FORMAT=XDS_ASCII    MERGE=FALSE\n!SPACE_GROUP_NUMBER=19\n"
       "!UNIT_CELL_CONSTANTS= 50 60 70 90 90 90\n!END_OF_HEADER\n!END_OF_DATA\n",
       XdsFile::kMaxObservations, "no !NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD="},
      {"item past the count",
       "!FORMAT=XDS_ASCII    MERGE=FALSE\n!SPACE_GROUP_NUMBER=19\n"
       "!UNIT_CELL_CONSTANTS= 50 60 70 90 90 90\n!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=8\n"
       "!ITEM_ZD=12\n!END_OF_HEADER\n!END_OF_DATA\n",
       XdsFile::kMaxObservations, "an item lies past the header's item count"},
      {"no MERGE=", "!FORMAT=XDS_ASCII\n", XdsFile::kMaxObservations,
       "without MERGE=TRUE or MERGE=FALSE"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Each case overwrites the same file, and the reader of the case before is already gone by
    // then.
    const std::string path = write(dir, "case.HKL", c.text);
    try {
      XdsFile file(path, c.cap);
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      // Searching backwards from position 0 can match just at the start, so this asks whether the
      // message begins with the path.
      EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << c.name << ": " << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
    }
  }
}

}  // namespace
