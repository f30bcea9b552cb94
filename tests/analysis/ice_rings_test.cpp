// Ice-ring table lookups and file import.
#include "analysis/ice_rings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "temp_dir.h"

namespace {

using hoarscan::IceRings;

IceRings built_in() {
  IceRings rings;
  rings.Import();
  return rings;
}

TEST(IceRings, BuiltInLookups) {
  const struct { double x; unsigned long ring; } cases[] = {
      {0.064, 1},  {0.069, 1},  {0.0639, 0}, {0.0695, 0}, {0.085, 3},
      {0.1, 0},    {0.266, 7},  {0.2665, 0}, {0.267, 8},  {1.057, 25},
      {1.071, 25}, {1.0711, 0}, {0.0, 0},    {NAN, 0},
  };
  const IceRings rings = built_in();
  for (const auto& c : cases) {
    EXPECT_EQ(rings.IceRingID(c.x), c.ring) << c.x;
    EXPECT_EQ(rings.IsInIceRing(c.x), c.ring != 0) << c.x;
  }
}

TEST(IceRings, EmptyAndDoubledTables) {
  const IceRings empty;
  EXPECT_FALSE(empty.IsInIceRing(0.066));
  EXPECT_EQ(empty.IceRingID(0.066), 0u);

  IceRings twice = built_in();
  twice.Import();
  EXPECT_EQ(twice.IceRingID(1.06), 25u);  // the first copy matches first
}

TEST(IceRings, FileImport) {
  TempDir dir;
  const std::string path = dir.file("rings.txt");
  std::ofstream(path) << "# 0.0 9.0\n0.5 0.1\n0.2\t0.3\n0.25 0.4\n  #x 2\n";
  IceRings rings = built_in();
  rings.Import(path);  // replaces the built-in ranges
  EXPECT_EQ(rings.IceRingID(0.066), 4u);  // not ring 1 of the built-in table
  EXPECT_EQ(rings.IceRingID(0.3), 2u);   // the inverted first range never matches
  EXPECT_EQ(rings.IceRingID(0.35), 3u);  // overlaps resolve to the earliest line
  // "# 0.0 9.0" is a comment; "  #x 2" is not, and reads as the range (0, 2).
  EXPECT_EQ(rings.IceRingID(1.5), 4u);
}

TEST(IceRings, MalformedRecordKeepsEarlierRanges) {
  const struct { const char* name; const char* text; } cases[] = {
      {"three fields", "0.1 0.2\n0.3 0.4 0.5\n0.6 0.7\n"},
      {"blank line", "0.1 0.2\n\n0.6 0.7\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("rings.txt");
    std::ofstream(path) << c.text;
    IceRings rings;
    try {
      rings.Import(path);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::string& message) {
      EXPECT_EQ(message, "Error reading ice ring file...") << c.name;
    }
    EXPECT_EQ(rings.IceRingID(0.15), 1u) << c.name;
    EXPECT_EQ(rings.IceRingID(0.65), 0u) << c.name;
  }
}

TEST(IceRings, NonNumbersAndMissingFile) {
  TempDir dir;
  const std::string path = dir.file("rings.txt");
  std::ofstream(path) << "abc 0.5x\n";
  IceRings rings;
  rings.Import(path);  // strtod: "abc" reads as 0, "0.5x" as 0.5
  EXPECT_EQ(rings.IceRingID(0.0), 1u);
  EXPECT_EQ(rings.IceRingID(0.5), 1u);
  rings.Import(dir.file("missing.txt"));
  EXPECT_EQ(rings.IceRingID(0.0), 0u);
}

}  // namespace
